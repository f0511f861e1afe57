// SPDX-License-Identifier: MIT
// VELMORIN_IDLE_LOGOUT: the values taken and those refused.
#include "run/idle_logout_setting.h"

#include <gtest/gtest.h>

#include <string>

namespace velmorin {
namespace {

TEST(IdleLogoutSetting, TakesWholeSecondsUpToAWeekAndRefusesTheRest) {
  const struct {
    const char* value;
    bool valid;
    int64_t limit_ms;
  } cases[] = {
      {nullptr, true, 0},  // not set: no idle logout
      // Whole seconds, up to a week.
      {"20", true, 20000},
      {"1", true, 1000},
      {"020", true, 20000},
      {"604800", true, 604800000},
      // Beyond a week, or beyond any integer.
      {"604801", false, 0},
      {"99999999999999999999999", false, 0},
      {"0", false, 0},  // the session leaves the variable out for "never"
      // Not a plain decimal number.
      {"", false, 0},
      {"-5", false, 0},
      {"+5", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"5s", false, 0},  // seconds only; the session turns 5m into 300
      {"1.5", false, 0},
      {"0x10", false, 0},
  };
  for (const auto& c : cases) {
    const IdleLogoutSetting setting = ReadIdleLogoutSetting(c.value);
    const std::string shown = c.value ? std::string("\"") + c.value + "\"" : "unset";
    EXPECT_EQ(setting.valid, c.valid) << shown;
    EXPECT_EQ(setting.limit_ms, c.limit_ms) << shown;
  }
}

}  // namespace
}  // namespace velmorin
