// SPDX-License-Identifier: MIT
// The PC attribute byte of a screen cell and what its colour numbers are on
// an ANSI terminal. Everything that reads an attribute (the output stage, the
// previews, the test terminal) takes its fields and colours from here.
#pragma once

#include <cstdint>

namespace velmorin {

// The fields of the byte: bits 0-3 the foreground colour 0-15 (bit 3 its
// bright half), bits 4-6 the background colour 0-7, bit 7 blink.
inline constexpr uint8_t kForegroundBits = 0x0F;
inline constexpr uint8_t kBrightBit = 0x08;
inline constexpr uint8_t kBackgroundBits = 0x70;
inline constexpr int kBackgroundShift = 4;
inline constexpr uint8_t kBlinkBit = 0x80;

constexpr int Foreground(uint8_t attr) {
  return attr & kForegroundBits;
}
constexpr int Background(uint8_t attr) {
  return (attr & kBackgroundBits) >> kBackgroundShift;
}
constexpr bool Blinks(uint8_t attr) {
  return (attr & kBlinkBit) != 0;
}

// PC colour numbers 0-7 as ANSI colour numbers of the same hue: blue is 1 on
// a PC and 4 in ANSI, red the other way round.
inline constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A PC colour 0-15 as an ANSI colour 0-15: the hue from kAnsiColour, the
// bright half kept as the bright half.
constexpr int AnsiColour(int pc_colour) {
  return kAnsiColour[pc_colour & 7] + (pc_colour & 8);
}

}  // namespace velmorin
