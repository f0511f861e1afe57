// SPDX-License-Identifier: MIT
// The run order: read the last selection, classify the display, load the
// definition file, draw the start-up picture, run the selection, and save the
// choice. A failed file operation ends the run at once with its number; the
// caller restores the terminal and reports it.
#include "run/run_order.h"

#include "catalogue/definition_reader.h"
#include "catalogue/last_selection.h"
#include "screen/colour_scheme.h"
#include "screen/frame.h"
#include "screen/menu_page.h"
#include "selection/selection_loop.h"

namespace velmorin {
namespace {

RunOutcome Failed(const FileResult& error) {
  return RunOutcome{error.number, error};
}

}  // namespace

FileResult FinishRun(Shell& shell, TextFile& file) {
  FileResult written = WriteLastSelection(file, shell.state);
  if (!written.IsOk()) return written;
  SetScheme(shell, SchemeNormal);
  SelectWindow(shell.console, FullScreen);
  shell.console.ClearWindow();
  return FileResult{};
}

RunOutcome RunProgram(Shell& shell, int16_t display_driver) {
  ProgramState& state = shell.state;

  if (FileResult r = ReadLastSelection(state); !r.IsOk()) return Failed(r);

  // The adapter code detection gave; nothing changes it afterwards.
  state.DisplayDriver = display_driver;

  if (FileResult r = LoadMenuDefinition(state); !r.IsOk()) return Failed(r);

  DrawStartUp(shell);

  DirectoryLock pair;  // from temp.bat to LASTEXEC.DAT
  if (FileResult r = RunSelection(shell, &pair); !r.IsOk()) return Failed(r);

  TextFile last_selection;
  if (FileResult r = FinishRun(shell, last_selection); !r.IsOk()) return Failed(r);
  if (FileResult r = last_selection.Close(); !r.IsOk()) return Failed(r);
  return RunOutcome{};
}

}  // namespace velmorin
