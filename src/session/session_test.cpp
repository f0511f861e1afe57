// SPDX-License-Identifier: MIT
// The session's own helpers: the batch file turned into a shell script, a
// child's status, and the idle time handed to velmorin in its environment
// (and nothing of it the user brought).
#include "session/session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "console/idle_logout.h"
#include "session/session_config.h"

namespace velmorin {
namespace {

TEST(BatchScript, LineEndsAndCodePage437) {
  const struct {
    std::string batch;
    bool to_utf8;
    std::string script;
  } cases[] = {
      {"echo one\r\necho two\r\n", false, "echo one\necho two\n"},
      {"echo one\recho two", false, "echo one\necho two"},
      {"echo one\necho two\n", false, "echo one\necho two\n"},
      {"echo \xCD\xCD done \x82t\x82\r\n", true,
       "echo \xE2\x95\x90\xE2\x95\x90 done \xC3\xA9t\xC3\xA9\n"},
      {"echo \xCD\x82\r\n", false, "echo \xCD\x82\n"},
      {"", true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BatchScript(c.batch, c.to_utf8), c.script) << c.batch;
}

TEST(SessionStatus, ExitStatusOrSignal) {
  EXPECT_EQ(StatusOfChild(0), 0);
  EXPECT_EQ(StatusOfChild(255 << 8), 255);
  EXPECT_EQ(StatusOfChild(2 << 8), 2);
  EXPECT_EQ(StatusOfChild(SIGTERM), 128 + SIGTERM);  // ended by the signal
}

using Environment = std::vector<std::string>;

TEST(IdleLogoutEnvironment, OnlyTheSessionsOwnValueReachesVelmorin) {
  const Environment brought = {"TERM=xterm",
                               "VELMORIN_IDLE_LOGOUT=1",  // the user's: never passed
                               "HOME=/home/desk1",
                               "VELMORIN_IDLE_LOGOUT=999999",
                               "VELMORIN_IDLE_LOGOUT_NOTE=kept",
                               "XVELMORIN_IDLE_LOGOUT=5"};
  const struct {
    int idle_seconds;
    Environment given;
    Environment expected;
  } cases[] = {
      {0,
       brought,
       {"TERM=xterm", "HOME=/home/desk1", "VELMORIN_IDLE_LOGOUT_NOTE=kept",
        "XVELMORIN_IDLE_LOGOUT=5"}},
      {900,
       brought,
       {"TERM=xterm", "HOME=/home/desk1", "VELMORIN_IDLE_LOGOUT_NOTE=kept",
        "XVELMORIN_IDLE_LOGOUT=5", "VELMORIN_IDLE_LOGOUT=900"}},
      {20, {}, {"VELMORIN_IDLE_LOGOUT=20"}},
      {0, {"VELMORIN_IDLE_LOGOUT="}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.idle_seconds);
    EXPECT_EQ(WithIdleLogout(c.given, c.idle_seconds), c.expected);
  }
}

// What velmorin is given is what it reads: a number of seconds it takes.
TEST(IdleLogoutEnvironment, TheLongestIdleTimeIsOneVelmorinTakes) {
  const std::optional<int> longest = ParseDuration("168h");
  ASSERT_TRUE(longest.has_value());
  EXPECT_EQ(*longest, kLongestIdleSeconds);
  EXPECT_FALSE(ParseDuration("169h").has_value());
  EXPECT_EQ(WithIdleLogout({}, *longest), Environment{"VELMORIN_IDLE_LOGOUT=604800"});
}

}  // namespace
}  // namespace velmorin
