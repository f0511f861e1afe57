// SPDX-License-Identifier: MIT
// What every loaded catalogue must satisfy, whatever the definition file held:
// counts within 0 to 8, titles and descriptions of what exists exactly 40
// characters, everything else within its bounds and empty where nothing
// exists. Used by the tests and the fuzzers.
#pragma once

#include "catalogue/program_state.h"

namespace velmorin {

// The first broken rule, or nullptr when the catalogue is sound.
inline const char* CatalogueViolation(const ProgramState& state) {
  if (state.MenuCount < 0 || state.MenuCount > MaxMenus) return "MenuCount out of 0..8";
  for (int m = 1; m <= MaxMenus; ++m) {
    const bool menu_exists = m <= state.MenuCount;
    const int8_t items = state.ItemCount[m];
    if (items < 0 || items > MaxItems) return "ItemCount out of 0..8";
    if (!menu_exists && items != 0) return "items in a menu that does not exist";
    if (menu_exists && state.MenuText[m][0].Size() != 40) return "title not 40 characters";
    if (!menu_exists && !state.MenuText[m][0].IsEmpty()) return "title of a missing menu";
    for (int j = 1; j <= MaxItems; ++j) {
      const bool item_exists = menu_exists && j <= items;
      if (state.MenuText[m][j].Size() > 40) return "label longer than 40";
      if (state.ItemPassword[m][j].Size() > 30) return "password longer than 30";
      if (item_exists && state.ItemHelp[m][j].Size() != 40) return "description not 40";
      if (!item_exists) {
        if (!state.MenuText[m][j].IsEmpty()) return "label of a missing item";
        if (!state.ItemHelp[m][j].IsEmpty()) return "description of a missing item";
        if (!state.ItemPassword[m][j].IsEmpty()) return "password of a missing item";
      }
      for (int k = 1; k <= MaxCommandLines; ++k) {
        if (state.ItemCommands[m][j][k].Size() > 40) return "command line longer than 40";
        if (!item_exists && !state.ItemCommands[m][j][k].IsEmpty())
          return "command line of a missing item";
      }
    }
  }
  return nullptr;
}

}  // namespace velmorin
