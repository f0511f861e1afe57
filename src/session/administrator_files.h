// SPDX-License-Identifier: MIT
// The administrator's files, the shared definition and session.conf, taken
// only as sshd takes its own: in a login they belong to root (outside one,
// to root or the user who runs the session), neither group nor others can
// write them, and every directory above them passes the directory walk.
#pragma once

#include <sys/types.h>

#include <string>

#include "catalogue/file_descriptor.h"

namespace velmorin {

struct AdministratorFile {
  FileDescriptor fd;     // open for reading; closed when the file is not to be taken
  bool missing = false;  // the file is not there (as opposed to refused or unreadable)
  std::string why;       // what is wrong and how to put it right, naming the file
};

// Opens the file at `path`, an absolute path, called `what` in messages
// ("the menu", "the settings"): in a `login` it and the directories above
// it must be root's; otherwise root's or `user`'s. `root_fd`, when given,
// is the directory that stands for "/" (an image that --check-setup reads).
AdministratorFile OpenAdministratorFile(const std::string& path, const char* what, bool login,
                                        uid_t user, int root_fd = -1);

}  // namespace velmorin
