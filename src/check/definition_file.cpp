// SPDX-License-Identifier: MIT
// The definition file on disk. Every rewrite goes to a new file in the same
// directory, synced before it takes the name (TextFile::Replace's rename for
// the definition, a link for a backup, which never replaces anything), so
// that a crash, a kill or a full disk leaves the old file or the new one,
// never a cut one.
#include "check/definition_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "catalogue/text_file.h"

namespace velmorin {
namespace {

// Finds, reads, locks and rewrites the administrator's definition file. FindDefinition turns the
// name given into a DefinitionPath, from which the lock, the backup search and the writers work,
// so that the file behind a symbolic link is rewritten and not the link. ReplaceKeepingBackup ties
// the writing together: it picks a backup name, stores the original bytes there and only then puts
// the new bytes in place. Functions that take `why` fill it with the reason when they fail.
constexpr int kMostLinksFollowed = 40;

std::string Reason(int errno_value) {
  return std::strerror(errno_value);
}

// "menu.def" gives ".", "/menu.def" gives "/" and "/etc/menu.def" gives "/etc", so the result can
// always be opened as a directory name.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The reason of a failed file operation, in words.
std::string Meaning(const FileResult& result) {
  switch (result.number) {
    case 2:
      return "no such file";
    case 3:
      return "no such directory";
    case 4:
      return "too many open files";
    case 5:
      return "access denied";
    case 101:
      return "the disk is full";
    default:
      return "error " + std::to_string(result.number) + " at " + result.where;
  }
}

}  // namespace

// Returns a descriptor that the caller must close, or -1. Only regular files and FIFOs are
// accepted.
int OpenDefinitionForReading(const std::string& name, std::string& why) {
  int fd;
  do {
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO.
    fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    why = Reason(errno);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) ||
      !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))) {
    why = S_ISDIR(info.st_mode) ? Reason(EISDIR) : "not a regular file";
    ::close(fd);
    return -1;
  }
  // Reading blocks again from here: a FIFO that no writer has open ends at once.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Returns true also when the limit stops it; `whole` alone tells that the end was reached. With a
// limit of 10, a 10-byte file gets a second read, which returns 0 and makes it whole, while 11
// bytes end the loop with `whole` false.
bool ReadAtMost(int fd, std::size_t limit, std::string& bytes, bool& whole, std::string& why) {
  char buffer[16384];
  whole = false;
  while (bytes.size() <= limit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = Reason(errno);
      return false;
    }
    if (n == 0) {
      whole = true;
      return true;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

bool ReadWholeDefinition(const std::string& path, std::string& bytes, std::string& why) {
  bytes.clear();
  const int fd = OpenDefinitionForReading(path, why);
  if (fd < 0) return false;
  bool whole = false;
  const bool read = ReadAtMost(fd, kRewriteLimit, bytes, whole, why);
  ::close(fd);
  // A failed read has already given its own reason, so only the size is explained here.
  if (read && !whole)
    why = "it is larger than " + std::to_string(kRewriteLimit) +
          " bytes, far beyond any menu, and is left as it is";
  return read && whole;
}

// A name that does not exist is a success with `exists` false, so that a new file can be made
// there; a dangling link gives the path it points to.
bool FindDefinition(const std::string& name, DefinitionPath& target, std::string& why) {
  std::string path = name;
  for (int links = 0;; ++links) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno != ENOENT) {
        why = Reason(errno);
        return false;
      }
      target = DefinitionPath{path, false, {}};
      return true;
    }
    if (!S_ISLNK(info.st_mode)) {
      if (!S_ISREG(info.st_mode)) {
        why = S_ISDIR(info.st_mode) ? Reason(EISDIR) : "not a regular file";
        return false;
      }
      target = DefinitionPath{path, true, info};
      return true;
    }
    // Forty links are followed; a forty-first, as in a loop, ends the search.
    if (links == kMostLinksFollowed) {
      why = Reason(ELOOP);
      return false;
    }
    std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) {
      why = Reason(errno);
      return false;
    }
    link.resize(static_cast<std::size_t>(n));
    // From /etc/menu.def a link to "real.def" becomes /etc/real.def. A path without a slash needs
    // no prefix, as its link is already relative to the working directory.
    const bool here = path.find('/') == std::string::npos;
    // A relative link is relative to the directory that holds it.
    if (link[0] != '/' && !here) link.insert(0, DirectoryOf(path) + "/");
    path = std::move(link);
  }
}

DefinitionLock::~DefinitionLock() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

