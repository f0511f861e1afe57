// SPDX-License-Identifier: MIT
// The conversion between the UTF-8 text an editor shows and the code page
// 437 file velmorin reads, both ways, as a table of texts, and which bytes
// count as a UTF-8 character.
#include "check/definition_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "check/definition_fix.h"

namespace velmorin {
namespace {

struct ConversionCase {
  const char* name;
  std::string text;   // UTF-8 as the editor holds it
  std::string bytes;  // code page 437 with CR LF, as written for velmorin
  std::vector<Diagnostic> warnings = {};
  bool both_ways = true;  // the code page 437 file shows as `text` again
};

const std::vector<ConversionCase>& Cases() {
  static const std::vector<ConversionCase> cases = {
      {"Accents", "%Caf\u00e9 cr\u00e8me\n*\u00dcber\n",
       "%Caf\x82 cr\x8Ame\r\n*\x9A"
       "ber\r\n"},
      {"BoxDrawing", "%\u2554\u2550\u2557 Menu \u2502\u2591\n", "%\xC9\xCD\xBB Menu \xB3\xB0\r\n"},
      {"ControlCodesAsGlyphs", "%\u263a \u266b \u2302 \u25cb \u2022 \u25ba\n",
       "%\x01 \x0E \x7F \x09 \x07 \x10\r\n"},
      // An LF alone in a code page 437 file is a line end to an editor, so
      // its glyph typed in one is no LF.
      {"TheGlyphOfLineFeed",
       "%a\u25d9b\n",
       "%a?b\r\n",
       {{1, "\"\u25d9\" (U+25D9) is code page 437 code 10, a line feed: written as \"?\""}},
       false},
      {"ALineOf100Characters", "+" + std::string(100, 'x') + "\n",
       "+" + std::string(100, 'x') + "\r\n"},
      {"APasswordInSmallLetters", "^secret\n", "^secret\r\n"},
      {"NoLineEndAtTheEnd", "%Main\n*One", "%Main\r\n*One\r\n", {}, false},
      {"CrLfInTheText", "%Main\r\n*One\r\n", "%Main\r\n*One\r\n", {}, false},
      {"AByteOrderMark", "\xEF\xBB\xBF%Main\n", "%Main\r\n", {}, false},
      {"EmptyLinesAreDropped", "%Main\n\n*One\n\n\n+ls\n", "%Main\r\n*One\r\n+ls\r\n", {}, false},
      {"AByteThatIsNoUtf8", "%Caf\x82\n", "%Caf\x82\r\n", {}, false},
      {"ACharacterWithoutAForm",
       "+echo 5 \u20ac\n",
       "+echo 5 ?\r\n",
       {{1, "\"\u20ac\" (U+20AC) has no code page 437 form: written as \"?\""}},
       false},
      {"TypographicPunctuation",
       "?\u201cA\u201d \u2018b\u2019 \u2013 \u2014 \u2026\u00a0x\n",
       "?\"A\" 'b' - - ... x\r\n",
       {{1, "\"\u201c\" (U+201C) has no code page 437 form: written as \"\"\""},
        {1, "\"\u201d\" (U+201D) has no code page 437 form: written as \"\"\""},
        {1, "\"\u2018\" (U+2018) has no code page 437 form: written as \"'\""},
        {1, "\"\u2019\" (U+2019) has no code page 437 form: written as \"'\""},
        {1, "\"\u2013\" (U+2013) has no code page 437 form: written as \"-\""},
        {1, "\"\u2014\" (U+2014) has no code page 437 form: written as \"-\""},
        {1, "\"\u2026\" (U+2026) has no code page 437 form: written as \"...\""},
        {1,
         "\"\u00a0\" (U+00A0) is code page 437 code 255, which is no blank to a shell: "
         "written as \" \""}},
       false},
      {"TheGlyphsOfALineEndAndOfCtrlZ",
       "%\n\n*a\u266ab\n+c\u2192d\n",
       "%\r\n*a?b\r\n+c->d\r\n",
       {{3, "\"\u266a\" (U+266A) is code page 437 code 13, which ends a line: written as \"?\""},
        {4,
         "\"\u2192\" (U+2192) is code page 437 code 26, which ends the file: written as "
         "\"->\""}},
       false},
      {"ATabTyped",
       "+ls\t-l\n",
       "+ls\x09-l\r\n",
       {{1, "a tab: written as code page 437 code 9, which velmorin shows as \"\u25cb\""}},
       false},
  };
  return cases;
}

TEST(DefinitionText, IntoCodePage437) {
  for (const ConversionCase& c : Cases()) {
    const Cp437Conversion converted = Utf8TextToCp437(c.text);
    EXPECT_EQ(converted.bytes, c.bytes) << c.name;
    EXPECT_EQ(converted.warnings, c.warnings) << c.name;
  }
}

TEST(DefinitionText, BackIntoUtf8) {
  for (const ConversionCase& c : Cases()) {
    if (c.both_ways) {
      EXPECT_EQ(DefinitionAsUtf8Text(c.bytes), c.text) << c.name;
    }
  }
}

TEST(DefinitionText, CodePage437FilesShowAsVelmorinReadsThem) {
  const struct {
    std::string bytes, text;
  } cases[] = {
      // Bytes that look like UTF-8 in a CR LF file are code page 437.
      {"%Caf\xC3\xA9\r\n", "%Caf\u251c\u2310\n"},
      // A Ctrl-Z shows as its glyph; written back it becomes "->".
      {"%M\r\n*I\r\n\x1a", "%M\n*I\n\u2192\n"},
      // CR alone and LF alone end lines, as in an editor; empty lines stay.
      {"%M\r*I\n\r\n+x", "%M\n*I\n\n+x\n"},
      // UTF-8 text with LF: invalid bytes as their glyphs, the mark dropped.
      {"\xEF\xBB\xBF%Caf\xC3\xA9 \x82\n", "%Caf\u00e9 \u00e9\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DefinitionAsUtf8Text(c.bytes), c.text) << c.bytes;
}

TEST(DefinitionText, LinesAreNumberedAsTheEditorNumbersThem) {
  const Cp437Conversion converted = Utf8TextToCp437("%Main\n\n*One\r\n\r\n\r\n+ls\r+pwd\n");
  EXPECT_EQ(converted.line_of, (std::vector<int>{0, 1, 3, 6, 7}));
  EXPECT_EQ(converted.bytes, "%Main\r\n*One\r\n+ls\r\n+pwd\r\n");
}

TEST(DefinitionText, WhichFilesAreUtf8) {
  EXPECT_EQ(EncodingOf("%M\n*I\n"), FileEncoding::kUtf8);
  EXPECT_EQ(EncodingOf("\xEF\xBB\xBF%M\r\n"), FileEncoding::kUtf8);
  EXPECT_EQ(EncodingOf("%Caf\xC3\xA9\r\n"), FileEncoding::kCodePage437);
  EXPECT_EQ(EncodingOf("%M\r\n*I\n"), FileEncoding::kCodePage437);  // one CR is enough
  EXPECT_EQ(EncodingOf("%M"), FileEncoding::kCodePage437);
}

// What an edit gives: the text converted, and the password in capitals.
TEST(DefinitionText, AnEditIsFixedAsFixFixesAFile) {
  const FixOutcome fixed = FixEditedText("%Caf\u00e9\n\n*Open \u2014 now\n^secret\n+ls\n");
  EXPECT_EQ(fixed.bytes, "%Caf\x82\r\n*Open - now\r\n^SECRET\r\n+ls\r\n");
  EXPECT_EQ(fixed.warnings,
            (std::vector<Diagnostic>{
                {3, "\"\u2014\" (U+2014) has no code page 437 form: written as \"-\""}}));
  // A fixed file fixes to itself: a second --fix changes nothing.
  EXPECT_EQ(FixDefinition(fixed.bytes).bytes, fixed.bytes);
}

// Whatever a file holds, what --fix writes is a file --fix leaves alone, so
// a second --fix never changes it and never makes a backup.
TEST(DefinitionText, ASecondFixChangesNothing) {
  const std::vector<std::string> pieces = {
      "%",      "*",      "+",      "?",      "^",        ".",      " ",      "a",
      "Z",      "\n",     "\n",     "\r",     "\r\n",     "\t",     "\x1a",   "\xEF\xBB\xBF",
      "\u00e9", "\u2550", "\u2014", "\u201c", "\u2026",   "\u00a0", "\u2192", "\u266a",
      "\u263a", "\u25d9", "\u20ac", "\x82",   "\xCD\xBB", "\xC3",   "secret"};
  std::mt19937 random(20241222);
  for (int round = 0; round < 3000; ++round) {
    std::string file;
    for (int n = static_cast<int>(random() % 40); n > 0; --n)
      file += pieces[random() % pieces.size()];
    const std::string once = FixDefinition(file).bytes;
    ASSERT_EQ(FixDefinition(once).bytes, once) << "round " << round;
  }
}

// The first valid UTF-8 sequence of two to four bytes in `bytes` at or after
// `from`, as NextUtf8 reads one: its offset, length and character. Gives
// false when there is none.
bool FindUtf8Sequence(std::string_view bytes, std::size_t from, std::size_t& at,
                      std::size_t& length, char32_t& ch) {
  for (std::size_t i = from; i < bytes.size(); ++i) {
    const Utf8Step step = NextUtf8(bytes, i);
    if (step.byte_only || step.length == 1) continue;
    at = i;
    length = step.length;
    ch = step.ch;
    return true;
  }
  return false;
}

TEST(Utf8Sequences, OnlyWellFormedShortestFormsCount) {
  struct {
    std::string bytes;
    bool found;
    std::size_t at, length;
    char32_t ch;
  } cases[] = {
      {"a\xC3\xA9", true, 1, 2, U'\u00E9'},
      {"\xE2\x82\xAC", true, 0, 3, U'\u20AC'},
      {"\xF0\x9F\x98\x80", true, 0, 4, U'\U0001F600'},
      {"\xC0\xAF", false, 0, 0, 0},             // overlong slash
      {"\xED\xA0\x80", false, 0, 0, 0},         // a surrogate
      {"\xCD\xCD\xCD", false, 0, 0, 0},         // box lines in code page 437
      {"\xE2\x82", false, 0, 0, 0},             // cut short
      {"\x82\xC3\xA9", true, 1, 2, U'\u00E9'},  // a stray continuation first
  };
  for (const auto& c : cases) {
    std::size_t at = 99, length = 99;
    char32_t ch = 0;
    EXPECT_EQ(FindUtf8Sequence(c.bytes, 0, at, length, ch), c.found) << c.bytes;
    if (c.found) {
      EXPECT_EQ(at, c.at) << c.bytes;
      EXPECT_EQ(length, c.length) << c.bytes;
      EXPECT_EQ(ch, c.ch) << c.bytes;
    }
  }
}

}  // namespace
}  // namespace velmorin
