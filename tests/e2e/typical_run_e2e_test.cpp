// SPDX-License-Identifier: MIT
// The typical run with the built program in tmux: the last selection brings
// back menu 2 with item 3 highlighted, Down moves the bar, Enter asks for the
// password, which is typed in small letters and accepted; the batch file and
// the last-selection file are written byte for byte, the status is 0 and the
// terminal is left as it was found.
#include <gtest/gtest.h>

#include <string>

#include "testing/scratch_directory_testing.h"
#include "testing/scratch_folder_testing.h"
#include "testing/test_requirements_testing.h"
#include "testing/tmux_session_testing.h"

namespace velmorin {
namespace {

constexpr const char* kDefinition =
    "%Office\r\n"
    "*Letters\r\n"
    "+wp\r\n"
    "%Utilities\r\n"
    "*Check the disk\r\n"
    "?Looks for lost clusters\r\n"
    "+chkdsk\r\n"
    "*Back up\r\n"
    "+backup\r\n"
    "*Disk usage\r\n"
    "?How full each disk is\r\n"
    "+df -h\r\n"
    "*Format a floppy\r\n"
    "?Erases the disk in drive A\r\n"
    "^FLOPPY\r\n"
    "+echo formatting\r\n"
    "+\r\n"
    "+format a:\r\n";

// The row of the pane that holds `text`, or "" when none does.
std::string RowWith(const std::string& pane, const std::string& text) {
  std::size_t at = pane.find(text);
  if (at == std::string::npos) return "";
  std::size_t start = pane.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  return pane.substr(start, pane.find('\n', at) - start);
}

TEST(TypicalRunEndToEnd, SavedPositionDownEnterAndAPasswordInSmallLetters) {
  if (!TmuxSession::Available()) VELMORIN_SKIP_UNLESS_CI("tmux is not installed");
  ScratchFolder folder("velmorin-typical");
  const std::string& dir = folder.Path();
  WriteBytes(dir + "/velmorin.def", kDefinition);
  WriteBytes(dir + "/LASTEXEC.DAT", "2\r\n3\r\n");

  TmuxOptions options;
  options.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  options.cwd = dir;
  options.command = ShellQuote(VELMORIN_BINARY);
  TmuxSession session(options);
  ASSERT_EQ(session.Error(), "");

  // Menu 2, item 3: its description stands in the gap of the separator.
  ASSERT_TRUE(session.WaitForText("MENU 2 OF 2")) << session.Capture();
  ASSERT_TRUE(session.WaitForText("How full each disk is")) << session.Capture();
  EXPECT_NE(session.Capture().find("Utilities"), std::string::npos);

  session.SendKeys({"Down"});
  ASSERT_TRUE(session.WaitForText("Erases the disk in drive A")) << session.Capture();

  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForText("ENTER PASSWORD")) << session.Capture();
  session.SendText("floppy");
  ASSERT_TRUE(session.WaitForText("******")) << session.Capture();
  // Blind entry: a star for each key, the letters themselves never shown.
  const std::string stars = RowWith(session.Capture(), "ENTER PASSWORD");
  EXPECT_NE(stars.find(">******........................"), std::string::npos) << stars;
  EXPECT_EQ(stars.find("floppy"), std::string::npos) << stars;

  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForText("PASSWORD ACCEPTED")) << session.Capture();
  ASSERT_TRUE(session.WaitForExit()) << session.Capture();

  EXPECT_EQ(session.ExitStatus(), 0);
  EXPECT_EQ(session.SttyAfter(), session.SttyBefore());
  EXPECT_EQ(ReadWholeFile(dir + "/temp.bat"), "echo formatting\r\nformat a:\r\n");
  EXPECT_EQ(ReadWholeFile(dir + "/LASTEXEC.DAT"), "2\r\n4\r\n");
}

}  // namespace
}  // namespace velmorin
