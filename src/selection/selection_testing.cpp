// SPDX-License-Identifier: MIT
// The catalogue shared by the selection tests: the screen tests' sample
// catalogue with passwords, command lines and a full third menu.
#include "selection/selection_testing.h"

#include <stdlib.h>

#include <iterator>
#include <stdexcept>

#include "screen/screen_testing.h"
#include "testing/file_bytes_testing.h"

namespace velmorin {

void LoadSelectionMenus(ProgramState& state) {
  LoadSampleCatalogue(state);
  // Menu 1: a password, command lines with an empty one between them, and a
  // description for every item.
  state.ItemPassword[1][1].Assign("LETTERS");
  state.ItemCommands[1][1][1].Assign("wp");
  state.ItemCommands[1][2][1].Assign("cd \\CALC");
  state.ItemCommands[1][2][3].Assign("calc");
  state.ItemHelp[1][3] = Centred("Names and numbers");
  // Menu 3: all eight items, the last without a description.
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

}  // namespace velmorin
