// SPDX-License-Identifier: MIT
// The menu page: start-up pictures on each display class and the cases of
// the page (menu without items, longest label, label equal to the title,
// empty description), as whole pictures and as point checks.
#include "screen/menu_page.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "screen/clock_line.h"
#include "screen/colour_scheme.h"
#include "screen/frame.h"
#include "screen/screen_testing.h"
#include "testing/screen_picture_testing.h"

namespace velmorin {
namespace {

// Checks the menu page by comparing the console grid with stored pictures and by reading single
// cells and attributes. StartUpTest draws one menu with three sets of attributes. MenuPageTest
// draws a first picture with StartUp and then moves the bar or changes the menu over it, so that
// anything left from the earlier picture shows. MenuPageStateTest checks the state that one call
// hands to the next. A bar move is always UnhighlightItem, a new CurrentItem, then HighlightItem,
// because both calls draw the line of the item that is current.
constexpr const char* kLabel40 = "Solitaire, Klondike, spider and freecell";

void ExpectWindow(const TextConsole& console, const ConsoleWindow& want) {
  EXPECT_EQ(console.Window().left, want.left);
  EXPECT_EQ(console.Window().top, want.top);
  EXPECT_EQ(console.Window().right, want.right);
  EXPECT_EQ(console.Window().bottom, want.bottom);
}

// The low four bits of an attribute are the foreground, the upper bits the background and blink.
// The title is therefore the normal attribute with foreground 14: 0x1F becomes 0x1E and 0x0F
// becomes 0x0E. In blank both colours are the same, as in 0x11.
struct StartUpCase {
  int16_t driver;
  const char* fixture;
  uint8_t normal, emphasis, title, bar, blank;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of StartUpCase.
[[maybe_unused]] void PrintTo(const StartUpCase& c, std::ostream* out) {
  *out << "display " << c.driver << ", " << c.fixture;
}

class StartUpTest : public ::testing::TestWithParam<StartUpCase> {};

TEST_P(StartUpTest, MenuTwoItemThree) {
  const StartUpCase& c = GetParam();
  TestShell ts(c.driver);
  LoadSampleCatalogue(ts.state);
  ts.state.CurrentMenu = 2;
  ts.state.CurrentItem = 3;
  DrawStartUp(ts.shell);
  EXPECT_EQ(CompareWithFixture(ts.console.Grid(), c.fixture), "");

  const TextConsole& con = ts.console;
  // Title line of the frame.
  EXPECT_EQ(ScreenText(con, 2, 24, 52), " QUINTAVELLORISK MENU SYSTEM ");
  EXPECT_TRUE(AllAttributes(con, 2, 24, 52, c.emphasis));
  EXPECT_TRUE(AllAttributes(con, 2, 5, 23, c.normal));
  // Menu title, centred in columns 19 to 58, yellow on the normal background.
  EXPECT_EQ(ScreenText(con, 4, 19, 58), std::string(Centred("UTILITIES").View()));
  // Nine letters leave 31 of the 40 columns blank. Fifteen go in front, so the word starts in
  // column 19 + 15 = 34, and the odd blank falls behind it.
  EXPECT_EQ(ScreenText(con, 4, 34, 42), "UTILITIES");
  EXPECT_TRUE(AllAttributes(con, 4, 19, 58, c.title));
  EXPECT_TRUE(AllAttributes(con, 4, 6, 18, c.normal));
  // Parking cell.
  EXPECT_EQ(con.CellAt(7, 5).attr, c.blank);
  EXPECT_EQ(con.CellAt(7, 5).ch, ' ');
  // Item lines: number in 27-28, " - " in 29-31, label from 32.
  EXPECT_EQ(ScreenText(con, 6, 25, 50), "   1 - Check the hard disk");
  EXPECT_EQ(ScreenText(con, 14, 27, 47), " 5 - Return to DOS   ");
  EXPECT_TRUE(AllAttributes(con, 6, 6, 74, c.normal));
  // The bar of item 3: columns 25 to 54.
  EXPECT_EQ(ScreenText(con, 10, 24, 55), "    3 - Format a floppy disk    ");
  EXPECT_TRUE(AllAttributes(con, 10, 25, 54, c.bar));
  EXPECT_EQ(con.CellAt(24, 10).attr, c.normal);
  EXPECT_EQ(con.CellAt(55, 10).attr, c.normal);
  // Description in the gap.
  EXPECT_EQ(ScreenText(con, 22, 20, 59), std::string(Centred("Erases the disk in drive A").View()));
  EXPECT_TRUE(AllAttributes(con, 22, 20, 59, c.emphasis));
  // Status row: date, counter, time.
  EXPECT_EQ(ScreenText(con, 23, 8, 16), "05 JAN 24");
  EXPECT_EQ(ScreenText(con, 23, 34, 44), "MENU 2 OF 3");
  EXPECT_EQ(ScreenText(con, 23, 64, 71), "09:05:03");
  EXPECT_TRUE(AllAttributes(con, 23, 1, 80, c.normal));
  // Left for the selection loop: InnerWindow, cursor on the parking cell.
  ExpectWindow(con, InnerWindow);
  EXPECT_EQ(con.ScreenColumn(), 7);
  EXPECT_EQ(con.ScreenRow(), 5);
  // Text written now would be invisible, so whatever draws next has to set its own scheme first.
  EXPECT_EQ(con.Attribute(), c.blank);
}

// The suffix comes from the driver number because a test name may hold only letters, digits and
// underscores, which rules out the fixture path.
INSTANTIATE_TEST_SUITE_P(
    DisplayClasses, StartUpTest,
    ::testing::Values(
        StartUpCase{9, "src/screen/testdata/startup_colour.txt", 0x1F, 0x74, 0x1E, 0x1C, 0x11},
        StartUpCase{1, "src/screen/testdata/startup_cga.txt", 0x1F, 0x3F, 0x1E, 0x7C, 0x11},
        StartUpCase{7, "src/screen/testdata/startup_plain.txt", 0x0F, 0x70, 0x0E, 0x8F, 0x00}),
    [](const auto& param_info) { return "Driver" + std::to_string(param_info.param.driver); });

class MenuPageTest : public ::testing::Test {
 protected:
  // Only loads the catalogue and draws nothing, so a test can still change titles, labels or
  // counts before it calls StartUp.
  MenuPageTest() { LoadSampleCatalogue(ts_.state); }
  void StartUp(int menu, int item) {
    ts_.state.CurrentMenu = static_cast<int8_t>(menu);
    ts_.state.CurrentItem = static_cast<int8_t>(item);
    DrawStartUp(ts_.shell);
  }
  // A change of menu as the keys make it.
  void ShowMenu(int menu, int item) {
    ts_.state.CurrentMenu = static_cast<int8_t>(menu);
    ts_.state.CurrentItem = static_cast<int8_t>(item);
    // Neither the frame nor the clock is drawn again here. HighlightItem and ParkCursor select no
    // window themselves and rely on the InnerWindow that DrawMenuPage leaves selected.
    DrawMenuPage(ts_.shell);
    HighlightItem(ts_.shell);
    ParkCursor(ts_.shell);
  }
  TestShell ts_{kVgaDisplay};
  // Refers into ts_, so it must stay declared after it.
  TextConsole& con_ = ts_.console;
};

TEST_F(MenuPageTest, MenuWithoutItemsShowsTitleCounterAndEmptyBar) {
  ts_.state.MenuCount = 4;
  ts_.state.MenuText[4][0] = Centred("EMPTY DRAWER");
  StartUp(2, 3);
  ShowMenu(4, 1);
  EXPECT_EQ(CompareWithFixture(con_.Grid(), "src/screen/testdata/menu_without_items.txt"), "");
  // HighlightItem does not look at the item count. With an empty label the bar shrinks to its ten
  // fixed cells, columns 25 to 34.
  EXPECT_EQ(ScreenText(con_, 6, 25, 34), "   1 -    ");
  EXPECT_TRUE(AllAttributes(con_, 6, 25, 34, 0x1C));
  EXPECT_TRUE(AllAttributes(con_, 6, 35, 74, 0x1F));
  EXPECT_EQ(ScreenText(con_, 23, 34, 44), "MENU 4 OF 4");
  // The empty description wrote nothing: menu 2's text is still there.
  EXPECT_EQ(ScreenText(con_, 22, 20, 59),
            std::string(Centred("Erases the disk in drive A").View()));
  // Menu 2 had item lines in these rows, which the page clear must have removed. Row 6 is left out
  // because it holds the bar.
  for (int row = 7; row <= 21; ++row)
    EXPECT_EQ(ScreenText(con_, row, 6, 74), std::string(69, ' ')) << "row " << row;
}

TEST_F(MenuPageTest, FortyCharacterLabelEndsBarInLastColumn) {
  // Stops the test at once if the label is changed, since the column figures below hold only for
  // 40 characters: 27 + 5 + 40 - 1 = 71 for a plain line and 25 + 50 - 1 = 74 for the bar.
  ASSERT_EQ(std::string(kLabel40).size(), 40u);
  ts_.state.MenuText[3][1].Assign(kLabel40);
  ts_.state.MenuText[3][2].Assign(kLabel40);
  StartUp(3, 2);
  EXPECT_EQ(CompareWithFixture(con_.Grid(), "src/screen/testdata/long_label.txt"), "");
  // Item 1 as a plain line: columns 27 to 71.
  EXPECT_EQ(ScreenText(con_, 6, 27, 71), std::string(" 1 - ") + kLabel40);
  EXPECT_EQ(ScreenText(con_, 6, 72, 74), "   ");
  // Item 2 as the bar: columns 25 to 74, right up to the frame.
  EXPECT_EQ(ScreenText(con_, 8, 25, 74), std::string("   2 - ") + kLabel40 + "   ");
  EXPECT_TRUE(AllAttributes(con_, 8, 25, 74, 0x1C));
  EXPECT_EQ(con_.CellAt(75, 8).ch, 186);
  EXPECT_EQ(con_.CellAt(75, 8).attr, 0x1F);
  // Filling the last column of the window must not carry any text on to the next row.
  EXPECT_EQ(ScreenText(con_, 9, 6, 74), std::string(69, ' '));
}

TEST_F(MenuPageTest, LabelEqualToTitleLeavesRowBlankButTakesTheBar) {
  ts_.state.MenuText[1][2] = Centred("OFFICE PROGRAMS");
  // Equal only as held: the same words uncentred are drawn like any label.
  ts_.state.MenuText[1][3].Assign("OFFICE PROGRAMS");
  // Item 1 is current, so the bar does not cover row 8, where item 2 is left out.
  StartUp(1, 1);
  EXPECT_EQ(CompareWithFixture(con_.Grid(), "src/screen/testdata/label_equals_title.txt"), "");
  EXPECT_EQ(ScreenText(con_, 8, 6, 74), std::string(69, ' '));
  EXPECT_TRUE(AllAttributes(con_, 8, 6, 74, 0x1F));
  EXPECT_EQ(ScreenText(con_, 10, 27, 46), " 3 - OFFICE PROGRAMS");

  UnhighlightItem(ts_.shell);
  ts_.state.CurrentItem = 2;
  // The comparison with the title is made only in DrawMenuPage. The bar writes the number and
  // label of item 2 like those of any other item.
  HighlightItem(ts_.shell);
  EXPECT_EQ(ScreenText(con_, 8, 25, 74),
            std::string("   2 - ") + std::string(Centred("OFFICE PROGRAMS").View()) + "   ");
  EXPECT_TRUE(AllAttributes(con_, 8, 25, 74, 0x1C));
}

TEST_F(MenuPageTest, EmptyDescriptionKeepsThePreviousText) {
  StartUp(2, 3);
  UnhighlightItem(ts_.shell);
  ts_.state.CurrentItem = 7;  // beyond the five loaded items
  HighlightItem(ts_.shell);
  // Item 7 is within MaxItems, so its stored text is read, and that text is empty. Nothing is
  // written, and the old description keeps its emphasis colours too.
  ShowItemHelp(ts_.shell);
  ParkCursor(ts_.shell);
  EXPECT_EQ(CompareWithFixture(con_.Grid(), "src/screen/testdata/empty_description.txt"), "");
  EXPECT_EQ(ScreenText(con_, 22, 20, 59),
            std::string(Centred("Erases the disk in drive A").View()));
  EXPECT_TRUE(AllAttributes(con_, 22, 20, 59, 0x74));
  EXPECT_EQ(ScreenText(con_, 18, 25, 34), "   7 -    ");
  EXPECT_TRUE(AllAttributes(con_, 10, 6, 74, 0x1F));
}

TEST_F(MenuPageTest, DescriptionOfNewItemReplacesTheOld) {
  StartUp(2, 3);
  UnhighlightItem(ts_.shell);
  ts_.state.CurrentItem = 5;
  HighlightItem(ts_.shell);
  // ShowItemHelp does not clear the gap first. The old text is longer than the new one and
  // disappears only because the centred description carries blanks across all 40 columns.
  ShowItemHelp(ts_.shell);
  EXPECT_EQ(ScreenText(con_, 22, 20, 59), std::string(Centred("Leaves the menu").View()));
}

TEST_F(MenuPageTest, MovingTheBarLeavesExactlyOneBar) {
  StartUp(2, 3);
  // Starting from item 3, the bar goes one down, three up, four down and three up, so both
  // directions and jumps over several rows are covered.
  for (int item : {4, 1, 5, 2}) {
    UnhighlightItem(ts_.shell);
    ts_.state.CurrentItem = static_cast<int8_t>(item);
    HighlightItem(ts_.shell);
    for (int row = 4; row <= 21; ++row) {
      bool has_bar = false;
      // A single cell in the bar's attribute is enough to count, so a leftover fragment fails as
      // well. The title does not count, as its attribute is 0x1E.
      for (int c = 6; c <= 74; ++c) has_bar |= con_.CellAt(c, row).attr == 0x1C;
      EXPECT_EQ(has_bar, row == 2 * item + 4) << "item " << item << " row " << row;
    }
  }
  // The line that lost the bar reads as it did before it had it.
  EXPECT_EQ(ScreenText(con_, 10, 25, 54), "   3 - Format a floppy disk   ");
  EXPECT_TRUE(AllAttributes(con_, 10, 25, 54, 0x1F));
}

TEST_F(MenuPageTest, NewPageClearsTheOldOne) {
  StartUp(2, 3);
  ShowMenu(3, 1);
  EXPECT_EQ(ScreenText(con_, 4, 19, 58), std::string(Centred("GAMES").View()));
  EXPECT_EQ(ScreenText(con_, 6, 25, 40), "   1 - Chess    ");
  // Rows 10 and 14 held items 3 and 5 of menu 2. Row 10 also had the bar, so its attributes are
  // checked further down.
  EXPECT_EQ(ScreenText(con_, 10, 6, 74), std::string(69, ' '));
  EXPECT_EQ(ScreenText(con_, 14, 6, 74), std::string(69, ' '));
  EXPECT_TRUE(AllAttributes(con_, 10, 6, 74, 0x1F));
  EXPECT_EQ(ScreenText(con_, 23, 34, 44), "MENU 3 OF 3");
  EXPECT_EQ(ScreenText(con_, 22, 20, 59), std::string(Centred("Play against the computer").View()));
  // The clock, the date and the frame outside the page area are untouched.
  EXPECT_EQ(ScreenText(con_, 23, 64, 71), "09:05:03");
  EXPECT_EQ(ScreenText(con_, 23, 8, 16), "05 JAN 24");
}

TEST_F(MenuPageTest, CounterReadsMenuThreeOfFive) {
  ts_.state.MenuCount = 5;
  ts_.state.MenuText[4][0] = Centred("FOUR");
  ts_.state.MenuText[5][0] = Centred("FIVE");
  StartUp(3, 1);
  EXPECT_EQ(ScreenText(con_, 23, 34, 44), "MENU 3 OF 5");
  EXPECT_TRUE(AllAttributes(con_, 23, 34, 44, 0x1F));
}

// Window, cursor and attribute that each operation leaves for the next one.
TEST(MenuPageStateTest, EachOperationLeavesWindowCursorAndAttribute) {
  struct Case {
    int16_t driver;
    uint8_t normal, bar, blank;
  };
  for (const Case& c :
       {Case{9, 0x1F, 0x1C, 0x11}, Case{1, 0x1F, 0x7C, 0x11}, Case{7, 0x0F, 0x8F, 0x00}}) {
    TestShell ts(c.driver);
    LoadSampleCatalogue(ts.state);
    ts.state.CurrentMenu = 2;
    ts.state.CurrentItem = 4;
    DrawFrame(ts.shell);
    ts.console.SetForeground(21);  // something none of them leaves

    DrawMenuPage(ts.shell);
    ExpectWindow(ts.console, InnerWindow);
    EXPECT_EQ(ts.console.Attribute(), c.normal) << "after DrawMenuPage, driver " << c.driver;
    // Just past the description in the gap, where ShowItemHelp ends.
    EXPECT_EQ(ts.console.ScreenColumn(), 60);
    EXPECT_EQ(ts.console.ScreenRow(), 22);

    // Spoils the attribute again, so that the normal one found below can come only from
    // ShowItemHelp and not from DrawMenuPage before it.
    ts.console.SetForeground(21);
    ShowItemHelp(ts.shell);
    EXPECT_EQ(ts.console.Attribute(), c.normal) << "after ShowItemHelp";

    HighlightItem(ts.shell);
    // Unlike ShowItemHelp, HighlightItem does not go back to the normal scheme when it is done.
    EXPECT_EQ(ts.console.Attribute(), c.bar) << "after HighlightItem";
    // The 7 stands for two blanks, the two-place number and " - ". The sum is 54 - 3 = 51, one
    // column past the last blank of the bar.
    EXPECT_EQ(ts.console.ScreenColumn(), 25 + 7 + 16 + 3);  // after "Scan for viruses   "
    EXPECT_EQ(ts.console.ScreenRow(), 12);

    UnhighlightItem(ts.shell);
    EXPECT_EQ(ts.console.Attribute(), c.normal) << "after UnhighlightItem";

    ParkCursor(ts.shell);
    EXPECT_EQ(ts.console.Attribute(), c.blank) << "after ParkCursor";
    // Writing the blank moves the cursor on, so ParkCursorAt places it a second time. Window
    // position (2,2) is screen position (2 + 5, 2 + 3) = (7,5).
    EXPECT_EQ(ts.console.ScreenColumn(), 7);
    EXPECT_EQ(ts.console.ScreenRow(), 5);
    EXPECT_EQ(ts.console.CursorColumn(), 2);
    EXPECT_EQ(ts.console.CursorRow(), 2);
    ExpectWindow(ts.console, InnerWindow);
  }
}

// No catalogue is loaded, yet menu 1 and item 1 are current. Title, label and description all read
// as empty, and the bar is still drawn. The calls are those of DrawStartUp in the same order.
TEST(MenuPageStateTest, NoMenusLoadedDrawsBlankPageAndZeroCount) {
  TestShell ts(kVgaDisplay);
  DrawFrame(ts.shell);
  ShowClock(ts.shell);
  DrawMenuPage(ts.shell);
  HighlightItem(ts.shell);
  ParkCursor(ts.shell);
  EXPECT_EQ(ScreenText(ts.console, 4, 6, 74), std::string(69, ' '));
  EXPECT_EQ(ScreenText(ts.console, 23, 34, 44), "MENU 1 OF 0");
  EXPECT_EQ(ScreenText(ts.console, 6, 25, 34), "   1 -    ");
  EXPECT_EQ(ScreenText(ts.console, 22, 20, 59), std::string(40, ' '));
}

}  // namespace
}  // namespace velmorin
