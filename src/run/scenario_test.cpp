// SPDX-License-Identifier: MIT
// Whole runs through the run order, each in a directory of its own with a
// definition file and a last-selection file: the screen at the steps, the
// batch file and the last-selection file byte for byte, and the exit status.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "run/run_order.h"
#include "screen/colour_scheme.h"
#include "screen/screen_testing.h"
#include "selection/selection_testing.h"
#include "testing/scratch_directory_testing.h"
#include "testing/screen_picture_testing.h"

namespace velmorin {
namespace {

constexpr const char* kDefinition =
    "%MAIN MENU\r\n"
    "*Editor\r\n"
    "?Edit text files\r\n"
    "+edit\r\n"
    "*Gap in the commands\r\n"
    "?Lines one and three\r\n"
    "+first\r\n"
    "+\r\n"
    "+third\r\n"
    "*Nothing to run\r\n"
    "%TOOLS\r\n"
    "*Disk check\r\n"
    "?Checks the disk\r\n"
    "+chkdsk\r\n"
    "*Backup\r\n"
    "+backup c:\r\n"
    "*Defragment\r\n"
    "?Tidies the disk\r\n"
    "+defrag\r\n"
    "*Secret tools\r\n"
    "?Needs a password\r\n"
    "^SECRET\r\n"
    "+cd \\TOOLS\r\n"
    "+tools\r\n";

struct WholeRun {
  explicit WholeRun(const char* last_selection, int64_t idle_logout_ms = 0)
      : t(0, kTestStart, idle_logout_ms) {
    WriteBytes("velmorin.def", kDefinition);
    if (last_selection) WriteBytes("LASTEXEC.DAT", last_selection);
    t.device.on_show = [this](const CellGrid& grid, int, int) {
      shown[t.clock.MonotonicMs()] = grid;
    };
  }
  RunOutcome Go() { return RunProgram(t.shell, kVgaDisplay); }

  ScratchCwd cwd;
  TestShell t;
  std::map<int64_t, CellGrid> shown;  // the last screen shown at each time
};

void ExpectClearedScreen(const TextConsole& console) {
  for (int row = 1; row <= 25; ++row) EXPECT_TRUE(AllAttributes(console, row, 1, 80, 0x1F)) << row;
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(ScreenText(console, row, 1, 80), std::string(80, ' '));
  EXPECT_EQ(console.ScreenColumn(), 1);
  EXPECT_EQ(console.ScreenRow(), 1);
}

TEST(Scenario, TheTypicalRun) {
  WholeRun run("2\r\n3\r\n");
  run.t.device.KeyAfter(1500, 0, 80);  // Down
  run.t.device.KeyAfter(1000, 13);     // Enter at 2500 ms
  run.t.device.Type("secret");
  run.t.device.KeyAfter(800, 13);  // at 3300 ms
  RunOutcome outcome = run.Go();

  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outcome.error.IsOk());
  ASSERT_TRUE(run.shown.count(0));
  EXPECT_EQ(CompareWithFixture(run.shown[0], "src/run/testdata/typical_start.txt"), "");
  ASSERT_TRUE(run.shown.count(1500));
  EXPECT_EQ(CompareWithFixture(run.shown[1500], "src/run/testdata/typical_down.txt"), "");
  ASSERT_TRUE(run.shown.count(2500));
  EXPECT_EQ(CompareWithFixture(run.shown[2500], "src/run/testdata/typical_prompt.txt"), "");
  // The accepted password shows for 2000 ms from 3300 ms.
  EXPECT_EQ(run.t.device.sleeps, std::vector<int>{2000});
  ASSERT_TRUE(run.shown.count(3300));
  std::string field;
  for (int c = 28; c <= 57; ++c) field += static_cast<char>(run.shown[3300][22][c - 1].ch);
  EXPECT_EQ(field, "      PASSWORD ACCEPTED       ");

