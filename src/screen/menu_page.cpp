// SPDX-License-Identifier: MIT
// The menu page of the current menu. Cursor positions are relative to
// PageWindow or InnerWindow, which share their top left corner (6,4): window
// position (x, y) is screen position (x + 5, y + 3). Each operation leaves
// the window, cursor and attribute that the next output relies on.
#include "screen/menu_page.h"

#include <string_view>

#include "screen/clock_line.h"
#include "screen/colour_scheme.h"
#include "screen/frame.h"

namespace velmorin {
namespace {

constexpr int kTitleColumn = 14;   // screen column 19 of row 4
constexpr int kNumberColumn = 22;  // screen column 27: the item number
constexpr int kBarColumn = 20;     // screen column 25: the bar starts two blanks earlier
constexpr int kHelpColumn = 15;    // screen column 20 of row 22: the description gap
constexpr int kHelpRow = 19;
constexpr int kParkColumn = 2;  // screen (7,5)
constexpr int kParkRow = 2;
constexpr int kTitleForeground = 14;  // yellow, on the normal background

constexpr int ItemRow(int item) {
  return 2 * item + 1;
}

bool InRange(int value, int last) {
  return value >= 1 && value <= last;
}

// The texts of the catalogue, read as empty outside its capacity so that a
// stray position never reads past the arrays.
std::string_view MenuTitle(const ProgramState& state, int menu) {
  return InRange(menu, MaxMenus) ? state.MenuText[menu][0].View() : std::string_view();
}

std::string_view ItemLabel(const ProgramState& state, int menu, int item) {
  if (!InRange(menu, MaxMenus) || !InRange(item, MaxItems)) return {};
  return state.MenuText[menu][item].View();
}

std::string_view ItemDescription(const ProgramState& state, int menu, int item) {
  if (!InRange(menu, MaxMenus) || !InRange(item, MaxItems)) return {};
  return state.ItemHelp[menu][item].View();
}

int ItemsOf(const ProgramState& state, int menu) {
  if (!InRange(menu, MaxMenus)) return 0;
  const int8_t count = state.ItemCount[menu];
  return count > MaxItems ? MaxItems : count;
}

// The line of the current item from column 25: the bar in `scheme`.
void DrawItemLine(Shell& shell, int16_t scheme) {
  TextConsole& console = shell.console;
  const ProgramState& state = shell.state;
  const int item = state.CurrentItem;
  console.MoveCursor(kBarColumn, ItemRow(item));
  SetScheme(shell, scheme);
  console.WriteText("  ");
  console.WriteNumber(item, 2);
  console.WriteText(" - ");
  console.WriteText(ItemLabel(state, state.CurrentMenu, item));
  console.WriteText("   ");
}

}  // namespace

void DrawMenuPage(Shell& shell) {
  TextConsole& console = shell.console;
  const ProgramState& state = shell.state;
  const int menu = state.CurrentMenu;

  SelectWindow(console, PageWindow);
  SetScheme(shell, SchemeNormal);
  console.ClearWindow();
  console.SetForeground(kTitleForeground);
  console.MoveCursor(kTitleColumn, 1);
  const std::string_view title = MenuTitle(state, menu);
  console.WriteText(title);
  SetScheme(shell, SchemeNormal);

  const int count = ItemsOf(state, menu);
  for (int k = 1; k <= count; ++k) {
    const std::string_view label = ItemLabel(state, menu, k);
    // A label that repeats the title as held would only say it twice.
    if (label == title) continue;
    console.MoveCursor(kNumberColumn, ItemRow(k));
    console.WriteNumber(k, 2);
    console.WriteText(" - ");
    console.WriteText(label);
  }

  SelectWindow(console, InnerWindow);
  console.MoveCursor(kCounterColumn, StatusRow);
  WriteMenuCounter(shell);
  ShowItemHelp(shell);
}

void ShowItemHelp(Shell& shell) {
  TextConsole& console = shell.console;
  const ProgramState& state = shell.state;
  console.MoveCursor(kHelpColumn, kHelpRow);
  SetScheme(shell, SchemeEmphasis);
  // An empty description writes nothing, so the gap keeps what it showed.
  console.WriteText(ItemDescription(state, state.CurrentMenu, state.CurrentItem));
  SetScheme(shell, SchemeNormal);
}

void HighlightItem(Shell& shell) {
  DrawItemLine(shell, SchemeHighlight);
}

void UnhighlightItem(Shell& shell) {
  DrawItemLine(shell, SchemeNormal);
}

void ParkCursor(Shell& shell) {
  ParkCursorAt(shell, kParkColumn, kParkRow);
}

void ParkCursorAt(Shell& shell, int column, int row) {
  TextConsole& console = shell.console;
  SetScheme(shell, SchemeBlank);
  console.MoveCursor(column, row);
  console.WriteText(" ");
  console.MoveCursor(column, row);
}

ScreenSpan ItemLineSpan(const ProgramState& state, int item) {
  constexpr int kAroundLabel = 2 + 2 + 3 + 3;  // blanks, number, " - ", blanks
  const int first = InnerWindow.left + kBarColumn - 1;
  const int label = static_cast<int>(ItemLabel(state, state.CurrentMenu, item).size());
  const int last = first + kAroundLabel + label - 1;
  return ScreenSpan{InnerWindow.top + ItemRow(item) - 1, first,
                    last < InnerWindow.right ? last : InnerWindow.right};
}

ScreenCell ItemNumberCell(int item) {
  return ScreenCell{InnerWindow.left + kNumberColumn, InnerWindow.top + ItemRow(item) - 1};
}

void DrawStartUp(Shell& shell) {
  DrawFrame(shell);
  ShowClock(shell);
  DrawMenuPage(shell);
  HighlightItem(shell);
  ParkCursor(shell);
}

}  // namespace velmorin
