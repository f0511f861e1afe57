// SPDX-License-Identifier: MIT
// The built program in a real terminal (tmux): every way out leaves the
// terminal settings as they were, Ctrl-C and signals end the run with their
// status and write no file, an unusable terminal is refused with one line,
// and a pane smaller than 80 x 25 shows a notice until it is enlarged.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testing/scratch_folder_testing.h"
#include "testing/test_requirements_testing.h"
#include "testing/tmux_session_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

const std::string kBinary = VELMORIN_BINARY;
const std::string kExample = VELMORIN_SOURCE_DIR "/examples/velmorin.def";
constexpr const char* kNotice = "80 x 25";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of a file that hold something.
std::vector<std::string> NonEmptyLines(const std::string& path) {
  std::vector<std::string> lines;
  for (std::string& line : Lines(ReadWholeFile(path)))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

class TerminalEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) VELMORIN_SKIP_UNLESS_CI("tmux is not installed");
  }

  void CopyExample() {
    ASSERT_TRUE(fs::exists(kExample)) << kExample;
    fs::copy_file(kExample, scratch_ + "/velmorin.def");
  }

  // An empty scratch folder again, with the example in it, for the next case
  // of a table.
  void FreshExample() {
    fs::remove_all(scratch_);
    fs::create_directory(scratch_);
    CopyExample();
  }

  TmuxOptions Options(std::string term = "xterm-256color",
                      const std::string& locale = "C.UTF-8") const {
    TmuxOptions options;
    options.term = std::move(term);
    options.env = {"LANG=" + locale, "LC_ALL=" + locale};
    options.cwd = scratch_;
    options.command = ShellQuote(kBinary) + " 2> " + ShellQuote(scratch_ + "/stderr");
    return options;
  }

  // Waits until the menu is up: the alternate screen is on and the bottom
  // row of the frame has been drawn.
  static void WaitForMenu(const TmuxSession& session, std::string_view corner = "╚",
                          bool alternate_screen = true) {
    ASSERT_TRUE(session.WaitForText(corner)) << session.Capture();
    if (alternate_screen) {
      EXPECT_EQ(session.Display("#{alternate_on}"), "1");
    }
  }

  // The end every way out must share: the settings are back, the alternate
  // screen is left and no keypad or cursor mode stays switched on.
  static void ExpectTerminalAsFound(const TmuxSession& session) {
    ASSERT_TRUE(session.WaitForExit()) << session.Capture();
    EXPECT_FALSE(session.SttyBefore().empty());
    EXPECT_EQ(session.SttyAfter(), session.SttyBefore());
    EXPECT_EQ(session.Display("#{alternate_on} #{keypad_flag} #{keypad_cursor_flag}"), "0 0 0");
  }

  void ExpectNoFileWritten() const {
    EXPECT_FALSE(fs::exists(scratch_ + "/temp.bat"));
    EXPECT_FALSE(fs::exists(scratch_ + "/LASTEXEC.DAT"));
  }

  ScratchFolder folder_{"velmorin-e2e"};
  const std::string scratch_ = folder_.Path();
};

TEST_F(TerminalEndToEnd, CtrlCEndsTheRunWith255AndLeavesTheTerminalAsFound) {
  const struct {
    const char* term;
    const char* locale;
    const char* corner;
    bool alternate_screen;
  } cases[] = {
      {"xterm-256color", "C.UTF-8", "╚", true},
      {"screen", "C.UTF-8", "╚", true},
      {"vt100", "C", "mqqq", false},  // no colours, no alternate screen, line-drawing set
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + c.locale);
    FreshExample();
    TmuxSession session(Options(c.term, c.locale));
    ASSERT_EQ(session.Error(), "");
    WaitForMenu(session, c.corner, c.alternate_screen);
    session.SendKeys({"C-c"});
    ExpectTerminalAsFound(session);
    EXPECT_EQ(session.ExitStatus(), 255);
    EXPECT_TRUE(session.WaitForText("^C")) << session.Capture();
    EXPECT_EQ(ReadWholeFile(scratch_ + "/stderr"), "");
    ExpectNoFileWritten();
  }
}

TEST_F(TerminalEndToEnd, KeysThatRawModeMakesOrdinaryDoNotStopTheRun) {
  CopyExample();
  TmuxSession session(Options());
  ASSERT_EQ(session.Error(), "");
  WaitForMenu(session);
  // Ctrl-Z, Ctrl-\ and Ctrl-S would suspend, quit or freeze a cooked terminal.
  session.SendKeys({"C-z", "C-\\", "C-s", "Escape"});
  EXPECT_FALSE(session.WaitForExit(500)) << session.Capture();
  EXPECT_EQ(session.Display("#{pane_dead}"), "0");
  session.SendKeys({"C-c"});
  ExpectTerminalAsFound(session);
  EXPECT_EQ(session.ExitStatus(), 255);
  ExpectNoFileWritten();
}

