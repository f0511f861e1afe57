// SPDX-License-Identifier: MIT
// What the terminal is left as, read from tmux itself: after every way out
// of a run (a choice, Ctrl-C, each terminating signal, a file error) at 25,
// 30 and 40 rows and under tmux-256color, xterm-256color, screen, vt220,
// vt100 and linux, the scroll region is the whole window, the cursor
// visible, keypad mode and the alternate screen off. Job control from
// a real shell: stopped by SIGSTOP or SIGTSTP and continued with `fg`, the
// menu is raw and whole again and a password stays unseen. Ctrl-L repaints
// a screen spoiled by a foreign write. SIGUSR1 restores the terminal and
// ends the process by that signal; the closing message reaches the terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "testing/pty_session_testing.h"
#include "testing/scratch_directory_testing.h"
#include "testing/scratch_folder_testing.h"
#include "testing/test_requirements_testing.h"
#include "testing/tmux_session_testing.h"
#include "testing/wait_testing.h"

namespace velmorin {
namespace {

const std::string kBinary = VELMORIN_BINARY;

// Item 1 asks for a password; item 2 does not.
constexpr const char* kDefinition =
    "%Job control\r\n"
    "*Guarded\r\n?Needs the word\r\n^SECRET\r\n+echo guarded\r\n"
    "*Open\r\n?Free for all\r\n+echo open\r\n";

// The state the shell needs on every row, as tmux formats it.
constexpr const char* kStateFormat =
    "#{scroll_region_upper} #{scroll_region_lower} #{cursor_flag} #{alternate_on} "
    "#{keypad_flag}";
std::string RestoredState(int rows) {
  return "0 " + std::to_string(rows - 1) + " 1 0 0";
}

enum class Way { kChoice, kCtrlC, kSignal, kMissingDefinition, kBatchIsADirectory };

struct WayOut {
  const char* name;
  Way way;
  int signal;
  int status;  // as the shell reports it: 128 + n for a signal it died of
};

const WayOut kWaysOut[] = {
    {"choice", Way::kChoice, 0, 0},
    {"Ctrl-C", Way::kCtrlC, 0, 255},
    {"SIGINT", Way::kSignal, SIGINT, 255},
    {"SIGTERM", Way::kSignal, SIGTERM, 128 + SIGTERM},
    {"SIGHUP", Way::kSignal, SIGHUP, 128 + SIGHUP},
    {"SIGQUIT", Way::kSignal, SIGQUIT, 128 + SIGQUIT},
    {"SIGUSR1", Way::kSignal, SIGUSR1, 128 + SIGUSR1},
    {"SIGALRM", Way::kSignal, SIGALRM, 128 + SIGALRM},
    {"error 002", Way::kMissingDefinition, 0, 2},
    {"error 005", Way::kBatchIsADirectory, 0, 5},
};

struct Pane {
  const char* term;
  int rows;
  const char* while_shown;  // #{alternate_on} #{keypad_flag} at the menu: what the type has
};

class TerminalStateAfterEachWayOut : public ::testing::TestWithParam<Pane> {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) VELMORIN_SKIP_UNLESS_CI("tmux is not installed");
  }
};

TEST_P(TerminalStateAfterEachWayOut, TheWholeWindowScrollsAndEveryModeIsOff) {
  const Pane& pane = GetParam();
  for (const WayOut& way : kWaysOut) {
    SCOPED_TRACE(way.name);
    ScratchFolder folder("velmorin-state");
    const std::string& dir = folder.Path();
    if (way.way != Way::kMissingDefinition) WriteBytes(dir + "/velmorin.def", kDefinition);
    if (way.way == Way::kBatchIsADirectory) std::filesystem::create_directory(dir + "/temp.bat");
    TmuxOptions options;
    options.term = pane.term;
    options.rows = pane.rows;
    options.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    options.cwd = dir;
    options.command = ShellQuote(kBinary);
    TmuxSession session(options);
    ASSERT_EQ(session.Error(), "");
    if (way.way != Way::kMissingDefinition) {
      ASSERT_TRUE(session.WaitForText("MENU 1 OF 1")) << session.Capture();
      EXPECT_EQ(session.Display("#{alternate_on} #{keypad_flag}"), pane.while_shown);
    }
    switch (way.way) {
      case Way::kChoice:
      case Way::kBatchIsADirectory:
        session.SendKeys({"Down", "Enter"});
        break;
      case Way::kCtrlC:
        session.SendKeys({"C-c"});
        break;
      case Way::kSignal:
        ASSERT_EQ(kill(session.Pid(), way.signal), 0);
        break;
      case Way::kMissingDefinition:
        break;
    }
    ASSERT_TRUE(session.WaitForExit()) << session.Capture();
    EXPECT_EQ(session.ExitStatus(), way.status);
    EXPECT_EQ(session.SttyAfter(), session.SttyBefore());
    EXPECT_EQ(session.Display(kStateFormat), RestoredState(pane.rows));
  }
}

