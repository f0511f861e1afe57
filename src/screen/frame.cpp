// SPDX-License-Identifier: MIT
// The screen frame in screen coordinates: while it is drawn FullScreen is the
// current window, so every cursor position here is a screen (column, row).
// The recolouring repeats the drawing writes cell for cell, so cells it does
// not write (page area, description gap, rest of rows 2 and 23) keep both
// their character and their colour.
#include "screen/frame.h"

#include <cstdint>
#include <string_view>

#include "screen/colour_scheme.h"

namespace velmorin {
namespace {

// Code page 437 box glyphs of the frame.
constexpr uint8_t kTopLeft = 201;      // ╔
constexpr uint8_t kTopRight = 187;     // ╗
constexpr uint8_t kBottomLeft = 200;   // ╚
constexpr uint8_t kBottomRight = 188;  // ╝
constexpr uint8_t kHorizontal = 205;   // ═
constexpr uint8_t kVertical = 186;     // ║
constexpr uint8_t kTeeLeft = 204;      // ╠ left end of a separator
constexpr uint8_t kTeeRight = 185;     // ╣ right end of a separator
constexpr uint8_t kGapLeft = 181;      // ╡ left edge of the description gap
constexpr uint8_t kGapRight = 198;     // ╞ right edge of the description gap

constexpr int kLeftSide = 5;
constexpr int kRightSide = 75;
constexpr int kFullWidth = 69;    // columns 6 to 74
constexpr int kGapLeftRun = 13;   // columns 6 to 18
constexpr int kGapRightRun = 14;  // columns 61 to 74
constexpr int kGapEnd = 60;       // column of the right gap edge
constexpr int kTitleColumn = 24;  // the title line fills columns 24 to 52

// The menu counter, "MENU m OF n".
constexpr std::string_view kCounterMenu = "MENU ";
constexpr std::string_view kCounterOf = " OF ";

// How many characters WriteNumber gives `value` in width 1.
int NumberWidth(int value) {
  int width = value < 0 ? 2 : 1;
  for (int rest = value < 0 ? -value : value; rest >= 10; rest /= 10) ++width;
  return width;
}

void WriteRun(TextConsole& console, uint8_t ch, int count) {
  for (int i = 0; i < count; ++i) console.WriteChar(ch);
}

// A full-width horizontal line from column 5 to 75 with the given ends.
void WriteLine(TextConsole& console, int row, uint8_t left, uint8_t right) {
  console.MoveCursor(kLeftSide, row);
  console.WriteChar(left);
  WriteRun(console, kHorizontal, kFullWidth);
  console.WriteChar(right);
}

void WriteSides(TextConsole& console, int row) {
  console.MoveCursor(kLeftSide, row);
  console.WriteChar(kVertical);
  console.MoveCursor(kRightSide, row);
  console.WriteChar(kVertical);
}

// Row 1, then the left side of row 2 with its two blanks.
void WriteTop(TextConsole& console) {
  WriteLine(console, 1, kTopLeft, kTopRight);
  console.MoveCursor(kLeftSide, 2);
  console.WriteChar(kVertical);
  console.WriteText("  ");
}

void WriteRightOfTitle(TextConsole& console) {
  console.MoveCursor(kRightSide, 2);
  console.WriteChar(kVertical);
}

// Rows 3 to 24: the title separator, the sides, the bottom separator with the
// description gap left unwritten, the status row's sides and the bottom line.
void WriteBelowTitle(TextConsole& console) {
  WriteLine(console, 3, kTeeLeft, kTeeRight);
  for (int row = 4; row <= 21; ++row) WriteSides(console, row);
  console.MoveCursor(kLeftSide, 22);
  console.WriteChar(kTeeLeft);
  WriteRun(console, kHorizontal, kGapLeftRun);
  console.WriteChar(kGapLeft);
  console.MoveCursor(kGapEnd, 22);
  console.WriteChar(kGapRight);
  WriteRun(console, kHorizontal, kGapRightRun);
  console.WriteChar(kTeeRight);
  WriteSides(console, 23);
  WriteLine(console, 24, kBottomLeft, kBottomRight);
}

}  // namespace

void SelectWindow(TextConsole& console, const ConsoleWindow& window) {
  console.SetWindow(window.left, window.top, window.right, window.bottom);
}

void DrawFrame(Shell& shell) {
  TextConsole& console = shell.console;
  SetScheme(shell, SchemeNormal);
  console.ClearWindow();
  WriteTop(console);
  SetScheme(shell, SchemeEmphasis);
  console.MoveCursor(kTitleColumn, 2);
  console.WriteText(kTitleLine);
  SetScheme(shell, SchemeNormal);
  WriteRightOfTitle(console);
  WriteBelowTitle(console);
  SelectWindow(console, InnerWindow);
}

void RecolourFrame(Shell& shell, int16_t n) {
  TextConsole& console = shell.console;
  SelectWindow(console, FullScreen);
  SetCycleColours(shell, n);
  WriteTop(console);
  console.MoveCursor(kTitleColumn, 2);
  SetCycleColours(shell, static_cast<int16_t>(n + 20));
  console.WriteText(kTitleLine);
  SetCycleColours(shell, n);
  WriteRightOfTitle(console);
  WriteBelowTitle(console);
  SelectWindow(console, InnerWindow);
  console.MoveCursor(kCounterColumn, StatusRow);
  WriteMenuCounter(shell);
}

void WriteMenuCounter(Shell& shell) {
  TextConsole& console = shell.console;
  console.WriteText(kCounterMenu);
  console.WriteNumber(shell.state.CurrentMenu, 1);
  console.WriteText(kCounterOf);
  console.WriteNumber(shell.state.MenuCount, 1);
}

ScreenSpan MenuCounterSpan(const ProgramState& state) {
  const int width = static_cast<int>(kCounterMenu.size() + kCounterOf.size()) +
                    NumberWidth(state.CurrentMenu) + NumberWidth(state.MenuCount);
  const int first = InnerWindow.left + kCounterColumn - 1;
  return ScreenSpan{InnerWindow.top + StatusRow - 1, first, first + width - 1};
}

}  // namespace velmorin
