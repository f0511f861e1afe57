// SPDX-License-Identifier: MIT
// A console device for tests: keys come from a script, time from a fake
// clock that moves only when the program waits, and every update of the
// screen can be recorded.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "console/clock.h"
#include "console/console_device.h"

namespace velmorin {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(LocalTime start = LocalTime{2024, 1, 5, 9, 5, 3, 0}) : now_(start) {}
  LocalTime Now() override { return now_; }
  int64_t MonotonicMs() override { return monotonic_; }

  void Set(LocalTime t) { now_ = t; }
  // Moves both clocks forward, carrying into seconds, minutes, ... and days.
  void Advance(int64_t milliseconds);

 private:
  LocalTime now_;
  int64_t monotonic_ = 0;
};

// A key of the script, due `at_ms` on the fake monotonic clock (0: at once).
struct ScriptedKey {
  PcKey key;
  int64_t at_ms = 0;
  bool ctrl_break = false;
  bool wake_only = false;                          // no key: only ends a wait early (WakeAfter)
  std::optional<MouseEvent> mouse = std::nullopt;  // a mouse event instead of a key
};

class ScriptedDevice final : public ConsoleDevice {
 public:
  explicit ScriptedDevice(FakeClock& clock) : clock_(clock) {}

  // Queues keys typed at once.
  void Type(std::string_view text);
  void Key(uint8_t code, uint8_t scan = 0);
  void Extended(uint8_t scan) { Key(0, scan); }
  // Queues a key that arrives `delay_ms` after the previous one.
  void KeyAfter(int64_t delay_ms, uint8_t code, uint8_t scan = 0);
  void CtrlBreak();
  // Queues a mouse event on a screen cell, at once or `delay_ms` after the
  // previous entry.
  void Mouse(MouseAction action, int column, int row);
  void MouseAfter(int64_t delay_ms, MouseAction action, int column, int row);
  void Click(int column, int row) { Mouse(MouseAction::kClick, column, row); }
  // Ends the wait under way `delay_ms` after the previous entry without
  // giving a key, as a device may: a wait lasts at most its time, and the
  // terminal's wakes for status answers and signals. A key read first
  // passes it by.
  void WakeAfter(int64_t delay_ms);

  // Called with every screen shown; tests use it to keep pictures of steps.
  std::function<void(const CellGrid&, int, int)> on_show;

  void Show(const CellGrid& grid, int cursor_column, int cursor_row) override;
  bool KeyReady() override;
  PcKey ReadKey() override;
  bool WaitForKey(int timeout_ms) override;
  void Sleep(int milliseconds) override;
  void Bell() override { ++bells; }
  bool MouseNext() override;
  MouseEvent ReadMouse() override;

  int bells = 0;
  int shows = 0;
  std::vector<int> sleeps;  // every Sleep, in order
  std::size_t KeysLeft() const { return script_.size(); }

 private:
  // Drops the wake-ups that are due, or all that come before the next key.
  void PassWakeUps(bool up_to_next_key);

  FakeClock& clock_;
  std::deque<ScriptedKey> script_;
  int64_t last_at_ = 0;
};

// Thrown when the program waits for a key after the script has run out, so a
// test that expects more keys to be read fails instead of hanging.
struct ScriptExhausted {};

}  // namespace velmorin