INSTANTIATE_TEST_SUITE_P(Panes, TerminalStateAfterEachWayOut,
                         ::testing::Values(Pane{"tmux-256color", 30, "1 1"},
                                           Pane{"xterm-256color", 40, "1 1"},
                                           Pane{"vt100", 30, "0 1"},
                                           Pane{"tmux-256color", 25, "1 1"},
                                           Pane{"screen", 40, "1 1"}, Pane{"vt220", 30, "0 0"},
                                           Pane{"linux", 40, "0 0"}),
                         [](const auto& param_info) {
                           std::string name = std::string(param_info.param.term) + "_" +
                                              std::to_string(param_info.param.rows);
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// ---------------------------------------------------------------------------
// Job control from an interactive shell in the pane.

// The child of `pid`, once the kernel lists one; -1 when none comes.
int OnlyChild(int pid) {
  const std::string path =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  int child = -1;
  WaitUntil([&] {
    const std::string text = ReadWholeFile(path);
    if (!text.empty()) child = std::atoi(text.c_str());
    return child > 0;
  });
  return child;
}

// The one-letter state of a process ('T' when stopped), or '?' when gone.
char StateOf(int pid) {
  const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

bool WaitForState(int pid, char state) {
  return WaitUntil([&] { return StateOf(pid) == state; });
}

class JobControlEndToEnd : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) VELMORIN_SKIP_UNLESS_CI("tmux is not installed");
    if (std::system("bash --version >/dev/null 2>&1") != 0)
      VELMORIN_SKIP_UNLESS_CI("bash is not installed");
    WriteBytes(dir_ + "/velmorin.def", kDefinition);
  }
  // An interactive bash in a pane of its own, in the menu's folder.
  TmuxOptions ShellPane() const {
    TmuxOptions options;
    options.term = "tmux-256color";
    options.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "PS1=$ "};
    options.cwd = dir_;
    options.command = "bash --norc --noprofile -i";
    return options;
  }
  ScratchFolder folder_{"velmorin-jobs"};
  const std::string dir_ = folder_.Path();
};

TEST_P(JobControlEndToEnd, StoppedAndContinuedTheMenuIsRawAndWholeAndThePasswordUnseen) {
  const int stop = GetParam();
  TmuxOptions options = ShellPane();
  options.rows = 30;
  TmuxSession session(options);
  ASSERT_TRUE(session.StartedShowing("$"));
  const int shell = session.Pid();
  ASSERT_GT(shell, 0);
  session.SendText(ShellQuote(kBinary));
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForText("MENU 1 OF 1")) << session.Capture();
  const int menu = OnlyChild(shell);
  ASSERT_GT(menu, 0);

  ASSERT_EQ(kill(menu, stop), 0);
  ASSERT_TRUE(WaitForState(menu, 'T'));
  ASSERT_TRUE(session.WaitForText("Stopped")) << session.Capture();
  if (stop == SIGTSTP) {
    // Stopped from outside, the terminal is the shell's again, as it was.
    EXPECT_EQ(session.Display(kStateFormat), RestoredState(30));
  }
  // SIGSTOP gives the menu no time to take the answer to a status request
  // still out, which the shell then reads: Ctrl-U drops it from the line.
  session.SendKeys({"C-u"});
  session.SendText("echo shell-was-$((40 + 2))");
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForText("shell-was-42")) << session.Capture();
  session.SendText("fg");
  session.SendKeys({"Enter"});
  ASSERT_TRUE(WaitForState(menu, 'S'));

  // A whole repaint: nothing of the shell's text is left on the page.
  ASSERT_TRUE(session.WaitForTextGone("shell-was")) << session.Capture();
  ASSERT_TRUE(session.WaitForText("MENU 1 OF 1")) << session.Capture();
  EXPECT_EQ(session.Display("#{alternate_on} #{keypad_flag}"), "1 1");
  // Raw again: a key acts at once, with no Enter after it.
  session.SendKeys({"Down"});
  ASSERT_TRUE(session.WaitForText("Free for all")) << session.Capture();
  session.SendKeys({"Up", "Enter"});
  ASSERT_TRUE(session.WaitForText("ENTER PASSWORD")) << session.Capture();
  session.SendText("secret");
  // Each key shows as a star; once all six do, the word must show nowhere.
  ASSERT_TRUE(session.WaitForText("******")) << session.Capture();
  EXPECT_EQ(session.Capture().find("secret"), std::string::npos) << session.Capture();
  session.SendKeys({"Enter"});
  ASSERT_TRUE(WaitForState(menu, '?')) << session.Capture();
  EXPECT_EQ(ReadWholeFile(dir_ + "/temp.bat"), "echo guarded\r\n");
  EXPECT_EQ(session.Display(kStateFormat), RestoredState(30));
}

