// SPDX-License-Identifier: MIT
// The idle logout: every wait for a key is cut at the moment the idle time
// runs out, so the run ends then to the millisecond, however long the menu
// meant to sleep; a key that is waiting always wins over the logout.
#include "console/idle_logout.h"

#include <algorithm>
#include <climits>
#include <limits>

namespace velmorin {
namespace {

inline constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

}  // namespace

IdleLogoutDevice::IdleLogoutDevice(ConsoleDevice& inner, Clock& clock, int64_t limit_ms)
    : inner_(inner), clock_(clock), limit_ms_(limit_ms), last_key_ms_(clock.MonotonicMs()) {}

bool IdleLogoutDevice::WaitUntil(int64_t end_ms) {
  for (;;) {
    if (inner_.KeyReady()) return true;
    const int64_t now = clock_.MonotonicMs();
    const int64_t logout_at = last_key_ms_ + limit_ms_;
    if (now >= logout_at) throw ConsoleStop{kIdleLogoutStatus, false};
    if (now >= end_ms) return false;
    // The device may come back early without a key; the loop then waits on.
    const int64_t wait = std::min(end_ms, logout_at) - now;
    if (inner_.WaitForKey(static_cast<int>(std::min<int64_t>(wait, INT_MAX)))) return true;
  }
}

bool IdleLogoutDevice::WaitForKey(int timeout_ms) {
  return WaitUntil(clock_.MonotonicMs() + std::max(timeout_ms, 0));
}

PcKey IdleLogoutDevice::ReadKey() {
  // Mouse events before the key are dropped here, where the idle time is
  // watched, rather than in a wait of the inner device that is not.
  for (WaitUntil(kNever); inner_.MouseNext(); WaitUntil(kNever)) ReadMouse();
  const PcKey key = inner_.ReadKey();
  last_key_ms_ = clock_.MonotonicMs();
  return key;
}

MouseEvent IdleLogoutDevice::ReadMouse() {
  const MouseEvent event = inner_.ReadMouse();
  last_key_ms_ = clock_.MonotonicMs();
  return event;
}

}  // namespace velmorin
