// SPDX-License-Identifier: MIT
// Code page 437: the character set of the console cells, and its mapping to
// Unicode for drawing and for reading typed characters.
#pragma once

#include <cstdint>
#include <string>

namespace velmorin {

// The glyph of each code page 437 byte. Codes 0 to 31 and 127 are the PC's
// graphic characters (a smiling face, card suits, arrows), not controls.
extern const char32_t kCp437Glyphs[256];

// What a screen cell holding `code` shows: its glyph, and a blank for 0,
// which a PC screen shows as an empty cell.
inline char32_t CellGlyph(uint8_t code) {
  return code == 0 ? U' ' : kCp437Glyphs[code];
}

// The code page 437 byte for a Unicode character, or -1 where it has none.
int UnicodeToCp437(char32_t ch);

// Appends the UTF-8 form of `ch` to `out`.
void AppendUtf8(std::string& out, char32_t ch);

// True for the box-drawing glyphs (179 to 218), which a terminal without
// UTF-8 draws from its line-drawing set.
constexpr bool IsBoxGlyph(uint8_t code) {
  return code >= 179 && code <= 218;
}

}  // namespace velmorin
