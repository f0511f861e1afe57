// The batch file temp.bat: the chosen item's command lines, handed over for
// something else to run.
#pragma once

#include "catalogue/program_state.h"
#include "catalogue/text_file.h"

namespace velmorin {

inline constexpr const char* kBatchFileName = "temp.bat";

// Creates or truncates temp.bat in the current directory and writes the
// non-empty command lines of the current item, each followed by CR LF.
FileResult WriteBatchFile(const ProgramState& state);

}  // namespace velmorin
