// SPDX-License-Identifier: MIT
// The scripted console device and fake clock used by the tests.
#include "testing/scripted_device_testing.h"

#include <ctime>

namespace velmorin {

// Plays a queue of keys, mouse events and wake-ups to the program against a clock that moves only
// when told to. The queueing methods stamp entries with last_at_, the due time of the latest one,
// so entries stay in time order. ReadKey and WaitForKey advance the clock to an entry's due time
// instead of waiting for it, and Sleep advances it outright.
void FakeClock::Advance(int64_t milliseconds) {
  monotonic_ += milliseconds;
  tm t{};
  t.tm_year = now_.year - 1900;
  t.tm_mon = now_.month - 1;
  t.tm_mday = now_.day;
  t.tm_hour = now_.hour;
  t.tm_min = now_.minute;
  t.tm_sec = now_.second;
  // With 900 ms on the clock, advancing by 250 gives 1150: one second is carried and 150 ms stay.
  int64_t total_ms = now_.millisecond + milliseconds;
  t.tm_sec += static_cast<int>(total_ms / 1000);
  // timegm accepts seconds past 59 and carries them up to the date; working in UTC, it meets no
  // daylight saving jumps.
  time_t seconds = timegm(&t);
  tm out{};
  gmtime_r(&seconds, &out);
  now_ = LocalTime{out.tm_year + 1900,
                   out.tm_mon + 1,
                   out.tm_mday,
                   out.tm_hour,
                   out.tm_min,
                   out.tm_sec,
                   static_cast<int>(total_ms % 1000)};
}

void ScriptedDevice::Key(uint8_t code, uint8_t scan) {
  script_.push_back(ScriptedKey{PcKey{code, scan}, last_at_, false});
}

void ScriptedDevice::Type(std::string_view text) {
  for (char ch : text) Key(static_cast<uint8_t>(ch));
}

void ScriptedDevice::KeyAfter(int64_t delay_ms, uint8_t code, uint8_t scan) {
  // Counts from the later of the last entry and now: with last_at_ 100, the clock at 500 and a
  // delay of 50, the key is due at 550, not at 150, which has already passed.
  int64_t base = last_at_ > clock_.MonotonicMs() ? last_at_ : clock_.MonotonicMs();
  last_at_ = base + delay_ms;
  script_.push_back(ScriptedKey{PcKey{code, scan}, last_at_, false});
}

void ScriptedDevice::WakeAfter(int64_t delay_ms) {
  KeyAfter(delay_ms, 0);
  script_.back().wake_only = true;
}

void ScriptedDevice::PassWakeUps(bool up_to_next_key) {
  while (!script_.empty() && script_.front().wake_only &&
         (up_to_next_key || script_.front().at_ms <= clock_.MonotonicMs()))
    script_.pop_front();
}

void ScriptedDevice::CtrlBreak() {
  script_.push_back(ScriptedKey{PcKey{3, 0}, last_at_, true});
}

void ScriptedDevice::Mouse(MouseAction action, int column, int row) {
  script_.push_back(
      ScriptedKey{.key = PcKey{}, .at_ms = last_at_, .mouse = MouseEvent{action, column, row}});
}

void ScriptedDevice::MouseAfter(int64_t delay_ms, MouseAction action, int column, int row) {
  int64_t base = last_at_ > clock_.MonotonicMs() ? last_at_ : clock_.MonotonicMs();
  last_at_ = base + delay_ms;
  Mouse(action, column, row);
}

void ScriptedDevice::Show(const CellGrid& grid, int cursor_column, int cursor_row) {
  // Counted before the callback, so on_show sees the number of the screen it is given.
  ++shows;
  if (on_show) on_show(grid, cursor_column, cursor_row);
}

// Also true for a due mouse event or Ctrl-Break. Ask MouseNext before ReadKey, which would drop
// the mouse event.
bool ScriptedDevice::KeyReady() {
  PassWakeUps(false);
  return !script_.empty() && script_.front().at_ms <= clock_.MonotonicMs();
}

PcKey ScriptedDevice::ReadKey() {
  for (;;) {
    PassWakeUps(true);
    if (script_.empty()) throw ScriptExhausted{};
    ScriptedKey next = script_.front();
    if (next.at_ms > clock_.MonotonicMs()) clock_.Advance(next.at_ms - clock_.MonotonicMs());
    // Removed before the throw, so a later read goes on with the entry after the Ctrl-Break.
    script_.pop_front();
    if (next.ctrl_break) throw ConsoleStop{255, true};
    if (!next.mouse) return next.key;  // a mouse event before the key is dropped
  }
}

bool ScriptedDevice::MouseNext() {
  return KeyReady() && script_.front().mouse.has_value();
}

// Needs a true MouseNext first: front() requires a script that is not empty, and value() throws
// when the entry is no mouse event.
MouseEvent ScriptedDevice::ReadMouse() {
  const MouseEvent event = script_.front().mouse.value();
  script_.pop_front();
  return event;
}

bool ScriptedDevice::WaitForKey(int timeout_ms) {
  if (KeyReady()) return true;
  if (script_.empty()) throw ScriptExhausted{};
  // KeyReady has dropped the wake-ups already due, so this is above 0. With 80 ms to go, a timeout
  // of 100 moves the clock by 80 and gives true; a timeout of 50 moves it by 50, gives false and
  // leaves the entry queued.
  int64_t due = script_.front().at_ms - clock_.MonotonicMs();
  if (due <= timeout_ms) {
    clock_.Advance(due);
    if (!script_.front().wake_only) return true;
    script_.pop_front();
    return false;
  }
  clock_.Advance(timeout_ms);
  return false;
}

void ScriptedDevice::Sleep(int milliseconds) {
  sleeps.push_back(milliseconds);
  clock_.Advance(milliseconds);
}

}  // namespace velmorin
