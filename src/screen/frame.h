// SPDX-License-Identifier: MIT
// The screen frame: the double-line border, the title line, the separators
// and the description gap, drawn once and recoloured while idle.
#pragma once

#include <cstdint>

#include "console/text_console.h"
#include "screen/shell.h"

namespace velmorin {

inline constexpr ConsoleWindow FullScreen{1, 1, 80, 25};
inline constexpr ConsoleWindow InnerWindow{6, 4, 74, 23};
inline constexpr ConsoleWindow PageWindow{6, 4, 74, 21};
inline constexpr int StatusRow = 20;  // of InnerWindow
// InnerWindow column of the menu counter: screen column 34 of the status row.
inline constexpr int kCounterColumn = 29;

inline constexpr const char* kTitleLine = " QUINTAVELLORISK MENU SYSTEM ";

void SelectWindow(TextConsole& console, const ConsoleWindow& window);

// Cells of one screen row, columns first to last, counted from 1: where
// something the mouse can point at is shown.
struct ScreenSpan {
  int row = 0;
  int first = 0;
  int last = 0;
  bool Holds(int column, int at_row) const {
    return at_row == row && column >= first && column <= last;
  }
};

// Draws the frame on a cleared screen; leaves InnerWindow current.
void DrawFrame(Shell& shell);
// Redraws the frame, title line and menu counter in cycling set n (1-15).
void RecolourFrame(Shell& shell, int16_t n);
// Writes "MENU m OF n" at the cursor.
void WriteMenuCounter(Shell& shell);
// Where that text stands on the status row.
ScreenSpan MenuCounterSpan(const ProgramState& state);

}  // namespace velmorin