  EXPECT_EQ(FileBytes("temp.bat"), "cd \\TOOLS\r\ntools\r\n");
  EXPECT_EQ(FileBytes("LASTEXEC.DAT"), "2\r\n4\r\n");
  ExpectClearedScreen(run.t.console);
}

TEST(Scenario, AWrongPasswordThenTheRightOne) {
  WholeRun run("2\r\n4\r\n");
  run.t.device.KeyAfter(500, 13);
  run.t.device.Type("SECRT\r");
  run.t.device.KeyAfter(4000, 13);  // well after the 3500 ms of the refusal
  run.t.device.Type("SECRET\r");
  RunOutcome outcome = run.Go();
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(run.t.device.sleeps, (std::vector<int>{500, 3000, 2000}));
  EXPECT_EQ(run.t.device.bells, 2 + 4 + 2);
  EXPECT_EQ(FileBytes("temp.bat"), "cd \\TOOLS\r\ntools\r\n");
  EXPECT_EQ(FileBytes("LASTEXEC.DAT"), "2\r\n4\r\n");
}

TEST(Scenario, AnItemWithoutCommandsEmptiesAnOlderBatchFile) {
  WholeRun run("1\r\n3\r\n");
  WriteBytes("temp.bat", "del *.*\r\n");
  run.t.device.KeyAfter(200, 13);
  EXPECT_EQ(run.Go().status, 0);
  EXPECT_EQ(FileBytes("temp.bat"), "");
  EXPECT_EQ(FileBytes("LASTEXEC.DAT"), "1\r\n3\r\n");
}

TEST(Scenario, CommandLinesOneAndThreeWithTwoEmpty) {
  WholeRun run(nullptr);  // no last selection: menu 1, item 1
  run.t.device.KeyAfter(200, '2');
  run.t.device.Key(13);
  EXPECT_EQ(run.Go().status, 0);
  EXPECT_EQ(FileBytes("temp.bat"), "first\r\nthird\r\n");
  EXPECT_EQ(FileBytes("LASTEXEC.DAT"), "1\r\n2\r\n");
}

TEST(Scenario, CtrlBreakWritesNeitherFile) {
  WholeRun run("2\r\n3\r\n");
  run.t.device.KeyAfter(700, 0, 80);
  run.t.device.KeyAfter(300, 13);  // Enter on the item with a password
  run.t.device.Type("sec");
  run.t.device.CtrlBreak();
  EXPECT_THROW(static_cast<void>(run.Go()), ConsoleStop);
  EXPECT_EQ(FileBytes("temp.bat"), "<missing>");
  EXPECT_EQ(FileBytes("LASTEXEC.DAT"), "2\r\n3\r\n");
}

// A login's run left alone: it ends 20 s after the last key, at the menu as
// at the prompt, and neither file is written.
TEST(Scenario, AnIdleLogoutWritesNeitherFile) {
  for (const bool at_the_prompt : {false, true}) {
    SCOPED_TRACE(at_the_prompt ? "at the prompt" : "in the menu");
    WholeRun run("2\r\n3\r\n", 20000);
    run.t.device.KeyAfter(700, 0, 80);  // Down: the item with a password
    if (at_the_prompt) {
      run.t.device.KeyAfter(300, 13);
      run.t.device.KeyAfter(1000, 's');  // the last key, at 2000 ms
    }
    run.t.device.KeyAfter(3'600'000, 13);  // never reached
    try {
      const RunOutcome outcome = run.Go();
      ADD_FAILURE() << "the run ended without a logout, status " << outcome.status;
    } catch (const ConsoleStop& stop) {
      EXPECT_EQ(stop.status, kIdleLogoutStatus);
      EXPECT_FALSE(stop.ctrl_break);
      EXPECT_EQ(stop.signal, 0);
    }
    EXPECT_EQ(run.t.clock.MonotonicMs(), at_the_prompt ? 22000 : 20700);
    EXPECT_EQ(FileBytes("temp.bat"), "<missing>");
    EXPECT_EQ(FileBytes("LASTEXEC.DAT"), "2\r\n3\r\n");
  }
}

}  // namespace
}  // namespace velmorin
