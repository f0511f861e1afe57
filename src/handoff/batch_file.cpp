// SPDX-License-Identifier: MIT
// The batch file temp.bat: the current item's non-empty command lines in
// their order, each ending in CR LF, and nothing else. The file replaces the
// old one once it is whole, so a crash leaves the old batch file or the new.
#include "handoff/batch_file.h"

namespace velmorin {

FileResult WriteBatchFile(const ProgramState& state) {
  TextFile batch_file;
  if (FileResult created = batch_file.Replace(kBatchFileName); !created.IsOk()) return created;
  const int m = state.CurrentMenu;
  const int j = state.CurrentItem;
  // Positions outside the catalogue name no item: the file stays empty.
  if (m >= 1 && m <= MaxMenus && j >= 1 && j <= MaxItems) {
    for (int k = 1; k <= MaxCommandLines; ++k) {
      const Text40& line = state.ItemCommands[m][j][k];
      if (line.IsEmpty()) continue;
      if (FileResult written = batch_file.WriteLine(line.View()); !written.IsOk()) {
        batch_file.Abandon();  // the old batch file stays
        return written;
      }
    }
  }
  return batch_file.Close();
}

}  // namespace velmorin
