// SPDX-License-Identifier: MIT
// The mouse with the built program in tmux, its reports sent as the bytes a
// terminal sends (send-keys -H): a click highlights, a second one chooses,
// the wheel moves, a blank row and the password prompt take nothing, a report
// cut in two is one click, a larger terminal's clicks land on the centred
// picture, and every way out leaves the terminal with reporting off; then
// the cursor for screen readers, and the same clicks in xterm under Xvfb.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/file_bytes_testing.h"
#include "testing/pty_session_testing.h"
#include "testing/scratch_directory_testing.h"
#include "testing/scratch_folder_testing.h"
#include "testing/test_requirements_testing.h"
#include "testing/tmux_session_testing.h"
#include "testing/wait_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

const std::string kBinary = VELMORIN_BINARY;
const std::string kExample = VELMORIN_SOURCE_DIR "/examples/velmorin.def";

// The example's first menu: its three items' descriptions and item 3's batch file.
constexpr const char* kItem1 = "Show today's date and the time";
constexpr const char* kItem2 = "Users working on this machine";
constexpr const char* kItem3 = "Files in the current folder";
constexpr const char* kItem3Batch = "ls -l\r\n";
// Menu 4's first item, which asks for the password ADMIN.
constexpr const char* kMounted = "What is mounted where";

// An SGR report (mode 1006) of `button` at a terminal cell counted from 1.
std::string Sgr(int button, int column, int row, bool release) {
  return "\x1b[<" + std::to_string(button) + ";" + std::to_string(column) + ";" +
         std::to_string(row) + (release ? "m" : "M");
}

std::string SgrClick(int column, int row) {
  return Sgr(0, column, row, false) + Sgr(0, column, row, true);
}

// The one child of process `pid`, from /proc, or -1.
pid_t ChildOf(int pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  pid_t child = -1;
  children >> child;
  return child;
}

class MouseEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) VELMORIN_SKIP_UNLESS_CI("tmux is not installed");
    ASSERT_TRUE(fs::exists(kExample)) << kExample;
    fs::copy_file(kExample, scratch_ + "/velmorin.def");
  }

  // velmorin with the mouse asked for, and after it, with the terminal in
  // raw mode for a moment, whatever input is left: what would reach the
  // shell or the next program.
  TmuxOptions Options(int columns = 80, int rows = 25, std::string term = "xterm-256color",
                      const std::string& before = "") const {
    TmuxOptions options;
    options.columns = columns;
    options.rows = rows;
    options.term = std::move(term);
    options.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "VELMORIN_MOUSE=1"};
    options.cwd = scratch_;
    options.command =
        "sh -c " + ShellQuote(before + ShellQuote(kBinary) +
                              " 2> stderr; status=$?; saved=$(stty -g); stty raw -echo; "
                              "timeout --foreground 0.3 cat > leftover; stty \"$saved\"; "
                              "exit $status");
    return options;
  }

  static void WaitForMenu(const TmuxSession& session) {
    ASSERT_TRUE(session.WaitForText("╚")) << session.Capture();
    ASSERT_TRUE(session.WaitForText(kItem1)) << session.Capture();
  }

  static std::string MouseFlags(const TmuxSession& session) {
    return session.Display("#{mouse_any_flag}#{mouse_standard_flag}#{mouse_sgr_flag}");
  }

  // The end every way out must share: reporting off, the settings and the
  // screen as found, and no input left for the shell.
  void ExpectLeftAsFound(const TmuxSession& session) const {
    ASSERT_TRUE(session.WaitForExit()) << session.Capture();
    EXPECT_EQ(MouseFlags(session), "000");
    EXPECT_EQ(session.SttyAfter(), session.SttyBefore());
    EXPECT_EQ(session.Display("#{alternate_on}"), "0");
    EXPECT_EQ(ReadWholeFile(scratch_ + "/leftover"), "");
  }

  std::string Batch() const { return ReadBytes(scratch_ + "/temp.bat").value_or("<missing>"); }

  ScratchFolder folder_{"velmorin-mouse"};
  const std::string scratch_ = folder_.Path();
};

