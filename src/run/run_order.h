// SPDX-License-Identifier: MIT
// The run order: one pass from the last selection to the batch file, and the
// exit status it ends with.
#pragma once

#include "catalogue/text_file.h"
#include "screen/shell.h"

namespace velmorin {

struct [[nodiscard]] RunOutcome {
  int status = 0;      // the exit status
  FileResult error{};  // set when a file operation failed
};

// Runs every phase on a console made ready by the caller, with DisplayDriver
// given by `display_driver`. A Ctrl-Break or a signal arrives as ConsoleStop.
RunOutcome RunProgram(Shell& shell, int16_t display_driver);

// Rewrites LASTEXEC.DAT through `file` and leaves the screen cleared in
// SchemeNormal with the whole screen as window.
FileResult FinishRun(Shell& shell, TextFile& file);

}  // namespace velmorin
