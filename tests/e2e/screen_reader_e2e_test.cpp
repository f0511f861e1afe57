// SPDX-License-Identifier: MIT
// VELMORIN_CURSOR=item with the built program in tmux: after Down, a digit
// and a menu change the terminal's cursor stands on the highlighted item's
// number, moved with the centred picture of a larger terminal, and after the
// last star at the password prompt; and an idle menu writes nothing at all,
// watched for 65 seconds through the pane's output; on a menu without items
// the cursor stands on the bar's "1"; and without the settings the terminal
// sees what it always did.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "testing/file_bytes_testing.h"
#include "testing/scratch_directory_testing.h"
#include "testing/scratch_folder_testing.h"
#include "testing/terminal_model_testing.h"
#include "testing/test_requirements_testing.h"
#include "testing/tmux_session_testing.h"
#include "testing/wait_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

const std::string kBinary = VELMORIN_BINARY;
const std::string kExample = VELMORIN_SOURCE_DIR "/examples/velmorin.def";

class ScreenReaderEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) VELMORIN_SKIP_UNLESS_CI("tmux is not installed");
    ASSERT_TRUE(fs::exists(kExample)) << kExample;
    fs::copy_file(kExample, scratch_ + "/velmorin.def");
  }

  TmuxOptions Options(int columns = 80, int rows = 25) const {
    TmuxOptions options;
    options.columns = columns;
    options.rows = rows;
    options.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "VELMORIN_CURSOR=item"};
    options.cwd = scratch_;
    options.command = ShellQuote(kBinary) + " 2> " + ShellQuote(scratch_ + "/stderr");
    return options;
  }

  // Waits until the pane's cursor stands at the terminal cell (column, row),
  // counted from 1; gives where it last stood.
  static std::string WaitForCursor(const TmuxSession& session, int column, int row) {
    std::string at;
    WaitUntil([&] {
      at = session.Display("#{cursor_x},#{cursor_y}");
      return at == Cell(column, row);
    });
    return at;
  }

  // The time the pane's status row shows (HH:MM:SS), or "".
  static std::string ShownTime(const TmuxSession& session) {
    std::istringstream pane(session.Capture());
    std::string line;
    for (int row = 1; row <= 23 && std::getline(pane, line); ++row) {
    }
    const std::size_t colon = line.find(':');
    return colon == std::string::npos || colon < 2 ? "" : line.substr(colon - 2, 8);
  }

  static std::string Cell(int column, int row) {
    return std::to_string(column - 1) + "," + std::to_string(row - 1);
  }

  ScratchFolder folder_{"velmorin-reader"};
  const std::string scratch_ = folder_.Path();
};

TEST_F(ScreenReaderEndToEnd, TheCursorStandsOnTheHighlightedNumberAfterEveryKey) {
  for (const auto& [columns, rows] : {std::pair{80, 25}, std::pair{100, 30}}) {
    SCOPED_TRACE(std::to_string(columns) + " x " + std::to_string(rows));
    fs::remove(scratch_ + "/LASTEXEC.DAT");
    const int left = (columns - 80) / 2;
    const int top = (rows - 25) / 2;
    TmuxSession session(Options(columns, rows));
    ASSERT_TRUE(session.StartedShowing("Show today's date"));
    EXPECT_EQ(WaitForCursor(session, left + 28, top + 6), Cell(left + 28, top + 6)) << "item 1";
    session.SendKeys({"Down"});
    EXPECT_EQ(WaitForCursor(session, left + 28, top + 8), Cell(left + 28, top + 8)) << "Down";
    session.SendText("3");
    EXPECT_EQ(WaitForCursor(session, left + 28, top + 10), Cell(left + 28, top + 10)) << "3";
    session.SendKeys({"Right"});  // menu 2, item 1
    ASSERT_TRUE(session.WaitForText("How long the machine has been up")) << session.Capture();
    EXPECT_EQ(WaitForCursor(session, left + 28, top + 6), Cell(left + 28, top + 6)) << "Right";
    session.SendKeys({"End", "Enter"});  // menu 4, item 1: a password
    ASSERT_TRUE(session.WaitForText("ENTER PASSWORD")) << session.Capture();
    EXPECT_EQ(WaitForCursor(session, left + 28, top + 23), Cell(left + 28, top + 23))
        << "the field's first place";
    session.SendText("ad");
    EXPECT_EQ(WaitForCursor(session, left + 30, top + 23), Cell(left + 30, top + 23))
        << "after the second star";
    session.SendText("min");
    session.SendKeys({"Enter"});
    ASSERT_TRUE(session.WaitForExit()) << session.Capture();
    EXPECT_EQ(session.ExitStatus(), 0);
  }
}