TEST_F(MouseEndToEnd, AClickHighlightsASecondChoosesAndReportingEndsOff) {
  TmuxSession session(Options());
  ASSERT_EQ(session.Error(), "");
  WaitForMenu(session);
  EXPECT_EQ(MouseFlags(session), "111") << "buttons in SGR form, never motion";
  EXPECT_EQ(session.Display("#{mouse_button_flag}#{mouse_all_flag}"), "00");
  session.SendBytes(SgrClick(28, 10));  // item 3's number
  ASSERT_TRUE(session.WaitForText(kItem3)) << session.Capture();
  EXPECT_FALSE(fs::exists(scratch_ + "/temp.bat")) << "the first click only highlights";
  session.SendBytes(SgrClick(40, 10));  // its label
  ExpectLeftAsFound(session);
  EXPECT_EQ(session.ExitStatus(), 0);
  EXPECT_EQ(Batch(), kItem3Batch);
  EXPECT_EQ(ReadWholeFile(scratch_ + "/LASTEXEC.DAT"), "1\r\n3\r\n");
}

TEST_F(MouseEndToEnd, TheWheelMovesABlankRowDoesNothing) {
  TmuxSession session(Options());
  ASSERT_EQ(session.Error(), "");
  WaitForMenu(session);
  session.SendBytes(Sgr(65, 60, 3, false));  // down, wherever the pointer is
  ASSERT_TRUE(session.WaitForText(kItem2)) << session.Capture();
  session.SendBytes(Sgr(65, 1, 1, false));
  ASSERT_TRUE(session.WaitForText(kItem3)) << session.Capture();
  session.SendBytes(Sgr(64, 1, 1, false));  // up
  ASSERT_TRUE(session.WaitForText(kItem2)) << session.Capture();
  // Clicks on a blank row, on the title and beside the frame, then Enter:
  // item 2 is still the one chosen.
  session.SendBytes(SgrClick(28, 9) + SgrClick(40, 4) + SgrClick(2, 8));
  session.SendKeys({"Enter"});
  ExpectLeftAsFound(session);
  EXPECT_EQ(Batch(), "who\r\necho \xCD\xCD\xCD done \xCD\xCD\xCD\r\n");
}

TEST_F(MouseEndToEnd, AtThePasswordPromptAReportAddsNothing) {
  TmuxSession session(Options());
  ASSERT_EQ(session.Error(), "");
  WaitForMenu(session);
  // The counter's right half three times: menu 4, whose item 1 asks for ADMIN.
  for (int i = 0; i < 3; ++i) session.SendBytes(SgrClick(42, 23));
  ASSERT_TRUE(session.WaitForText(kMounted)) << session.Capture();
  session.SendBytes(SgrClick(28, 6));  // highlighted already: chosen
  ASSERT_TRUE(session.WaitForText("ENTER PASSWORD")) << session.Capture();
  session.SendBytes(SgrClick(28, 6) + Sgr(65, 28, 6, false) + SgrClick(40, 23));
  session.SendText("a");
  ASSERT_TRUE(session.WaitForText(">*.")) << session.Capture();
  EXPECT_EQ(session.Capture().find(">**"), std::string::npos) << "one star, for the key alone";
  session.SendText("dmin");
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForText("PASSWORD ACCEPTED")) << session.Capture();
  ExpectLeftAsFound(session);
  EXPECT_EQ(session.ExitStatus(), 0);
  EXPECT_EQ(Batch(), "echo Mounted file systems:\r\nmount\r\n");
}

// In 100 x 30 the picture stands 10 columns in and 2 rows down.
TEST_F(MouseEndToEnd, ALargerTerminalsClicksLandOnTheCentredPicture) {
  TmuxSession session(Options(100, 30));
  ASSERT_EQ(session.Error(), "");
  WaitForMenu(session);
  session.SendBytes(SgrClick(28, 10));  // the terminal's own (28,10): beside the items
  session.SendBytes(SgrClick(38, 10));  // the picture's (28,8): item 2
  ASSERT_TRUE(session.WaitForText(kItem2)) << session.Capture();
  session.SendBytes(SgrClick(38, 12));  // item 3
  ASSERT_TRUE(session.WaitForText(kItem3)) << session.Capture();
  session.SendBytes(SgrClick(45, 12));
  ExpectLeftAsFound(session);
  EXPECT_EQ(Batch(), kItem3Batch);
}

