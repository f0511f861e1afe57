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
FileResult RunSelection(Shell& shell);

}  // namespace velmorin
