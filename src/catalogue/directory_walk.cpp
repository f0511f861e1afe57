// SPDX-License-Identifier: MIT
// The walk keeps a stack of the directories it has passed, each open and
// checked, so that ".." and a relative link go back to a directory already
// judged rather than to whatever the name means by then. Nothing is ever
// looked up by its whole path.
#include "catalogue/directory_walk.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

namespace velmorin {
namespace {

constexpr int kMostLinks = 40;  // as the kernel's own limit for one lookup

// The names of `path` in order; empty ones (from "//" or a final "/") left out.
std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> names;
  std::size_t start = 0;
  // A start equal to the size is still a valid place to search and yields an empty name. "/a//b/"
  // gives "a" and "b": the empty pieces at 0, 3 and 6 are skipped, and start = 7 ends the loop.
  // "." and ".." are kept for Run to deal with.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// One walk, used once. Run takes names off the front of pending_ and hands each to Step, which
// pushes a checked directory, opens the final file, or passes a link to FollowLink, which puts the
// names of its target at the front of pending_. A failure is recorded in result_ and travels up as
// false. The rules and the result are held by reference and must outlive the walker.
class Walker {
 public:
  Walker(const WalkRules& rules, WalkResult& result) : rules_(rules), result_(result) {}

  bool Run(const std::string& path, bool to_file);

 private:
  bool StartAtRoot();
  void Up();
  std::string Shown(const std::string& name = "") const;
  // Returns false so that a check can record its reason and leave in one statement. A refusal
  // leaves `error` at 0.
  bool Refuse(const std::string& why) {
    result_.refused = true;
    result_.why = why;
    return false;
  }
  // The error is a parameter because building the message may change errno; callers copy errno
  // first.
  bool Unreachable(int error, const std::string& what) {
    result_.error = error;
    result_.why = what + ": " + std::strerror(error);
    return false;
  }
  // Opens `name` in the current directory without following it, making a
  // missing directory when asked; `tried_making` tells that it was missing.
  FileDescriptor OpenEntry(const std::string& name, bool may_make, bool& tried_making);
  bool FollowLink(const FileDescriptor& link, const struct stat& info, const std::string& name);
  bool OpenFile(const std::string& name, const struct stat& info);
  bool Step(const std::string& name, bool last, bool to_file);

