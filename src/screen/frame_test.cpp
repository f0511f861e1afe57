// SPDX-License-Identifier: MIT
// The frame drawn at start-up and recoloured while idle: whole pictures
// against fixtures, and cell-by-cell checks of which cells a recolouring
// writes and in which attribute.
#include "screen/frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "screen/colour_scheme.h"
#include "screen/menu_page.h"
#include "screen/screen_testing.h"
#include "testing/screen_picture_testing.h"

namespace velmorin {
namespace {

// The cells the frame owns apart from the title line: the border, both
// separators without the description gap, and the two blanks of row 2.
bool IsFrameCell(int column, int row) {
  if ((column == 5 || column == 75) && row >= 1 && row <= 24) return true;
  if (column < 6 || column > 74) return false;
  if (row == 1 || row == 3 || row == 24) return true;
  // The left part ends with the gap edge in column 19 and the right part starts with the one in
  // column 60, which leaves columns 20 to 59 to the description.
  if (row == 22) return column <= 19 || column >= 60;
  if (row == 2) return column == 6 || column == 7;
  return false;
}

bool IsTitleCell(int column, int row) {
  // The title has 29 characters, so it runs from column 24 to 24 + 29 - 1 = 52.
  return row == 2 && column >= 24 && column <= 52;
}

// "MENU 2 OF 3" on the status row.
bool IsCounterCell(int column, int row) {
  // Eleven characters from column 34 on. This holds while both numbers have one digit.
  return row == 23 && column >= 34 && column <= 44;
}

// After a recolouring: frame and counter in `frame`, title line in `title`,
// every other cell exactly as in `before`.
void ExpectRecoloured(const CellGrid& before, const TextConsole& console, uint8_t frame,
                      uint8_t title, const char* what) {
  int wrong = 0;
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenColumns; ++c) {
      const Cell& now = console.CellAt(c, r);
      const Cell& was = before[r - 1][c - 1];
      // Recolouring writes the same characters again, counter included, so the menu numbers must
      // not change between the snapshot and the call.
      EXPECT_EQ(now.ch, was.ch) << what << " character changed at " << c << "," << r;
      uint8_t want = was.attr;
      if (IsFrameCell(c, r) || IsCounterCell(c, r)) want = frame;
      if (IsTitleCell(c, r)) want = title;
      // The count goes up only on a mismatch, and reports stop after five so that one wrong colour
      // does not flood the output with hundreds of cells.
      if (now.attr != want && ++wrong <= 5)
        ADD_FAILURE() << what << " attribute at " << c << "," << r << " is 0x" << std::hex
                      << int{now.attr} << ", want 0x" << int{want};
    }
  }
}

class FrameTest : public ::testing::Test {
 protected:
  // Builds a new shell for the given adapter. Until this has run, ts_ is null and console() must
  // not be called.
  void StartUp(int16_t driver) {
    ts_ = std::make_unique<TestShell>(driver);
    LoadSampleCatalogue(ts_->state);
    ts_->state.CurrentMenu = 2;
    ts_->state.CurrentItem = 3;
    DrawStartUp(ts_->shell);
  }
  TextConsole& console() { return ts_->console; }
  std::unique_ptr<TestShell> ts_;
};