// On a menu without items the bar stands over item 1's place, and so does
// the cursor, on the bar's "1"; the next menu's items take it on.
TEST_F(ScreenReaderEndToEnd, OnAMenuWithoutItemsTheCursorStandsOnTheBarsOne) {
  fs::remove(scratch_ + "/velmorin.def");
  WriteBytes(scratch_ + "/velmorin.def",
             "%Nothing yet\r\n%Tools\r\n*First\r\n+echo 1\r\n*Second\r\n+echo 2\r\n");
  TmuxSession session(Options());
  ASSERT_TRUE(session.StartedShowing("Nothing yet"));
  EXPECT_EQ(WaitForCursor(session, 28, 6), Cell(28, 6)) << "the bar's 1";
  session.SendKeys({"Down"});  // nothing to move to: the cursor stays
  EXPECT_EQ(WaitForCursor(session, 28, 6), Cell(28, 6)) << "Down";
  session.SendKeys({"Right", "Down"});
  ASSERT_TRUE(session.WaitForText("2 - Second")) << session.Capture();
  EXPECT_EQ(WaitForCursor(session, 28, 8), Cell(28, 8)) << "item 2 of the next menu";
  session.SendKeys({"Left"});
  ASSERT_TRUE(session.WaitForTextGone("2 - Second")) << session.Capture();
  EXPECT_EQ(WaitForCursor(session, 28, 6), Cell(28, 6)) << "back on the bar's 1";
  session.SendKeys({"C-c"});
  ASSERT_TRUE(session.WaitForExit()) << session.Capture();
}

// Without VELMORIN_CURSOR and VELMORIN_MOUSE the terminal is told what it
// always was: no mouse reports asked for, the cursor parked on the blank
// after a key, and the clock and the frame's colours sent while idle.
TEST_F(ScreenReaderEndToEnd, WithoutEitherSettingTheTerminalSeesNothingNew) {
  TmuxOptions options = Options();
  options.env.pop_back();
  TmuxSession session(options);
  ASSERT_EQ(session.Error(), "");
  const std::string output = scratch_ + "/output";
  session.PipeOutputTo(output);
  ASSERT_TRUE(session.WaitForText("Show today's date")) << session.Capture();
  session.SendKeys({"Down"});
  ASSERT_TRUE(session.WaitForText("Users working on this machine")) << session.Capture();
  EXPECT_EQ(WaitForCursor(session, 7, 13), Cell(7, 13)) << "the parking blank after a key";
  EXPECT_EQ(session.Display("#{mouse_any_flag}#{mouse_sgr_flag}"), "00");
  const std::size_t after_key = ReadBytes(output).value_or("").size();
  EXPECT_TRUE(WaitUntil([&] { return ReadBytes(output).value_or("").size() > after_key; }, 5000))
      << "nothing sent while idle: the clock stood still";
  EXPECT_EQ(session.Display("#{cursor_x},#{cursor_y}"), Cell(7, 13)) << "idle updates park too";
  session.SendKeys({"C-c"});
  ASSERT_TRUE(session.WaitForExit()) << session.Capture();
}

// Nothing at all, not even a status request, while the menu idles: the
// clock and the frame's colours wait for the next key. The wait is on the
// pane's output itself, for 65 seconds, and the test runs beside others.
TEST_F(ScreenReaderEndToEnd, AnIdleMenuWritesNothingForAMinute) {
  TmuxSession session(Options());
  ASSERT_EQ(session.Error(), "");
  const std::string output = scratch_ + "/output";
  session.PipeOutputTo(output);
  ASSERT_TRUE(session.WaitForText("Show today's date")) << session.Capture();
  session.SendKeys({"Down"});
  ASSERT_EQ(WaitForCursor(session, 28, 8), Cell(28, 8));
  // The key's update, and the answer to a status request sent with it, are
  // through once the output stands still for a second.
  std::string before;
  const auto unchanged = [&] { return ReadBytes(output).value_or("") == before; };
  ASSERT_TRUE(WaitUntil([&] {
    before = ReadBytes(output).value_or("");
    return HoldsFor(unchanged, 1000);
  })) << "the output never stood still for a second";
  ASSERT_FALSE(before.empty());
  const std::string time_before = ShownTime(session);
  ASSERT_EQ(time_before.size(), 8u) << session.Capture();
  const Look corner_before = ParseCapture(session.CaptureWithAttributes())[0][4];
  const bool still = HoldsFor(unchanged, 65000);
  const std::string now = ReadBytes(output).value_or("");
  EXPECT_TRUE(still);
  EXPECT_EQ(now.size(), before.size()) << "written while idle: " << now.substr(before.size());
  EXPECT_EQ(ShownTime(session), time_before) << "the clock stood still on the screen";
  // The next key brings the clock up to date, a minute on.
  session.SendKeys({"Up"});
  ASSERT_EQ(WaitForCursor(session, 28, 6), Cell(28, 6));
  EXPECT_NE(ShownTime(session), time_before);
  EXPECT_EQ(ParseCapture(session.CaptureWithAttributes())[0][4], corner_before)
      << "the frame keeps its colours: its recolouring is not sent with the key either";
  session.SendKeys({"C-c"});
  ASSERT_TRUE(session.WaitForExit());
}

}  // namespace
}  // namespace velmorin
