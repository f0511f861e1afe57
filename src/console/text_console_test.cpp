// SPDX-License-Identifier: MIT
// The cell model: window, cursor, attribute, wrapping, scrolling, the control
// codes and the keyboard's extended keys.
#include "console/text_console.h"

#include <gtest/gtest.h>

#include <string>

#include "console/attribute.h"
#include "testing/scripted_device_testing.h"

namespace velmorin {
namespace {

// The characters of one screen row, columns `from` to `to`.
std::string RowText(const TextConsole& con, int row, int from = 1, int to = 80) {
  std::string s;
  for (int c = from; c <= to; ++c) s += static_cast<char>(con.CellAt(c, row).ch);
  return s;
}

// The members are built in the order they stand: the device needs the clock, and the console the
// device's address. Each test gets a fixture of its own, and so starts with a blank screen and the
// whole screen as its window.
class TextConsoleTest : public ::testing::Test {
 protected:
  FakeClock clock;
  ScriptedDevice device{clock};
  TextConsole con{&device};
};

TEST_F(TextConsoleTest, SetWindowTakesOnlyRectanglesOnTheScreen) {
  struct Case {
    int l, t, r, b;
    bool taken;
  };
  const Case cases[] = {
      {6, 4, 74, 23, true},  {1, 1, 80, 25, true},  {5, 5, 5, 5, true},
      {0, 1, 80, 25, false}, {1, 0, 80, 25, false}, {1, 1, 81, 25, false},
      {1, 1, 80, 26, false}, {10, 1, 9, 25, false}, {1, 10, 80, 9, false},
  };
  for (const Case& c : cases) {
    // Every case starts with the cursor at screen cell (8, 6), from 6 + 3 - 1 and 4 + 3 - 1. A
    // refused window that still homed the cursor would leave it at (6, 4) and be noticed.
    con.SetWindow(6, 4, 74, 23);
    con.MoveCursor(3, 3);
    con.SetWindow(c.l, c.t, c.r, c.b);
    const ConsoleWindow& w = con.Window();
    if (c.taken) {
      EXPECT_EQ(w.left, c.l);
      EXPECT_EQ(w.bottom, c.b);
      EXPECT_EQ(con.ScreenColumn(), c.l);
      EXPECT_EQ(con.ScreenRow(), c.t);
    } else {
      EXPECT_EQ(w.left, 6) << c.l << "," << c.t << "," << c.r << "," << c.b;
      EXPECT_EQ(w.bottom, 23);
      EXPECT_EQ(con.ScreenColumn(), 8);  // cursor stays put
      EXPECT_EQ(con.ScreenRow(), 6);
    }
  }
}

TEST_F(TextConsoleTest, MoveCursorIsRelativeToTheWindowAndIgnoresCellsOutsideIt) {
  // This window has 74 - 6 + 1 = 69 columns and 23 - 4 + 1 = 20 rows. Column 29 is screen column 6
  // + 29 - 1 = 34, and row 20 is the last, screen row 23. The refused moves below include 70 and
  // 21, one past each far edge.
  con.SetWindow(6, 4, 74, 23);
  con.MoveCursor(29, 20);
  EXPECT_EQ(con.ScreenColumn(), 34);
  EXPECT_EQ(con.ScreenRow(), 23);
  for (auto [c, r] : {std::pair{0, 1}, {1, 0}, {70, 1}, {1, 21}, {-1, -1}}) {
    con.MoveCursor(c, r);
    EXPECT_EQ(con.ScreenColumn(), 34);
    EXPECT_EQ(con.ScreenRow(), 23);
  }
  con.MoveCursor(69, 20);
  EXPECT_EQ(con.ScreenColumn(), 74);
}

TEST_F(TextConsoleTest, ForegroundAndBackgroundRules) {
  struct Case {
    uint8_t before;
    bool foreground;
    int colour;
    uint8_t after;
  };
  const Case cases[] = {
      {0x10, true, 15, 0x1F},   // plain foreground keeps the background
      {0x10, true, 143, 0x9F},  // above 15: low four bits plus blink
      {0x50, true, 131, 0xD3},  // 131 is blinking cyan
      {0x9F, true, 7, 0x17},    // 0 to 15 switch blink off
      {0x9F, true, 16, 0x90},   // 16 is blinking black
      {0x1F, false, 13, 0x5F},  // background is taken mod 8
      {0x9F, false, 15, 0xFF},  // light grey, blink and foreground stay
      {0x7F, false, 0, 0x0F},
  };
  for (const Case& c : cases) {
    // The starting attribute is built with the setters under test: 0x9F & 0x8F is 143, which
    // SetForeground turns back into 0x8F. The assertion after it stops the test if the start is
    // wrong, as the result would then mean nothing.
    con.SetForeground(c.before & 0x8F);
    con.SetBackground(Background(c.before));
    ASSERT_EQ(con.Attribute(), c.before);
    if (c.foreground)
      con.SetForeground(c.colour);
    else
      con.SetBackground(c.colour);
    EXPECT_EQ(con.Attribute(), c.after) << (c.foreground ? "fg " : "bg ") << c.colour;
  }
}

TEST_F(TextConsoleTest, ClearWindowBlanksOnlyTheWindowInTheCurrentAttribute) {
  // These 2000 characters fill the screen, and the last one wraps and scrolls, which leaves row 25
  // blank. The cells checked around the window lie in rows 3 to 24, which still hold x.
  con.WriteText(std::string(std::size_t{80} * 25, 'x'));
  con.SetWindow(6, 4, 74, 23);
  con.SetForeground(15);
  con.SetBackground(1);
  con.MoveCursor(5, 5);
  con.ClearWindow();
  EXPECT_EQ(con.CellAt(6, 4), (Cell{' ', 0x1F}));
  EXPECT_EQ(con.CellAt(74, 23), (Cell{' ', 0x1F}));
  EXPECT_EQ(con.CellAt(5, 4).ch, 'x');
  EXPECT_EQ(con.CellAt(75, 23).ch, 'x');
  EXPECT_EQ(con.CellAt(6, 24).ch, 'x');
  EXPECT_EQ(con.CellAt(6, 3).ch, 'x');
  EXPECT_EQ(con.CursorColumn(), 1);
  EXPECT_EQ(con.CursorRow(), 1);
}

TEST_F(TextConsoleTest, WidthPadsOnTheLeftAndNeverCuts) {
  con.WriteText("ab", 5);
  con.WriteText("cdef", 2);
  con.WriteNumber(-42, 5);
  con.WriteNumber(7, 1);
  con.WriteNumber(123, 1);
  con.WriteChar('z', 3);
  // Three blanks and ab make 5 columns, cdef is kept whole in spite of its width of 2, and -42
  // gets two blanks. With 7, 123 and the padded z that is 21 columns; the last three were never
  // written.
  EXPECT_EQ(RowText(con, 1, 1, 24), "   abcdef  -427123  z   ");
}

TEST_F(TextConsoleTest, WritingPastTheLastColumnWrapsToTheNextRowOfTheWindow) {
  con.SetWindow(6, 4, 74, 23);
  // Column 68 of the window is screen column 73, so A and B take its last two cells and C goes to
  // the window's left edge, column 6, rather than to column 1.
  con.MoveCursor(68, 1);
  con.WriteText("ABC");
  EXPECT_EQ(RowText(con, 4, 73, 74), "AB");
  EXPECT_EQ(con.CellAt(75, 4).ch, ' ');  // outside the window: untouched
  EXPECT_EQ(con.CellAt(6, 5).ch, 'C');
  EXPECT_EQ(con.ScreenColumn(), 7);
  EXPECT_EQ(con.ScreenRow(), 5);
}

TEST_F(TextConsoleTest, WrappingOffTheLastRowScrollsOnlyTheWindow) {
  con.WriteText(std::string(80, '#'));  // row 1, outside the window
  con.SetWindow(6, 4, 74, 23);
  con.SetForeground(15);
  con.SetBackground(1);
  con.MoveCursor(1, 1);
  con.WriteText("top");
  con.MoveCursor(1, 20);
  con.WriteText("bottom");
  // The background changes before the scroll so that the blank row can show which attribute it
  // took: 0x5F is the current one, 0x1F the one the text was written in.
  con.SetBackground(5);
  con.MoveCursor(69, 20);
  con.WriteText("!");  // fills the last cell; the cursor wraps and the window scrolls
  EXPECT_EQ(RowText(con, 22, 6, 11), "bottom");
  EXPECT_EQ(con.CellAt(74, 22).ch, '!');
  EXPECT_EQ(RowText(con, 23, 6, 74), std::string(69, ' '));
  EXPECT_EQ(con.CellAt(6, 23).attr, 0x5F);  // the new row in the current attribute
  EXPECT_NE(RowText(con, 4, 6, 8), "top");  // the first row scrolled away
  EXPECT_EQ(RowText(con, 1), std::string(80, '#'));
  EXPECT_EQ(con.ScreenColumn(), 6);
  EXPECT_EQ(con.ScreenRow(), 23);
  con.WriteText("*");
  EXPECT_EQ(con.CellAt(6, 23).ch, '*');
}

TEST_F(TextConsoleTest, ControlCodesMoveTheCursorAndDrawNothing) {
  con.SetWindow(6, 4, 74, 23);
  con.MoveCursor(10, 3);
  // The letters go to screen columns 15 and 16, the two backspaces return to 15, and X replaces a
  // while b stays.
  con.WriteText("ab\b\bX");  // 8 moves left and erases nothing
  EXPECT_EQ(RowText(con, 6, 15, 16), "Xb");
  con.MoveCursor(1, 5);
  con.WriteText("\b");  // not past column 1
  EXPECT_EQ(con.CursorColumn(), 1);
  con.MoveCursor(10, 5);
  con.WriteText("\x07\x07");
  EXPECT_EQ(device.bells, 2);
  EXPECT_EQ(con.BellCount(), 2);
  EXPECT_EQ(con.CursorColumn(), 10);
  EXPECT_EQ(con.CellAt(15, 8).ch, ' ');
  con.WriteText("\n");  // down one row, same column
  EXPECT_EQ(con.CursorColumn(), 10);
  EXPECT_EQ(con.CursorRow(), 6);
  con.WriteText("\r");
  EXPECT_EQ(con.CursorColumn(), 1);
  EXPECT_EQ(con.CursorRow(), 6);
  con.MoveCursor(4, 1);
  con.WriteText("first");
  con.MoveCursor(4, 20);
  con.WriteText("\n");  // a line feed on the last row scrolls
  // The row that moved up into screen row 4 had nothing written on it, so blanks here show that
  // "first" has left the window.
  EXPECT_EQ(RowText(con, 4, 6, 74), std::string(69, ' '));
  EXPECT_EQ(con.CursorColumn(), 4);
  EXPECT_EQ(con.CursorRow(), 20);
}

TEST_F(TextConsoleTest, EveryOtherCodeIsDrawnAsACharacter) {
  std::string all;
  for (int c = 0; c < 256; ++c)
    if (c != 7 && c != 8 && c != 10 && c != 13) all += static_cast<char>(c);
  // 252 characters fill three rows and 12 cells of the fourth, so nothing scrolls and each stays
  // where it was drawn.
  con.WriteText(all);
  int column = 1, row = 1;
  for (char c : all) {
    // The cast is needed where char is signed: codes from 128 up would otherwise compare as
    // negative numbers with the stored unsigned byte.
    EXPECT_EQ(con.CellAt(column, row).ch, static_cast<uint8_t>(c));
    if (++column > 80) column = 1, ++row;
  }
}

TEST_F(TextConsoleTest, KeyWaitingConsumesNothingAndExtendedKeysComeInTwoReads) {
  device.Extended(80);
  // A plain key behind the extended one shows that the scan code 80 is read before the next key.
  device.Type("5");
  EXPECT_TRUE(con.KeyWaiting());
  EXPECT_TRUE(con.KeyWaiting());
  EXPECT_EQ(con.GetKey(), 0);
  EXPECT_TRUE(con.KeyWaiting());  // the scan code is waiting
  EXPECT_EQ(con.GetKey(), 80);
  EXPECT_EQ(con.GetKey(), '5');
  EXPECT_FALSE(con.KeyWaiting());
}

TEST_F(TextConsoleTest, TheViewIsUpdatedBeforeEveryWaitAndNotBetweenTypedAheadKeys) {
  device.Type("ab");
  con.WriteText("x");
  EXPECT_EQ(con.GetKey(), 'a');
  EXPECT_EQ(con.GetKey(), 'b');
  EXPECT_EQ(device.shows, 0);  // keys were waiting: nothing to wait for
  // Finding no key, KeyWaiting shows the screen, which makes the first show. Pause(0) returns
  // before showing anything, and Pause(500) shows once more before it sleeps.
  EXPECT_FALSE(con.KeyWaiting());
  EXPECT_EQ(device.shows, 1);
  con.Pause(0);
  EXPECT_TRUE(device.sleeps.empty());
  con.Pause(500);
  EXPECT_EQ(device.shows, 2);
  ASSERT_EQ(device.sleeps.size(), 1u);
  EXPECT_EQ(device.sleeps[0], 500);
  EXPECT_EQ(clock.MonotonicMs(), 500);
}

}  // namespace
}  // namespace velmorin
