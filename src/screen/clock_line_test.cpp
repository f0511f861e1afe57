// SPDX-License-Identifier: MIT
// The date and time texts and the status-row clock: stamps for a table of
// dates and times, redrawing only when the second changes, the date only
// when it changes, and the parking after a redraw.
#include "screen/clock_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "screen/colour_scheme.h"
#include "screen/frame.h"
#include "screen/menu_page.h"
#include "screen/screen_testing.h"
#include "testing/screen_picture_testing.h"

namespace velmorin {
namespace {

// A clock that gives the listed times one per reading (the last one from then
// on) and counts the readings, to pin down how often and in which order the
// clock is read.
class SequenceClock final : public Clock {
 public:
  // The list needs at least one entry: Now falls back to the last element, and an empty vector has
  // none to give.
  explicit SequenceClock(std::vector<LocalTime> times) : times_(std::move(times)) {}
  LocalTime Now() override {
    // The count of readings doubles as the index of the next entry. With three times, the first
    // three readings give entries 0, 1 and 2, and a fourth gives entry 2 again.
    const std::size_t i = reads < times_.size() ? reads : times_.size() - 1;
    ++reads;
    return times_[i];
  }
  // Leaves the count alone, so reads covers calls of Now and nothing else.
  int64_t MonotonicMs() override { return 0; }
  std::size_t reads = 0;

