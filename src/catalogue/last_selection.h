// SPDX-License-Identifier: MIT
// The last-selection file LASTEXEC.DAT and the integer reader it uses.
#pragma once

#include <cstdint>

#include "catalogue/program_state.h"
#include "catalogue/text_file.h"

namespace velmorin {

inline constexpr const char* kLastSelectionFileName = "LASTEXEC.DAT";
inline constexpr int kInvalidNumber = 106;

// Reads a 32-bit signed decimal (or $hexadecimal) number; an invalid one sets
// `result` to error 106 and gives 0.
int32_t ReadInteger(TextFile& file, FileResult& result);

// Sets CurrentMenu and CurrentItem from LASTEXEC.DAT, or 1 and 1 when it
// cannot be opened or read. Saved positions outside 1 to 8 are taken as 1;
// a number that is not valid is error 106.
FileResult ReadLastSelection(ProgramState& state);

// Starts a new LASTEXEC.DAT through `file` and writes CurrentMenu and
// CurrentItem, each as a decimal line; the caller's close replaces the old
// file with it.
FileResult WriteLastSelection(TextFile& file, const ProgramState& state);

}  // namespace velmorin
