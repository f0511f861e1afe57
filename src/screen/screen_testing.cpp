// SPDX-License-Identifier: MIT
// The sample catalogue and start-up drawing shared by the screen tests.
#include "screen/screen_testing.h"

#include "screen/clock_line.h"
#include "screen/frame.h"
#include "screen/menu_page.h"

namespace velmorin {

Text40 Centred(std::string_view text) {
  // The length is capped at 40 before the subtraction because size() is unsigned and 40 minus a
  // longer length would wrap. "GAMES" gets (40 - 5) / 2 = 17 blanks here.
  std::string out((40 - (text.size() > 40 ? 40 : text.size())) / 2, ' ');
  out += text;
  // Fills the right side, 18 blanks for "GAMES", and cuts longer text to its first 40 characters.
  out.resize(40, ' ');
  return Text40(out);
}

void AddItem(ProgramState& state, int menu, std::string_view label, std::string_view help) {
  // Incremented before use, so the first item lands in slot 1 and slot 0 stays free for the menu
  // title.
  const int8_t item = ++state.ItemCount[menu];
  state.MenuText[menu][item] = label;
  state.ItemHelp[menu][item] = Centred(help);
}

// Expects item counts of zero: AddItem appends, so loading twice into one state would number the
// second set after the first.
void LoadSampleCatalogue(ProgramState& state) {
  state.MenuCount = 3;
  state.MenuText[1][0] = Centred("OFFICE PROGRAMS");
  AddItem(state, 1, "Word processor", "Write letters and reports");
  AddItem(state, 1, "Spreadsheet", "Budgets and tables");
  AddItem(state, 1, "Address book", "");

  state.MenuText[2][0] = Centred("UTILITIES");
  AddItem(state, 2, "Check the hard disk", "Looks for lost clusters");
  AddItem(state, 2, "Back up drive C", "Copies every changed file");
  AddItem(state, 2, "Format a floppy disk", "Erases the disk in drive A");
  AddItem(state, 2, "Scan for viruses", "Checks every file on drive C");
  AddItem(state, 2, "Return to DOS", "Leaves the menu");

  state.MenuText[3][0] = Centred("GAMES");
  AddItem(state, 3, "Chess", "Play against the computer");
  AddItem(state, 3, "Solitaire", "Klondike with one deck");
}

// Columns and rows count from 1 and both ends are included: 20 to 59 gives 40 characters.
std::string ScreenText(const TextConsole& console, int row, int from, int to) {
  std::string out;
  for (int c = from; c <= to; ++c) out += static_cast<char>(console.CellAt(c, row).ch);
  return out;
}

bool AllAttributes(const TextConsole& console, int row, int from, int to, uint8_t attr) {
  for (int c = from; c <= to; ++c)
    if (console.CellAt(c, row).attr != attr) return false;
  // Also reached when `from` is beyond `to`, so an empty range counts as a match.
  return true;
}

}  // namespace velmorin
