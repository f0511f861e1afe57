// SPDX-License-Identifier: MIT
// The checks of an administrator's file, made on the descriptor the walk
// opened, so that the file read is the file judged.
#include "session/administrator_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "catalogue/directory_walk.h"

namespace velmorin {

// Walks the path to an open descriptor, then runs a chain of checks on it in which the first
// failure writes its reason and ends the chain. The caller gets the descriptor only when every
// check has passed.
AdministratorFile OpenAdministratorFile(const std::string& path, const char* what, bool login,
                                        uid_t user, int root_fd) {
  AdministratorFile file;
  WalkRules rules;
  rules.user = login ? 0 : user;
  rules.root_fd = root_fd;
  WalkResult walked = WalkToFile(path, rules);
  const std::string named = std::string(what) + " " + path;
  struct stat info {};
  if (!walked.IsOk()) {
    // A refused walk does not count as missing, even if it left an error code.
    file.missing = !walked.refused && walked.error == ENOENT;
    file.why = walked.refused ? named + " cannot be trusted: " + walked.why
                              : "cannot read " + named + ": " + std::strerror(walked.error);
  } else if (::fstat(walked.fd.Get(), &info) != 0) {
    file.why = "cannot read " + named + ": " + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    file.why = named + " is not a regular file";
  } else if (info.st_uid != 0 && (login || info.st_uid != user)) {
    // With user 1000 outside a login, owners 0 and 1000 pass and 1001 ends here; in a login 1000
    // does too.
    file.why = named + " belongs to " + OwnerName(info.st_uid) +
               (login ? "; a login takes only root's: chown root "
                      : "; it must be root's or " + OwnerName(user) + "'s: chown root ") +
               path;
  } else if ((info.st_mode & 022) != 0) {
    // 0644 & 022 is 0 and passes; 0664 & 022 is 020 and lands here.
    file.why = named + " can be written by group or others (mode " + ModeText(info.st_mode) +
               "); chmod go-w " + path;
  } else {
    file.fd = std::move(walked.fd);
  }
  return file;
}

}  // namespace velmorin
