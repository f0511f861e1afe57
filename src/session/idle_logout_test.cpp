// SPDX-License-Identifier: MIT
// The session's half of the idle logout: the idle time handed to velmorin
// in its environment (and nothing the user brought of it), the settings that
// ask for it, and its audit line.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "console/idle_logout.h"
#include "session/audit_log.h"
#include "session/session.h"
#include "session/session_arguments.h"
#include "session/session_config.h"

namespace velmorin {
namespace {

using Environment = std::vector<std::string>;

// WithIdleLogout drops each entry that begins with the variable's name and its equals sign, then
// appends the session's value if the time is above zero. The vectors are compared whole, so the
// entries that stay must keep their order and the new one must come last.
TEST(IdleLogoutEnvironment, OnlyTheSessionsOwnValueReachesVelmorin) {
  // The name stands here twice, as an environment may hold duplicates, and both must go. The last
  // two entries only resemble it: one has more before the equals sign, the other a letter in
  // front, so a looser match would lose them.
  const Environment brought = {"TERM=xterm",
                               "VELMORIN_IDLE_LOGOUT=1",  // the user's: never passed
                               "HOME=/home/desk1",
                               "VELMORIN_IDLE_LOGOUT=999999",
                               "VELMORIN_IDLE_LOGOUT_NOTE=kept",
                               "XVELMORIN_IDLE_LOGOUT=5"};
  const struct {
    // Zero adds no entry, yet inherited ones are still removed, even one with an empty value.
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
  // 168 hours times 3600 is 604800 seconds, the upper limit itself; one hour more gives no value.
  const std::optional<int> longest = ParseDuration("168h");
  // An assertion that stops the test, since the lines below dereference the optional.
  ASSERT_TRUE(longest.has_value());
  EXPECT_EQ(*longest, kLongestIdleSeconds);
  EXPECT_FALSE(ParseDuration("169h").has_value());
  EXPECT_EQ(WithIdleLogout({}, *longest), Environment{"VELMORIN_IDLE_LOGOUT=604800"});
}

TEST(IdleLogoutSettings, CommandsAreEndedOnlyWhenAsked) {
  {
    SessionOptions options;
    std::ostringstream out, err;
    EXPECT_EQ(ParseSessionArguments({"--idle-logout", "90s"}, options, out, err), -1);
    EXPECT_EQ(options.idle_seconds, 90);
    EXPECT_FALSE(options.idle_logout_commands);
  }
  {
    SessionOptions options;
    std::ostringstream out, err;
    // The flag comes before the time here, so neither option may depend on the other having been
    // read; 5 minutes become 300 seconds.
    EXPECT_EQ(
        ParseSessionArguments({"--idle-logout-commands", "--idle-logout", "5m"}, options, out, err),
        -1);
    EXPECT_TRUE(options.idle_logout_commands);
    EXPECT_EQ(options.idle_seconds, 300);
  }
  const struct {
    const char* text;
    bool valid;
    bool commands;
  } settings[] = {
      {"idle_logout_commands = yes\n", true, true},
      {"idle_logout_commands = no\n", true, false},
      {"idle_logout_commands = sometimes\n", false, false},
  };
  for (const auto& c : settings) {
    SessionOptions options;
    std::ostringstream err;
    EXPECT_EQ(ApplySessionConfig(c.text, "session.conf", options, err), c.valid) << c.text;
    // A refused value must leave the option at its default, false.
    EXPECT_EQ(options.idle_logout_commands, c.commands) << c.text;
    if (!c.valid) {
      // The message starts with the name passed in and the line of the setting, here the first.
      EXPECT_NE(err.str().find("session.conf:1: idle_logout_commands is yes or no"),
                std::string::npos)
          << err.str();
    }
  }
}

TEST(IdleLogoutAudit, TheLineSaysWhoWhereAndHowLong) {
  // The last argument is the place that Session::IdleLogout passes on: menu, pause or command.
  EXPECT_EQ(IdleLogoutLine("alice", "/dev/pts/3", 900, "menu"),
            "logout user=alice tty=/dev/pts/3 idle=900 at=menu");
  // No name can end the line and start another.
  EXPECT_EQ(IdleLogoutLine("eve\nlogout", "-", 20, "pause"),
            "logout user=eve\\x0alogout tty=- idle=20 at=pause");
}

}  // namespace
}  // namespace velmorin