TEST_F(MouseEndToEnd, CtrlCAndSigtermLeaveReportingOff) {
  for (const char* way : {"Ctrl-C", "SIGTERM"}) {
    SCOPED_TRACE(way);
    TmuxSession session(Options());
    ASSERT_EQ(session.Error(), "");
    WaitForMenu(session);
    session.SendBytes(Sgr(65, 1, 1, false));
    ASSERT_TRUE(session.WaitForText(kItem2)) << session.Capture();
    if (std::string(way) == "Ctrl-C") {
      session.SendKeys({"C-c"});
    } else {
      // The command's sh runs velmorin as its child.
      const pid_t velmorin = ChildOf(session.Pid());
      ASSERT_GT(velmorin, 0);
      ASSERT_EQ(::kill(velmorin, SIGTERM), 0);
    }
    ExpectLeftAsFound(session);
    EXPECT_EQ(session.ExitStatus(), std::string(way) == "Ctrl-C" ? 255 : 143);
    EXPECT_FALSE(fs::exists(scratch_ + "/temp.bat"));
  }
}

// In a pseudo-terminal of the test's own, each part of a report is written
// once velmorin has read all before it (its count of bytes read shows it),
// so that the parts are its reads, however busy the machine.
class MouseReadsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kExample)) << kExample;
    fs::copy_file(kExample, scratch_ + "/velmorin.def");
    // velmorin, then what input it left, read in raw mode for a moment.
    WriteBytes(scratch_ + "/run.sh",
               "#!/bin/sh\n\"$VELMORIN\" 2>stderr; status=$?; stty raw -echo; "
               "timeout --foreground 0.3 cat > leftover; exit $status\n");
    fs::permissions(scratch_ + "/run.sh", fs::perms::owner_all);
  }

  PtyOptions Options(const std::string& term) const {
    PtyOptions options;
    options.program = scratch_ + "/run.sh";
    options.cwd = scratch_;
    options.env = {"PATH=/usr/bin:/bin", "TERM=" + term, "LANG=C.UTF-8", "VELMORIN_MOUSE=1",
                   "VELMORIN=" + kBinary};
    return options;
  }

  // Bytes the process has read so far, from /proc; -1 when it cannot be told.
  static long long BytesRead(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string name; io >> name;) {
      long long value = 0;
      io >> value;
      if (name == "rchar:") return value;
    }
    return -1;
  }

  // Types each part once velmorin (the script's child) has read the one
  // before, answering first the status requests it has sent, as a terminal
  // would: with none out, nothing else reads its input on the way out.
  void TypeInReads(PtySession& session, const std::vector<std::string>& parts) {
    const pid_t velmorin = ChildOf(session.Pid());
    ASSERT_GT(velmorin, 0);
    session.ReadUntil("\x01 not written", 50);  // what it wrote so far
    std::string answers;
    for (std::size_t at = session.Output().find("\x1b[5n"); at != std::string::npos;
         at = session.Output().find("\x1b[5n", at + 1))
      if (++requests_ > answered_) answers += "\x1b[0n";
    answered_ = requests_;
    requests_ = 0;
    std::vector<std::string> writes;
    if (!answers.empty()) writes.push_back(answers);
    writes.insert(writes.end(), parts.begin(), parts.end());
    for (const std::string& part : writes) {
      const long long before = BytesRead(velmorin);
      ASSERT_GE(before, 0);
      session.Type(part);
      // Read, or velmorin has ended (after the last part, which it waited for).
      const auto read = [&] {
        const long long now = BytesRead(velmorin);
        return now < 0 || now >= before + static_cast<long long>(part.size());
      };
      ASSERT_TRUE(WaitUntil(read)) << "velmorin did not read " << testing::PrintToString(part);
    }
  }

  std::string Left() const { return ReadWholeFile(scratch_ + "/leftover"); }
  std::string Batch() const { return ReadBytes(scratch_ + "/temp.bat").value_or("<missing>"); }

  int requests_ = 0;
  int answered_ = 0;
  ScratchFolder folder_{"velmorin-mouse-reads"};
  const std::string scratch_ = folder_.Path();
};