// Locks a file beside the definition, because a rewrite renames a new file over the definition's
// name and a lock on the old file would not hold for the new one.
bool DefinitionLock::Take(const DefinitionPath& target, std::string& why) {
  const std::string name = target.path + ".lock";
  // Never through a link: root must not create or lock a file elsewhere.
  fd_ = ::open(name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    why = "cannot lock " + target.path + ": cannot open " + name + ": " + Reason(errno);
    return false;
  }
  // LOCK_NB makes a second run fail at once with a message instead of waiting; only an interrupted
  // call is repeated.
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    why = errno == EWOULDBLOCK ? target.path +
                                     " is being changed by another velmorin-check --edit or "
                                     "--fix; try again when it has finished"
                               : "cannot lock " + name + ": " + Reason(errno);
    return false;
  }
  return true;
}

bool WriteDefinitionFile(const DefinitionPath& target, std::string_view bytes, std::string& why) {
  TextFile file;
  ReplaceOptions options;
  options.keep_owner_anywhere = true;  // the administrator's file stays whose it was
  FileResult result = file.Replace(target.path.c_str(), options);
  if (result.IsOk()) result = file.Write(bytes);
  // Close is reached only after a complete write; any earlier failure is kept in `result` for the
  // message.
  if (result.IsOk()) {
    result = file.Close();
  } else {
    file.Abandon();
  }
  if (!result.IsOk()) why = "cannot write the new " + NameOf(target.path) + ": " + Meaning(result);
  return result.IsOk();
}

// With menu.def.orig and menu.def.orig.3 present, `next` is menu.def.orig.4: gaps are not filled,
// so a higher number means a later backup.
Backups FindBackups(const DefinitionPath& target) {
  Backups found;
  const std::string stem = NameOf(target.path) + ".orig";
  long highest = -1;  // NAME.orig counts as 0
  if (DIR* dir = ::opendir(DirectoryOf(target.path).c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name.substr(0, stem.size()) != stem) continue;
      const std::string_view number = name.substr(stem.size());
      long n = -1;
      if (number.empty()) {
        // Accepts .1 to .99999999 without a leading zero; eight digits at most keep std::stol
        // within range. Names such as menu.def.orig.01 are passed over.
        n = 0;
      } else if (number.size() > 1 && number.size() < 10 && number[0] == '.' && number[1] != '0' &&
                 number.find_first_not_of("0123456789", 1) == std::string_view::npos) {
        n = std::stol(std::string(number.substr(1)));
      }
      if (n < 0) continue;
      found.names.emplace_back(name);
      if (n > highest) highest = n;
    }
    ::closedir(dir);
  }
  std::sort(found.names.begin(), found.names.end());
  const std::string directory = DirectoryOf(target.path);
  const std::string next = highest < 0 ? stem : stem + "." + std::to_string(highest + 1);
  found.next = target.path.find('/') == std::string::npos ? next : directory + "/" + next;
  return found;
}

bool KeepBackup(const DefinitionPath& target, std::string_view bytes, const std::string& name,
                std::string& why, bool* made) {
  TextFile file;
  ReplaceOptions options;
  options.only_if_new = true;  // never over an earlier backup
  options.mode_like = target.path.c_str();
  options.keep_owner_anywhere = true;
  FileResult result = file.Replace(name.c_str(), options);
  if (result.IsOk()) result = file.Write(bytes);
  if (result.IsOk()) {
    result = file.Close();
  } else {
    file.Abandon();
  }
  // A failure at "/remove" comes when the backup already has its final name, so `made` must be
  // true for the caller to be able to delete it.
  const std::string_view where = result.where;
  const bool named =
      result.IsOk() || (where.size() > 7 && where.substr(where.size() - 7) == "/remove");
  if (made != nullptr) *made = named;
  if (result.IsOk()) return true;
  why = named
            ? "the temporary name of the backup " + name + " cannot be removed: " + Meaning(result)
            : "cannot keep the backup " + name + ": " + Meaning(result);
  return false;
}

// `kept` names the backup only after success, and stays empty when there was no old file.
bool ReplaceKeepingBackup(const DefinitionPath& target, std::string_view original,
                          std::string_view bytes, std::string& kept, std::string& why) {
  kept.clear();
  const Backups backups = FindBackups(target);
  std::vector<std::string> names = backups.names;
  names.push_back(NameOf(target.path));
  names.push_back(NameOf(backups.next));
  // These views point into `names`, which must not change or go away while they are in use.
  const std::vector<std::string_view> bases(names.begin(), names.end());
  DirectoryLock lock;
  lock.Take(DirectoryOf(target.path).c_str(), bases);
  bool made = false;
  // A failed backup stops here, before the definition is touched; a target that does not exist has
  // nothing to keep and goes straight to the write.
  const bool backed_up = !target.exists || KeepBackup(target, original, backups.next, why, &made);
  if (backed_up && target.exists) kept = backups.next;
  if (backed_up && WriteDefinitionFile(target, bytes, why)) return true;
  // The file it would keep is unchanged; a backup made all the same goes.
  if (made) ::unlink(backups.next.c_str());
  kept.clear();
  return false;
}

}  // namespace velmorin