  const WalkRules& rules_;
  WalkResult& result_;
  // Holds at least the root once StartAtRoot has succeeded, and one entry more than names_.
  std::vector<FileDescriptor> directories_;  // the root first, each one checked
  std::vector<std::string> names_;           // the names that led to each after the root
  std::deque<std::string> pending_;
  // Counts over the whole walk. StartAtRoot leaves it alone, so a loop of absolute links still
  // comes to an end.
  int links_ = 0;
};

// Also runs in mid-walk for an absolute link, so it drops the directories passed so far but keeps
// pending_.
bool Walker::StartAtRoot() {
  directories_.clear();
  names_.clear();
  // The caller's descriptor is duplicated, so closing the walker's copy leaves the caller's open.
  const int start = rules_.root_fd >= 0 ? ::fcntl(rules_.root_fd, F_DUPFD_CLOEXEC, 0)
                                        : ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  FileDescriptor root(start);
  struct stat info {};
  if (!root.IsOpen() || ::fstat(root.Get(), &info) != 0) {
    const int error = errno;
    return Unreachable(error, "cannot use /");
  }
  if (const std::string why = DirectoryRefusal(info, "/", rules_.user); !why.empty())
    return Refuse(why);
  directories_.push_back(std::move(root));
  return true;
}

void Walker::Up() {
  if (directories_.size() <= 1) return;  // "/.." is "/"
  // Both stacks shrink together, or Shown would name the wrong path.
  directories_.pop_back();
  names_.pop_back();
}

// Gives the path as walked, with links resolved, not as it was asked for: if /a/up links to "..",
// a failure at /a/up/x is reported for "/x".
std::string Walker::Shown(const std::string& name) const {
  std::string shown;
  for (const std::string& passed : names_) shown += "/" + passed;
  if (!name.empty()) shown += "/" + name;
  return shown.empty() ? "/" : shown;
}

FileDescriptor Walker::OpenEntry(const std::string& name, bool may_make, bool& tried_making) {
  const int here = directories_.back().Get();
  // With O_PATH and O_NOFOLLOW together a link opens as itself instead of failing, so Step can
  // look at its owner before anything is followed.
  FileDescriptor entry(::openat(here, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (entry.IsOpen() || errno != ENOENT || !may_make) return entry;
  tried_making = true;
  // EEXIST means that someone made the name in the meantime. That is no failure: it is opened
  // below, and Step judges it like any other entry.
  if (::mkdirat(here, name.c_str(), 0700) != 0 && errno != EEXIST) return entry;
  entry.Reset(::openat(here, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  return entry;
}

bool Walker::FollowLink(const FileDescriptor& link, const struct stat& info,
                        const std::string& name) {
  if (info.st_uid != 0)
    return Refuse(Shown(name) + " is a symbolic link of " + OwnerName(info.st_uid) +
                  "'s; only root's links are followed");
  // 40 links are followed and the 41st fails.
  if (++links_ > kMostLinks) return Unreachable(ELOOP, "cannot use " + Shown(name));
  char target[PATH_MAX];
  // The empty name reads the link behind the descriptor, the same one whose owner was just
  // checked, even if the name has been given to something else since.
  const ssize_t n = ::readlinkat(link.Get(), "", target, sizeof target);
  // readlinkat cuts a long target without saying so, so a full buffer counts as too long. An empty
  // target stops here too, since front() below needs a character.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) {
    const int error = n < 0 ? errno : ENAMETOOLONG;
    return Unreachable(error, "cannot read the link " + Shown(name));
  }
  const std::string to(target, static_cast<std::size_t>(n));
  std::deque<std::string> names = Components(to);
  // The target's names go before those still to come: for /a/up/b with "up" linking to "..",
  // pending_ becomes "..", "b".
  pending_.insert(pending_.begin(), names.begin(), names.end());
  // A relative target goes on from the top of the stack, which is still the directory holding the
  // link, as a link is never pushed. An absolute one starts again at the root in use, which may be
  // the caller's.
  return to.front() != '/' || StartAtRoot();
}

bool Walker::OpenFile(const std::string& name, const struct stat& info) {
  // An O_PATH descriptor cannot be read from, so the name has to be opened a second time.
  // O_NONBLOCK keeps a FIFO from waiting for a writer, and O_NOFOLLOW fails on a link put there
  // since.
  FileDescriptor file(::openat(directories_.back().Get(), name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (!file.IsOpen() || ::fstat(file.Get(), &opened) != 0) {
    const int error = errno;
    return Unreachable(error, "cannot read " + Shown(name));
  }
  // The name must still be what was looked at.
  if (opened.st_dev != info.st_dev || opened.st_ino != info.st_ino)
    return Refuse(Shown(name) + " was replaced while it was opened");
  result_.fd = std::move(file);
  return true;
}

bool Walker::Step(const std::string& name, bool last, bool to_file) {
  bool tried_making = false;
  // Only directories are ever made, not the file at the end.
  FileDescriptor entry = OpenEntry(name, rules_.make_missing && !(last && to_file), tried_making);
  struct stat info {};
  if (!entry.IsOpen() || ::fstat(entry.Get(), &info) != 0) {
    const int error = errno;
    return Unreachable(error, (tried_making ? "cannot create " : "cannot use ") + Shown(name));
  }
  // Links come before the test for the last name, so a link at the end is followed too, and the
  // last name of its target then counts as the last.
  if (S_ISLNK(info.st_mode)) return FollowLink(entry, info, name);
  if (last && to_file) return OpenFile(name, info);
  if (!S_ISDIR(info.st_mode)) return Unreachable(ENOTDIR, "cannot use " + Shown(name));
  // A directory made a moment ago is judged as well.
  if (const std::string why = DirectoryRefusal(info, Shown(name), rules_.user); !why.empty())
    return Refuse(why);
  directories_.push_back(std::move(entry));
  names_.push_back(name);
  return true;
}

bool Walker::Run(const std::string& path, bool to_file) {
  if (path.empty() || path.front() != '/')
    return Refuse("\"" + path + "\" is not an absolute path");
  pending_ = Components(path);
  if (!StartAtRoot()) return false;
  if (pending_.empty() && to_file) return Unreachable(EISDIR, "cannot read /");
  while (!pending_.empty()) {
    // A copy, because pop_front destroys the element.
    const std::string name = pending_.front();
    pending_.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      Up();
      continue;
    }
    // The name is already off the queue, so an empty pending_ means that it is the last one.
    if (!Step(name, pending_.empty(), to_file)) return false;
  }
  // The top of the stack goes to the caller; the other directories close with the walker.
  if (!to_file) result_.fd = std::move(directories_.back());
  return result_.fd.IsOpen();
}

WalkResult Walk(const std::string& path, const WalkRules& rules, bool to_file) {
  WalkResult result;
  Walker walker(rules, result);
  if (!walker.Run(path, to_file)) result.fd.Reset();
  return result;
}

}  // namespace

WalkResult WalkToDirectory(const std::string& path, const WalkRules& rules) {
  return Walk(path, rules, false);
}

WalkResult WalkToFile(const std::string& path, const WalkRules& rules) {
  return Walk(path, rules, true);
}

std::string DirectoryRefusal(const struct stat& info, const std::string& shown, uid_t user) {
  if (info.st_uid != 0 && info.st_uid != user)
    return shown + " belongs to " + OwnerName(info.st_uid) + ", not to root" +
           (user != 0 ? " or " + OwnerName(user) : "") +
           "; no directory on the way may be another user's";
  // In a sticky directory users cannot remove or rename each other's entries, but its owner can,
  // so this counts only for root's. Root's 1777 passes, the user's own 1777 does not, and 2775
  // fails on its group bit.
  const bool root_sticky = info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0;
  if ((info.st_mode & 022) != 0 && !root_sticky)
    return shown + " can be written by group or others (mode " + ModeText(info.st_mode) +
           "); chmod go-w " + shown;
  return "";
}

std::string PrivateRefusal(const struct stat& info, const std::string& shown, uid_t user) {
  if (S_ISLNK(info.st_mode))
    return shown + " is a symbolic link; it must be a directory of your own";
  if (!S_ISDIR(info.st_mode)) return shown + " is not a directory";
  // Stricter than DirectoryRefusal: a directory of root's does not pass for another user.
  if (info.st_uid != user)
    return shown + " belongs to another user; it must be a directory of your own";
  // Mode 0750 has no write bit for group or others and is reported as "read"; 0770 is reported as
  // "written".
  if ((info.st_mode & 077) != 0)
    return shown + " can be " + ((info.st_mode & 022) != 0 ? "written" : "read") +
           " by others (mode " + ModeText(info.st_mode) + "); make it private with chmod 700";
  return "";
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char cwd[PATH_MAX];
  // Walk refuses the empty path as not absolute, so this failure cannot pass for a place.
  if (::getcwd(cwd, sizeof cwd) == nullptr) return "";
  return std::string(cwd) + "/" + path;
}

std::string OwnerName(uid_t uid) {
  // getpwuid may reuse its storage on the next call; the name is copied into the returned string
  // before that.
  if (const passwd* entry = ::getpwuid(uid); entry != nullptr && entry->pw_name != nullptr)
    return entry->pw_name;
  return "uid " + std::to_string(uid);
}

std::string ModeText(mode_t mode) {
  char text[8];
  // The mask drops the file type bits and leaves at most four octal digits, which fit with the
  // final NUL: a directory with mode 0755 gives "0755".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace velmorin