TEST_F(FrameTest, DrawFrameOnColourDisplay) {
  TestShell ts(kVgaDisplay);
  // The text starts in column 1, left of the frame, so its first four characters vanish only if
  // DrawFrame clears the screen; drawing the border would not cover them.
  ts.console.WriteText("left over from before");
  DrawFrame(ts.shell);
  EXPECT_EQ(CompareWithFixture(ts.console.Grid(), "src/screen/testdata/frame_colour.txt"), "");

  EXPECT_EQ(ScreenText(ts.console, 2, 24, 52), " QUINTAVELLORISK MENU SYSTEM ");
  EXPECT_TRUE(AllAttributes(ts.console, 2, 24, 52, 0x74));
  EXPECT_EQ(ScreenText(ts.console, 1, 5, 5), "\xC9");
  EXPECT_EQ(ScreenText(ts.console, 1, 75, 75), "\xBB");
  // Column 18 is the last cell of the left run, 19 the gap edge and 20 the first cell of the gap,
  // still blank.
  EXPECT_EQ(ScreenText(ts.console, 22, 18, 20), "\xCD\xB5 ");
  EXPECT_EQ(ScreenText(ts.console, 22, 59, 61), " \xC6\xCD");
  EXPECT_EQ(ScreenText(ts.console, 24, 5, 6), "\xC8\xCD");
  EXPECT_EQ(ScreenText(ts.console, 24, 74, 75), "\xCD\xBC");
  EXPECT_EQ(ScreenText(ts.console, 3, 5, 5) + ScreenText(ts.console, 3, 75, 75), "\xCC\xB9");
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c)
      if (!IsTitleCell(c, r)) {
        EXPECT_EQ(ts.console.CellAt(c, r).attr, 0x1F) << c << "," << r;
      }

  // InnerWindow current, cursor at its top left, normal colours.
  EXPECT_EQ(ts.console.Window().left, 6);
  EXPECT_EQ(ts.console.Window().top, 4);
  EXPECT_EQ(ts.console.Window().right, 74);
  EXPECT_EQ(ts.console.Window().bottom, 23);
  // Selecting InnerWindow as the last step puts the cursor in its corner.
  EXPECT_EQ(ts.console.ScreenColumn(), 6);
  EXPECT_EQ(ts.console.ScreenRow(), 4);
  EXPECT_EQ(ts.console.Attribute(), 0x1F);
}

TEST_F(FrameTest, RecolourSevenOnColourDisplay) {
  StartUp(kVgaDisplay);
  const CellGrid before = console().Grid();
  RecolourFrame(ts_->shell, 7);
  EXPECT_EQ(CompareWithFixture(console().Grid(), "src/screen/testdata/recolour_colour_7.txt"), "");
  ExpectRecoloured(before, console(), 0x17, 0x71, "set 7");
  // The attribute in force is the frame's and not the title's 0x71, because RecolourFrame chooses
  // set 7 again after the title line.
  EXPECT_EQ(console().Attribute(), 0x17);
  // The cursor stays just after the counter, in InnerWindow.
  EXPECT_EQ(console().Window().left, 6);
  EXPECT_EQ(console().Window().bottom, 23);
  // The counter fills columns 34 to 44, so the cursor stops at 45. RecolourFrame does not park it;
  // that is left to the caller.
  EXPECT_EQ(console().ScreenColumn(), 45);
  EXPECT_EQ(console().ScreenRow(), 23);
}

TEST_F(FrameTest, EverySetOnColourDisplayTouchesOnlyFrameTitleAndCounter) {
  const uint8_t frame[15] = {0x10, 0x1A, 0x14, 0x1E, 0x13, 0x1C, 0x17, 0x1D,
                             0x16, 0x19, 0x15, 0x1B, 0x12, 0x18, 0x1F};
  const uint8_t title[15] = {0x70, 0x7A, 0x74, 0x7E, 0x73, 0x7C, 0x71, 0x7D,
                             0x76, 0x79, 0x75, 0x7B, 0x72, 0x78, 0x7F};
  StartUp(kVgaDisplay);
  for (int16_t n = 1; n <= 15; ++n) {
    // Taken anew in each round: the round before has recoloured the frame, and whatever its
    // ParkCursor wrote has to count as the starting state.
    const CellGrid before = console().Grid();
    RecolourFrame(ts_->shell, n);
    ExpectRecoloured(before, console(), frame[n - 1], title[n - 1],
                     ("set " + std::to_string(n)).c_str());
    ParkCursor(ts_->shell);
  }
}

TEST_F(FrameTest, CgaSetTwelveColoursFrameAndTitleAlike) {
  StartUp(1);
  const CellGrid before = console().Grid();
  RecolourFrame(ts_->shell, 12);
  EXPECT_EQ(CompareWithFixture(console().Grid(), "src/screen/testdata/recolour_cga_12.txt"), "");
  // The title set is 12 + 20 = 32, which CGA leaves undefined, so the title line is written in the
  // 0x72 that the frame set has just put in force.
  ExpectRecoloured(before, console(), 0x72, 0x72, "CGA set 12");
}