// Stopped, then continued from outside while the shell has the terminal:
// the menu writes nothing and changes no mode, but stops again, so the
// shell's screen stays as it is and `jobs` shows it stopped; `fg` brings it
// back whole and a choice still writes temp.bat. The same when its parent
// left SIGTTOU ignored, which lets a job in the background set the terminal.
TEST_P(JobControlEndToEnd, ContinuedInTheBackgroundItLeavesTheShellAloneAndStopsAgain) {
  const int stop = GetParam();
  for (const std::string& start :
       {ShellQuote(kBinary), "bash -c " + ShellQuote("trap '' TTOU; exec " + kBinary)}) {
    SCOPED_TRACE(start);
    std::filesystem::remove(dir_ + "/temp.bat");
    std::filesystem::remove(dir_ + "/LASTEXEC.DAT");  // each run starts on item 1
    TmuxSession session(ShellPane());
    ASSERT_TRUE(session.StartedShowing("$"));
    const int shell = session.Pid();
    ASSERT_GT(shell, 0);
    session.SendText(start);
    session.SendKeys({"Enter"});
    ASSERT_TRUE(session.WaitForText("MENU 1 OF 1")) << session.Capture();
    const int menu = OnlyChild(shell);
    ASSERT_GT(menu, 0);

    ASSERT_EQ(kill(menu, stop), 0);
    ASSERT_TRUE(WaitForState(menu, 'T'));
    ASSERT_TRUE(session.WaitForText("Stopped")) << session.Capture();
    session.SendKeys({"C-u"});  // a status answer the stopped menu could not take
    session.SendText("echo shell-has-it");
    session.SendKeys({"Enter"});
    ASSERT_TRUE(session.WaitForText("\nshell-has-it")) << session.Capture();
    ASSERT_TRUE(session.StaysUnchanged(300)) << "the shell is still writing";
    const std::string shell_screen = session.CaptureWithAttributes();
    const std::string modes = session.Display(kStateFormat);

    ASSERT_EQ(kill(menu, SIGCONT), 0);
    EXPECT_TRUE(session.StaysUnchanged(3000)) << session.Capture();
    EXPECT_EQ(session.CaptureWithAttributes(), shell_screen);
    EXPECT_EQ(session.Display(kStateFormat), modes);
    EXPECT_TRUE(WaitForState(menu, 'T')) << "not stopped again";

    session.SendText("jobs");
    session.SendKeys({"Enter"});
    ASSERT_TRUE(session.WaitForText("$ jobs")) << session.Capture();
    ASSERT_TRUE(session.WaitForText("Stopped                 ")) << session.Capture();
    const std::string listed = session.Capture();
    EXPECT_NE(listed.find("[1]+  Stopped", listed.find("$ jobs")), std::string::npos) << listed;
    session.SendText("fg");
    session.SendKeys({"Enter"});
    ASSERT_TRUE(session.WaitForTextGone("shell-has-it")) << session.Capture();
    ASSERT_TRUE(session.WaitForText("MENU 1 OF 1")) << session.Capture();
    session.SendKeys({"Down"});
    ASSERT_TRUE(session.WaitForText("Free for all")) << session.Capture();
    session.SendKeys({"Enter"});
    ASSERT_TRUE(WaitForState(menu, '?')) << session.Capture();
    EXPECT_EQ(ReadWholeFile(dir_ + "/temp.bat"), "echo open\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, JobControlEndToEnd, ::testing::Values(SIGSTOP, SIGTSTP),
                         [](const auto& param_info) {
                           return std::string(param_info.param == SIGSTOP ? "SIGSTOP" : "SIGTSTP");
                         });

// A pane of 80 x 25 that runs velmorin on kDefinition in `dir`.
TmuxOptions MenuPane(const std::string& dir) {
  WriteBytes(dir + "/velmorin.def", kDefinition);
  TmuxOptions options;
  options.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  options.cwd = dir;
  options.command = ShellQuote(kBinary);
  return options;
}

// ---------------------------------------------------------------------------
// Ctrl-L after a message written to the terminal from outside.
TEST(CtrlLEndToEnd, RepaintsAForeignWriteAndStaysAnOrdinaryKey) {
  if (!TmuxSession::Available()) VELMORIN_SKIP_UNLESS_CI("tmux is not installed");
  ScratchFolder folder("velmorin-ctrl-l");
  const std::string& dir = folder.Path();
  TmuxSession session(MenuPane(dir));
  ASSERT_TRUE(session.StartedShowing("MENU 1 OF 1"));
  session.SendKeys({"Down"});
  ASSERT_TRUE(session.WaitForText("Free for all")) << session.Capture();
  const std::string before = session.Capture();

  {
    std::ofstream tty(session.Display("#{pane_tty}"));
    tty << "\x1b[31m\x1b[10;20HBroadcast message from root\x1b[12;1H\x1b[2K";
  }
  ASSERT_TRUE(session.WaitForText("Broadcast message")) << session.Capture();
  session.SendKeys({"C-l"});
  ASSERT_TRUE(session.WaitForTextGone("Broadcast message")) << session.Capture();
  // The same picture as before, apart from the clock.
  const std::string after = session.Capture();
  auto without_clock = [](std::string text) {
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos && colon >= 5) text.replace(colon - 5, 8, "HH:MM:SS");
    return text;
  };
  EXPECT_EQ(without_clock(after), without_clock(before));
  session.SendKeys({"Enter"});  // the item Down reached: Ctrl-L moved nothing
  ASSERT_TRUE(session.WaitForExit()) << session.Capture();
  EXPECT_EQ(session.ExitStatus(), 0);
  EXPECT_EQ(ReadWholeFile(dir + "/temp.bat"), "echo open\r\n");
}

// ---------------------------------------------------------------------------
// A paste into the menu (tmux brackets it, as the menu asked) never chooses:
// its digits and line ends are dropped whole. Once the menu has gone the
// shell gets a paste without brackets again.
TEST(BracketedPasteEndToEnd, APasteNeverChoosesAndIsBareAgainAfterTheMenu) {
  if (!TmuxSession::Available()) VELMORIN_SKIP_UNLESS_CI("tmux is not installed");
  ScratchFolder folder("velmorin-paste");
  const std::string& dir = folder.Path();
  TmuxSession session(MenuPane(dir));
  ASSERT_TRUE(session.StartedShowing("MENU 1 OF 1"));
  session.Paste("1\r2\n");
  session.SendKeys({"Down"});
  ASSERT_TRUE(session.WaitForText("Free for all")) << session.Capture();
  EXPECT_EQ(session.Capture().find("ENTER PASSWORD"), std::string::npos) << session.Capture();
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForExit()) << session.Capture();
  EXPECT_EQ(session.ExitStatus(), 0);
  EXPECT_EQ(ReadWholeFile(dir + "/temp.bat"), "echo open\r\n");
  // The pane echoes what is pasted now: brackets would show as ^[[200~.
  session.Paste("pasted-after-the-menu");
  ASSERT_TRUE(session.WaitForText("pasted-after-the-menu")) << session.Capture();
  EXPECT_EQ(session.Capture().find("200~"), std::string::npos) << session.Capture();
}