TEST_F(TerminalEndToEnd, SignalsEndTheRunWith128PlusTheirNumber) {
  const struct {
    int sig;
    int status;
    bool caret_c;
  } cases[] = {
      {SIGTERM, 128 + SIGTERM, false},
      {SIGHUP, 128 + SIGHUP, false},
      {SIGQUIT, 128 + SIGQUIT, false},
      {SIGINT, 255, true},  // Ctrl-Break, as the key
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    FreshExample();
    TmuxSession session(Options());
    ASSERT_EQ(session.Error(), "");
    WaitForMenu(session);
    int pid = session.Pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, c.sig), 0);
    ExpectTerminalAsFound(session);
    EXPECT_EQ(session.ExitStatus(), c.status);
    EXPECT_EQ(session.Capture().find("^C") != std::string::npos, c.caret_c) << session.Capture();
    ExpectNoFileWritten();
  }
}

TEST_F(TerminalEndToEnd, SigwinchWhileIdleRedrawsTheMenu) {
  CopyExample();
  TmuxSession session(Options());
  ASSERT_EQ(session.Error(), "");
  WaitForMenu(session);
  const std::string before = session.Capture();
  session.Resize(90, 27);  // one column each side more, one row above
  ASSERT_TRUE(session.WaitForText("\n         ╚")) << session.Capture();
  std::vector<std::string> was = Lines(before);
  std::vector<std::string> now = Lines(session.Capture());
  ASSERT_GE(now.size(), 26u);
  ASSERT_GE(was.size(), 25u);
  EXPECT_EQ(now[0], "");
  for (std::size_t row : {0u, 1u, 2u, 23u}) EXPECT_EQ(now[row + 1], "     " + was[row]) << row;
  session.SendKeys({"C-c"});
  ExpectTerminalAsFound(session);
}

TEST_F(TerminalEndToEnd, SmallPaneShowsTheNoticeUntilEnlarged) {
  CopyExample();
  TmuxOptions options = Options();
  options.columns = 70;
  options.rows = 20;
  TmuxSession session(options);
  ASSERT_TRUE(session.StartedShowing(kNotice));
  EXPECT_EQ(session.Capture().find("╚"), std::string::npos);

  // Enlarged, the picture comes back, centred: 10 columns and 2 rows to spare.
  session.Resize(100, 29);
  ASSERT_TRUE(session.WaitForText("╚")) << session.Capture();
  std::vector<std::string> lines = Lines(session.Capture());
  ASSERT_GE(lines.size(), 26u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2].rfind(std::string(14, ' ') + "╔", 0), 0u) << lines[2];
  EXPECT_EQ(lines[25].rfind(std::string(14, ' ') + "╚", 0), 0u) << lines[25];
  EXPECT_EQ(session.Capture().find(kNotice), std::string::npos);

  // Too narrow again, though tall enough.
  session.Resize(79, 40);
  ASSERT_TRUE(session.WaitForText(kNotice)) << session.Capture();
  EXPECT_TRUE(session.WaitForTextGone("╚")) << session.Capture();
  session.Resize(80, 25);
  ASSERT_TRUE(session.WaitForText("╚")) << session.Capture();

  session.SendKeys({"C-c"});
  ExpectTerminalAsFound(session);
  EXPECT_EQ(session.ExitStatus(), 255);
  ExpectNoFileWritten();
}

TEST_F(TerminalEndToEnd, PlainLocaleDrawsTheFrameFromTheLineDrawingSet) {
  CopyExample();
  TmuxSession session(Options("xterm", "C"));
  ASSERT_EQ(session.Error(), "");
  WaitForMenu(session, "mqqq");
  std::vector<std::string> lines = Lines(session.Capture());
  ASSERT_GE(lines.size(), 24u);
  // Corners, tees and lines of the double frame, drawn as their single ACS
  // forms in columns 5 and 75, and nothing that is not ASCII.
  EXPECT_EQ(lines[0].substr(4, 3), "lqq") << lines[0];
  EXPECT_EQ(lines[0].substr(74, 1), "k") << lines[0];
  EXPECT_EQ(lines[1].substr(4, 1), "x") << lines[1];
  EXPECT_EQ(lines[2].substr(4, 2), "tq") << lines[2];
  EXPECT_EQ(lines[2].substr(74, 1), "u") << lines[2];
  EXPECT_EQ(lines[23].substr(4, 2), "mq") << lines[23];
  EXPECT_EQ(lines[23].substr(74, 1), "j") << lines[23];
  for (const std::string& line : lines)
    for (char ch : line) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << line;
  session.SendKeys({"C-c"});
  ExpectTerminalAsFound(session);
}