 private:
  std::vector<LocalTime> times_;
};

// Every number takes two digits, so 9:05:03 gives 090503, and the years 1999, 2000 and 2107 give
// 99, 00 and 07. The 999 milliseconds of the second case must not round the time up to midnight.
TEST(ClockTextTest, StampsAndDateTextForDatesAndTimes) {
  struct Case {
    LocalTime at;
    const char* date_stamp;
    const char* time_stamp;
    const char* date_text;
  };
  const Case cases[] = {
      {{2024, 1, 5, 9, 5, 3, 0}, "240105", "090503", "05 JAN 24"},
      {{1999, 12, 31, 23, 59, 59, 999}, "991231", "235959", "31 DEC 99"},
      {{2000, 1, 1, 0, 0, 0, 0}, "000101", "000000", "01 JAN 00"},
      {{2024, 2, 29, 12, 30, 45, 0}, "240229", "123045", "29 FEB 24"},
      {{2001, 5, 4, 1, 2, 3, 0}, "010504", "010203", "04 MAY 01"},
      {{2107, 10, 10, 10, 10, 10, 0}, "071010", "101010", "10 OCT 07"},
  };
  for (const Case& c : cases) {
    TestShell ts(kVgaDisplay, c.at);
    EXPECT_EQ(MakeDateStamp(ts.shell).View(), c.date_stamp);
    EXPECT_EQ(MakeTimeStamp(ts.shell).View(), c.time_stamp);
    EXPECT_EQ(MakeDateText(ts.shell).View(), c.date_text);
  }
}

TEST(ClockTextTest, EveryMonthHasItsName) {
  const char* names[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  // Day and year stay fixed, so the month name is the one part that varies; names counts from 0,
  // hence month - 1 below.
  for (int month = 1; month <= 12; ++month) {
    TestShell ts(kVgaDisplay, LocalTime{2023, month, 15, 0, 0, 0, 0});
    EXPECT_EQ(MakeDateText(ts.shell).View(), std::string("15 ") + names[month - 1] + " 23");
  }
}

TEST(ClockTextTest, EachTextReadsTheClockAfresh) {
  TestShell ts;
  // The entries differ in second, day and month, so each expected text fits one entry alone:
  // 090503 the first, 240106 the second, 07 MAR 24 the third. A text built from a reading kept
  // from an earlier call would fail.
  SequenceClock clock({{2024, 1, 5, 9, 5, 3, 0}, {2024, 1, 6, 9, 5, 4, 0}, {2024, 3, 7, 9, 5, 5}});
  Shell shell{ts.state, ts.console, clock};
  EXPECT_EQ(MakeTimeStamp(shell).View(), "090503");
  EXPECT_EQ(MakeDateStamp(shell).View(), "240106");
  EXPECT_EQ(MakeDateText(shell).View(), "07 MAR 24");
  EXPECT_EQ(clock.reads, 3u);
}

class ClockLineTest : public ::testing::Test {
 protected:
  // The clock is set before DrawStartUp, so the first drawing already shows this time and each
  // later Advance counts from it.
  void StartUp(LocalTime at) {
    ts_.clock.Set(at);
    LoadSampleCatalogue(ts_.state);
    ts_.state.CurrentMenu = 2;
    ts_.state.CurrentItem = 3;
    DrawStartUp(ts_.shell);
  }
  // Cell (7, 13) is column 2, row 10 of InnerWindow, whose corner is (6, 4). The attribute 0x11 is
  // SchemeBlank on a colour display, so this check does not fit a plain one. A window bottom of 23
  // tells InnerWindow from PageWindow, which ends at row 21.
  void ExpectParkedAfterRedraw() {
    EXPECT_EQ(con_.ScreenColumn(), 7);
    EXPECT_EQ(con_.ScreenRow(), 13);
    EXPECT_EQ(con_.Attribute(), 0x11);
    EXPECT_EQ(con_.CellAt(7, 13).ch, ' ');
    EXPECT_EQ(con_.CellAt(7, 13).attr, 0x11);
    EXPECT_EQ(con_.Window().left, 6);
    EXPECT_EQ(con_.Window().bottom, 23);
  }
  TestShell ts_{kVgaDisplay};
  // Refers to a part of ts_ and so has to be declared after it.
  TextConsole& con_ = ts_.console;
};

TEST_F(ClockLineTest, ShowClockWritesTimeAndDateAndLeavesCursorBehindDate) {
  TestShell ts(kVgaDisplay, LocalTime{2001, 5, 4, 1, 2, 3, 0});
  DrawFrame(ts.shell);
  ShowClock(ts.shell);
  EXPECT_EQ(ScreenText(ts.console, 23, 64, 71), "01:02:03");
  EXPECT_EQ(ScreenText(ts.console, 23, 8, 16), "04 MAY 01");
  EXPECT_TRUE(AllAttributes(ts.console, 23, 8, 16, 0x1F));
  EXPECT_TRUE(AllAttributes(ts.console, 23, 64, 71, 0x1F));
  // The 47 cells between the date, which ends at column 16, and the time, which starts at column
  // 64, must stay blank.
  EXPECT_EQ(ScreenText(ts.console, 23, 17, 63), std::string(47, ' '));
  EXPECT_EQ(ts.state.TimeText.View(), "01:02:03");
  EXPECT_EQ(ts.state.DateText.View(), "04 MAY 01");
  EXPECT_EQ(ts.state.LastDateText.View(), "04 MAY 01");
  EXPECT_EQ(ts.state.LastTimeStamp.View(), "010203");
  // Column 17 follows the last date cell, so the date is written after the time. Unlike a redraw
  // by RefreshClock, ShowClock does not park the cursor.
  EXPECT_EQ(ts.console.ScreenColumn(), 17);
  EXPECT_EQ(ts.console.ScreenRow(), 23);
  EXPECT_EQ(ts.console.Attribute(), 0x1F);
}

TEST_F(ClockLineTest, ShowClockStoresTheThirdReadingAsLastTimeStamp) {
  LoadSampleCatalogue(ts_.state);
  DrawFrame(ts_.shell);
  SequenceClock clock({{2024, 1, 5, 9, 5, 3, 0}, {2024, 1, 5, 9, 5, 4, 0}, {2024, 1, 5, 9, 5, 7}});
  Shell shell{ts_.state, con_, clock};
  ShowClock(shell);
  EXPECT_EQ(clock.reads, 3u);
  // The screen shows the first reading, 03, while the stamp kept for later comparison comes from
  // the third, 07.
  EXPECT_EQ(ScreenText(con_, 23, 64, 71), "09:05:03");
  EXPECT_EQ(ts_.state.LastTimeStamp.View(), "090507");
  // A refresh at that third second finds nothing to draw.
  const CellGrid before = con_.Grid();
  RefreshClock(shell);
  // A refresh costs two readings even when it draws nothing. Both repeat the last entry, 09:05:07,
  // which equals the stored stamp.
  EXPECT_EQ(clock.reads, 5u);
  EXPECT_EQ(con_.Grid(), before);
}

TEST_F(ClockLineTest, RefreshesWithinOneSecondDrawOnce) {
  StartUp(LocalTime{2024, 1, 5, 9, 5, 3, 0});
  const CellGrid start = con_.Grid();
  const uint8_t attr = con_.Attribute();
  // 99 refreshes 10 ms apart, all within second 03: nothing at all changes.
  for (int i = 0; i < 99; ++i) {
    ts_.clock.Advance(10);
    RefreshClock(ts_.shell);
    ASSERT_EQ(con_.Grid(), start) << "refresh " << i;
    ASSERT_EQ(con_.Attribute(), attr);
    ASSERT_EQ(con_.ScreenColumn(), 7);
    // Row 5 is where the start-up drawing left the cursor; a redraw would have parked it in row
    // 13.
    ASSERT_EQ(con_.ScreenRow(), 5);
  }
  ts_.clock.Advance(10);  // 09:05:04.000
  RefreshClock(ts_.shell);
  EXPECT_EQ(ScreenText(con_, 23, 64, 71), "09:05:04");
  ExpectParkedAfterRedraw();
  // Exactly the changed digit and the parking cell differ from the start.
  int changed = 0;
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) changed += !(con_.CellAt(c, r) == start[r - 1][c - 1]);
  // The last digit of the time, in column 71, goes from 3 to 4, and the parking writes its blank
  // at (7, 13). A higher count would mean that the date or other cells were touched.
  EXPECT_EQ(changed, 2);

  // Mark the time cells; the rest of second 04 must not overwrite them.
  con_.MoveCursor(59, StatusRow);
  con_.WriteText("XXXXXXXX");
  for (int i = 0; i < 99; ++i) {
    ts_.clock.Advance(10);
    RefreshClock(ts_.shell);
  }
  EXPECT_EQ(ScreenText(con_, 23, 64, 71), "XXXXXXXX");
  ts_.clock.Advance(10);
  RefreshClock(ts_.shell);
  EXPECT_EQ(ScreenText(con_, 23, 64, 71), "09:05:05");
}

TEST_F(ClockLineTest, MidnightChangesTimeAndDateAtTheSameRefresh) {
  StartUp(LocalTime{1999, 12, 31, 23, 59, 59, 500});
  EXPECT_EQ(ScreenText(con_, 23, 64, 71), "23:59:59");
  EXPECT_EQ(ScreenText(con_, 23, 8, 16), "31 DEC 99");
  // Reaches 23:59:59.900, still the old day and second, so the date must stand until the next 100
  // ms complete the second.
  ts_.clock.Advance(400);
  RefreshClock(ts_.shell);
  EXPECT_EQ(ScreenText(con_, 23, 8, 16), "31 DEC 99");
  ts_.clock.Advance(100);  // 00:00:00.000 on 1 January 2000
  RefreshClock(ts_.shell);
  EXPECT_EQ(CompareWithFixture(con_.Grid(), "src/screen/testdata/clock_after_midnight.txt"), "");
  EXPECT_EQ(ScreenText(con_, 23, 64, 71), "00:00:00");
  EXPECT_EQ(ScreenText(con_, 23, 8, 16), "01 JAN 00");
  EXPECT_TRUE(AllAttributes(con_, 23, 8, 16, 0x1F));
  EXPECT_TRUE(AllAttributes(con_, 23, 64, 71, 0x1F));
  EXPECT_EQ(ts_.state.LastDateText.View(), "01 JAN 00");
  EXPECT_EQ(ts_.state.LastTimeStamp.View(), "000000");
  ExpectParkedAfterRedraw();
}

TEST_F(ClockLineTest, SingleDigitFieldsGetLeadingZeros) {
  // Starts one second early so that 01:02:03 has to come from RefreshClock. The day does not
  // change, so the date checked below is still the one from start-up.
  StartUp(LocalTime{2001, 5, 4, 1, 2, 2, 0});
  ts_.clock.Advance(1000);
  RefreshClock(ts_.shell);
  EXPECT_EQ(ScreenText(con_, 23, 64, 71), "01:02:03");
  EXPECT_EQ(ScreenText(con_, 23, 8, 16), "04 MAY 01");
}

TEST_F(ClockLineTest, LeapDayAfterTwoThousand) {
  StartUp(LocalTime{2024, 2, 28, 23, 59, 59, 0});
  ts_.clock.Advance(1000);
  RefreshClock(ts_.shell);
  EXPECT_EQ(ScreenText(con_, 23, 8, 16), "29 FEB 24");
  EXPECT_EQ(ScreenText(con_, 23, 64, 71), "00:00:00");
}

TEST_F(ClockLineTest, EmptiedTimeStampForcesTimeAndParkingButNotDate) {
  StartUp(LocalTime{2024, 1, 5, 9, 5, 3, 0});
  // Blanks over the date and time, as the password prompt leaves them.
  con_.MoveCursor(1, StatusRow);
  SetScheme(ts_.shell, SchemeNormal);
  // InnerWindow is 69 columns wide, 6 to 74, so this blanks the row between the frame's sides.
  con_.WriteText(std::string(69, ' '));
  ParkCursor(ts_.shell);
  // An empty stamp differs from 090503, so the refresh redraws although the second is the same.
  // LastDateText still matches the day, which is why the date cells stay blank.
  ts_.state.LastTimeStamp.Clear();
  RefreshClock(ts_.shell);  // still 09:05:03
  EXPECT_EQ(ScreenText(con_, 23, 64, 71), "09:05:03");
  EXPECT_EQ(ScreenText(con_, 23, 8, 16), std::string(9, ' '));
  ExpectParkedAfterRedraw();
  EXPECT_EQ(ts_.state.LastTimeStamp.View(), "090503");

  // An emptied date text brings the date back with the next redraw.
  ts_.state.LastTimeStamp.Clear();
  ts_.state.LastDateText.Clear();
  RefreshClock(ts_.shell);
  EXPECT_EQ(ScreenText(con_, 23, 8, 16), "05 JAN 24");
  ExpectParkedAfterRedraw();
}

TEST_F(ClockLineTest, EarlyStopLeavesCursorAndColoursWhereTheyWere) {
  StartUp(LocalTime{2024, 1, 5, 9, 5, 3, 0});
  HighlightItem(ts_.shell);  // cursor after the bar, highlight colours
  const int column = con_.ScreenColumn();
  const int row = con_.ScreenRow();
  RefreshClock(ts_.shell);
  EXPECT_EQ(con_.ScreenColumn(), column);
  EXPECT_EQ(con_.ScreenRow(), row);
  EXPECT_EQ(con_.Attribute(), 0x1C);
  // Texts are read on every call, even when nothing is drawn.
  ts_.state.DateText.Clear();
  ts_.state.TimeText.Clear();
  RefreshClock(ts_.shell);
  EXPECT_EQ(ts_.state.DateText.View(), "05 JAN 24");
  // After an early stop the text holds the bare stamp; the form with colons is what ShowClock
  // leaves behind.
  EXPECT_EQ(ts_.state.TimeText.View(), "090503");
}

TEST_F(ClockLineTest, RefreshOnPlainDisplayParksInBlack) {
  TestShell ts(kMonochromeDisplay);
  DrawFrame(ts.shell);
  ShowClock(ts.shell);
  ts.clock.Advance(1000);
  RefreshClock(ts.shell);
  EXPECT_EQ(ScreenText(ts.console, 23, 64, 71), "09:05:04");
  EXPECT_TRUE(AllAttributes(ts.console, 23, 64, 71, 0x0F));
  EXPECT_EQ(ts.console.Attribute(), 0x00);
  // DrawFrame cleared this cell in 0x0F, so 0x00 shows that the parking wrote to it in the plain
  // class's SchemeBlank.
  EXPECT_EQ(ts.console.CellAt(7, 13).attr, 0x00);
}

}  // namespace
}  // namespace velmorin
