// SPDX-License-Identifier: MIT
// The selection loop: keys, the idle clock and the frame's colour cycle,
// until an item is chosen and allowed; then the batch file is written.
#pragma once

#include <cstdint>

#include "catalogue/text_file.h"
#include "screen/shell.h"

namespace velmorin {

// Runs until an item is chosen and allowed, writes its batch file and shows
// "Batchfile being written". A batch file failure is returned instead.
// `pair`, when given, is taken on the current directory before temp.bat is
// written, for the caller to hold until LASTEXEC.DAT is written too.
FileResult RunSelection(Shell& shell, DirectoryLock* pair = nullptr);

}  // namespace velmorin
