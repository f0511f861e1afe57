// SPDX-License-Identifier: MIT
// Reading VELMORIN_IDLE_LOGOUT.
#include "run/idle_logout_setting.h"

#include "console/idle_logout.h"

namespace velmorin {

IdleLogoutSetting ReadIdleLogoutSetting(const char* value) {
  if (value == nullptr) return IdleLogoutSetting{};
  int64_t seconds = 0;
  const char* digit = value;
  for (; *digit >= '0' && *digit <= '9'; ++digit) {
    seconds = seconds * 10 + (*digit - '0');
    // Checked at each digit, before the next multiplication, so that a long run of digits cannot
    // overflow.
    if (seconds > kLongestIdleSeconds) return IdleLogoutSetting{false, 0};
  }
  // In turn: no leading digit ("" or "-5"), something after the digits ("5s"), and zero.
  if (digit == value || *digit != '\0' || seconds == 0) return IdleLogoutSetting{false, 0};
  return IdleLogoutSetting{true, seconds * 1000};
}

}  // namespace velmorin
