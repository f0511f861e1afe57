// SPDX-License-Identifier: MIT
// The mouse at the menu: which key each place on the screen stands for, that
// a click then draws exactly what that key draws (and a click elsewhere
// nothing at all), and whole runs of the loop by mouse alone, at the
// password prompt included.
#include "selection/mouse_handling.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "screen/menu_page.h"
#include "screen/screen_testing.h"
#include "selection/key_handling.h"
#include "selection/selection_loop.h"
#include "selection/selection_testing.h"
#include "testing/screen_picture_testing.h"

namespace velmorin {
namespace {

constexpr PcKey kEnterKey{kEnter, 0};
constexpr PcKey kUp{0, kScanUp};
constexpr PcKey kDown{0, kScanDown};
constexpr PcKey kLeft{0, kScanLeft};
constexpr PcKey kRight{0, kScanRight};
constexpr PcKey Digit(char d) {
  return PcKey{static_cast<uint8_t>(d), 0};
}

MouseEvent Click(int column, int row) {
  return MouseEvent{MouseAction::kClick, column, row};
}

struct MouseCase {
  const char* what;
  int menu;
  int item;
  MouseEvent event;
  std::optional<PcKey> key;
};

// Menu 2 ("UTILITIES", five items, 3 "Format a floppy disk" highlighted)
// unless stated: item k's line is row 2k + 4, its bar columns 25 to 34 plus
// its label's length; "MENU 2 OF 3" stands in columns 34 to 44 of row 23,
// its left half "MENU " in 34 to 38.
const MouseCase kMouseCases[] = {
    {"the highlighted item's number", 2, 3, Click(28, 10), kEnterKey},
    {"the first blank of the bar", 2, 3, Click(25, 10), kEnterKey},
    {"the last blank of the bar", 2, 3, Click(54, 10), kEnterKey},
    {"just past the bar", 2, 3, Click(55, 10), std::nullopt},
    {"just before the bar", 2, 3, Click(24, 10), std::nullopt},
    {"item 1's label", 2, 3, Click(40, 6), Digit('1')},
    {"item 5's number", 2, 3, Click(27, 14), Digit('5')},
    {"the blank row between items 1 and 2", 2, 3, Click(28, 7), std::nullopt},
    {"the row of an item the menu does not have", 2, 3, Click(28, 16), std::nullopt},
    {"the title", 2, 3, Click(38, 4), std::nullopt},
    {"the description", 2, 3, Click(38, 22), std::nullopt},
    {"the frame", 2, 3, Click(5, 10), std::nullopt},
    {"the date", 2, 3, Click(10, 23), std::nullopt},
    {"the counter's first letter", 2, 3, Click(34, 23), kLeft},
    {"the last cell of its left half", 2, 3, Click(38, 23), kLeft},
    {"the first cell of its right half", 2, 3, Click(39, 23), kRight},
    {"the counter's last digit", 2, 3, Click(44, 23), kRight},
    {"just past the counter", 2, 3, Click(45, 23), std::nullopt},
    {"just before the counter", 2, 3, Click(33, 23), std::nullopt},
    {"beside the picture of a larger terminal", 2, 3, Click(-3, 10), std::nullopt},
    {"below it", 2, 3, Click(28, 30), std::nullopt},
    {"the wheel up, anywhere", 2, 3, {MouseAction::kWheelUp, 70, 2}, kUp},
    {"the wheel down, beside the picture", 2, 3, {MouseAction::kWheelDown, 100, 40}, kDown},
    {"a saved item beyond the menu's own: its bar", 1, 7, Click(28, 18), kEnterKey},
    {"the line of an item not loaded is blank", 1, 7, Click(28, 12), std::nullopt},
    {"a menu without items: the bar of item 1", 4, 1, Click(28, 6), kEnterKey},
    {"a menu without items: item 2's row", 4, 1, Click(28, 8), std::nullopt},
};

// The sample menus; menu 4, when asked for, is a title line without items.
void Load(ProgramState& state, int menu, int item) {
  LoadSelectionMenus(state);
  if (menu == 4) {
    state.MenuText[4][0] = Centred("EMPTY");
    state.MenuCount = 4;
  }
  state.CurrentMenu = static_cast<int8_t>(menu);
  state.CurrentItem = static_cast<int8_t>(item);
}

TEST(KeyOfMouse, EachPlaceStandsForItsKey) {
  for (const MouseCase& c : kMouseCases) {
    SCOPED_TRACE(c.what);
    ProgramState state;
    Load(state, c.menu, c.item);
    const std::optional<PcKey> key = KeyOfMouse(state, c.event);
    ASSERT_EQ(key.has_value(), c.key.has_value());
    if (key && c.key) {
      EXPECT_EQ(*key, *c.key);
    }
  }
}

// A shell drawn as at start-up at `menu`, `item`.
struct StartedShell {
  StartedShell(int menu, int item) {
    Load(t.state, menu, item);
    DrawStartUp(t.shell);
  }
  TestShell t;
};

// What a mouse event draws is what its key draws; where it stands for no
// key, it draws nothing at all: not even the description or the parking
// blank a key rewrites.
TEST(HandleMouse, DrawsWhatItsKeyDrawsOrNothing) {
  for (const MouseCase& c : kMouseCases) {
    SCOPED_TRACE(c.what);
    StartedShell by_mouse(c.menu, c.item);
    StartedShell by_key(c.menu, c.item);
    const CellGrid before = by_mouse.t.console.Grid();
    const int column = by_mouse.t.console.ScreenColumn();
    const int row = by_mouse.t.console.ScreenRow();
    const uint8_t attribute = by_mouse.t.console.Attribute();

    HandleMouse(by_mouse.t.shell, c.event);
    if (c.key) ActOnKey(by_key.t.shell, *c.key);

    const TextConsole& got = by_mouse.t.console;
    const TextConsole& want = by_key.t.console;
    EXPECT_EQ(TextPicture(got.Grid()), TextPicture(c.key ? want.Grid() : before));
    EXPECT_TRUE(got.Grid() == (c.key ? want.Grid() : before)) << "attributes";
    EXPECT_EQ(got.ScreenColumn(), c.key ? want.ScreenColumn() : column);
    EXPECT_EQ(got.ScreenRow(), c.key ? want.ScreenRow() : row);
    EXPECT_EQ(got.Attribute(), c.key ? want.Attribute() : attribute);
    EXPECT_EQ(by_mouse.t.state.CurrentMenu, by_key.t.state.CurrentMenu);
    EXPECT_EQ(by_mouse.t.state.CurrentItem, by_key.t.state.CurrentItem);
    EXPECT_EQ(by_mouse.t.state.ItemChosen, c.key == kEnterKey);
  }
}

TEST(HandleMouse, AClickOnTheItemBelowIsThePictureOfDown) {
  StartedShell s(2, 3);
  HandleMouse(s.t.shell, Click(30, 12));
  EXPECT_EQ(CompareWithFixture(s.t.console.Grid(), "src/selection/testdata/key_down.txt"), "");
}

// Whole runs of the loop with the scripted device's mouse.
struct LoopShell {
  LoopShell(int menu, int item) {
    Load(t.state, menu, item);
    DrawStartUp(t.shell);
  }
  ScratchCwd cwd;
  TestShell t;
};

TEST(MouseSelection, AClickHighlightsASecondChooses) {
  LoopShell s(1, 1);
  s.t.device.MouseAfter(300, MouseAction::kClick, 30, 10);  // Address book
  s.t.device.MouseAfter(300, MouseAction::kClick, 30, 10);
  ASSERT_TRUE(RunSelection(s.t.shell).IsOk());
  EXPECT_EQ(s.t.state.CurrentItem, 3);
  EXPECT_EQ(FileBytes("temp.bat"), "");
  EXPECT_EQ(ScreenText(s.t.console, 25, 1, 23), "Batchfile being written");
  EXPECT_EQ(s.t.device.KeysLeft(), 0u);
}

TEST(MouseSelection, TheWheelAndTheCounterMoveClicksElsewhereDoNothing) {
  LoopShell s(1, 1);
  s.t.device.Mouse(MouseAction::kWheelDown, 1, 1);  // item 2
  s.t.device.Click(28, 9);                          // a blank row
  s.t.device.Click(40, 23);                         // the counter's right half: menu 2
  s.t.device.Mouse(MouseAction::kWheelUp, 1, 1);    // up from item 1: item 5
  s.t.device.Click(28, 7);                          // a blank row
  s.t.device.Click(28, 14);                         // item 5 is highlighted: chosen
  ASSERT_TRUE(RunSelection(s.t.shell).IsOk());
  EXPECT_EQ(s.t.state.CurrentMenu, 2);
  EXPECT_EQ(s.t.state.CurrentItem, 5);
  EXPECT_TRUE(s.t.state.ItemChosen);
}

TEST(MouseSelection, APasswordItemAsksAndClicksAtThePromptAddNothing) {
  LoopShell s(1, 1);        // Word processor, password LETTERS
  s.t.device.Click(28, 6);  // chosen: the prompt
  s.t.device.Type("l");
  s.t.device.Click(28, 6);  // neither a star nor a character
  s.t.device.Mouse(MouseAction::kWheelDown, 28, 6);
  s.t.device.Type("etters");
  s.t.device.Click(40, 23);
  s.t.device.Key(kEnter);
  ASSERT_TRUE(RunSelection(s.t.shell).IsOk());
  EXPECT_TRUE(s.t.state.PasswordOk) << "the password typed around the clicks is whole";
  EXPECT_EQ(FileBytes("temp.bat"), "wp\r\n");
  EXPECT_EQ(s.t.device.KeysLeft(), 0u);
}

TEST(MouseSelection, ThePromptShowsOnlyTheStarsOfKeys) {
  LoopShell by_mouse(1, 1);
  LoopShell by_keys(1, 1);
  std::optional<CellGrid> mouse_prompt;
  std::optional<CellGrid> key_prompt;
  by_mouse.t.device.Click(28, 6);
  by_mouse.t.device.Type("abc");
  by_mouse.t.device.Click(28, 6);
  by_keys.t.device.Type("\rabc");
  // A click the prompt waits for, then Ctrl-Break, for both.
  for (LoopShell* s : {&by_mouse, &by_keys}) {
    s->t.device.MouseAfter(100, MouseAction::kClick, 28, 6);
    s->t.device.CtrlBreak();
  }
  by_mouse.t.device.on_show = [&](const CellGrid& grid, int, int) { mouse_prompt = grid; };
  by_keys.t.device.on_show = [&](const CellGrid& grid, int, int) { key_prompt = grid; };
  EXPECT_THROW(static_cast<void>(RunSelection(by_mouse.t.shell)), ConsoleStop);
  EXPECT_THROW(static_cast<void>(RunSelection(by_keys.t.shell)), ConsoleStop);
  ASSERT_TRUE(mouse_prompt && key_prompt);
  EXPECT_EQ(TextPicture(*mouse_prompt), TextPicture(*key_prompt));
  EXPECT_EQ(ScreenText(by_mouse.t.console, 23, 28, 34), "***....");
}

}  // namespace
}  // namespace velmorin