// ---------------------------------------------------------------------------
// In a pseudo-terminal of our own, every byte is kept.

class RecordedEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { WriteBytes(dir_ + "/velmorin.def", kDefinition); }
  PtyOptions Options() const {
    PtyOptions options;
    options.program = kBinary;
    options.cwd = dir_;
    options.env = {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
    options.rows = 40;
    return options;
  }
  ScratchFolder folder_{"velmorin-recorded"};
  const std::string dir_ = folder_.Path();
};

// The closing message reaches the terminal before the screen is cleared and
// the terminal left.
TEST_F(RecordedEndToEnd, TheClosingMessageIsSentBeforeTheTerminalIsLeft) {
  PtySession session(Options());
  ASSERT_TRUE(session.StartedShowing("MENU 1 OF 1"));
  session.Type("\x1b[B\r");  // Down, Enter: the item without a password
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.ExitStatus(), 0);
  const std::string& all = session.Output();
  const std::size_t message = all.find("Batchfile being written");
  const std::size_t leave = all.rfind("\x1b[?1049l");
  ASSERT_NE(message, std::string::npos);
  ASSERT_NE(leave, std::string::npos);
  EXPECT_LT(message, leave);
  EXPECT_EQ(ReadWholeFile(dir_ + "/temp.bat"), "echo open\r\n");
}

