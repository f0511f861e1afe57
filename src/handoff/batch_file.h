// SPDX-License-Identifier: MIT
// The batch file temp.bat: the chosen item's command lines, handed over for
// something else to run.
#pragma once

#include <string_view>

#include "catalogue/last_selection.h"
#include "catalogue/program_state.h"
#include "catalogue/text_file.h"

namespace velmorin {

inline constexpr const char* kBatchFileName = "temp.bat";

// The two files of one choice. Whoever writes either takes the directory's
// lock (DirectoryLock) over these names, so that two writers in one folder
// never leave the files of two different choices.
inline constexpr std::string_view kChoiceFiles[] = {kBatchFileName, kLastSelectionFileName};

// Calls `line` with each command line that temp.bat holds for item `item`
// of menu `menu`: the non-empty ones, in their order (the file ends each
// with CR LF). Positions outside the catalogue have none. Stops when `line`
// gives false, and then gives false itself.
template <typename LineFunction>
bool ForEachBatchLine(const ProgramState& state, int menu, int item, LineFunction&& line) {
  if (menu < 1 || menu > MaxMenus || item < 1 || item > MaxItems) return true;
  for (int k = 1; k <= MaxCommandLines; ++k) {
    const Text40& text = state.ItemCommands[menu][item][k];
    if (!text.IsEmpty() && !line(text.View())) return false;
  }
  return true;
}

// Writes a new temp.bat in the current directory, replacing any old one,
// with the non-empty command lines of the current item, each followed by
// CR LF. On a failure the old file stays as it was.
FileResult WriteBatchFile(const ProgramState& state);

}  // namespace velmorin