// Cut anywhere, a report is one click: none of its digits or letters is
// taken as a key (a stray 1 would highlight item 1).
TEST_F(MouseReadsEndToEnd, AReportCutAcrossReadsIsOneClick) {
  const struct {
    const char* what;
    const char* term;
    bool sgr;  // asked for in SGR form (else GNU screen's legacy form alone)
    std::vector<std::string> parts;
  } cases[] = {
      // ESC [ < 0 ; 2 8 | ; 1 0 M ESC [ < 0 ; 2 8 ; 1 | 0 m
      {"SGR", "xterm-256color", true, {"\x1b[<0;28", ";10M\x1b[<0;28;1", "0m"}},
      // Legacy, the bytes being their values plus 32:
      // ESC [ M space | < * ESC [ M # < | *
      {"legacy", "screen", false, {"\x1b[M ", "<*\x1b[M#<", "*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(scratch_ + "/temp.bat");
    fs::remove(scratch_ + "/LASTEXEC.DAT");
    PtySession session(Options(c.term));
    ASSERT_TRUE(session.StartedShowing(kItem1));
    EXPECT_NE(session.Output().find("\x1b[?1000h"), std::string::npos);
    EXPECT_EQ(session.Output().find("\x1b[?1006h") != std::string::npos, c.sgr);
    TypeInReads(session, c.parts);
    ASSERT_TRUE(session.ReadUntil(kItem3)) << session.Output();
    session.Type("\r");
    ASSERT_TRUE(session.WaitForExit()) << session.Output();
    EXPECT_EQ(session.ExitStatus(), 0);
    EXPECT_EQ(Batch(), kItem3Batch);
    EXPECT_EQ(Left(), "");
  }
}

// A click that chooses and a press read with it, the press's release read
// after: velmorin reads on for that release before it leaves, so it
// reaches nothing after velmorin.
TEST_F(MouseReadsEndToEnd, AChoiceByMouseWaitsForTheReleaseStillToCome) {
  PtySession session(Options("xterm-256color"));
  ASSERT_TRUE(session.StartedShowing(kItem1));
  TypeInReads(session, {SgrClick(28, 6) + Sgr(0, 28, 6, false), Sgr(0, 28, 6, true)});
  ASSERT_TRUE(session.WaitForExit()) << session.Output();
  EXPECT_EQ(session.ExitStatus(), 0);
  EXPECT_EQ(Batch(), "date\r\n");
  EXPECT_EQ(Left(), "");
}

// velmorin-session: session.conf's mouse = yes reaches velmorin, a user's own
// VELMORIN_MOUSE wins over it, and after velmorin, however it ended,
// reporting is off, so that no report reaches a command.
TEST_F(MouseEndToEnd, TheSessionSwitchesReportingOffAfterVelmorinHoweverItEnds) {
  ASSERT_EQ(::chmod(scratch_.c_str(), 0755), 0);
  fs::remove(scratch_ + "/velmorin.def");
  WriteBytes(scratch_ + "/velmorin.def",
             "%Tools\r\n*Wait for a line\r\n+read line\r\n+echo \"$line\" > line.txt\r\n");
  WriteBytes(scratch_ + "/session.conf", "mouse = yes\n");
  const std::string session = ShellQuote(VELMORIN_SESSION_BINARY) + " --config " +
                              ShellQuote(scratch_ + "/session.conf") + " --velmorin " +
                              ShellQuote(kBinary);
  const auto flags_become = [](const TmuxSession& pane, const std::string& want) {
    return WaitUntil([&] { return MouseFlags(pane) == want; });
  };
  {
    TmuxOptions options = Options();
    options.env.pop_back();  // no VELMORIN_MOUSE of the user's: the settings' own
    options.command = session;
    TmuxSession pane(options);
    ASSERT_TRUE(pane.StartedShowing("MENU 1 OF 1"));
    EXPECT_TRUE(flags_become(pane, "111"));
    pane.SendBytes(SgrClick(28, 6));  // chosen: the command reads a line
    ASSERT_TRUE(pane.WaitForTextGone("MENU 1 OF 1")) << pane.Capture();
    EXPECT_TRUE(flags_become(pane, "000")) << "the command runs with reporting off";
    pane.SendText("typed");
    pane.SendKeys({"Enter"});
    ASSERT_TRUE(pane.WaitForText("MENU 1 OF 1")) << pane.Capture();
    EXPECT_EQ(ReadWholeFile(scratch_ + "/line.txt"), "typed\n");
    EXPECT_TRUE(flags_become(pane, "111")) << "the menu again, the mouse again";
    // Killed at the worst moment, velmorin leaves reporting on; the session
    // switches it off.
    const pid_t velmorin = ChildOf(pane.Pid());
    ASSERT_GT(velmorin, 0);
    ASSERT_EQ(::kill(velmorin, SIGKILL), 0);
    ASSERT_TRUE(pane.WaitForExit()) << pane.Capture();
    EXPECT_EQ(pane.ExitStatus(), 128 + SIGKILL);
    EXPECT_EQ(MouseFlags(pane), "000");
  }
  {
    TmuxOptions options = Options();
    options.env.back() = "VELMORIN_MOUSE=0";  // the user's own preference wins
    options.command = session;
    TmuxSession pane(options);
    ASSERT_TRUE(pane.StartedShowing("MENU 1 OF 1"));
    EXPECT_EQ(MouseFlags(pane), "000");
    pane.SendKeys({"C-c"});
    ASSERT_TRUE(pane.WaitForExit()) << pane.Capture();
  }
}
}  // namespace
}  // namespace velmorin

