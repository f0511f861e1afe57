// SPDX-License-Identifier: MIT
// The batch file temp.bat: the chosen item's command lines, handed over for
// something else to run.
#pragma once

#include "catalogue/program_state.h"
#include "catalogue/text_file.h"

namespace velmorin {

inline constexpr const char* kBatchFileName = "temp.bat";

// Writes a new temp.bat in the current directory, replacing any old one,
// with the non-empty command lines of the current item, each followed by
// CR LF. On a failure the old file stays as it was.
FileResult WriteBatchFile(const ProgramState& state);

}  // namespace velmorin
