// SPDX-License-Identifier: MIT
// The local clock, read through an interface so that tests can set the time.
#pragma once

#include <cstdint>

namespace velmorin {

struct LocalTime {
  int year = 2000;  // in full
  int month = 1;    // 1 to 12
  int day = 1;      // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The local date and time of day.
  virtual LocalTime Now() = 0;
  // Milliseconds on a clock that never goes back, for measuring idle time.
  virtual int64_t MonotonicMs() = 0;
};

// The operating system's clocks.
class SystemClock final : public Clock {
 public:
  LocalTime Now() override;
  int64_t MonotonicMs() override;
};

}  // namespace velmorin