namespace velmorin {
namespace {

bool Installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// A program of the test's own, ended by its process id when the test is
// done. `keep_fd` is left open in it (Xvfb's -displayfd).
class Program {
 public:
  explicit Program(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                   int keep_fd = -1) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ != 0) return;
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    for (int fd = 3; fd < 256; ++fd)
      if (fd != keep_fd) ::close(fd);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ~Program() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The display number Xvfb writes to `fd` once it is ready, or "".
std::string ReadDisplay(int fd, int timeout_ms) {
  std::string number;
  pollfd ready{fd, POLLIN, 0};
  for (char c = 0; ::poll(&ready, 1, timeout_ms) > 0 && ::read(fd, &c, 1) == 1;) {
    if (c == '\n') return number;
    number += c;
  }
  return "";
}

// Waits until `path` holds `text`.
bool WaitForFileText(const std::string& path, std::string_view text, int timeout_ms) {
  return WaitUntil([&] { return ReadBytes(path).value_or("").find(text) != std::string::npos; },
                   timeout_ms);
}

// xterm with the 6 x 13 font and no border: cell (column, row), counted
// from 1, has its middle at this pixel of the window (which has a border of
// one pixel of its own).
std::string PixelOf(int column, int row) {
  return std::to_string((column - 1) * 6 + 3 + 1) + " " + std::to_string((row - 1) * 13 + 6 + 1);
}

TEST(MouseXtermEndToEnd, ClickedInARealXtermUnderXvfb) {
  for (const char* program : {"Xvfb", "xterm", "xdotool"})
    if (!Installed(program)) VELMORIN_SKIP_UNLESS_CI(std::string(program) + " is not installed");
  ScratchFolder folder("velmorin-xterm");
  const std::string& dir = folder.Path();
  fs::copy_file(kExample, dir + "/velmorin.def");

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  Program xvfb({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "640x480x24",
                "-nolisten", "tcp"},
               {}, ready[1]);
  ::close(ready[1]);
  const std::string display = ":" + ReadDisplay(ready[0], 15000);
  ::close(ready[0]);
  ASSERT_NE(display, ":") << "Xvfb did not start";

  // After velmorin, xterm is asked whether mouse reporting (1000, 1006) is
  // still on: DECRQM answers ESC [ ? 1000 ; 2 $ y for a mode reset.
  const std::string script =
      "cd " + ShellQuote(dir) + " && VELMORIN_MOUSE=1 LANG=C.UTF-8 " + ShellQuote(kBinary) +
      " 2>stderr; echo $? > status.tmp; stty raw -echo; "
      "printf '\\033[?1000$p\\033[?1006$p'; "
      "timeout --foreground 2 dd bs=1 count=24 of=modes 2>/dev/null; mv status.tmp status";
  Program xterm({"xterm", "-display", display, "-l", "-lf", dir + "/xterm.log", "-fn", "6x13",
                 "-geometry", "80x25+0+0", "-b", "0", "-e", "sh", "-c", script});
  ASSERT_TRUE(WaitForFileText(dir + "/xterm.log", kItem1, 15000)) << "no menu in xterm";

  auto click = [&](int column, int row) {
    const std::string command =
        "DISPLAY=" + display + " xdotool mousemove " + PixelOf(column, row) + " click 1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  };
  // The first click may come before xterm has taken the mode: it is sent
  // again until the menu shows item 3.
  bool highlighted = false;
  for (int attempt = 0; attempt < 5 && !highlighted; ++attempt) {
    click(28, 10);
    highlighted = WaitForFileText(dir + "/xterm.log", kItem3, 2000);
  }
  ASSERT_TRUE(highlighted) << "item 3 was never highlighted";
  click(40, 10);
  ASSERT_TRUE(WaitForFileText(dir + "/status", "0", 15000)) << ReadWholeFile(dir + "/stderr");
  EXPECT_EQ(ReadBytes(dir + "/temp.bat").value_or("<missing>"), kItem3Batch);
  const std::string modes = ReadWholeFile(dir + "/modes");
  EXPECT_NE(modes.find("\x1b[?1000;2$y"), std::string::npos) << modes;
  EXPECT_NE(modes.find("\x1b[?1006;2$y"), std::string::npos) << modes;
}

}  // namespace
}  // namespace velmorin
