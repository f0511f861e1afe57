// SPDX-License-Identifier: MIT
// The idle count and its colour cycle, the pace of the selection loop, and
// how the loop ends: the batch file, the closing message, a batch failure.
#include "selection/selection_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "screen/colour_scheme.h"
#include "screen/frame.h"
#include "screen/menu_page.h"
#include "screen/screen_testing.h"
#include "selection/idle_count.h"
#include "selection/selection_testing.h"

namespace velmorin {
namespace {

// The idle poll exactly as the loop counts it without pacing: test, then
// advance; 32000 goes back to 2000. Returns the set recoloured, or 0.
int LiteralPoll(int& count) {
  int set = 0;
  if (count % 2000 == 0 && count >= 2000 && count <= 30000) set = count / 2000;
  count = count == 32000 ? 2000 : count + 1;
  return set;
}

using Recolouring = std::pair<int64_t, int>;  // poll number (from 1), set

std::vector<Recolouring> LiteralRecolourings(int64_t polls) {
  std::vector<Recolouring> out;
  int count = 1;
  for (int64_t poll = 1; poll <= polls; ++poll)
    if (int set = LiteralPoll(count)) out.emplace_back(poll, set);
  return out;
}

TEST(IdleCount, RecolouringsFallOnTheStatedPollsAcrossTheTurn) {
  std::vector<Recolouring> seen;
  int16_t count = kIdleStart;
  for (int64_t poll = 1; poll <= 64002; ++poll)
    count = AdvanceIdleCount(count, 1, [&](int16_t set) { seen.emplace_back(poll, set); });

  std::vector<Recolouring> expected;
  for (int n = 1; n <= 15; ++n) expected.emplace_back(2000 * n, n);  // 2000 ... 30000
  // 32000 recolours nothing and goes back to 2000: set 1 one poll later,
  // 2001 polls after set 15.
  for (int n = 1; n <= 15; ++n) expected.emplace_back(32001 + 2000 * (n - 1), n);
  expected.emplace_back(62002, 1);
  expected.emplace_back(64002, 2);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(seen, LiteralRecolourings(64002));
}

TEST(IdleCount, PollsToRecolourMatchesCountingOneByOne) {
  for (int start = 1; start <= 32000; ++start) {
    int count = start;
    int64_t polls = 1;
    while (LiteralPoll(count) == 0) ++polls;
    ASSERT_EQ(PollsToRecolour(static_cast<int16_t>(start)), polls) << "count " << start;
  }
}

// Steps up to two whole cycles are counted exactly; longer gaps are cut
// down (next test).
TEST(IdleCount, AdvancingInStepsEqualsCountingOneByOne) {
  const int64_t kTotal = 100000;
  const std::vector<Recolouring> literal = LiteralRecolourings(kTotal);
  int literal_end = 1;
  for (int64_t i = 0; i < kTotal; ++i) LiteralPoll(literal_end);

  for (int64_t step : {1, 2, 7, 999, 1999, 2000, 2001, 2999, 30000, 30001, 30002, 45678, 60002}) {
    SCOPED_TRACE(step);
    std::vector<int> sets;
    int16_t count = kIdleStart;
    for (int64_t done = 0; done < kTotal; done += step) {
      int64_t polls = std::min(step, kTotal - done);
      count = AdvanceIdleCount(count, polls, [&](int16_t set) { sets.push_back(set); });
    }
    std::vector<int> literal_sets;
    literal_sets.reserve(literal.size());
    for (const auto& [poll, set] : literal) literal_sets.push_back(set);
    EXPECT_EQ(sets, literal_sets);
    EXPECT_EQ(count, literal_end);
  }
}

TEST(IdleCount, AHugeGapEndsWhereCountingWouldWithTheSameLastSets) {
  for (int64_t gap : {int64_t{86'400'000}, int64_t{1'000'000'000'000}, int64_t{3 * 30001 + 17}}) {
    SCOPED_TRACE(gap);
    std::vector<int> sets;
    int16_t count = AdvanceIdleCount(kIdleStart, gap, [&](int16_t set) { sets.push_back(set); });
    // Counting one by one: 32000 polls reach 2000, then a cycle of 30001.
    int64_t expected_end = 2000 + (gap - 32000) % 30001;
    EXPECT_EQ(count, expected_end);
    // The recolourings of the last 30001 polls, as counting would make them.
    std::vector<int> tail;
    int literal = static_cast<int>(expected_end);
    for (int i = 0; i < 30001; ++i) {
      // The cycle from the end value meets the same values as the one
      // that led to it.
      if (int set = LiteralPoll(literal)) tail.push_back(set);
    }
    ASSERT_GE(sets.size(), tail.size());
    EXPECT_LE(sets.size(), 60u) << "the work is bounded";
    EXPECT_EQ(std::vector<int>(sets.end() - static_cast<std::ptrdiff_t>(tail.size()), sets.end()),
              tail);
  }
}

// A device that passes everything to the scripted one and keeps the length
// of every wait and the frame colour at every update of the screen.
class PacingDevice final : public ConsoleDevice {
 public:
  PacingDevice(ScriptedDevice& inner, FakeClock& clock) : inner_(inner), clock_(clock) {}

