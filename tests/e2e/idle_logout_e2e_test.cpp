// SPDX-License-Identifier: MIT
// The idle logout in tmux, a terminal that answers velmorin's status
// requests (so the terminal's access time stays fresh while nobody types):
// with 20 s, the menu ends 20 to 22 s after the last key, and a key at 15 s
// keeps it until 35 s at least. velmorin alone with VELMORIN_IDLE_LOGOUT.
// Each case is a test of its own, so that ctest runs these long waits side
// by side.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>

#include "testing/scratch_directory_testing.h"
#include "testing/test_requirements_testing.h"
#include "testing/tmux_session_testing.h"

namespace velmorin {
namespace {

using Clock = std::chrono::steady_clock;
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
// How late the logout may come after the idle time, seen from the test.
constexpr auto kLateness = seconds(2);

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

// A key and the moments around it: velmorin takes it after `before` and
// before the pane shows its effect.
struct KeySent {
  Clock::time_point before;
  Clock::time_point after;
};

class IdleLogoutEndToEnd : public ScratchDirectoryTest,
                           public testing::WithParamInterface<IdleCase> {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    if (!TmuxSession::Available()) VELMORIN_SKIP_UNLESS_CI("tmux is not installed");
    WriteBytes("velmorin.def", kDefinition);
  }

  TmuxOptions Pane(const std::string& command) const {
    TmuxOptions options;
    options.cwd = Directory();
    options.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                   "VELMORIN_IDLE_LOGOUT=" + std::to_string(kIdleSeconds)};
    options.command = command;
    return options;
  }

  // Sends `key` and waits until the pane shows `shown`, its effect.
  static KeySent Press(TmuxSession& session, const char* key, const char* shown) {
    KeySent sent{Clock::now(), {}};
    session.SendKeys({key});
    sent.after = Clock::now();
    EXPECT_TRUE(session.WaitForText(shown)) << session.Capture();
    return sent;
  }

  // Runs the case on a pane already showing the menu; gives when the
  // command ended, after the keys of the case.
  Clock::time_point LeaveIdle(TmuxSession& session, KeySent& last) {
    last = Press(session, "Down", "the second item");
    if (GetParam().key_at_15) {
      // Still there 15 s after the key; then another key starts it again.
      const KeySent first = last;
      EXPECT_FALSE(session.WaitForExit(15000)) << "ended before the idle time";
      last = Press(session, "Up", "the first item");
      EXPECT_GE(last.before - first.before, seconds(15));
    }
    EXPECT_TRUE(session.WaitForExit((kIdleSeconds + 10) * 1000)) << session.Capture();
    return Clock::now();
  }

  static void ExpectOnTime(const KeySent& last, Clock::time_point ended) {
    const auto since_before = std::chrono::duration_cast<milliseconds>(ended - last.before);
    const auto since_after = std::chrono::duration_cast<milliseconds>(ended - last.after);
    std::printf("[ idle ] ended %.3f s after the last key\n",
                static_cast<double>(since_after.count()) / 1000.0);
    EXPECT_GE(since_before, seconds(kIdleSeconds));
    EXPECT_LE(since_after, seconds(kIdleSeconds) + kLateness);
  }
};

TEST_P(IdleLogoutEndToEnd, VelmorinAlone) {
  TmuxSession session(Pane(ShellQuote(VELMORIN_BINARY)));
  ASSERT_EQ(session.Error(), "");
  ASSERT_TRUE(session.WaitForText("MENU 1 OF 1")) << session.Capture();
  KeySent last;
  const Clock::time_point ended = LeaveIdle(session, last);
  ExpectOnTime(last, ended);
  EXPECT_EQ(session.ExitStatus(), 254);
  EXPECT_EQ(session.SttyAfter(), session.SttyBefore());
  EXPECT_EQ(session.Display("#{alternate_on}"), "0") << "the shell's screen is back";
  struct stat info {};
  EXPECT_NE(::stat("temp.bat", &info), 0) << "no batch file";
  EXPECT_NE(::stat("LASTEXEC.DAT", &info), 0) << "no last selection";
}

INSTANTIATE_TEST_SUITE_P(TwentySeconds, IdleLogoutEndToEnd,
                         testing::Values(IdleCase{"NoKeyAfterTheFirst", false},
                                         IdleCase{"AKeyAtFifteenSeconds", true}),
                         CaseName);

}  // namespace
}  // namespace velmorin
