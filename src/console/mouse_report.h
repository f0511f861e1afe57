// SPDX-License-Identifier: MIT
// The mouse reports a terminal sends once asked for them (button presses and
// releases, mode 1000, in xterm's own encoding or in the SGR form of mode
// 1006), and the few things the menu takes from them: a click of the left
// button and a step of the wheel. Pure, like the key decoder that calls it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "console/console_device.h"

namespace velmorin {

// One report as the terminal sent it. Cells count from 1 at the terminal's
// top left; 0 where the terminal could not say (the legacy encoding ends at
// column and row 223).
struct MouseReport {
  enum class Kind : uint8_t {
    kPress,
    kRelease,
    kWheelUp,
    kWheelDown,
    kOther,  // motion, a sideways wheel, buttons beyond the third
  };
  Kind kind = Kind::kOther;
  int button = 0;  // 0 left, 1 middle, 2 right; -1 for a legacy release, which names none
  int column = 0;
  int row = 0;
  bool operator==(const MouseReport&) const = default;
};

// The SGR form ESC [ < b ; x ; y M (press) or m (release): `parameters` are
// the bytes after the '<' up to the final byte. nullopt for anything else
// that begins ESC [ <, which means nothing and is dropped whole.
std::optional<MouseReport> ReadSgrReport(std::span<const uint8_t> parameters, uint8_t final);

// The legacy form ESC [ M b x y: the three bytes after the M, each its value
// plus 32.
MouseReport ReadLegacyReport(uint8_t button, uint8_t column, uint8_t row);

// The introducer of a legacy report after ESC [, and the bytes that follow it.
inline constexpr uint8_t kLegacyReportIntroducer = 'M';
inline constexpr int kLegacyReportBytes = 3;
// The marker after ESC [ that begins an SGR report.
inline constexpr uint8_t kSgrReportMarker = '<';

// Turns reports into mouse events, in terminal cells: a click is the left
// button let go after it was pressed, where it was let go; a wheel step is
// one report. Everything else (the other buttons, a press alone) is nothing.
class MouseGestures {
 public:
  std::optional<MouseEvent> Take(const MouseReport& report);
  // A button is down: its release is still to come.
  bool ButtonHeld() const { return held_ != 0; }
  // Forgets the buttons held, when the terminal stops reporting.
  void Reset() { held_ = 0; }

 private:
  unsigned held_ = 0;  // bit n: button n pressed, its release not yet read
};

}  // namespace velmorin
