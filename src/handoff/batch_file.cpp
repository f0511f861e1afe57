// SPDX-License-Identifier: MIT
// The batch file temp.bat: the current item's non-empty command lines in
// their order, each ending in CR LF, and nothing else. The file replaces the
// old one once it is whole, so a crash leaves the old batch file or the new.
#include "handoff/batch_file.h"

namespace velmorin {

FileResult WriteBatchFile(const ProgramState& state) {
  TextFile batch_file;
  if (FileResult created = batch_file.Replace(kBatchFileName); !created.IsOk()) return created;
  FileResult written;
  const bool whole =
      ForEachBatchLine(state, state.CurrentMenu, state.CurrentItem, [&](std::string_view line) {
        written = batch_file.WriteLine(line);
        return written.IsOk();
      });
  if (!whole) {
    batch_file.Abandon();  // the old batch file stays
    return written;
  }
  return batch_file.Close();
}

}  // namespace velmorin
