// SPDX-License-Identifier: MIT
// The one way velmorin-session and velmorin-check reach a directory or a
// file they have to trust: from / one component at a time with openat, so
// that no directory or link that another user controls can lead them
// elsewhere. Every directory on the
// way belongs to root or to the given user and cannot be written by group or
// others, except a sticky directory of root's such as /tmp; a symbolic link
// is followed only when root owns it (its own directory has passed already).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "catalogue/file_descriptor.h"

namespace velmorin {

struct WalkRules {
  uid_t user = 0;             // who besides root may own the directories on the way
  bool make_missing = false;  // create missing directories, mode 0700
  int root_fd = -1;           // the directory that stands for "/"; -1: the real root
};

struct WalkResult {
  FileDescriptor fd;     // the last component, open; closed on a failure
  bool refused = false;  // a component failed a check (not merely missing or unmakeable)
  int error = 0;         // the errno of a component that is missing or cannot be made
  std::string why;       // what went wrong, naming the component

  bool IsOk() const { return fd.IsOpen(); }
};

// Opens (O_PATH) the directory `path`, an absolute path; the directory itself
// is checked as every one before it.
WalkResult WalkToDirectory(const std::string& path, const WalkRules& rules);

// Opens the file `path`, an absolute path, for reading (without blocking on
// a FIFO); its own owner and mode are the caller's to judge.
WalkResult WalkToFile(const std::string& path, const WalkRules& rules);

// Why a directory `shown` with `info` may not be on the way for `user`, or
// "" when it may.
std::string DirectoryRefusal(const struct stat& info, const std::string& shown, uid_t user);

// Why the directory `shown` with `info` is no private directory of `user`'s
// (a directory of theirs that nobody else may read or write), or "" when it
// is one.
std::string PrivateRefusal(const struct stat& info, const std::string& shown, uid_t user);

// `path` as an absolute path, from the current directory when it is
// relative; "" when the current directory cannot be told.
std::string AbsolutePath(const std::string& path);

// "alice", or "uid 1234" for a number without a name.
std::string OwnerName(uid_t uid);

// A mode as four octal digits, "0750".
std::string ModeText(mode_t mode);

}  // namespace velmorin
