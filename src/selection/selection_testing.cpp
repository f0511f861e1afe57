// SPDX-License-Identifier: MIT
// The catalogue shared by the selection tests.
#include "selection/selection_testing.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "screen/screen_testing.h"
#include "testing/file_bytes_testing.h"

namespace velmorin {

void LoadSelectionMenus(ProgramState& state) {
  state.MenuCount = 3;
  state.MenuText[1][0] = Centred("OFFICE PROGRAMS");
  AddItem(state, 1, "Word processor", "Write letters and reports");
  state.ItemPassword[1][1].Assign("LETTERS");
  state.ItemCommands[1][1][1].Assign("wp");
  AddItem(state, 1, "Spreadsheet", "Budgets and tables");
  state.ItemCommands[1][2][1].Assign("cd \\CALC");
  state.ItemCommands[1][2][3].Assign("calc");
  AddItem(state, 1, "Address book", "Names and numbers");

  state.MenuText[2][0] = Centred("UTILITIES");
  AddItem(state, 2, "Check the hard disk", "Looks for lost clusters");
  AddItem(state, 2, "Back up drive C", "Copies every changed file");
  AddItem(state, 2, "Format a floppy disk", "Erases the disk in drive A");
  AddItem(state, 2, "Scan for viruses", "Checks every file on drive C");
  AddItem(state, 2, "Return to DOS", "Leaves the menu");

  state.MenuText[3][0] = Centred("GAMES");
  AddItem(state, 3, "Chess", "Play against the computer");
  AddItem(state, 3, "Solitaire", "Klondike with one deck");
  AddItem(state, 3, "Minesweeper", "Find the mines");
  AddItem(state, 3, "Tetris", "Falling blocks");
  AddItem(state, 3, "Go", "Nineteen by nineteen");
  AddItem(state, 3, "Backgammon", "Dice and counters");
  AddItem(state, 3, "Checkers", "Draughts on eight by eight");
  AddItem(state, 3, "Mahjong", "");
}

}  // namespace velmorin

namespace velmorin {

ScratchCwd::ScratchCwd() : saved_(std::filesystem::current_path()) {
  std::filesystem::current_path(folder_.Path());
}

ScratchCwd::~ScratchCwd() {
  std::error_code ignored;
  std::filesystem::current_path(saved_, ignored);
}

std::string FileBytes(const char* name) {
  return ReadBytes(name).value_or("<missing>");
}

void WriteFileBytes(const char* name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace velmorin
