// SPDX-License-Identifier: MIT
// Key handling: every key of the menu on first, middle and last positions,
// on one menu, on saved positions beyond the loaded menus and items, and on
// an empty catalogue; then whole pictures of an item move and a menu move.
#include "selection/key_handling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/clock_line.h"
#include "screen/frame.h"
#include "screen/menu_page.h"
#include "screen/screen_testing.h"
#include "selection/selection_testing.h"
#include "testing/screen_picture_testing.h"

namespace velmorin {
namespace {

constexpr uint8_t kNormal = 0x1F;     // SchemeNormal on a colour display
constexpr uint8_t kBlank = 0x11;      // SchemeBlank
constexpr uint8_t kHighlight = 0x1C;  // SchemeHighlight

// What a key is expected to do, as the key table gives it.
enum class Effect { Nothing, ItemMove, MenuMove, Choose };

struct Key {
  const char* name;
  uint8_t code;
  uint8_t scan;
};

// Every key the table names, and some it does not.
const std::vector<Key>& AllKeys() {
  static const std::vector<Key> keys = {
      {"0", '0', 0},    {"1", '1', 0},     {"2", '2', 0},   {"3", '3', 0},     {"4", '4', 0},
      {"5", '5', 0},    {"6", '6', 0},     {"7", '7', 0},   {"8", '8', 0},     {"9", '9', 0},
      {"F1", 0, 59},    {"F2", 0, 60},     {"F3", 0, 61},   {"F4", 0, 62},     {"F5", 0, 63},
      {"F6", 0, 64},    {"F7", 0, 65},     {"F8", 0, 66},   {"F9", 0, 67},     {"F10", 0, 68},
      {"Home", 0, 71},  {"Up", 0, 72},     {"PgUp", 0, 73}, {"Left", 0, 75},   {"Right", 0, 77},
      {"End", 0, 79},   {"Down", 0, 80},   {"PgDn", 0, 81}, {"Insert", 0, 82}, {"Delete", 0, 83},
      {"Enter", 13, 0}, {"Escape", 27, 0}, {"a", 'a', 0},   {"Z", 'Z', 0},     {"Backspace", 8, 0},
      {"F11", 0, 133},
  };
  return keys;
}

// A starting position and, worked out by hand from the key table, where each
// kind of key leads from it.
struct Position {
  const char* name;
  int menu_count;   // menus loaded (the sample is cut down to this many)
  int extra_empty;  // a title-only menu appended as menu menu_count + 1
  int menu;
  int item;
  int last_digit;  // digits and F-keys 1..last_digit move the bar
  int down;
  int up;
  int next_menu;      // Right, F10, PgUp
  int previous_menu;  // Left, F9, PgDn
  int last_menu;      // End
};

const Position kPositions[] = {
    {"FirstMenuFirstItem", 3, 0, 1, 1, 3, 2, 3, 2, 3, 3},
    {"MiddleMenuMiddleItem", 3, 0, 2, 3, 5, 4, 2, 3, 1, 3},
    {"LastMenuLastItem", 3, 0, 3, 8, 8, 1, 7, 1, 2, 3},
    {"OneMenu", 1, 0, 1, 2, 3, 3, 1, 1, 1, 1},
    {"SavedMenuBeyondLoaded", 3, 0, 6, 7, 0, 1, 6, 1, 5, 3},
    {"SavedItemBeyondLoaded", 3, 0, 1, 7, 3, 1, 6, 2, 3, 3},
    {"MenuWithoutItems", 3, 1, 4, 1, 0, 1, 1, 1, 3, 4},
    {"NoMenusLoaded", 0, 0, 1, 1, 0, 1, 1, 0, 0, 0},
    {"NoMenusSavedPosition", 0, 0, 2, 3, 0, 1, 2, 0, 0, 0},
};

struct Expected {
  Effect effect = Effect::Nothing;
  int menu = 0;
  int item = 0;
};

Expected ExpectedFor(const Position& p, const Key& key) {
  Expected e{Effect::Nothing, p.menu, p.item};
  auto item_to = [&](int item) { e = Expected{Effect::ItemMove, p.menu, item}; };
  auto menu_to = [&](int menu) {
    // Without menus the page stays as it is.
    if (p.menu_count + p.extra_empty > 0) e = Expected{Effect::MenuMove, menu, 1};
  };
  int number = 0;
  if (key.code >= '0' && key.code <= '9') number = key.code - '0';
  if (key.code == 0 && key.scan >= 59 && key.scan <= 66) number = key.scan - 58;
  if (number >= 1 && number <= p.last_digit) item_to(number);
  if (key.code == 13) e.effect = Effect::Choose;
  if (key.code != 0) return e;
  switch (key.scan) {
    case 80:
      item_to(p.down);
      break;
    case 72:
      item_to(p.up);
      break;
    case 77:
    case 68:
    case 73:
      menu_to(p.next_menu);
      break;
    case 75:
    case 67:
    case 81:
      menu_to(p.previous_menu);
      break;
    case 71:
      menu_to(1);
      break;
    case 79:
      menu_to(p.last_menu);
      break;
    default:
      break;
  }
  return e;
}

void LoadPosition(ProgramState& state, const Position& p) {
  LoadSelectionMenus(state);
  for (int m = p.menu_count + 1; m <= MaxMenus; ++m) {
    state.MenuText[m] = {};
    state.ItemHelp[m] = {};
    state.ItemPassword[m] = {};
    state.ItemCommands[m] = {};
    state.ItemCount[m] = 0;
  }
  state.MenuCount = static_cast<int8_t>(p.menu_count);
  if (p.extra_empty) {
    ++state.MenuCount;
    state.MenuText[state.MenuCount][0] = Centred("EMPTY");
  }
  state.CurrentMenu = static_cast<int8_t>(p.menu);
  state.CurrentItem = static_cast<int8_t>(p.item);
}

std::string Padded40(std::string_view text) {
  std::string out(text);
  out.resize(40, ' ');
  return out;
}

int BarRows(const TextConsole& console, int* bar_row) {
  int bars = 0;
  for (int row = 6; row <= 20; row += 2) {
    if (console.CellAt(25, row).attr == kHighlight) {
      ++bars;
      *bar_row = row;
    }
  }
  return bars;
}

TEST(HandleKeyTable, EveryKeyOnEveryPosition) {
  for (const Position& p : kPositions) {
    for (const Key& key : AllKeys()) {
      SCOPED_TRACE(std::string(p.name) + " key " + key.name);
      TestShell t;
      LoadPosition(t.state, p);
      DrawFrame(t.shell);
      ShowClock(t.shell);
      DrawMenuPage(t.shell);
      HighlightItem(t.shell);
      ParkCursor(t.shell);
      // Marks in cells that only a redraw of the page or of the bar line
      // would overwrite.
      t.console.MoveCursor(65, 2);  // screen (70,5), blank page area
      t.console.WriteText("X");
      t.console.MoveCursor(21, 2 * p.item + 1);  // screen column 26 of the bar
      t.console.WriteText("X");
      const CellGrid before = t.console.Grid();
      const int before_column = t.console.ScreenColumn();
      const int before_row = t.console.ScreenRow();
      const std::string before_gap = ScreenText(t.console, 22, 20, 59);

      t.device.Key(key.code, key.scan);
      HandleKey(t.shell);
      const Expected e = ExpectedFor(p, key);

      EXPECT_EQ(t.device.KeysLeft(), 0u);
      EXPECT_EQ(t.state.CurrentMenu, e.menu);
      EXPECT_EQ(t.state.CurrentItem, e.item);
      EXPECT_EQ(t.state.DigitValue, key.code - 48);
      EXPECT_EQ(t.state.ItemChosen, e.effect == Effect::Choose);

      if (e.effect == Effect::Choose) {
        EXPECT_TRUE(t.console.Grid() == before) << "Enter draws nothing";
        EXPECT_EQ(t.console.ScreenColumn(), before_column);
        EXPECT_EQ(t.console.ScreenRow(), before_row);
        EXPECT_EQ(t.console.Attribute(), kNormal);
        continue;
      }

      // The common ending: the cursor parked on a hidden blank at (2,10).
      EXPECT_EQ(t.console.ScreenColumn(), 7);
      EXPECT_EQ(t.console.ScreenRow(), 13);
      EXPECT_EQ(t.console.Attribute(), kBlank);
      EXPECT_EQ(t.console.CellAt(7, 13), (Cell{' ', kBlank}));

      if (e.effect == Effect::Nothing) {
        CellGrid expected = before;
        expected[12][6] = Cell{' ', kBlank};
        EXPECT_TRUE(t.console.Grid() == expected) << TextPicture(t.console.Grid());
        continue;
      }

      int bar_row = 0;
      EXPECT_EQ(BarRows(t.console, &bar_row), 1);
      EXPECT_EQ(bar_row, 2 * e.item + 4);
      EXPECT_EQ(t.console.CellAt(26, 2 * p.item + 4).ch, ' ') << "bar line redrawn";
      EXPECT_EQ(ScreenText(t.console, 4, 19, 58), Padded40(t.state.MenuText[e.menu][0].View()));
      const Text40& help = t.state.ItemHelp[e.menu][e.item];
      EXPECT_EQ(ScreenText(t.console, 22, 20, 59),
                help.IsEmpty() ? before_gap : Padded40(help.View()));
      EXPECT_EQ(t.console.CellAt(70, 5).ch, e.effect == Effect::MenuMove ? ' ' : 'X')
          << "the page is redrawn exactly on a menu key";
    }
  }
}

// A shell drawn as at start-up on the sample menus.
struct StartedShell {
  StartedShell(int menu, int item) {
    LoadSelectionMenus(t.state);
    t.state.CurrentMenu = static_cast<int8_t>(menu);
    t.state.CurrentItem = static_cast<int8_t>(item);
    DrawStartUp(t.shell);
  }
  TestShell t;
};

TEST(HandleKeyPicture, DownMovesTheBarAndTheDescription) {
  StartedShell s(2, 3);
  s.t.device.Extended(80);
  HandleKey(s.t.shell);
  EXPECT_EQ(CompareWithFixture(s.t.console.Grid(), "src/selection/testdata/key_down.txt"), "");
}

TEST(HandleKeyPicture, NextMenuAfterTheLastShowsMenuOne) {
  StartedShell s(3, 8);
  s.t.device.Extended(73);  // PgUp
  HandleKey(s.t.shell);
  EXPECT_EQ(CompareWithFixture(s.t.console.Grid(), "src/selection/testdata/key_next_menu.txt"), "");
}

TEST(HandleKey, ThreeThenEnterChoosesItemThree) {
  StartedShell s(2, 1);
  s.t.device.Type("3\r");
  HandleKey(s.t.shell);
  EXPECT_FALSE(s.t.state.ItemChosen);
  EXPECT_EQ(s.t.state.CurrentItem, 3);
  HandleKey(s.t.shell);
  EXPECT_TRUE(s.t.state.ItemChosen);
  EXPECT_EQ(s.t.state.CurrentItem, 3);
}

TEST(HandleKey, CtrlBreakStopsTheKeyRead) {
  StartedShell s(1, 1);
  s.t.device.CtrlBreak();
  EXPECT_THROW(HandleKey(s.t.shell), ConsoleStop);
}

}  // namespace
}  // namespace velmorin
