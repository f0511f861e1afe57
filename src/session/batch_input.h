// SPDX-License-Identifier: MIT
// temp.bat as the session takes it: opened without following a symlink,
// accepted only as a regular file of the user's that nobody else can write,
// and handed to /bin/sh through a private in-memory copy rather than on its
// command line, where every user could read it in ps.
#pragma once

#include <string>

namespace velmorin {

// Reads temp.bat in the directory `dir_fd`; false with `why` when it cannot
// be read or is not safe to run.
[[nodiscard]] bool ReadBatchFile(int dir_fd, std::string& batch, std::string& why);

// A descriptor (closed on exec) of an unnamed in-memory file holding
// `script`; -1 with `why` on failure.
[[nodiscard]] int ScriptDescriptor(const std::string& script, std::string& why);

}  // namespace velmorin
