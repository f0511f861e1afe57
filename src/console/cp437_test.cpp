// SPDX-License-Identifier: MIT
// The code page 437 table: the frame's glyphs, and the way back from Unicode.
#include "console/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace velmorin {
namespace {

TEST(Cp437, FrameGlyphs) {
  const std::pair<int, char32_t> frame[] = {
      {181, U'╡'}, {185, U'╣'}, {186, U'║'}, {187, U'╗'}, {188, U'╝'},
      {198, U'╞'}, {200, U'╚'}, {201, U'╔'}, {204, U'╠'}, {205, U'═'},
  };
  for (auto [code, glyph] : frame) EXPECT_EQ(kCp437Glyphs[code], glyph) << code;
}

TEST(Cp437, EveryCodeButZeroComesBackFromItsGlyph) {
  // Starts at 1 because a cell holding 0 shows a blank, not a glyph of its own. The round trip
  // also proves that no two codes from 1 to 255 share a glyph.
  for (int code = 1; code < 256; ++code)
    EXPECT_EQ(UnicodeToCp437(kCp437Glyphs[code]), code == 0xFF ? 0xFF : code) << code;
  EXPECT_EQ(UnicodeToCp437(U'é'), 0x82);
  EXPECT_EQ(UnicodeToCp437(U'€'), -1);
  EXPECT_EQ(UnicodeToCp437(U'\u4E2D'), -1);
}

TEST(Cp437, Utf8Forms) {
  // One case for each UTF-8 length, from one byte to four.
  const std::pair<char32_t, const char*> cases[] = {
      {U'A', "A"}, {U'é', "\xC3\xA9"}, {U'╔', "\xE2\x95\x94"}, {U'\U0001F600', "\xF0\x9F\x98\x80"}};
  for (auto [ch, bytes] : cases) {
    // The leading x shows that AppendUtf8 adds to the string instead of replacing it.
    std::string out = "x";
    AppendUtf8(out, ch);
    EXPECT_EQ(out, std::string("x") + bytes);
  }
}

TEST(Cp437, BoxGlyphRange) {
  // 178 and 219 are the neighbours just outside the range.
  EXPECT_FALSE(IsBoxGlyph(178));
  EXPECT_TRUE(IsBoxGlyph(179));
  EXPECT_TRUE(IsBoxGlyph(205));
  EXPECT_TRUE(IsBoxGlyph(218));
  EXPECT_FALSE(IsBoxGlyph(219));
}

}  // namespace
}  // namespace velmorin
