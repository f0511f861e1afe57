// SPDX-License-Identifier: MIT
// The idle logout in tmux, a terminal that answers velmorin's status
// requests (so the terminal's access time stays fresh while nobody types):
// with 20 s, the menu ends 20 to 22 s after the last key, and a key at 15 s
// keeps it until 35 s at least, for velmorin alone with VELMORIN_IDLE_LOGOUT
// and through velmorin-session --idle-logout. Then what the session hands
// velmorin (and what it keeps from the commands), and the commands ended by
// the terminal's access time when asked. Each case is a test of its own, so
// that ctest runs these long waits side by side.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

#include "testing/scratch_directory_testing.h"
#include "testing/test_requirements_testing.h"
#include "testing/tmux_session_testing.h"

namespace velmorin {
namespace {

// The wall clock, as the time the shell in the pane records the end on.
using Clock = std::chrono::system_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kDefinition =
    "%Idle\r\n"
    "*First\r\n"
    "?the first item\r\n"
    "+echo FIRST\r\n"
    "*Second\r\n"
    "?the second item\r\n"
    "+echo SECOND\r\n";

constexpr int kIdleSeconds = 20;
// How late the logout may come after the idle time.
constexpr auto kLateness = seconds(2);
// A file's time is the kernel's coarse clock, up to a tick (10 ms at 100 Hz)
// behind the one the test reads.
constexpr auto kFileClockTick = milliseconds(10);

// "user=NAME tty=TTY", as the audit lines of this test's user begin.
std::string Who(const std::string& terminal) {
  const passwd* entry = ::getpwuid(::geteuid());
  return std::string("user=") + (entry != nullptr ? entry->pw_name : "?") + " tty=" + terminal;
}

struct IdleCase {
  const char* name;
  bool key_at_15 = false;  // a second key 15 s after the first
};

void PrintTo(const IdleCase& c, std::ostream* out) {
  *out << c.name;
}

std::string CaseName(const testing::TestParamInfo<IdleCase>& info) {
  return info.param.name;
}

// A key and the moments around it: velmorin takes it after `before` (the
// key is sent then) and before `seen` (the pane shows what it did), however
// slowly a loaded machine hands it on.
struct KeySent {
  Clock::time_point before;
  Clock::time_point seen;
};

// A scratch directory with the definition, and a pane of tmux to run in.
class IdleInTmux : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    // Others may not write where velmorin works without --menu.
    ASSERT_EQ(::chmod(Directory().c_str(), 0755), 0);
    if (!TmuxSession::Available()) VELMORIN_SKIP_UNLESS_CI("tmux is not installed");
    WriteBytes("velmorin.def", kDefinition);
  }

  // A pane running `command`; `idle_variable` is what the environment
  // holds of VELMORIN_IDLE_LOGOUT.
  TmuxOptions Pane(const std::string& command, const std::string& idle_variable) const {
    TmuxOptions options;
    options.cwd = Directory();
    options.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "HOME=" + Directory(),
                   "VELMORIN_IDLE_LOGOUT=" + idle_variable};
    options.command = command;
    return options;
  }

  // Sends `key` and waits until the pane shows `shown`, its effect.
  static KeySent Press(TmuxSession& session, const char* key, const char* shown) {
    KeySent sent{Clock::now(), {}};
    session.SendKeys({key});
    EXPECT_TRUE(session.WaitForText(shown)) << session.Capture();
    sent.seen = Clock::now();
    return sent;
  }

  // Milliseconds from now until `when`, at least 0.
  static int MsUntil(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<milliseconds>(when - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }
};