// Bracketed paste is on while the menu runs and off again on every way out
// (a choice, Ctrl-C, a terminating signal, one that ends the process by
// itself, a file error) and at a stop: after the last switch on, a switch
// off. A pasted line end in between is dropped, never an Enter.
TEST_F(RecordedEndToEnd, BracketedPasteIsOffOnEveryWayOutAndAtAStop) {
  constexpr std::string_view kOn = "\x1b[?2004h";
  constexpr std::string_view kOff = "\x1b[?2004l";
  const struct {
    const char* name;
    const char* typed;  // after the paste
    int signal;
    bool batch_is_a_directory;
    int status;
  } ways[] = {
      {"choice", "\x1b[B\r", 0, false, 0},
      {"Ctrl-C", "\x03", 0, false, 255},
      {"SIGTERM", "", SIGTERM, false, 128 + SIGTERM},
      {"SIGHUP", "", SIGHUP, false, 128 + SIGHUP},
      {"SIGUSR1", "", SIGUSR1, false, 128 + SIGUSR1},
      {"error 005", "\x1b[B\r", 0, true, 5},
      {"a stop, then a choice", "", SIGTSTP, false, 0},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    std::filesystem::remove_all(dir_ + "/temp.bat");
    std::filesystem::remove(dir_ + "/LASTEXEC.DAT");
    if (way.batch_is_a_directory) std::filesystem::create_directory(dir_ + "/temp.bat");
    PtySession session(Options());
    ASSERT_TRUE(session.StartedShowing("MENU 1 OF 1"));
    session.Type("\x1b[0n");  // the answer to the first status request
    const std::size_t shown = session.Output().size();
    ASSERT_NE(session.Output().rfind(kOn), std::string::npos) << "never switched on";
    session.Type("\x1b[200~\r\x1b[201~");
    if (way.signal == SIGTSTP) {
      // The pseudo-terminal's group is orphaned: the stop itself is
      // discarded, but the terminal is left and taken again.
      session.Signal(SIGTSTP);
      ASSERT_TRUE(session.ReadUntil("\x1b[?1049h", 15000, shown));
      const std::string stop = session.Output().substr(shown);
      const std::size_t left = stop.find("\x1b[?1049l");
      ASSERT_NE(left, std::string::npos);
      EXPECT_NE(stop.rfind(kOff, left), std::string::npos) << "still on at the stop";
      session.Type("\x1b[B\r");
    } else if (way.signal != 0) {
      session.Signal(way.signal);
    }
    session.Type(way.typed);
    ASSERT_TRUE(session.WaitForExit());
    EXPECT_EQ(session.ExitStatus(), way.status);
    const std::string& all = session.Output();
    const std::size_t last_on = all.rfind(kOn);
    EXPECT_NE(all.find(kOff, last_on), std::string::npos) << "left switched on";
    EXPECT_EQ(all.find("ENTER PASSWORD"), std::string::npos) << "the pasted Enter chose item 1";
  }
}

