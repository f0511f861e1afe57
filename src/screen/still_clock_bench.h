// SPDX-License-Identifier: MIT
// The clock of the screen benchmarks: always 5 January 2024, 09:05:03, so
// that every round draws the same picture.
#pragma once

#include "console/clock.h"

namespace velmorin {

class StillClock final : public Clock {
 public:
  LocalTime Now() override { return LocalTime{2024, 1, 5, 9, 5, 3, 0}; }
  int64_t MonotonicMs() override { return 0; }
};

}  // namespace velmorin