  void Show(const CellGrid& grid, int column, int row) override {
    uint8_t frame = grid[0][4].attr;  // the top left corner
    if (frame_changes.empty() || frame_changes.back().second != frame)
      frame_changes.emplace_back(clock_.MonotonicMs(), frame);
    inner_.Show(grid, column, row);
  }
  bool KeyReady() override { return inner_.KeyReady(); }
  PcKey ReadKey() override { return inner_.ReadKey(); }
  bool WaitForKey(int timeout_ms) override {
    waits.emplace_back(clock_.MonotonicMs(), timeout_ms);
    return inner_.WaitForKey(timeout_ms);
  }
  void Sleep(int milliseconds) override { inner_.Sleep(milliseconds); }
  void Bell() override { inner_.Bell(); }

  std::vector<std::pair<int64_t, int>> waits;  // when, how long at most
  std::vector<std::pair<int64_t, uint8_t>> frame_changes;

 private:
  ScriptedDevice& inner_;
  FakeClock& clock_;
};

// The start-up picture of menu 1 on a console that keeps its waits.
struct PacedShell {
  explicit PacedShell(int16_t driver = kVgaDisplay, int item = 3) : t(driver) {
    LoadSelectionMenus(t.state);
    t.state.CurrentMenu = 1;
    t.state.CurrentItem = static_cast<int8_t>(item);  // 3: Address book, no password
    DrawStartUp(shell);
  }
  ScratchCwd cwd;
  TestShell t;
  PacingDevice device{t.device, t.clock};
  TextConsole console{&device};
  Shell shell{t.state, console, t.clock};
};

// The frame colour of cycling set n on a colour display.
constexpr uint8_t kSetColour[16] = {0,    0x10, 0x1A, 0x14, 0x1E, 0x13, 0x1C, 0x17,
                                    0x1D, 0x16, 0x19, 0x15, 0x1B, 0x12, 0x18, 0x1F};

// Milliseconds from `t` to the clock's next second.
int64_t ToNextSecond(int64_t t) {
  return (t / 1000 + 1) * 1000 - t;
}

// The clock update nearest to a colour step due at `due` ms, the earlier of
// two as near.
int64_t NearestSecond(int64_t due) {
  return (due + 499) / 1000 * 1000;
}

// An idle menu wakes only for the clock; each colour step goes with the
// clock update nearest to its moment, in the same order of sets.
TEST(SelectionPace, KeysFarApartWaitNoLongerThanTheNextSecond) {
  PacedShell s;
  s.t.device.KeyAfter(5300, 0, 80);  // Down: item 1
  s.t.device.KeyAfter(7900, 0, 72);  // Up at 13200 ms: back on item 3
  s.t.device.KeyAfter(21300, 13);    // Enter at 34500 ms
  ASSERT_TRUE(RunSelection(s.shell).IsOk());

  EXPECT_EQ(s.t.clock.MonotonicMs(), 34500) << "Enter is handled as it arrives";
  EXPECT_EQ(s.t.state.CurrentItem, 3);
  for (const auto& [when, timeout] : s.device.waits) {
    SCOPED_TRACE(when);
    EXPECT_GE(timeout, 1);
    EXPECT_LE(timeout, ToNextSecond(when));
  }
  EXPECT_LE(s.device.waits.size(), 35u + 3u) << "one wake a second, one per key";

  std::vector<std::pair<int64_t, uint8_t>> expected{{0, 0x1F}};
  for (int n = 1; n <= 15; ++n) expected.emplace_back(2000 * n, kSetColour[n]);
  expected.emplace_back(NearestSecond(32001), kSetColour[1]);
  expected.emplace_back(NearestSecond(34001), kSetColour[2]);
  EXPECT_EQ(s.device.frame_changes, expected);
}

// A colour step due half way between two seconds, or just after one, goes
// with the earlier: counted ahead of its time, and not counted again, so the
// next step still comes two seconds later.
TEST(SelectionPace, AColourStepBetweenSecondsGoesWithTheNearerOne) {
  PacedShell s;
  s.t.clock.Advance(300);  // the menu starts 300 ms into a second
  const int64_t start = s.t.clock.MonotonicMs();
  s.t.device.KeyAfter(9000, 13);
  ASSERT_TRUE(RunSelection(s.shell).IsOk());
  // Due at 2300, 4300, 6300 and 8300 ms after the start.
  std::vector<std::pair<int64_t, uint8_t>> expected{{start, 0x1F}};
  for (int64_t n = 1; n <= 4; ++n)
    expected.emplace_back(NearestSecond(start + 2000 * n), kSetColour[n]);
  EXPECT_EQ(s.device.frame_changes, expected);
  for (const auto& [when, timeout] : s.device.waits) EXPECT_EQ(timeout, ToNextSecond(when));
}

TEST(SelectionPace, TheClockIsRewrittenAtEverySecond) {
  PacedShell s;
  std::vector<std::string> times;
  s.t.device.on_show = [&](const CellGrid& grid, int, int) {
    std::string shown;
    for (int c = 64; c <= 71; ++c) shown += static_cast<char>(grid[22][c - 1].ch);
    if (s.t.clock.MonotonicMs() % 1000 == 0 && (times.empty() || times.back() != shown))
      times.push_back(shown);
  };
  s.t.device.KeyAfter(3500, 13);
  ASSERT_TRUE(RunSelection(s.shell).IsOk());
  EXPECT_EQ(times, (std::vector<std::string>{"09:05:03", "09:05:04", "09:05:05", "09:05:06"}));
}

TEST(SelectionPace, APlainDisplayWakesOnlyForTheClockAndNeverRecolours) {
  PacedShell s(kMonochromeDisplay);
  s.t.device.KeyAfter(40300, 13);
  ASSERT_TRUE(RunSelection(s.shell).IsOk());
  for (const auto& [when, timeout] : s.device.waits) EXPECT_EQ(timeout, ToNextSecond(when));
  EXPECT_EQ(s.device.frame_changes, (std::vector<std::pair<int64_t, uint8_t>>{{0, 0x0F}}));
}

TEST(SelectionPace, ThePasswordPromptIsNotIdleTime) {
  PacedShell s(kVgaDisplay, 1);  // Word processor, password LETTERS
  s.t.device.KeyAfter(3300, 13);
  s.t.device.Type("X\r");            // wrong: 500 + 3000 ms of pauses, until 6800 ms
  s.t.device.KeyAfter(5000, 0, 80);  // Down at 8300 ms, on to item 2
  s.t.device.Key(13);                // Spreadsheet has no password
  ASSERT_TRUE(RunSelection(s.shell).IsOk());
  // 3300 ms idle before the prompt; set 2 due after 700 more idle ms, at
  // 7500 ms, and shown with the clock at 7000 ms, the nearer second.
  ASSERT_GE(s.device.frame_changes.size(), 3u);
  EXPECT_EQ(s.device.frame_changes[1], (std::pair<int64_t, uint8_t>{2000, kSetColour[1]}));
  auto set2 = std::find_if(s.device.frame_changes.begin(), s.device.frame_changes.end(),
                           [](const auto& change) { return change.second == kSetColour[2]; });
  ASSERT_NE(set2, s.device.frame_changes.end());
  EXPECT_EQ(set2->first, 7000);
}

TEST(SelectionEnd, TheBatchFileIsWrittenAndTheMessageShown) {
  ScratchCwd cwd;
  TestShell t;
  LoadSelectionMenus(t.state);
  t.state.CurrentMenu = 1;
  t.state.CurrentItem = 2;
  DrawStartUp(t.shell);
  t.device.KeyAfter(100, 13);
  ASSERT_TRUE(RunSelection(t.shell).IsOk());
  EXPECT_EQ(FileBytes("temp.bat"), "cd \\CALC\r\ncalc\r\n");
  EXPECT_TRUE(t.state.ItemChosen);
  EXPECT_TRUE(t.state.PasswordOk);
  EXPECT_EQ(t.console.Window().left, 1);
  EXPECT_EQ(t.console.Window().bottom, 25);
  EXPECT_EQ(ScreenText(t.console, 25, 1, 24), "Batchfile being written ");
  // No password was asked: the message is in the normal colours.
  EXPECT_TRUE(AllAttributes(t.console, 25, 1, 23, 0x1F));
  EXPECT_TRUE(AllAttributes(t.console, 25, 24, 80, 0x1F));
  EXPECT_EQ(t.console.ScreenColumn(), 24);
  EXPECT_EQ(t.console.ScreenRow(), 25);
}

TEST(SelectionEnd, AfterAPasswordTheMessageIsInTheHiddenColours) {
  ScratchCwd cwd;
  TestShell t;
  LoadSelectionMenus(t.state);
  DrawStartUp(t.shell);
  t.device.Type("\rletters\r");
  ASSERT_TRUE(RunSelection(t.shell).IsOk());
  EXPECT_EQ(FileBytes("temp.bat"), "wp\r\n");
  EXPECT_EQ(ScreenText(t.console, 25, 1, 23), "Batchfile being written");
  EXPECT_TRUE(AllAttributes(t.console, 25, 1, 23, 0x11));
}

TEST(SelectionEnd, ABatchFileFailureIsReturnedWithoutTheMessage) {
  ScratchCwd cwd;
  std::filesystem::create_directory("temp.bat");
  TestShell t;
  LoadSelectionMenus(t.state);
  t.state.CurrentItem = 2;
  DrawStartUp(t.shell);
  t.device.Key(0, 80);
  t.device.Key(13);
  FileResult result = RunSelection(t.shell);
  EXPECT_EQ(result.number, 5);
  EXPECT_STREQ(result.where, "temp.bat/open");
  EXPECT_EQ(ScreenText(t.console, 25, 1, 23), std::string(23, ' '));
  EXPECT_EQ(t.console.Window().left, InnerWindow.left);
}

TEST(SelectionEnd, CtrlBreakStopsTheLoopAndWritesNothing) {
  ScratchCwd cwd;
  TestShell t;
  LoadSelectionMenus(t.state);
  DrawStartUp(t.shell);
  t.device.KeyAfter(2500, 0, 80);
  t.device.CtrlBreak();
  EXPECT_THROW(static_cast<void>(RunSelection(t.shell)), ConsoleStop);
  EXPECT_EQ(FileBytes("temp.bat"), "<missing>");
}

// A login's menu with a 20 s idle time: the run ends exactly 20 s after the
// last key, in the menu and at the password prompt alike; the pauses of the
// prompt are idle time like any other; nothing is written.
TEST(SelectionEnd, TheIdleLogoutComesAtTheIdleTimeAfterTheLastKey) {
  const struct {
    const char* name;
    std::function<void(ScriptedDevice&)> script;
    int64_t logout_at;
  } cases[] = {
      {"no key", [](ScriptedDevice&) {}, 20000},
      {"Down at 5 s, Right at 12 s",
       [](ScriptedDevice& k) {
         k.KeyAfter(5000, 0, 80);
         k.KeyAfter(7000, 0, 77);
       },
       32000},
      {"at the prompt after two letters",
       [](ScriptedDevice& k) {
         k.KeyAfter(1000, 13);  // Word processor asks for its password
         k.KeyAfter(2000, 'l');
         k.KeyAfter(500, 'e');  // the last key, at 3500 ms
       },
       23500},
      {"at the prompt before any letter", [](ScriptedDevice& k) { k.KeyAfter(4000, 13); }, 24000},
      {"back in the menu after a refusal and its 3.5 s of pauses",
       [](ScriptedDevice& k) {
         k.KeyAfter(1000, 13);
         k.KeyAfter(1000, 'x');
         k.KeyAfter(1000, 13);  // wrong, at 3000 ms
       },
       23000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchCwd cwd;
    TestShell t(kVgaDisplay, kTestStart, 20000);
    LoadSelectionMenus(t.state);
    DrawStartUp(t.shell);
    c.script(t.device);
    t.device.KeyAfter(3'600'000, 13);  // an hour on: never reached
    try {
      const FileResult ended = RunSelection(t.shell);
      ADD_FAILURE() << "the selection ended without a logout, error " << ended.number;
    } catch (const ConsoleStop& stop) {
      EXPECT_EQ(stop.status, kIdleLogoutStatus);
      EXPECT_FALSE(stop.ctrl_break);
    }
    EXPECT_EQ(t.clock.MonotonicMs(), c.logout_at);
    EXPECT_EQ(t.device.KeysLeft(), 1u);
    EXPECT_EQ(FileBytes("temp.bat"), "<missing>");
    EXPECT_TRUE(t.state.TypedPassword.IsEmpty());
    for (std::size_t i = 0; i < Text30::Capacity(); ++i) EXPECT_EQ(t.state.TypedPassword[i], 0);
  }
}

// Without an idle time the menu waits as long as it takes.
TEST(SelectionEnd, WithoutAnIdleTimeTheMenuWaitsForEver) {
  ScratchCwd cwd;
  TestShell t;
  LoadSelectionMenus(t.state);
  t.state.CurrentItem = 2;
  DrawStartUp(t.shell);
  t.device.KeyAfter(int64_t{24} * 3'600'000, 13);  // a day later
  ASSERT_TRUE(RunSelection(t.shell).IsOk());
  EXPECT_EQ(FileBytes("temp.bat"), "cd \\CALC\r\ncalc\r\n");
}

}  // namespace
}  // namespace velmorin

namespace velmorin {
namespace {

// Every screen shown during a run: the picture, where the terminal's cursor
// is to stand, and the item highlighted then.
struct Shown {
  CellGrid grid;
  int column;
  int row;
  int item;
};

std::vector<Shown> RunRecorded(bool cursor_on_item,
                               const std::function<void(ScriptedDevice&)>& keys) {
  ScratchCwd cwd;
  TestShell t;
  t.shell.cursor_on_item = cursor_on_item;
  LoadSelectionMenus(t.state);
  t.state.CurrentMenu = 2;
  t.state.CurrentItem = 2;
  DrawStartUp(t.shell);
  std::vector<Shown> shown;
  t.device.on_show = [&](const CellGrid& grid, int column, int row) {
    shown.push_back(Shown{grid, column, row, t.state.CurrentItem});
  };
  keys(t.device);
  EXPECT_TRUE(RunSelection(t.shell).IsOk());
  return shown;
}

void DownDigitMenuEnter(ScriptedDevice& device) {
  device.KeyAfter(1500, 0, kScanDown);   // item 3
  device.KeyAfter(1500, '5');            // item 5
  device.KeyAfter(1500, 0, kScanRight);  // menu 3, item 1
  device.KeyAfter(2500, 0, kScanDown);   // item 2
  device.KeyAfter(1500, kEnter);
}

// For a screen reader the cursor stands on the highlighted item's number
// at every update, idle ones included; the pictures are those of a run
// without it, the parking blank included.
TEST(SelectionCursorForReaders, TheCursorStandsOnTheHighlightedNumber) {
  const std::vector<Shown> reading = RunRecorded(true, DownDigitMenuEnter);
  const std::vector<Shown> plain = RunRecorded(false, DownDigitMenuEnter);
  ASSERT_EQ(reading.size(), plain.size());
  std::vector<int> items;
  for (std::size_t i = 0; i < reading.size(); ++i) {
    SCOPED_TRACE(i);
    const Shown& r = reading[i];
    EXPECT_TRUE(r.grid == plain[i].grid);
    if (r.row == 25) continue;  // the closing message, after the choice
    EXPECT_EQ(r.column, 28);
    EXPECT_EQ(r.row, 2 * r.item + 4);
    if (items.empty() || items.back() != r.item) items.push_back(r.item);
  }
  EXPECT_EQ(items, (std::vector<int>{2, 3, 5, 1, 2}));
  // Without it the cursor rests on the blanks the drawing parks it on.
  for (const Shown& p : plain) {
    const bool parked = (p.column == 7 && (p.row == 5 || p.row == 13)) || p.row == 25;
    EXPECT_TRUE(parked) << p.column << "," << p.row;
  }
  EXPECT_EQ(reading.back().row, 25) << "the closing message shows the cursor after it";
  EXPECT_EQ(reading.back().column, 24);
}

TEST(SelectionCursorForReaders, AtThePromptTheCursorFollowsTheStars) {
  std::vector<std::pair<int, int>> at_prompt;
  const std::vector<Shown> shown = RunRecorded(true, [](ScriptedDevice& device) {
    device.KeyAfter(500, 0, kScanLeft);  // menu 1, item 1: Word processor, LETTERS
    device.KeyAfter(500, kEnter);
    device.KeyAfter(500, 'l');
    device.KeyAfter(500, 'e');
    device.KeyAfter(500, 'x');
    device.KeyAfter(500, kEnter);  // refused: back at the menu
    device.KeyAfter(5000, 0, kScanDown);
    device.KeyAfter(500, kEnter);  // Spreadsheet
  });
  std::vector<std::pair<int, int>> cursors;
  for (const Shown& s : shown)
    if (cursors.empty() || cursors.back() != std::pair{s.column, s.row})
      cursors.emplace_back(s.column, s.row);
  const std::vector<std::pair<int, int>> expected = {
      {28, 8},                                 // menu 2, item 2
      {28, 6},                                 // menu 1, item 1
      {28, 23},                                // the prompt's first place, then after each star
      {29, 23}, {30, 23}, {31, 23}, {58, 23},  // after "INCORRECT PASSWORD" during its pauses
      {28, 6},                                 // back at the menu
      {28, 8},                                 // Spreadsheet
      {24, 25},                                // the closing message
  };
  EXPECT_EQ(cursors, expected);
}

}  // namespace
}  // namespace velmorin
