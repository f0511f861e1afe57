// SPDX-License-Identifier: MIT
// The idle logout a login asks of velmorin: velmorin-session puts the idle
// time in velmorin's environment; velmorin run by hand sees no such variable
// and never times out.
#pragma once

#include <cstdint>

namespace velmorin {

struct IdleLogoutSetting {
  bool valid = true;
  int64_t limit_ms = 0;  // 0: no idle logout
};

// The setting a value of VELMORIN_IDLE_LOGOUT gives (nullptr: not set): a
// whole number of seconds from 1 to a week, in decimal digits alone. Any
// other value is not valid, so that the run refuses to start rather than
// guess what the session meant.
IdleLogoutSetting ReadIdleLogoutSetting(const char* value);

}  // namespace velmorin