class IdleLogoutEndToEnd : public IdleInTmux, public testing::WithParamInterface<IdleCase> {
 protected:
  // Runs the case on a pane already showing the menu and checks when the
  // command ended, against the last key of the case.
  void LeaveIdleAndExpectTheEndOnTime(TmuxSession& session) {
    const KeySent first = Press(session, "Down", "the second item");
    KeySent last = first;
    if (GetParam().key_at_15) {
      // Still there 15 s after the key; then another key starts it again.
      EXPECT_FALSE(session.WaitForExit(MsUntil(first.before + seconds(15))))
          << "ended before the idle time";
      last = Press(session, "Up", "the first item");
      ASSERT_LT(last.seen, first.before + seconds(kIdleSeconds))
          << "the pane took too long to show the keys for their times to mean anything";
    }
    ASSERT_TRUE(session.WaitForExit(MsUntil(last.seen + seconds(kIdleSeconds + 10))))
        << session.Capture();
    const std::optional<Clock::time_point> ended = session.EndedAt();
    ASSERT_TRUE(ended.has_value());
    const auto after_key = std::chrono::duration_cast<milliseconds>(*ended - last.before);
    std::printf("[ idle ] ended %.3f s after the last key was sent (shown %.3f s after)\n",
                static_cast<double>(after_key.count()) / 1000.0,
                static_cast<double>(
                    std::chrono::duration_cast<milliseconds>(last.seen - last.before).count()) /
                    1000.0);
    EXPECT_GE(*ended - last.before, seconds(kIdleSeconds) - kFileClockTick);
    EXPECT_LE(*ended - last.seen, seconds(kIdleSeconds) + kLateness);
    if (GetParam().key_at_15) {
      EXPECT_GE(*ended - first.before, seconds(15 + kIdleSeconds) - kFileClockTick);
    }
  }
};

TEST_P(IdleLogoutEndToEnd, VelmorinAlone) {
  TmuxSession session(Pane(ShellQuote(VELMORIN_BINARY), std::to_string(kIdleSeconds)));
  ASSERT_TRUE(session.StartedShowing("MENU 1 OF 1"));
  LeaveIdleAndExpectTheEndOnTime(session);
  EXPECT_EQ(session.ExitStatus(), 254);
  EXPECT_EQ(session.SttyAfter(), session.SttyBefore());
  EXPECT_EQ(session.Display("#{alternate_on}"), "0") << "the shell's screen is back";
  struct stat info {};
  EXPECT_NE(::stat("temp.bat", &info), 0) << "no batch file";
  EXPECT_NE(::stat("LASTEXEC.DAT", &info), 0) << "no last selection";
}

// The user's own VELMORIN_IDLE_LOGOUT (a minute here) is replaced by the
// session's 20 s; the session logs the logout and ends with 0.
TEST_P(IdleLogoutEndToEnd, ThroughTheSession) {
  TmuxSession session(Pane(ShellQuote(VELMORIN_SESSION_BINARY) + " --idle-logout " +
                               std::to_string(kIdleSeconds) + "s --log-file audit.log",
                           "60"));
  ASSERT_TRUE(session.StartedShowing("MENU 1 OF 1"));
  LeaveIdleAndExpectTheEndOnTime(session);
  EXPECT_EQ(session.ExitStatus(), 0);
  EXPECT_NE(session.Capture().find("velmorin-session: no key for 20 seconds; logged out."),
            std::string::npos)
      << session.Capture();
  EXPECT_NE(ReadWholeFile("audit.log")
                .find("logout " + Who(session.Display("#{pane_tty}")) + " idle=20 at=menu"),
            std::string::npos)
      << ReadWholeFile("audit.log");
  EXPECT_EQ(session.SttyAfter(), session.SttyBefore());
}

INSTANTIATE_TEST_SUITE_P(TwentySeconds, IdleLogoutEndToEnd,
                         testing::Values(IdleCase{"NoKeyAfterTheFirst", false},
                                         IdleCase{"AKeyAtFifteenSeconds", true}),
                         CaseName);