// A signal whose default ends the process (SIGUSR1, SIGUSR2, a fault sent
// from outside) restores the terminal (the whole 40 rows as scroll region,
// keypad-transmit off, the alternate screen left) and the process then ends
// by that very signal, as its parent sees.
// Under a sanitizer a fault is the sanitizer's to report, not ours.
constexpr int kFaultSent = kSanitizedBuild ? 0 : SIGSEGV;

TEST_F(RecordedEndToEnd, OtherSignalsRestoreTheTerminalAndEndTheProcessByThemselves) {
  for (int sig : {SIGUSR1, SIGUSR2, kFaultSent}) {
    if (sig == 0) continue;
    SCOPED_TRACE(strsignal(sig));
    PtySession session(Options());
    ASSERT_TRUE(session.StartedShowing("MENU 1 OF 1"));
    const std::size_t shown = session.Output().size();
    session.Signal(sig);
    ASSERT_TRUE(session.WaitForExit());
    EXPECT_TRUE(session.KilledBy(sig)) << session.ExitStatus();
    const std::string tail = session.Output().substr(shown);
    EXPECT_NE(tail.find("\x1b[1;40r"), std::string::npos);
    EXPECT_NE(tail.find("\x1b[?1l"), std::string::npos);
    EXPECT_NE(tail.find("\x1b[?1049l"), std::string::npos);
  }
}

}  // namespace
}  // namespace velmorin

namespace velmorin {
namespace {

// Pacing by what the line carries: after idle output the terminal is asked
// for a status report, and the clock and the recolouring wait for its answer
// instead of queueing behind output it has not taken.
class PacedEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { WriteBytes(dir_ + "/velmorin.def", kDefinition); }

  // Reads for `ms` milliseconds, whatever comes.
  static void ReadFor(PtySession& session, int ms) { session.ReadUntil("\x01\x02", ms); }

  static bool ReadUntilAfter(PtySession& session, std::string_view text, std::size_t from,
                             int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 250) {
      if (session.Output().find(text, from) != std::string::npos) return true;
      ReadFor(session, 250);
    }
    return session.Output().find(text, from) != std::string::npos;
  }