TEST_F(FrameTest, CgaSetNineAfterParkingTurnsFrameBlueOnBlue) {
  StartUp(1);
  // Sets 9 and 29 are both undefined on CGA, so the outcome rests entirely on this attribute.
  ASSERT_EQ(console().Attribute(), 0x11);  // left by the parking
  const CellGrid before = console().Grid();
  RecolourFrame(ts_->shell, 9);
  EXPECT_EQ(CompareWithFixture(console().Grid(), "src/screen/testdata/recolour_cga_9.txt"), "");
  // The frame can no longer be seen, yet its characters are still in the cells, as the comparison
  // with the snapshot checks.
  ExpectRecoloured(before, console(), 0x11, 0x11, "CGA set 9");
  EXPECT_EQ(console().Attribute(), 0x11);
}

TEST_F(FrameTest, CgaUndefinedSetsDrawInWhateverAttributeIsInForce) {
  StartUp(1);
  // After a refused password the page is redrawn with the bar last.
  DrawMenuPage(ts_->shell);
  // The bar leaves the CGA highlight 0x7C in force. Set 14 and its title set 34 are undefined, so
  // frame, title and counter come out in that colour.
  HighlightItem(ts_->shell);
  CellGrid before = console().Grid();
  RecolourFrame(ts_->shell, 14);
  ExpectRecoloured(before, console(), 0x7C, 0x7C, "CGA set 14 after the bar");
  // Set 10 gives the frame a colour again; the title takes it too.
  before = console().Grid();
  RecolourFrame(ts_->shell, 10);
  ExpectRecoloured(before, console(), 0x10, 0x10, "CGA set 10");
}

TEST_F(FrameTest, CounterShowsValuesAtTimeOfCall) {
  StartUp(kVgaDisplay);
  ts_->state.CurrentMenu = 3;
  // The counter prints the stored numbers as they are, so the count may be changed here without
  // loading more menus.
  ts_->state.MenuCount = 5;
  RecolourFrame(ts_->shell, 4);
  EXPECT_EQ(ScreenText(console(), 23, 34, 44), "MENU 3 OF 5");
  EXPECT_TRUE(AllAttributes(console(), 23, 34, 44, 0x1E));
}

TEST(MenuCounterTest, WritesAtCursorWithoutPadding) {
  TestShell ts(kVgaDisplay);
  ts.state.CurrentMenu = 8;
  ts.state.MenuCount = 8;
  ts.console.MoveCursor(3, 4);
  WriteMenuCounter(ts.shell);
  // The text takes columns 3 to 13. The two blanks on either side show that neither number is
  // padded.
  EXPECT_EQ(ScreenText(ts.console, 4, 1, 15), "  MENU 8 OF 8  ");
  EXPECT_EQ(ts.console.ScreenColumn(), 14);
  // An empty catalogue gets no special wording: the counter reads MENU 1 OF 0.
  ts.state.MenuCount = 0;
  ts.state.CurrentMenu = 1;
  ts.console.MoveCursor(3, 5);
  WriteMenuCounter(ts.shell);
  EXPECT_EQ(ScreenText(ts.console, 5, 3, 13), "MENU 1 OF 0");
}

TEST(SelectWindowTest, TakesTheCornersOfTheWindow) {
  TestShell ts;
  SelectWindow(ts.console, PageWindow);
  EXPECT_EQ(ts.console.Window().left, 6);
  EXPECT_EQ(ts.console.Window().top, 4);
  EXPECT_EQ(ts.console.Window().right, 74);
  // Ends above the separator in row 22, so work in PageWindow stays clear of the status row, which
  // InnerWindow includes.
  EXPECT_EQ(ts.console.Window().bottom, 21);
  EXPECT_EQ(ts.console.ScreenColumn(), 6);
  SelectWindow(ts.console, FullScreen);
  EXPECT_EQ(ts.console.Window().right, 80);
  EXPECT_EQ(ts.console.Window().bottom, 25);
}

}  // namespace
}  // namespace velmorin