// The session with a velmorin of the test's own, which tells what it was
// given and ends as told: fast, and with no terminal needed.
class IdleHandOver : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    ASSERT_EQ(::chmod(Directory().c_str(), 0755), 0);
    WriteBytes("velmorin.def", kDefinition);
  }
  // A velmorin that notes its VELMORIN_IDLE_LOGOUT in given.txt, then runs
  // `then` (shell commands) and ends with `status`.
  void FakeVelmorin(const std::string& then, int status) {
    WriteBytes("fake-velmorin",
               "#!/bin/sh\n"
               "echo \"given=${VELMORIN_IDLE_LOGOUT-unset}\" >> given.txt\n" +
                   then + "\nexit " + std::to_string(status) + "\n");
    ASSERT_EQ(::chmod("fake-velmorin", 0755), 0);
  }
  // The session's status, with `arguments`, the user's own value of the
  // variable in its environment and no terminal.
  int RunSession(const std::string& arguments) {
    const std::string command = "VELMORIN_IDLE_LOGOUT=7 " + ShellQuote(VELMORIN_SESSION_BINARY) +
                                " --velmorin ./fake-velmorin --log-file audit.log " + arguments +
                                " </dev/null >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(IdleHandOver, VelmorinGetsTheSessionsIdleTimeAndItsStatusEndsTheSession) {
  FakeVelmorin("", 254);
  EXPECT_EQ(RunSession("--idle-logout 90s"), 0);
  EXPECT_EQ(ReadWholeFile("given.txt"), "given=90\n");
  EXPECT_EQ(ReadWholeFile("out.txt"), "velmorin-session: no key for 90 seconds; logged out.\n");
  EXPECT_EQ(ReadWholeFile("err.txt"), "");
  EXPECT_NE(ReadWholeFile("audit.log").find("logout " + Who("-") + " idle=90 at=menu"),
            std::string::npos)
      << ReadWholeFile("audit.log");
}

// Without an idle time velmorin gets no variable at all, not the user's, and
// its 254 is no logout of the session's: it is passed on as velmorin's own.
TEST_F(IdleHandOver, WithoutAnIdleTimeVelmorinGetsNone) {
  FakeVelmorin("", 254);
  EXPECT_EQ(RunSession(""), 254);
  EXPECT_EQ(ReadWholeFile("given.txt"), "given=unset\n");
  EXPECT_EQ(ReadWholeFile("out.txt"), "");
  EXPECT_EQ(ReadWholeFile("audit.log").find("logout"), std::string::npos);
}

// The commands see neither the session's value nor the user's. The fake
// velmorin chooses the menu's first item, whose command notes what it saw:
// the session runs only what the menu holds.
TEST_F(IdleHandOver, TheCommandsGetNoIdleTime) {
  WriteBytes("velmorin.def", "%Idle\r\n*Note\r\n+sh note.sh\r\n");
  WriteBytes("note.sh", "echo \"command=${VELMORIN_IDLE_LOGOUT-unset}\" >> given.txt\n");
  FakeVelmorin("[ -e temp.bat ] && exit 254\nprintf 'sh note.sh\\r\\n' > temp.bat", 0);
  EXPECT_EQ(RunSession("--idle-logout 5m"), 0);
  EXPECT_EQ(ReadWholeFile("given.txt"), "given=300\ncommand=unset\ngiven=300\n");
}

// With --idle-logout-commands a command that takes no input is ended once
// the terminal's access time shows the idle time, here 10 s from its start;
// one that keeps reading the terminal (it asks for a status report every
// half second, as a full-screen program may) runs on, and the menu then
// ends itself 10 s after it.
class IdleCommands : public IdleInTmux {
 protected:
  // A session with 10 s of idle time that ends commands too, and a log.
  static std::string EndingIdleCommands() {
    return ShellQuote(VELMORIN_SESSION_BINARY) +
           " --idle-logout 10s --idle-logout-commands --log-file audit.log";
  }
  // Waits for the menu and chooses its first item; gives when.
  static Clock::time_point ChooseFirst(TmuxSession& session) {
    EXPECT_TRUE(session.WaitForText("MENU 1 OF 1")) << session.Capture();
    const Clock::time_point chosen = Clock::now();
    session.SendKeys({"Enter"});
    return chosen;
  }
};

