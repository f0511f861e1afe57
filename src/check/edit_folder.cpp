// SPDX-License-Identifier: MIT
// The edit folder. The private directory is reached by the directory walk
// and judged on its descriptor; every folder in it is "edit-" and six
// random letters (".edit-..." while it is made), holds an flock for as long
// as its --edit runs, and is removed through descriptors, never by
// following a name.
#include "check/edit_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "catalogue/directory_walk.h"
#include "check/definition_file.h"

namespace velmorin {
namespace {

constexpr std::string_view kFolderPrefix = "edit-";
// How deep a folder's contents are removed: an editor's backup directory
// inside it, and a little more.
constexpr int kDeepestRemoved = 8;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// "edit-" and six random letters or digits.
std::string FreshName() {
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    return std::string(kFolderPrefix) + std::to_string(::getpid());
  std::string name(kFolderPrefix);
  for (const unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

// Opens, making it 0700 where missing, the directory `name` in `parent` as
// a private directory of `uid`'s.
FileDescriptor OpenPrivate(const FileDescriptor& parent, const std::string& path, const char* name,
                           uid_t uid, std::string& why) {
  if (::mkdirat(parent.Get(), name, 0700) != 0 && errno != EEXIST) {
    why = "cannot create " + path + ": " + std::strerror(errno);
    return FileDescriptor();
  }
  FileDescriptor fd(::openat(parent.Get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!fd.IsOpen() || ::fstat(fd.Get(), &info) != 0) {
    why = "cannot use " + path + ": " + std::strerror(errno);
    return FileDescriptor();
  }
  why = PrivateRefusal(info, path, uid);
  return why.empty() ? std::move(fd) : FileDescriptor();
}

// Removes everything in the directory `fd`, not following links; gives 0 or
// the errno of the first entry that stays.
int EmptyDirectory(int fd, int depth) {
  const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    const int error = errno;
    if (listing >= 0) ::close(listing);
    return error;
  }
  int failure = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
    if (S_ISDIR(info.st_mode) && depth < kDeepestRemoved) {
      const int inner =
          ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const int emptied = inner >= 0 ? EmptyDirectory(inner, depth + 1) : errno;
      if (inner >= 0) ::close(inner);
      if (emptied != 0 && failure == 0) failure = emptied;
    }
    if (::unlinkat(fd, entry->d_name, S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0 &&
        failure == 0)
      failure = errno;
  }
  ::closedir(dir);
  return failure;
}

// Removes the folder `name` of `parent`, open as `folder`; gives 0 or the
// errno of what stays.
int RemoveFolder(const FileDescriptor& parent, const std::string& name, int folder) {
  const int emptied = EmptyDirectory(folder, 0);
  if (::unlinkat(parent.Get(), name.c_str(), AT_REMOVEDIR) != 0) return emptied ? emptied : errno;
  return 0;
}

// Removes the folders in `parent` whose --edit has ended: their lock is
// free. A folder still locked belongs to an --edit that runs.
void RemoveEndedFolders(const FileDescriptor& parent) {
  const int listing = ::openat(parent.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    if (listing >= 0) ::close(listing);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const bool made = name.rfind(kFolderPrefix, 0) == 0;
    const bool being_made = name.size() > 1 && name[0] == '.' &&
                            name.compare(1, kFolderPrefix.size(), kFolderPrefix) == 0;
    if (!made && !being_made) continue;
    FileDescriptor folder(
        ::openat(parent.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.IsOpen() || ::flock(folder.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    RemoveFolder(parent, name, folder.Get());
  }
  ::closedir(dir);
}

}  // namespace

EditEnvironment CurrentEditEnvironment() {
  EditEnvironment env;
  env.uid = ::geteuid();
  env.xdg_runtime_dir = Env("XDG_RUNTIME_DIR");
  env.home = Env("HOME");
  if (env.home.empty()) {
    if (const passwd* entry = ::getpwuid(env.uid); entry != nullptr && entry->pw_dir != nullptr)
      env.home = entry->pw_dir;
  }
  return env;
}

EditFolder::~EditFolder() {
  std::string ignored;
  Remove(ignored);
}

bool EditFolder::OpenParent(const EditEnvironment& env, std::string& why) {
  WalkRules rules;
  rules.user = env.uid;
  std::string runtime_why = "XDG_RUNTIME_DIR is not set";
  if (!env.xdg_runtime_dir.empty()) {
    WalkResult runtime = WalkToDirectory(env.xdg_runtime_dir, rules);
    struct stat info {};
    if (!runtime.IsOk()) {
      runtime_why = runtime.why;
    } else if (::fstat(runtime.fd.Get(), &info) != 0) {
      runtime_why = "cannot use " + env.xdg_runtime_dir + ": " + std::strerror(errno);
    } else {
      runtime_why = PrivateRefusal(info, env.xdg_runtime_dir, env.uid);
    }
    if (runtime_why.empty()) {
      parent_path_ = env.xdg_runtime_dir + "/velmorin-check";
      parent_ = OpenPrivate(runtime.fd, parent_path_, "velmorin-check", env.uid, runtime_why);
      if (parent_.IsOpen()) return true;
    }
  }
  // The home is walked as it is (a missing one is not made), then the cache.
  std::string home_why = "no home directory";
  WalkResult home;
  if (!env.home.empty()) home = WalkToDirectory(env.home, rules);
  if (!env.home.empty() && !home.IsOk()) home_why = home.why;
  if (home.IsOk()) {
    rules.make_missing = true;
    const WalkResult cache = WalkToDirectory(env.home + "/.cache", rules);
    home_why = cache.why;
    parent_path_ = env.home + "/.cache/velmorin";
    if (cache.IsOk()) parent_ = OpenPrivate(cache.fd, parent_path_, "velmorin", env.uid, home_why);
    if (parent_.IsOpen()) return true;
  }
  why = "no private place for the text being edited: " + runtime_why + "; and " + home_why;
  return false;
}

bool EditFolder::MakeOwn(std::string& why) {
  // Made under a hidden name and locked before it takes its own, so that
  // another --edit never takes it for one whose edit has ended.
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = FreshName();
    const std::string hidden = "." + name;
    if (::mkdirat(parent_.Get(), hidden.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      break;
    }
    folder_.Reset(
        ::openat(parent_.Get(), hidden.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    name_ = hidden;
    if (!folder_.IsOpen() || ::flock(folder_.Get(), LOCK_EX | LOCK_NB) != 0) break;
    if (::renameat(parent_.Get(), hidden.c_str(), parent_.Get(), name.c_str()) != 0) break;
    name_ = name;
    return true;
  }
  why = "cannot create a folder in " + parent_path_ + ": " + std::strerror(errno);
  return false;
}

bool EditFolder::Create(const EditEnvironment& env, const std::string& name, std::string_view text,
                        std::string& why) {
  if (!OpenParent(env, why)) return false;
  RemoveEndedFolders(parent_);
  if (!MakeOwn(why)) return false;
  const std::size_t slash = name.rfind('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  path_ = parent_path_ + "/" + name_ + "/" + base;
  const int fd = ::openat(folder_.Get(), base.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool written = fd >= 0 && WriteAll(fd, text);
  if (fd >= 0 && ::close(fd) != 0) written = false;
  if (!written) why = "cannot write " + path_ + ": " + std::strerror(errno);
  return written;
}

bool EditFolder::Remove(std::string& why) {
  if (!folder_.IsOpen()) return true;
  const int error = RemoveFolder(parent_, name_, folder_.Get());
  folder_.Reset();  // the lock goes with it
  if (error == 0) return true;
  why = "cannot remove " + parent_path_ + "/" + name_ + ": " + std::strerror(error) +
        "; the text edited there may still be in it";
  return false;
}

}  // namespace velmorin
