// SPDX-License-Identifier: MIT
// The parsers the output stage's tests rely on: the UTF-8 decoder, the
// terminal model fed with escape sequences (whole, split across reads, cut
// short or malformed) and the reader of tmux's captured panes.
#include "testing/terminal_model_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmorin {
namespace {

// What one decoding step gives and how far it goes; a malformed character
// is passed over only as far as it could be one, so what follows survives.
TEST(DecodeUtf8, WellFormedCharactersAndEveryKindOfMalformedOne) {
  const struct {
    const char* name;
    std::string bytes;
    char32_t want;
    std::size_t length;  // what Utf8Length says
    std::size_t passed;  // how far DecodeUtf8 moves
  } cases[] = {
      {"ASCII", "A", U'A', 1, 1},
      {"two bytes", "\xC3\xA9", U'é', 2, 2},
      {"three bytes", "\xE2\x95\x94", U'╔', 3, 3},
      {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4, 4},
      {"highest code", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, 4},
      {"the replacement character itself", "\xEF\xBF\xBD", kNotUtf8, 3, 3},
      {"stray continuation byte",
       "\x95"
       "A",
       kNotUtf8, 0, 1},
      {"lead byte cut by a letter",
       "\xE2\x95"
       "A",
       kNotUtf8, 0, 2},
      {"lead byte cut by another lead", "\xE2\xC3\xA9", kNotUtf8, 0, 1},
      {"cut at the end", "\xE2\x95", kNotUtf8, 0, 2},
      {"overlong NUL", std::string("\xC0\x80", 2), kNotUtf8, 0, 1},
      {"overlong slash in three bytes", "\xE0\x80\xAF", kNotUtf8, 0, 1},
      {"overlong in four bytes", "\xF0\x80\x80\x80", kNotUtf8, 0, 1},
      {"surrogate", "\xED\xA0\x80", kNotUtf8, 0, 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kNotUtf8, 0, 1},
      {"F5 never begins a character", "\xF5\x80\x80\x80", kNotUtf8, 0, 1},
      {"FF", "\xFF", kNotUtf8, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8Length(c.bytes, 0), c.length);
    std::size_t at = 0;
    EXPECT_EQ(DecodeUtf8(c.bytes, at), c.want);
    EXPECT_EQ(at, c.passed);
  }
  EXPECT_TRUE(Utf8Cut("a\xE2\x95", 1));
  EXPECT_TRUE(Utf8Cut("\xF0\x9F\x98", 0));
  EXPECT_FALSE(
      Utf8Cut("\xE2\x95"
              "A",
              0));                           // malformed, not cut
  EXPECT_FALSE(Utf8Cut("\xE0\x80", 0));      // no character starts so
  EXPECT_FALSE(Utf8Cut("\xE2\x95\x94", 0));  // whole
}

// The first cells of row 0 after `stream`.
struct Seen {
  TerminalModel terminal{3, 10};
  explicit Seen(std::string_view stream) { terminal.Feed(stream); }
  const Look& operator[](int column) const { return terminal.At(0, column); }
};

Look Glyph(char32_t glyph, int fg = -1, int bg = -1) {
  Look look;
  look.glyph = glyph;
  look.fg = fg;
  look.bg = bg;
  return look;
}

TEST(TerminalModel, SgrSetsAndResetsThePen) {
  Look bold_blink = Glyph(U'X', 1, 4);
  bold_blink.bold = bold_blink.blink = true;
  Look reverse = Glyph(U'X');
  reverse.reverse = true;
  const struct {
    const char* name;
    std::string stream;
    Look want;
  } cases[] = {
      {"bold, blink and colours in one", "\x1b[1;5;31;44mX", bold_blink},
      {"one at a time", "\x1b[1m\x1b[5m\x1b[31m\x1b[44mX", bold_blink},
      {"reset by 0", "\x1b[1;5;31;44m\x1b[0mX", Glyph(U'X')},
      {"reset by no parameter", "\x1b[1;5;31;44m\x1b[mX", Glyph(U'X')},
      {"an empty parameter is 0", "\x1b[1;5;31;44;mX", Glyph(U'X')},
      {"bright foreground", "\x1b[93mX", Glyph(U'X', 11)},
      {"bright background", "\x1b[104mX", Glyph(U'X', -1, 12)},
      {"256 colours", "\x1b[38;5;200;48;5;17mX", Glyph(U'X', 200, 17)},
      {"ends of bold and blink", "\x1b[1;5;31m\x1b[22;25mX", Glyph(U'X', 1)},
      {"reverse and its end", "\x1b[7mX", reverse},
      {"default colours", "\x1b[31;44m\x1b[39;49mX", Glyph(U'X')},
      {"the pen stays over motions", "\x1b[32m\x1b[1;1HX", Glyph(U'X', 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen seen(c.stream);
    EXPECT_EQ(seen[0], c.want) << Describe(seen[0]);
    EXPECT_EQ(seen.terminal.Unknown(), std::vector<std::string>{});
  }
}

TEST(TerminalModel, SgrItDoesNotKnowIsListed) {
  const struct {
    const char* stream;
    std::string unknown;
  } cases[] = {
      {"\x1b[3mX", "SGR 3"},                    // italics
      {"\x1b[38;2;1;2;3mX", "SGR 38;2;1;2;3"},  // direct colour
      {"\x1b[38;5mX", "SGR 38;5"},              // cut 256-colour form
      {"\x1b[38:5:1mX", "CSI 38:5:1m"},         // sub-parameters
  };
  for (const auto& c : cases) {
    const Seen seen(c.stream);
    EXPECT_EQ(seen.terminal.Unknown(), std::vector<std::string>{c.unknown}) << c.stream;
    EXPECT_EQ(seen[0].glyph, U'X') << c.stream;
  }
}

TEST(TerminalModel, CursorMotions) {
  const struct {
    const char* name;
    std::string stream;
    int row, column;
    std::vector<std::string> unknown;
  } cases[] = {
      {"cup", "\x1b[2;7H", 1, 6, {}},
      {"cup home", "ab\x1b[H", 0, 0, {}},
      {"cup without column", "\x1b[3H", 2, 0, {}},
      {"hpa", "\x1b[2;2H\x1b[9G", 1, 8, {}},
      {"vpa", "\x1b[1;4H\x1b[3d", 2, 3, {}},
      {"cuf", "ab\x1b[3C", 0, 5, {}},
      {"cuf without a count", "\x1b[C", 0, 1, {}},
      {"CR and LF", "abc\r\n", 1, 0, {}},
      {"backspace", "abc\b\b", 0, 1, {}},
      {"backspace at the left edge", "\b", 0, 0, {}},
      {"rep", "a\x1b[3b", 0, 4, {}},
      {"cup past the screen", "\x1b[9;99H", 2, 9, {"cursor outside the screen"}},
      {"cuf past the screen", "\x1b[99999999999C", 0, 9, {"cursor outside the screen"}},
      {"cuu, cud, cub", "\x1b[3;5H\x1b[A\x1b[2D\x1b[B\x1b[D", 2, 1, {}},
      {"hpa with a backquote (cons25)", "\x1b[5`", 0, 4, {}},
      {"line feed at the bottom", "\x1b[3;1H\n", 2, 0, {"the screen scrolled"}},
      {"cnl is not in the vocabulary", "ab\x1b[E", 0, 2, {"CSI E"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen seen(c.stream);
    EXPECT_EQ(seen.terminal.Row(), c.row);
    EXPECT_EQ(seen.terminal.Column(), c.column);
    EXPECT_EQ(seen.terminal.Unknown(), c.unknown);
  }
  const Seen rep("a\x1b[3bc");
  for (int column = 0; column < 4; ++column) EXPECT_EQ(rep[column].glyph, U'a') << column;
  EXPECT_EQ(rep[4].glyph, U'c');
}

// The glyphs of one row.
std::u32string RowText(const TerminalModel& t, int row, int columns) {
  std::u32string text;
  for (int c = 0; c < columns; ++c) text += t.At(row, c).glyph;
  return text;
}

// A terminal without xenl wraps as soon as its last column is written, and
// on the last row the screen scrolls; one with it waits for the next glyph.
// Cells inserted by ICH or in insert mode push the rest of the row right.
TEST(TerminalModel, WrapAtOnceInsertAndFormFeed) {
  const struct {
    const char* name;
    bool wrap_at_once;
    std::string stream;
    std::u32string rows[3];
    int row, column;
    std::vector<std::string> unknown;
  } cases[] = {
      {"waits to wrap",
       false,
       "\x1b[3;9Hab",
       {U"          ", U"          ", U"        ab"},
       2,
       9,
       {}},
      {"wraps at once on a middle row",
       true,
       "\x1b[1;9Hab",
       {U"        ab", U"          ", U"          "},
       1,
       0,
       {}},
      {"scrolls from the last row",
       true,
       "top\x1b[3;9Hab",
       {U"          ", U"        ab", U"          "},
       2,
       0,
       {"the screen scrolled"}},
      {"ich",
       false,
       "abcdefghij\x1b[1;3H\x1b[2@",
       {U"ab  cdefgh", U"          ", U"          "},
       0,
       2,
       {}},
      {"insert mode",
       false,
       "abcdefghij\x1b[1;3H\x1b[4hXY\x1b[4lZ",
       {U"abXYZdefgh", U"          ", U"          "},
       0,
       5,
       {}},
      {"the last cell by an insert",
       true,
       "\x1b[3;9HJ\b\x1b[1@I",
       {U"          ", U"          ", U"        IJ"},
       2,
       9,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalModel t(3, 10);
    t.wrap_at_once_ = c.wrap_at_once;
    t.Feed(c.stream);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(RowText(t, r, 10), c.rows[r]) << "row " << r;
    EXPECT_EQ(t.Row(), c.row);
    EXPECT_EQ(t.Column(), c.column);
    EXPECT_EQ(t.Unknown(), c.unknown);
  }
  TerminalModel sun(3, 10);
  sun.Feed("abc\f");
  EXPECT_EQ(sun.Unknown(), std::vector<std::string>{"control 12"});
  sun.form_feed_clears_ = true;
  sun.Feed("\x1b[2;2Hx\f");
  EXPECT_EQ(RowText(sun, 0, 10), U"          ");
  EXPECT_EQ(RowText(sun, 1, 10), U"          ");
  EXPECT_EQ(sun.Row(), 0);
  EXPECT_EQ(sun.Column(), 0);
}

// What the whole program may send besides pictures, counted: bells, erases
// of the screen after a glyph, inserts; the status request and the whole
// screen as scrolling region known, any other form of them not.
TEST(TerminalModel, BellsErasesInsertsStatusRequestsAndTheScrollingRegion) {
  const struct {
    const char* name;
    std::string stream;
    int bells, erases_after_glyph, inserts;
    std::vector<std::string> unknown;
  } cases[] = {
      {"bells", "\aa\a", 2, 0, 0, {}},
      {"erases before the first glyph", "\x1b[2J\x1b[H\x1b[J", 0, 0, 0, {}},
      {"erases after it", "a\x1b[2J\x1b[J\x1b[K", 0, 2, 0, {}},
      {"ich and insert mode", "ab\x1b[1;1H\x1b[2@\x1b[4hc\x1b[4l", 0, 0, 2, {}},
      {"status request", "\x1b[5n", 0, 0, 0, {}},
      {"cursor position request", "\x1b[6n", 0, 0, 0, {"CSI 6n"}},
      {"the whole screen as scrolling region", "\x1b[1;3r\x1b[r", 0, 0, 0, {}},
      {"a smaller scrolling region", "\x1b[1;2r", 0, 0, 0, {"CSI 1;2r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen seen(c.stream);
    EXPECT_EQ(seen.terminal.Bells(), c.bells);
    EXPECT_EQ(seen.terminal.ErasesAfterFirstGlyph(), c.erases_after_glyph);
    EXPECT_EQ(seen.terminal.Inserts(), c.inserts);
    EXPECT_EQ(seen.terminal.Unknown(), c.unknown);
  }
  TerminalModel homed(3, 10);
  homed.Feed("\x1b[2;5H\x1b[1;3r");
  EXPECT_EQ(homed.Row(), 0);
  EXPECT_EQ(homed.Column(), 0);
}

// The raw output test of the whole program (tests/e2e) relies on this: each
// stream holds a control that a byte of a definition file let through would
// send, and the model lists it, on a terminal that switches to the
// line-drawing set by ESC ( 0 alone, as xterm-256color does.
TEST(TerminalModel, ListsEveryControlOutsideTheOutputStagesVocabulary) {
  const struct {
    const char* name;
    std::string stream;
    bool erase_after_glyph;
  } cases[] = {
      {"OSC title change", "ab\x1b]0;PWNED\x07", false},
      {"reset",
       "\x1b"
       "c",
       false},
      {"DCS", "\x1bP1$r\x1b\\", false},
      {"raw C1 CSI",
       "\x9b"
       "2J",
       false},
      {"C1 CSI as UTF-8",
       "\xc2\x9b"
       "2J",
       false},
      {"shift out", "\x0e", false},
      {"escape byte alone", "a\x1b", false},
      {"form feed", "\x0c", false},
      {"delete", "\x7f", false},
      {"CSI with intermediates", "\x1b[2 q", false},
      {"erase after a glyph", "a\x1b[2J", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalModel terminal(kScreenRows, kScreenColumns);
    terminal.shifts_charset_ = false;
    terminal.Feed(c.stream);
    if (c.erase_after_glyph)
      EXPECT_EQ(terminal.ErasesAfterFirstGlyph(), 1);
    else
      EXPECT_FALSE(terminal.Unknown().empty());
  }
  TerminalModel clean(kScreenRows, kScreenColumns);
  clean.shifts_charset_ = false;
  clean.Feed("\x1b[?1049h\x1b[H\x1b[2J\x1b[3;5H\xe2\x95\x94\x1b[31mab\x1b[2b\r\n");
  EXPECT_TRUE(clean.Unknown().empty());
  EXPECT_EQ(clean.ErasesAfterFirstGlyph(), 0);
  EXPECT_EQ(RowText(clean, 2, 9).substr(4), U"╔abbb");
}

// Everything a terminal could see of a model: cells, cursor and complaints.
std::string State(const TerminalModel& t) {
  std::string state;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 10; ++c) state += Describe(t.At(r, c)) + "|";
  state += std::to_string(t.Row()) + "," + std::to_string(t.Column());
  for (const std::string& u : t.Unknown()) state += " <" + u + ">";
  return state;
}

// Reads of a pseudo-terminal end anywhere: a stream cut at any byte and fed
// in two parts leaves the terminal as the whole stream does.
TEST(TerminalModel, SplitAcrossReadsAsIfWhole) {
  const std::string streams[] = {
      "\x1b[2;3H\xe2\x95\x94\xe2\x95\x90\x1b[1;33;44mab\x1b[0m\xF0\x9F\x98\x80",
      "\x1b(0lqk\x1b(B\x1b)0\x0eq\x0fx\x1b[38;5;100mz\x1b[2b",
      "\x1b[?25l\x1b[?1049h\x1b[H\x1b[2J\xc3\xa9\x1b[K\x1b[3;9H\x1b[7m!",
  };
  for (const std::string& stream : streams) {
    TerminalModel whole(3, 10);
    whole.Feed(stream);
    ASSERT_EQ(whole.Unknown(), std::vector<std::string>{}) << stream;
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
      TerminalModel parts(3, 10);
      parts.Feed(stream.substr(0, cut));
      parts.Feed(stream.substr(cut));
      EXPECT_EQ(State(parts), State(whole)) << "cut at byte " << cut << " of " << stream;
    }
  }
  // One byte at a time, a glyph of three bytes.
  TerminalModel bytewise(3, 10);
  for (char byte : std::string("\xe2\x95\x94")) bytewise.Feed(std::string(1, byte));
  EXPECT_EQ(bytewise.At(0, 0).glyph, U'╔');
  EXPECT_EQ(bytewise.Column(), 1);
}

// A stream that ends inside a sequence or character says so; a malformed
// one is listed and taken whole, so the bytes after it are not misread.
TEST(TerminalModel, TruncatedAndMalformedSequences) {
  const struct {
    const char* name;
    std::string stream;
    std::u32string row;  // the first cells of row 0
    std::vector<std::string> unknown;
  } cases[] = {
      {"lone ESC at the end", "a\x1b", U"a ", {"lone ESC"}},
      {"CSI cut at the end", "a\x1b[3", U"a ", {"cut CSI"}},
      {"charset cut at the end", "a\x1b(", U"a ", {"cut ESC ("}},
      {"glyph cut at the end", "a\xe2\x95", U"a ", {"cut UTF-8 character"}},
      {"CSI with intermediates", "\x1b[2 qA", U"A ", {"CSI with intermediates 2 q"}},
      {"secondary device attributes", "\x1b[>cA", U"A ", {"CSI >c"}},
      {"a control inside a CSI", "\x1b[1\nA", U"  ", {"broken CSI 1"}},
      {"unknown private CSI", "\x1b[?25nA", U"A ", {"private CSI ?25n"}},
      {"other ESC sequence", "\x1b]A", U"A ", {"ESC ]"}},
      {"stray continuation byte",
       "\x95"
       "A",
       U"\uFFFDA",
       {"not UTF-8: 149"}},
      {"lead byte cut by a letter",
       "\xe2\x95"
       "A",
       U"\uFFFDA",
       {"not UTF-8: 226"}},
      {"overlong",
       "\xc0\xaf"
       "A",
       U"\uFFFD\uFFFDA",
       {"not UTF-8: 192", "not UTF-8: 175"}},
      {"C1 control as UTF-8",
       "\xc2\x9b"
       "A",
       U"A ",
       {"C1 control 155"}},
      {"C0 control",
       "\x0c"
       "A",
       U"A ",
       {"control 12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen seen(c.stream);
    std::u32string row;
    for (std::size_t k = 0; k < c.row.size(); ++k) row += seen[static_cast<int>(k)].glyph;
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(seen.terminal.Unknown(), c.unknown);
  }
  // The next read completes what was cut, and nothing is left over.
  TerminalModel completed(3, 10);
  completed.Feed("a\x1b[3");
  completed.Feed("1mb");
  EXPECT_EQ(completed.Unknown(), std::vector<std::string>{});
  EXPECT_EQ(completed.At(0, 1), Glyph(U'b', 1));
}

// `capture-pane -e -p` output: SGR only, the pen running on across rows, the
// blanks tmux leaves out at the end of a row drawn in the last pen.
TEST(ParseCapture, RowsWithTheirAttributes) {
  const LookGrid picture = ParseCapture(
      "\x1b[1m\x1b[33m\x1b[44mAB\x1b[0mC\x1b[5m\n"
      "\x1b[38;5;9m\x1b[48;5;12m\xe2\x95\x94\n"
      "\x1b[39m\x1b[49m\x1b[7mr\x1b[27m\x1b[25mn\n"
      "x\x1b[3");
  Look ab = Glyph(U'A', 3, 4);
  ab.bold = true;
  EXPECT_EQ(picture[0][0], ab) << Describe(picture[0][0]);
  ab.glyph = U'B';
  EXPECT_EQ(picture[0][1], ab);
  EXPECT_EQ(picture[0][2], Glyph(U'C'));
  Look blank = Glyph(U' ');
  blank.blink = true;  // set after the last glyph: the left-out blanks carry it
  EXPECT_EQ(picture[0][3], blank);
  EXPECT_EQ(picture[0][79], blank);
  Look frame = Glyph(U'╔', 9, 12);
  frame.blink = true;  // carried on from the row above
  EXPECT_EQ(picture[1][0], frame) << Describe(picture[1][0]);
  Look r = Glyph(U'r');
  r.blink = r.reverse = true;
  EXPECT_EQ(picture[2][0], r) << Describe(picture[2][0]);
  EXPECT_EQ(picture[2][1], Glyph(U'n'));
  // A sequence cut short ends its row; the rows not captured stay blank.
  EXPECT_EQ(picture[3][0], Glyph(U'x'));
  EXPECT_EQ(picture[3][1], Glyph(U' '));
  EXPECT_EQ(picture[4][0], Look{});
}

TEST(ParseCapture, OnlyTheFirstScreenfulCounts) {
  const LookGrid picture =
      ParseCapture(std::string(90, 'w') + "\n" + std::string(30, '\n') + "after the screen");
  EXPECT_EQ(picture[0][79].glyph, U'w');
  for (const auto& row : picture)
    for (const Look& cell : row) EXPECT_NE(cell.glyph, U'a');
}

}  // namespace
}  // namespace velmorin