TEST_F(IdleCommands, ACommandWithoutInputIsEnded) {
  WriteBytes("velmorin.def",
             "%Idle\r\n*Sleep\r\n+echo $$ > cmd.pid\r\n+sleep 60\r\n"
             "+echo NOT ENDED\r\n");
  TmuxSession session(Pane(EndingIdleCommands(), ""));
  ASSERT_EQ(session.Error(), "");
  const Clock::time_point chosen = ChooseFirst(session);
  ASSERT_TRUE(session.WaitForExit(30000)) << session.Capture();
  // The idle time counts from the command's start, which cmd.pid marks.
  const std::optional<Clock::time_point> started = ModifiedAt("cmd.pid");
  const std::optional<Clock::time_point> ended = session.EndedAt();
  ASSERT_TRUE(started.has_value() && ended.has_value());
  std::printf(
      "[ idle ] the command was ended %.3f s after it started\n",
      static_cast<double>(std::chrono::duration_cast<milliseconds>(*ended - *started).count()) /
          1000.0);
  EXPECT_GE(*ended - chosen, seconds(10) - kFileClockTick);
  EXPECT_LE(*ended - *started, seconds(12));
  EXPECT_EQ(session.ExitStatus(), 0);
  const std::string pane = session.Capture();
  EXPECT_EQ(pane.find("NOT ENDED"), std::string::npos) << pane;
  EXPECT_NE(pane.find("velmorin-session: no key for 10 seconds; logged out."), std::string::npos)
      << pane;
  const std::string log = ReadWholeFile("audit.log");
  const std::string who = Who(session.Display("#{pane_tty}"));
  EXPECT_NE(log.find("end " + who + " menu=1 item=1 status=129\n"), std::string::npos) << log;
  EXPECT_NE(log.find("logout " + who + " idle=10 at=command"), std::string::npos) << log;
  const pid_t shell = std::atoi(ReadWholeFile("cmd.pid").c_str());
  ASSERT_GT(shell, 0);
  EXPECT_TRUE(::kill(shell, 0) != 0 && errno == ESRCH) << "the command's shell is gone";
  EXPECT_EQ(session.SttyAfter(), session.SttyBefore());
}

TEST_F(IdleCommands, ACommandThatReadsTheTerminalRunsOn) {
  WriteBytes("ask.sh",
             "stty -icanon -echo min 0 time 20\n"
             "i=0\n"
             "while [ $i -lt 28 ]; do\n"
             "  printf '\\033[5n'; dd bs=16 count=1 of=/dev/null 2>/dev/null; sleep 0.5\n"
             "  i=$((i + 1))\n"
             "done\n"
             "stty icanon echo\n"
             "echo STILL HERE\n");
  WriteBytes("velmorin.def", "%Idle\r\n*Ask\r\n+sh ask.sh\r\n");
  TmuxSession session(Pane(EndingIdleCommands(), ""));
  ASSERT_EQ(session.Error(), "");
  const Clock::time_point chosen = ChooseFirst(session);
  ASSERT_TRUE(session.WaitForText("STILL HERE", 30000)) << session.Capture();
  EXPECT_GE(Clock::now() - chosen, seconds(14)) << "longer than the idle time";
  ASSERT_TRUE(session.WaitForExit(30000)) << session.Capture();
  EXPECT_EQ(session.ExitStatus(), 0);
  const std::string log = ReadWholeFile("audit.log");
  const std::string who = Who(session.Display("#{pane_tty}"));
  EXPECT_NE(log.find("end " + who + " menu=1 item=1 status=0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("logout " + who + " idle=10 at=menu"), std::string::npos) << log;
}

}  // namespace
}  // namespace velmorin
