// SPDX-License-Identifier: MIT
// The operating system's local time and monotonic clock.
#include <ctime>

#include "console/clock.h"

namespace velmorin {

// The milliseconds come from the same reading as the seconds and are cut, not rounded: 999,999,999
// ns gives 999, never 1000.
LocalTime SystemClock::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  return LocalTime{local.tm_year + 1900,
                   local.tm_mon + 1,
                   local.tm_mday,
                   local.tm_hour,
                   local.tm_min,
                   local.tm_sec,
                   static_cast<int>(ts.tv_nsec / 1000000)};
}

// Setting the wall clock doesn't move this count, so use it for intervals, not dates; 2 s and
// 345,678,901 ns give 2345.
int64_t SystemClock::MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace velmorin
