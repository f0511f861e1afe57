// SPDX-License-Identifier: MIT
// The private state directory. It is reached by the directory walk, every
// check is made on a descriptor of the directory, and everything after it
// (the definition link, temp.bat, the working directory of velmorin) goes
// through that descriptor.
#include "session/state_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "catalogue/definition_reader.h"
#include "catalogue/directory_walk.h"

namespace velmorin {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// The directory `fd` as the user's own private one: theirs, mode 0700.
bool TakePrivate(FileDescriptor& fd, const std::string& path, uid_t uid, WorkPlace& place,
                 std::string& why) {
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) {
    why = "cannot use " + path + ": " + std::strerror(errno);
    return false;
  }
  why = PrivateRefusal(info, path, uid);
  if (!why.empty()) return false;
  place.fd = std::move(fd);
  place.path = path;
  return true;
}

// Opens `name` in the walked directory `parent` (at `parent_path`) as the
// private directory, making it when missing; `missing` tells that it is
// not there and could not be made.
bool OpenPrivate(const FileDescriptor& parent, const std::string& parent_path, const char* name,
                 uid_t uid, WorkPlace& place, std::string& why, bool& missing) {
  const std::string path = parent_path + "/" + name;
  if (::mkdirat(parent.Get(), name, 0700) != 0 && errno != EEXIST) {
    missing = true;
    why = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  FileDescriptor fd(::openat(parent.Get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.IsOpen()) {
    missing = errno == ENOENT;
    why = "cannot use " + path + ": " + std::strerror(errno);
    return false;
  }
  return TakePrivate(fd, path, uid, place, why);
}

// Opens, making what is missing of it, the directory under the home (or
// XDG_STATE_HOME). `fall_back` tells that the home cannot hold one, as
// opposed to refusing one that is there.
bool OpenHomeState(const StateEnvironment& env, WorkPlace& place, std::string& why,
                   bool& fall_back) {
  const bool xdg = !env.xdg_state_home.empty() && env.xdg_state_home.front() == '/';
  if (!xdg && (env.home.empty() || env.home.front() != '/')) {
    why = "no home directory";
    fall_back = true;
    return false;
  }
  WalkRules rules;
  rules.user = env.uid;
  WalkResult walked;
  if (!xdg) walked = WalkToDirectory(env.home, rules);  // a missing home is not made
  const std::string parent = xdg ? env.xdg_state_home : env.home + "/.local/state";
  if (xdg || walked.IsOk()) {
    rules.make_missing = true;
    walked = WalkToDirectory(parent, rules);
  }
  if (!walked.IsOk()) {
    why = walked.why + (xdg ? " (XDG_STATE_HOME is " + env.xdg_state_home + ")" : "");
    fall_back = !walked.refused;
    return false;
  }
  return OpenPrivate(walked.fd, parent, "velmorin", env.uid, place, why, fall_back);
}

// A name for a fresh directory: "velmorin-" and six random letters or digits.
std::string FreshName() {
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    return "velmorin-" + std::to_string(::getpid());
  std::string name = "velmorin-";
  for (const unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

// A fresh directory of this session's own under XDG_RUNTIME_DIR.
bool OpenRuntimeState(const StateEnvironment& env, WorkPlace& place, std::string& why) {
  if (env.xdg_runtime_dir.empty() || env.xdg_runtime_dir.front() != '/') {
    why = "XDG_RUNTIME_DIR is not set";
    return false;
  }
  WalkRules rules;
  rules.user = env.uid;
  WalkResult parent = WalkToDirectory(env.xdg_runtime_dir, rules);
  WorkPlace runtime;
  if (!parent.IsOk()) {
    why = parent.why;
    return false;
  }
  if (!TakePrivate(parent.fd, env.xdg_runtime_dir, env.uid, runtime, why)) return false;
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = FreshName();
    if (::mkdirat(runtime.fd.Get(), name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      why = "cannot create a directory in " + env.xdg_runtime_dir + ": " + std::strerror(errno);
      return false;
    }
    bool missing = false;
    if (!OpenPrivate(runtime.fd, env.xdg_runtime_dir, name.c_str(), env.uid, place, why, missing))
      return false;
    place.fresh = true;
    place.parent = std::move(runtime.fd);
    place.name = name;
    return true;
  }
  why = "cannot create a directory in " + env.xdg_runtime_dir + ": " + std::strerror(EEXIST);
  return false;
}

}  // namespace

StateEnvironment CurrentStateEnvironment(bool login) {
  StateEnvironment env;
  env.uid = ::geteuid();
  if (!login) env.home = Env("HOME");
  if (env.home.empty()) {
    if (const passwd* entry = ::getpwuid(env.uid); entry != nullptr && entry->pw_dir != nullptr)
      env.home = entry->pw_dir;
  }
  env.xdg_state_home = Env("XDG_STATE_HOME");
  env.xdg_runtime_dir = Env("XDG_RUNTIME_DIR");
  return env;
}

bool OpenStateDirectory(const StateEnvironment& env, WorkPlace& place, std::string& why) {
  bool fall_back = false;
  std::string home_why;
  if (OpenHomeState(env, place, home_why, fall_back)) return true;
  if (!fall_back) {
    why = home_why;
    return false;
  }
  std::string runtime_why;
  if (OpenRuntimeState(env, place, runtime_why)) return true;
  why = "no private directory for the menu's state: " + home_why + ", and " + runtime_why;
  return false;
}

bool CheckMenuReadable(const std::string& menu, std::string& why) {
  const int probe = ::open(menu.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (probe < 0) {
    why = "cannot read the menu " + menu + ": " + std::strerror(errno);
    return false;
  }
  ::close(probe);
  return true;
}

bool LinkDefinition(const WorkPlace& place, const std::string& menu, std::string& why) {
  // A new link renamed over the old name, so that velmorin.def is never missing.
  constexpr const char* kNewLink = ".velmorin.def.new";
  const int dir = place.fd.Get();
  ::unlinkat(dir, kNewLink, 0);
  if (::symlinkat(menu.c_str(), dir, kNewLink) != 0 ||
      ::renameat(dir, kNewLink, dir, kDefinitionFileName) != 0) {
    why = "cannot link the menu into " + place.path + ": " + std::strerror(errno);
    ::unlinkat(dir, kNewLink, 0);
    return false;
  }
  return true;
}

bool OpenCurrentDirectory(uid_t uid, WorkPlace& place, std::string& why) {
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) {
    why = "cannot tell the current directory: " + std::string(std::strerror(errno));
    return false;
  }
  place.path = cwd;
  place.fd.Reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat here {};
  if (!place.fd.IsOpen() || ::fstat(place.fd.Get(), &here) != 0) {
    why = "cannot use the current directory: " + std::string(std::strerror(errno));
    return false;
  }
  if ((here.st_mode & 022) != 0 || (here.st_uid != uid && here.st_uid != 0)) {
    why = "others can write to " + place.path + ", and so to its temp.bat; use --menu " +
          place.path + "/" + kDefinitionFileName +
          " to keep each user's files in a private directory";
    return false;
  }
  // The directories above it too: one of them open to others could be
  // renamed away and the path given another directory.
  WalkRules rules;
  rules.user = uid;
  const WalkResult walked = WalkToDirectory(place.path, rules);
  struct stat info {};
  if (!walked.IsOk()) {
    why = walked.why;
    return false;
  }
  if (::fstat(walked.fd.Get(), &info) != 0 || info.st_dev != here.st_dev ||
      info.st_ino != here.st_ino) {
    why = place.path + " is not the current directory any more";
    return false;
  }
  return true;
}

void RemoveFreshDirectory(WorkPlace& place) {
  if (!place.fresh || !place.fd.IsOpen() || !place.parent.IsOpen()) return;
  const int listing = ::openat(place.fd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr; dir != nullptr) {
    while (const dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        ::unlinkat(place.fd.Get(), entry->d_name, 0);
    }
    ::closedir(dir);
  } else if (listing >= 0) {
    ::close(listing);
  }
  ::unlinkat(place.parent.Get(), place.name.c_str(), AT_REMOVEDIR);
  place.fresh = false;
}

}  // namespace velmorin
