// SPDX-License-Identifier: MIT
// The idle count of the selection loop and its colour cycle: one idle poll
// stands for one millisecond without a key. The count runs 1, 2, ... 32000,
// then goes back to 2000; at each multiple of 2000 up to 30000 the frame takes
// the colour set count / 2000. These functions advance it by many polls at
// once, with the same result as counting one by one.
#pragma once

#include <cstdint>

namespace velmorin {

inline constexpr int16_t kIdleStart = 1;
inline constexpr int16_t kIdleStep = 2000;           // polls between two recolourings
inline constexpr int16_t kIdleLastRecolour = 30000;  // set 15
inline constexpr int16_t kIdleTurn = 32000;          // goes back to kIdleStep
// Once the count has reached 2000 it repeats every 30001 polls (2000..32000).
inline constexpr int64_t kIdleCycle = kIdleTurn - kIdleStep + 1;

// True when the poll that finds `count` recolours the frame.
constexpr bool IsRecolourCount(int16_t count) {
  return count >= kIdleStep && count <= kIdleLastRecolour && count % kIdleStep == 0;
}

// The count after one poll that found `count`.
constexpr int16_t NextIdleCount(int16_t count) {
  return count >= kIdleTurn ? kIdleStep : static_cast<int16_t>(count + 1);
}

// How many polls, counting from the one that finds `count`, until a poll
// recolours: 1 when `count` itself is a recolour value.
constexpr int64_t PollsToRecolour(int16_t count) {
  if (count <= kIdleStep) return kIdleStep - count + 1;
  if (count <= kIdleLastRecolour) {
    int next = (count + kIdleStep - 1) / kIdleStep * kIdleStep;
    return next - count + 1;
  }
  return kIdleTurn - count + 2;  // up to 32000, then the poll that finds 2000
}

// Advances `count` by `polls` idle polls and calls recolour(set) for every
// recolouring value passed, in order. A very long gap (a suspended machine)
// is cut down to whole cycles, keeping the last full cycle so that the same
// sets are drawn last and the count ends where counting one by one would.
template <typename Recolour>
int16_t AdvanceIdleCount(int16_t count, int64_t polls, Recolour&& recolour) {
  while (polls > 0) {
    if (count >= kIdleStep && polls > 2 * kIdleCycle) polls = kIdleCycle + polls % kIdleCycle;
    int64_t due = PollsToRecolour(count);
    if (polls < due) {
      int64_t end = count + polls;  // never beyond the next recolour value
      return end > kIdleTurn ? kIdleStep : static_cast<int16_t>(end);
    }
    int64_t value = count + due - 1;
    if (value > kIdleTurn) value = kIdleStep;  // passed the turn at 32000
    count = static_cast<int16_t>(value);
    recolour(static_cast<int16_t>(count / kIdleStep));
    count = NextIdleCount(count);
    polls -= due;
  }
  return count;
}

}  // namespace velmorin
