// SPDX-License-Identifier: MIT
// The idle logout of a login's menu: a device in front of the real one that
// ends the run once no key has been taken for a given time. Only keys count:
// whatever else ends a wait early (a terminal's answer to a status request,
// a signal, a resize) neither runs the idle time out nor starts it again.
#pragma once

#include <cstdint>

#include "console/clock.h"
#include "console/console_device.h"

namespace velmorin {

// The variable through which velmorin-session hands velmorin the idle time
// of a login, in seconds; velmorin reads it, and the session alone sets it.
inline constexpr const char* kIdleLogoutVariable = "VELMORIN_IDLE_LOGOUT";
// The longest idle time either program takes: a week; more is a typing slip.
inline constexpr int kLongestIdleSeconds = 7 * 24 * 3600;
// The exit status of a run ended by the idle logout. Nothing else ends a run
// with it: file errors give errno values (below 134), signals 128 + their
// number (at most 192), Ctrl-Break 255.
inline constexpr int kIdleLogoutStatus = 254;

class IdleLogoutDevice final : public ConsoleDevice {
 public:
  // The idle time counts from now; every key taken from `inner` starts it
  // again. Once `limit_ms` have passed without one, the wait that notices
  // throws ConsoleStop with kIdleLogoutStatus.
  IdleLogoutDevice(ConsoleDevice& inner, Clock& clock, int64_t limit_ms);

  void Show(const CellGrid& grid, int cursor_column, int cursor_row) override {
    inner_.Show(grid, cursor_column, cursor_row);
  }
  bool KeyReady() override { return inner_.KeyReady(); }
  PcKey ReadKey() override;
  bool WaitForKey(int timeout_ms) override;
  // A pause is the program's own time, not a wait for a key: it is never
  // cut short, though it counts as idle once it is over.
  void Sleep(int milliseconds) override { inner_.Sleep(milliseconds); }
  void Bell() override { inner_.Bell(); }
  bool MouseNext() override { return inner_.MouseNext(); }
  // A click or a turn of the wheel is the user's hand as a key is.
  MouseEvent ReadMouse() override;

 private:
  // Waits for a key until the monotonic time `end_ms`; true when one is
  // waiting, false at `end_ms`. Throws once the idle time is up first.
  bool WaitUntil(int64_t end_ms);

  ConsoleDevice& inner_;
  Clock& clock_;
  int64_t limit_ms_;
  int64_t last_key_ms_;
};

}  // namespace velmorin
