// SPDX-License-Identifier: MIT
// Mouse reports: the button byte of both forms carries the button in its two
// low bits, Shift, Meta and Ctrl in bits 2 to 4 (not used here), motion in
// bit 5 and the wheel in bit 6; in the legacy form the button 3 is a release
// of whichever button was down, in the SGR form the final byte tells.
#include "console/mouse_report.h"

namespace velmorin {
namespace {

constexpr int kLegacyOffset = 32;
constexpr int kModifierBits = 4 | 8 | 16;  // Shift, Meta, Ctrl: a click is a click
constexpr int kMotionBit = 32;
constexpr int kWheelBit = 64;
constexpr int kLegacyRelease = 3;
constexpr int kLeftButton = 0;
// Far beyond any terminal, so that a run of digits cannot overflow.
constexpr int kLargestNumber = 100000;

MouseReport FromButtonByte(int code, bool release, int column, int row) {
  MouseReport report;
  report.column = column;
  report.row = row;
  code &= ~kModifierBits;
  if (code & kMotionBit || code >= 128) return report;  // kOther
  if (code & kWheelBit) {
    if (release) return report;  // some terminals send one; the step was the press
    const int wheel = code & 3;
    if (wheel == 0) report.kind = MouseReport::Kind::kWheelUp;
    if (wheel == 1) report.kind = MouseReport::Kind::kWheelDown;
    return report;  // 2 and 3: sideways
  }
  report.button = code & 3;
  report.kind = release ? MouseReport::Kind::kRelease : MouseReport::Kind::kPress;
  return report;
}

}  // namespace

std::optional<MouseReport> ReadSgrReport(std::span<const uint8_t> parameters, uint8_t final) {
  if (final != 'M' && final != 'm') return std::nullopt;
  int numbers[3] = {0, 0, 0};
  int count = 0;
  bool digit_seen = false;
  for (uint8_t b : parameters) {
    if (b == ';') {
      if (!digit_seen || ++count == 3) return std::nullopt;
      digit_seen = false;
    } else if (b >= '0' && b <= '9') {
      int& n = numbers[count];
      if (n < kLargestNumber) n = n * 10 + (b - '0');
      digit_seen = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digit_seen || count != 2) return std::nullopt;
  return FromButtonByte(numbers[0], final == 'm', numbers[1], numbers[2]);
}

MouseReport ReadLegacyReport(uint8_t button, uint8_t column, uint8_t row) {
  const auto value = [](uint8_t b) { return b > kLegacyOffset ? b - kLegacyOffset : 0; };
  const int code = button >= kLegacyOffset ? button - kLegacyOffset : 0;
  if ((code & 3) == kLegacyRelease && !(code & (kMotionBit | kWheelBit | 128))) {
    MouseReport report = FromButtonByte(code, true, value(column), value(row));
    report.button = -1;
    return report;
  }
  return FromButtonByte(code, false, value(column), value(row));
}

std::optional<MouseEvent> MouseGestures::Take(const MouseReport& report) {
  const MouseEvent at{MouseAction::kClick, report.column, report.row};
  switch (report.kind) {
    case MouseReport::Kind::kPress:
      held_ |= 1u << report.button;
      return std::nullopt;
    case MouseReport::Kind::kRelease: {
      const bool left =
          (held_ & (1u << kLeftButton)) != 0 && (report.button == kLeftButton || report.button < 0);
      if (report.button < 0)
        held_ = 0;  // the legacy release lets go of every button
      else
        held_ &= ~(1u << report.button);
      if (left) return at;
      return std::nullopt;
    }
    case MouseReport::Kind::kWheelUp:
      return MouseEvent{MouseAction::kWheelUp, report.column, report.row};
    case MouseReport::Kind::kWheelDown:
      return MouseEvent{MouseAction::kWheelDown, report.column, report.row};
    case MouseReport::Kind::kOther:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace velmorin
