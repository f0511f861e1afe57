// SPDX-License-Identifier: MIT
// The menu page: title, numbered item lines, highlight bar, description line
// and menu counter of the current menu, and the invisible cursor parking.
#pragma once

#include "screen/frame.h"
#include "screen/shell.h"

namespace velmorin {

void DrawMenuPage(Shell& shell);
void ShowItemHelp(Shell& shell);
void HighlightItem(Shell& shell);
void UnhighlightItem(Shell& shell);
void ParkCursor(Shell& shell);

// The cursor's resting place after a key other than Enter and after a clock
// refresh that rewrote the time: InnerWindow (2,10), left of the item lines.
inline constexpr int kAfterKeyParkColumn = 2;
inline constexpr int kAfterKeyParkRow = 10;
// Writes a blank in SchemeBlank at InnerWindow (column, row) and leaves the
// cursor on it, where it shows nothing.
void ParkCursorAt(Shell& shell, int column, int row);

// Where item `item` of the current menu stands, in screen cells: its line as
// the highlight bar covers it (two blanks, the number, " - ", the label and
// three blanks), and the cell of the last digit of its number, (28, 2 * item
// + 4), where the cursor stands for a screen reader.
ScreenSpan ItemLineSpan(const ProgramState& state, int item);
struct ScreenCell {
  int column = 0;
  int row = 0;
};
ScreenCell ItemNumberCell(int item);

// The start-up picture: the frame, the clock line, the page of the current
// menu with its item highlighted, and the cursor parked.
void DrawStartUp(Shell& shell);

}  // namespace velmorin