TEST_F(TerminalEndToEnd, BrightColoursUseColours8To15OrBold) {
  // The yellow menu title is PC colour 14: colour 11 with 16 colours or more,
  // yellow and bold with 8.
  const struct {
    const char* term;
    const char* expected;
    const char* absent;
  } cases[] = {
      {"xterm-256color", "\x1b[93m", "\x1b[1m\x1b[33m"},
      {"xterm", "33m", "\x1b[93m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    FreshExample();
    TmuxSession session(Options(c.term));
    ASSERT_EQ(session.Error(), "");
    WaitForMenu(session);
    std::string picture = session.CaptureWithAttributes();
    EXPECT_NE(picture.find(c.expected), std::string::npos) << picture;
    EXPECT_EQ(picture.find(c.absent), std::string::npos) << picture;
    session.SendKeys({"C-c"});
    ExpectTerminalAsFound(session);
  }
}

TEST_F(TerminalEndToEnd, FileErrorIsReportedAfterTheTerminalIsRestored) {
  // No velmorin.def in the directory.
  TmuxSession session(Options());
  ASSERT_EQ(session.Error(), "");
  ExpectTerminalAsFound(session);
  EXPECT_EQ(session.ExitStatus(), 2);
  EXPECT_TRUE(session.WaitForText("Runtime error 002 at velmorin.def/open.")) << session.Capture();
  EXPECT_EQ(ReadWholeFile(scratch_ + "/stderr"), "");
}

TEST_F(TerminalEndToEnd, UnusableTerminalIsRefusedWithOneLine) {
  const struct {
    const char* term;  // "" leaves TERM unset
    const char* problem;
  } cases[] = {
      {"dumb", "'dumb' cannot move the cursor"},
      {"velmorin-no-such-terminal", "'velmorin-no-such-terminal' is not known"},
      {"", "TERM is not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    FreshExample();
    TmuxSession session(Options(c.term));
    ASSERT_EQ(session.Error(), "");
    ExpectTerminalAsFound(session);
    EXPECT_EQ(session.ExitStatus(), 1);
    std::vector<std::string> lines = NonEmptyLines(scratch_ + "/stderr");
    ASSERT_EQ(lines.size(), 1u) << ReadWholeFile(scratch_ + "/stderr");
    EXPECT_EQ(lines[0].rfind("velmorin: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.problem), std::string::npos) << lines[0];
    ExpectNoFileWritten();
  }
}

// --help and --version need no terminal; written where nothing can be
// written (a full disk, /dev/full) they end with 1 and say so, as the tools
// do, and to /dev/null with 0.
TEST(VelmorinArguments, AnAnswerThatCannotBeWrittenEndsWithOne) {
  for (const char* argument : {"--help", "--version"}) {
    for (const char* target : {"/dev/full", "/dev/null"}) {
      SCOPED_TRACE(std::string(argument) + " > " + target);
      const std::string command = kBinary + " " + argument + " 2>&1 >" + target;
      FILE* pipe = ::popen(command.c_str(), "r");
      ASSERT_NE(pipe, nullptr);
      std::string err;
      char buffer[4096];
      while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) err.append(buffer, n);
      const int status = ::pclose(pipe);
      ASSERT_TRUE(WIFEXITED(status));
      const bool full = std::string(target) == "/dev/full";
      EXPECT_EQ(WEXITSTATUS(status), full ? 1 : 0);
      EXPECT_EQ(err, full ? "velmorin: cannot write the output: No space left on device\n" : "");
    }
  }
}

TEST_F(TerminalEndToEnd, StandardOutputThatIsNoTerminalIsRefused) {
  CopyExample();
  TmuxOptions options = Options();
  options.command += " > " + ShellQuote(scratch_ + "/stdout");
  TmuxSession session(options);
  ASSERT_EQ(session.Error(), "");
  ExpectTerminalAsFound(session);
  EXPECT_EQ(session.ExitStatus(), 1);
  EXPECT_EQ(ReadWholeFile(scratch_ + "/stdout"), "");
  EXPECT_EQ(NonEmptyLines(scratch_ + "/stderr"),
            std::vector<std::string>{"velmorin: standard output is not a terminal"});
  ExpectNoFileWritten();
}

TEST(TerminalWithoutTmux, StandardInputThatIsNoTerminalIsRefused) {
  ScratchFolder folder("velmorin-notty");
  const std::string& dir = folder.Path();
  fs::copy_file(kExample, dir + "/velmorin.def");
  std::string command = "cd " + ShellQuote(dir) + " && TERM=xterm " + ShellQuote(kBinary) +
                        " < /dev/null > out 2> err";
  int result = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(result));
  EXPECT_EQ(WEXITSTATUS(result), 1);
  EXPECT_EQ(ReadWholeFile(dir + "/out"), "");
  EXPECT_EQ(ReadWholeFile(dir + "/err"), "velmorin: standard input is not a terminal\n");
  EXPECT_FALSE(fs::exists(dir + "/temp.bat"));
  EXPECT_FALSE(fs::exists(dir + "/LASTEXEC.DAT"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmorin
