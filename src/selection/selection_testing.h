// SPDX-License-Identifier: MIT
// Test support for the selection layer: a catalogue whose menus have few,
// some and all eight items, with passwords and command lines.
#pragma once

#include <filesystem>
#include <string>

#include "catalogue/program_state.h"
#include "testing/scratch_folder_testing.h"

namespace velmorin {

// The sample catalogue of the screen tests (LoadSampleCatalogue), with:
//   1 "OFFICE PROGRAMS", 3 items: Word processor (password "LETTERS",
//     command "wp"), Spreadsheet (commands "cd \CALC", empty, "calc"),
//     Address book (description "Names and numbers")
//   2 "UTILITIES", 5 items: Check the hard disk ... Return to DOS, as there
//   3 "GAMES", 8 items: Chess ... Mahjong, item 8 with a blank description
void LoadSelectionMenus(ProgramState& state);

}  // namespace velmorin

namespace velmorin {

// Runs a test in a fresh empty directory of its own as the current
// directory, and removes it afterwards.
class ScratchCwd {
 public:
  ScratchCwd();
  ~ScratchCwd();
  ScratchCwd(const ScratchCwd&) = delete;
  ScratchCwd& operator=(const ScratchCwd&) = delete;
  std::filesystem::path path() const { return folder_.Path(); }

 private:
  ScratchFolder folder_{"velmorin-sel"};
  std::filesystem::path saved_;
};

// The bytes of a file in the current directory; "<missing>" when absent.
std::string FileBytes(const char* name);

}  // namespace velmorin
