// SPDX-License-Identifier: MIT
// Waiting by watching: a short pause between looks, bounded by a deadline on
// the monotonic clock.
#include "testing/wait_testing.h"

#include <chrono>
#include <thread>

namespace velmorin {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLookAgain = std::chrono::milliseconds(20);

}  // namespace

bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= end) return done();
    std::this_thread::sleep_for(kLookAgain);
  }
}

bool HoldsFor(const std::function<bool()>& holds, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  do {
    if (!holds()) return false;
    std::this_thread::sleep_for(kLookAgain);
  } while (Clock::now() < end);
  return holds();
}

}  // namespace velmorin