  std::unique_ptr<PtySession> Start() {
    PtyOptions options;
    options.program = kBinary;
    options.cwd = dir_;
    options.env = {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
    auto session = std::make_unique<PtySession>(options);
    EXPECT_EQ(session->Error(), "");
    EXPECT_TRUE(session->ReadUntil("MENU 1 OF 1"));
    return session;
  }

  ScratchFolder folder_{"velmorin-paced"};
  const std::string dir_ = folder_.Path();
};

// Where the status request sent before the first picture ends; npos when
// there is none.
std::size_t AfterTheFirstRequest(const std::string& output) {
  const std::size_t request = output.find("\x1b[5n");
  if (request == std::string::npos || request > output.find("MENU 1 OF 1"))
    return std::string::npos;
  return request + 4;
}

TEST_F(PacedEndToEnd, IdleUpdatesWaitForTheAnswerAndKeysDoNot) {
  std::unique_ptr<PtySession> session = Start();
  // Asked before the first picture, so that even a slow line answers at once.
  const std::size_t probe = AfterTheFirstRequest(session->Output());
  ASSERT_NE(probe, std::string::npos) << "no status request before the first picture";
  session->Type("\x1b[0n");
  // The picture is not confirmed yet: the first idle update asks again.
  ASSERT_TRUE(ReadUntilAfter(*session, "\x1b[5n", probe, 10000));
  const std::size_t asked = session->Output().size();
  ReadFor(*session, 1500);  // a clock second and more: nothing sent meanwhile
  EXPECT_EQ(session->Output().size(), asked);
  session->Type("\x1b[0n");  // the answer: what waited goes at once
  ReadFor(*session, 400);
  EXPECT_GT(session->Output().size(), asked);

  // A line that keeps up is asked seldom; a whole picture (a repaint on a
  // resize) asks at once.
  const std::size_t before_repaint = session->Output().size();
  session->Signal(SIGWINCH);
  ASSERT_TRUE(ReadUntilAfter(*session, "\x1b[5n", before_repaint, 10000));
  const std::size_t answered = session->Output().size();
  session->Type("\x1b[B");  // a key's update never waits
  ASSERT_TRUE(ReadUntilAfter(*session, "Free for all", answered, 1000));
  session->Type("\x1b[0n\r");  // the answer is no key: Enter chooses the item Down reached
  ASSERT_TRUE(session->WaitForExit());
  EXPECT_EQ(session->ExitStatus(), 0);
  EXPECT_EQ(ReadWholeFile(dir_ + "/temp.bat"), "echo open\r\n");
}

TEST_F(PacedEndToEnd, ATerminalThatNeverAnswersIsAskedAtTheStartThenPacedByTime) {
  std::unique_ptr<PtySession> session = Start();
  ASSERT_NE(AfterTheFirstRequest(session->Output()), std::string::npos)
      << "no status request before the first picture";
  // The first picture ends with a request of its own, which measures the line.
  const std::size_t pictured =
      session->Output().find("\x1b[5n", session->Output().find("MENU 1 OF 1"));
  ASSERT_NE(pictured, std::string::npos) << "no status request after the first picture";
  const std::size_t probe = pictured + 4;
  ReadFor(*session, 200);
  const std::size_t shown = session->Output().size();
  ReadFor(*session, 1300);  // the clock waits for the answer
  EXPECT_EQ(session->Output().size(), shown);
  ReadFor(*session, 3500);  // past the wait for an answer: the clock goes on
  EXPECT_GT(session->Output().size(), shown);
  const std::size_t resumed = session->Output().size();
  ReadFor(*session, 3000);
  EXPECT_GT(session->Output().size(), resumed);
  EXPECT_EQ(session->Output().find("\x1b[5n", probe), std::string::npos);
  session->Signal(SIGTERM);
  ASSERT_TRUE(session->WaitForExit());
}

// An answer still out when the run ends is taken on the way out, so that it
// is not typed into the shell: the run waits for it, briefly.
TEST_F(PacedEndToEnd, TheWayOutTakesTheAnswerToARequestStillOut) {
  std::unique_ptr<PtySession> session = Start();
  ASSERT_NE(AfterTheFirstRequest(session->Output()), std::string::npos);
  session->Type("\x1b[B\r");  // chosen while the request is out
  EXPECT_FALSE(session->WaitForExit(300)) << "the run did not wait for the answer";
  session->Type("\x1b[0n");
  ASSERT_TRUE(session->WaitForExit());
  EXPECT_EQ(session->ExitStatus(), 0);
  EXPECT_EQ(ReadWholeFile(dir_ + "/temp.bat"), "echo open\r\n");
}

// A stop from outside while a request is out waits for the answer before it
// gives the terminal up, so that the answer is not typed into the shell that
// has the terminal meanwhile. The pseudo-terminal's process group is orphaned,
// so the stop itself is discarded and the run takes the terminal back at
// once: what shows is whether it waited between leaving and coming back.
TEST_F(PacedEndToEnd, AStopTakesTheAnswerToARequestStillOut) {
  std::unique_ptr<PtySession> session = Start();
  ASSERT_NE(AfterTheFirstRequest(session->Output()), std::string::npos);
  const std::size_t before = session->Output().size();
  session->Signal(SIGTSTP);
  ASSERT_TRUE(ReadUntilAfter(*session, "\x1b[?1049l", before, 5000)) << "the screen was not left";
  const std::size_t left = session->Output().find("\x1b[?1049l", before);
  ReadFor(*session, 300);
  EXPECT_EQ(session->Output().find("\x1b[?1049h", left), std::string::npos)
      << "back before the answer to the request came";
  session->Type("\x1b[0n");
  EXPECT_TRUE(ReadUntilAfter(*session, "\x1b[?1049h", left, 5000)) << "never came back";
  EXPECT_TRUE(ReadUntilAfter(*session, "MENU 1 OF 1", left, 5000)) << "not repainted";
  session->Signal(SIGTERM);
  ASSERT_TRUE(session->WaitForExit());
  EXPECT_EQ(session->ExitStatus(), 128 + SIGTERM);
}

}  // namespace
}  // namespace velmorin
