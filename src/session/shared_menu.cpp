// SPDX-License-Identifier: MIT
// Reading the shared definition from the descriptor the checks were made
// on, and the two facts the session takes from the reading: what temp.bat
// must hold for an item, and where a saved position lies in it.
#include "session/shared_menu.h"

#include "catalogue/definition_reader.h"
#include "catalogue/text_file.h"
#include "handoff/batch_file.h"
#include "session/administrator_files.h"

namespace velmorin {

bool ReadSharedMenu(const std::string& path, bool login, uid_t user, ProgramState& menu,
                    std::string& why, bool* missing) {
  AdministratorFile file = OpenAdministratorFile(path, "the menu", login, user);
  if (!file.fd.IsOpen()) {
    if (missing != nullptr) *missing = file.missing;
    why = file.why;
    return false;
  }
  TextFile text;
  if (FileResult opened = text.OpenDescriptor(file.fd.Release(), kDefinitionFileName);
      !opened.IsOk()) {
    why = "cannot read the menu " + path + " (error " + std::to_string(opened.number) + ")";
    return false;
  }
  FileResult read = ReadMenuDefinition(text, menu);
  if (FileResult closed = text.Close(); read.IsOk()) read = closed;
  if (!read.IsOk()) {
    why = "cannot read the menu " + path + " (error " + std::to_string(read.number) + " at " +
          read.where + ")";
    return false;
  }
  return true;
}

std::string ExpectedBatch(const ProgramState& catalogue, int menu, int item) {
  std::string batch;
  ForEachBatchLine(catalogue, menu, item, [&batch](std::string_view line) {
    batch.append(line);
    batch += static_cast<char>(kCarriageReturn);
    batch += static_cast<char>(kLineFeed);
    return true;
  });
  return batch;
}

bool FitPosition(const ProgramState& catalogue, int8_t& menu, int8_t& item) {
  const int8_t saved_menu = menu;
  const int8_t saved_item = item;
  if (menu > catalogue.MenuCount) {
    menu = 1;
    item = 1;
  } else if (item > catalogue.ItemCount[menu]) {
    item = 1;
  }
  return menu != saved_menu || item != saved_item;
}

}  // namespace velmorin
