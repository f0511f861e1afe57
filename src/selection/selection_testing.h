// Test support for the selection layer: a catalogue whose menus have few,
// some and all eight items, with passwords and command lines.
#pragma once

#include "catalogue/program_state.h"

namespace velmorin {

// Three menus:
//   1 "OFFICE PROGRAMS", 3 items: Word processor (password "LETTERS"),
//     Spreadsheet (commands "cd \CALC", empty, "calc"), Address book
//   2 "UTILITIES", 5 items: Check the hard disk ... Return to DOS
//   3 "GAMES", 8 items: Chess ... Mahjong, item 8 with a blank description
void LoadSelectionMenus(ProgramState& state);

}  // namespace velmorin
