// SPDX-License-Identifier: MIT
// The private state directory. Every check is made on a descriptor of the
// directory, and everything after it (the definition link, temp.bat, the
// working directory of velmorin) goes through that descriptor.
#include "session/state_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "catalogue/definition_reader.h"

namespace velmorin {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Creates the missing directories of the absolute `path` below `base` (which
// is not made), each 0700; gives 0 or the errno of the first that could not
// be made.
int MakeDirectories(const std::string& path, const std::string& base) {
  if (::access(base.c_str(), F_OK) != 0) return errno;
  for (std::size_t slash = path.find('/', base.size() + 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (slash == std::string::npos) return 0;
  }
}

// Opens the directory `path` if it is one of `uid`'s own that nobody else can
// write to; gives the descriptor, or -1 with `why` (and `missing` when it is
// not there at all).
int OpenPrivateDirectory(const std::string& path, uid_t uid, std::string& why, bool* missing) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) {
    if (missing != nullptr) *missing = errno == ENOENT || errno == ENOTDIR;
    why = "cannot use " + path + ": " + std::strerror(errno);
    return -1;
  }
  if (S_ISLNK(link.st_mode)) {
    why = path + " is a symbolic link; it must be a directory of your own";
    return -1;
  }
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) {
    why = path + " is not a directory";
  } else if (info.st_uid != uid) {
    why = path + " belongs to another user; it must be a directory of your own";
  } else if ((info.st_mode & 022) != 0) {
    why = path + " can be written by others (mode " + ModeText(info.st_mode) +
          "); make it private with chmod 700";
  } else {
    return fd;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

// Opens, creating it first, the directory under the home (or XDG_STATE_HOME).
// `fall_back` tells that the home cannot hold one, as opposed to refusing one
// that is there.
int OpenHomeState(const StateEnvironment& env, std::string& path, std::string& why,
                  bool& fall_back) {
  const bool xdg = !env.xdg_state_home.empty() && env.xdg_state_home.front() == '/';
  if (!xdg && (env.home.empty() || env.home.front() != '/')) {
    why = "no home directory";
    fall_back = true;
    return -1;
  }
  path = (xdg ? env.xdg_state_home : env.home + "/.local/state") + "/velmorin";
  if (const int error = MakeDirectories(path, xdg ? "/" : env.home); error != 0) {
    why = "cannot create " + path + ": " + std::strerror(error);
    fall_back = true;
    return -1;
  }
  bool missing = false;
  const int fd = OpenPrivateDirectory(path, env.uid, why, &missing);
  fall_back = fd < 0 && missing;
  return fd;
}

// A fresh directory of this session's own under XDG_RUNTIME_DIR.
int OpenRuntimeState(const StateEnvironment& env, std::string& path, std::string& why) {
  if (env.xdg_runtime_dir.empty() || env.xdg_runtime_dir.front() != '/') {
    why = "XDG_RUNTIME_DIR is not set";
    return -1;
  }
  const int parent = OpenPrivateDirectory(env.xdg_runtime_dir, env.uid, why, nullptr);
  if (parent < 0) return -1;
  ::close(parent);
  std::string pattern = env.xdg_runtime_dir + "/velmorin-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    why = "cannot create a directory in " + env.xdg_runtime_dir + ": " + std::strerror(errno);
    return -1;
  }
  path = pattern;
  return OpenPrivateDirectory(path, env.uid, why, nullptr);
}

}  // namespace

StateEnvironment CurrentStateEnvironment() {
  StateEnvironment env;
  env.uid = ::geteuid();
  env.home = Env("HOME");
  if (env.home.empty()) {
    if (const passwd* entry = ::getpwuid(env.uid); entry != nullptr && entry->pw_dir != nullptr)
      env.home = entry->pw_dir;
  }
  env.xdg_state_home = Env("XDG_STATE_HOME");
  env.xdg_runtime_dir = Env("XDG_RUNTIME_DIR");
  return env;
}

WorkPlace::~WorkPlace() {
  if (fd >= 0) ::close(fd);
}

bool OpenStateDirectory(const StateEnvironment& env, WorkPlace& place, std::string& why) {
  bool fall_back = false;
  std::string home_why;
  place.fd = OpenHomeState(env, place.path, home_why, fall_back);
  if (place.fd >= 0) return true;
  if (!fall_back) {
    why = home_why;
    return false;
  }
  std::string runtime_why;
  place.fd = OpenRuntimeState(env, place.path, runtime_why);
  if (place.fd >= 0) {
    place.fresh = true;
    return true;
  }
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
  char target[PATH_MAX];
  const ssize_t n = ::readlinkat(place.fd, kDefinitionFileName, target, sizeof target);
  if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == menu) return true;
  // A new link renamed over the old name, so that velmorin.def is never missing.
  constexpr const char* kNewLink = ".velmorin.def.new";
  ::unlinkat(place.fd, kNewLink, 0);
  if (::symlinkat(menu.c_str(), place.fd, kNewLink) != 0 ||
      ::renameat(place.fd, kNewLink, place.fd, kDefinitionFileName) != 0) {
    why = "cannot link the menu into " + place.path + ": " + std::strerror(errno);
    ::unlinkat(place.fd, kNewLink, 0);
    return false;
  }
  return true;
}

bool OpenCurrentDirectory(uid_t uid, WorkPlace& place, std::string& why) {
  char cwd[PATH_MAX];
  place.path = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
  place.fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat info {};
  if (place.fd < 0 || ::fstat(place.fd, &info) != 0) {
    why = "cannot use the current directory: " + std::string(std::strerror(errno));
    return false;
  }
  if ((info.st_mode & 022) != 0 || (info.st_uid != uid && info.st_uid != 0)) {
    why = "others can write to " + place.path + ", and so to its temp.bat; use --menu " +
          place.path + "/" + kDefinitionFileName +
          " to keep each user's files in a private directory";
    return false;
  }
  return true;
}

void RemoveFreshDirectory(WorkPlace& place) {
  if (!place.fresh || place.fd < 0) return;
  const int listing = ::openat(place.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr; dir != nullptr) {
    while (const dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        ::unlinkat(place.fd, entry->d_name, 0);
    }
    ::closedir(dir);
  }
  ::rmdir(place.path.c_str());
  place.fresh = false;
}

}  // namespace velmorin
