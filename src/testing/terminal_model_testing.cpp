// SPDX-License-Identifier: MIT
// The terminal model and the terminal types of the output stage's tests.
#include "testing/terminal_model_testing.h"

#include <gtest/gtest.h>

#include <sstream>

#include "console/attribute.h"

namespace velmorin {

namespace {

// The line-drawing letter each box glyph is drawn with (as the terminal
// model records it: the letter above 0x100000).
char32_t AcsGlyph(uint8_t code) {
  const std::u32string_view corners_down = U"╔╒╓┌";
  const char32_t g = kCp437Glyphs[code];
  if (corners_down.find(g) != std::u32string_view::npos) return 0x100000 + 'l';
  if (std::u32string_view(U"╗╕╖┐").find(g) != std::u32string_view::npos) return 0x100000 + 'k';
  if (std::u32string_view(U"╚╘╙└").find(g) != std::u32string_view::npos) return 0x100000 + 'm';
  if (std::u32string_view(U"╝╛╜┘").find(g) != std::u32string_view::npos) return 0x100000 + 'j';
  if (std::u32string_view(U"║│").find(g) != std::u32string_view::npos) return 0x100000 + 'x';
  if (std::u32string_view(U"═─").find(g) != std::u32string_view::npos) return 0x100000 + 'q';
  if (std::u32string_view(U"╠╞╟├").find(g) != std::u32string_view::npos) return 0x100000 + 't';
  if (std::u32string_view(U"╣╡╢┤").find(g) != std::u32string_view::npos) return 0x100000 + 'u';
  if (std::u32string_view(U"╦╤╥┬").find(g) != std::u32string_view::npos) return 0x100000 + 'w';
  if (std::u32string_view(U"╩╧╨┴").find(g) != std::u32string_view::npos) return 0x100000 + 'v';
  return 0x100000 + 'n';
}

}  // namespace

// The entries of terminfo as infocmp shows them.
TerminalCapabilities Xterm256() {
  TerminalCapabilities c;
  c.cup = "\x1b[%i%p1%d;%p2%dH";
  c.hpa = "\x1b[%i%p1%dG";
  c.vpa = "\x1b[%i%p1%dd";
  c.cuf = "\x1b[%p1%dC";
  c.cuf1 = "\x1b[C";
  c.cub1 = "\b";
  c.cud1 = "\n";
  c.cr = "\r";
  c.el = "\x1b[K";
  c.clear = "\x1b[H\x1b[2J";
  c.rep = "%p1%c\x1b[%p2%{1}%-%db";
  c.csr = "\x1b[%i%p1%d;%p2%dr";
  c.sgr0 = "\x1b(B\x1b[m";
  c.op = "\x1b[39;49m";
  c.bold = "\x1b[1m";
  c.rev = "\x1b[7m";
  c.blink = "\x1b[5m";
  c.setaf = "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m";
  c.setab = "\x1b[%?%p1%{8}%<%t4%p1%d%e%p1%{16}%<%t10%p1%{8}%-%d%e48;5;%p1%d%;m";
  c.smacs = "\x1b(0";
  c.rmacs = "\x1b(B";
  c.acsc = "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
  c.smcup = "\x1b[?1049h\x1b[22;0;0t";
  c.rmcup = "\x1b[?1049l\x1b[23;0;0t";
  c.sc = "\0337";
  c.rc = "\0338";
  c.smkx = "\x1b[?1h\x1b=";
  c.rmkx = "\x1b[?1l\x1b>";
  c.civis = "\x1b[?25l";
  c.cnorm = "\x1b[?12l\x1b[?25h";
  c.bel = "\a";
  c.colours = 256;
  c.pairs = 65536;
  c.back_colour_erase = true;
  c.auto_margins = true;
  c.newline_glitch = true;
  c.moves_in_standout = true;
  return c;
}

// tmux-256color: no rep, no bce, the line-drawing set by shift-out.
TerminalCapabilities Tmux256() {
  TerminalCapabilities c = Xterm256();
  c.rep = "";
  c.back_colour_erase = false;
  c.clear = "\x1b[H\x1b[J";
  c.sgr0 = "\x1b[m\x0f";
  c.smacs = "\x0e";
  c.rmacs = "\x0f";
  c.enacs = "\x1b(B\x1b)0";
  c.smcup = "\x1b[?1049h";
  c.rmcup = "\x1b[?1049l";
  c.cnorm = "\x1b[34h\x1b[?25h";
  return c;
}

// vt100: no colours, no hpa or vpa, padding in its strings.
TerminalCapabilities Vt100() {
  TerminalCapabilities c;
  c.cup = "\x1b[%i%p1%d;%p2%dH$<5>";
  c.cuf = "\x1b[%p1%dC";
  c.cuf1 = "\x1b[C$<2>";
  c.cub1 = "\b";
  c.cud1 = "\n";
  c.cr = "\r";
  c.el = "\x1b[K$<3>";
  c.clear = "\x1b[H\x1b[J$<50>";
  c.csr = "\x1b[%i%p1%d;%p2%dr";
  c.sgr0 = "\x1b[m\x0f$<2>";
  c.bold = "\x1b[1m$<2>";
  c.rev = "\x1b[7m$<2>";
  c.blink = "\x1b[5m$<2>";
  c.sc = "\0337";
  c.rc = "\0338";
  c.smacs = "\x0e";
  c.rmacs = "\x0f";
  c.enacs = "\x1b(B\x1b)0";
  c.acsc = "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
  c.smkx = "\x1b[?1h\x1b=";
  c.rmkx = "\x1b[?1l\x1b>";
  c.auto_margins = true;
  c.newline_glitch = true;
  c.moves_in_standout = true;
  return c;
}

// A terminal that cannot erase its screen: every cell is drawn.
TerminalCapabilities Vt100WithoutClear() {
  TerminalCapabilities c = Vt100();
  c.clear = "";
  return c;
}

const char32_t* Utf8Glyphs() {
  static char32_t glyphs[256];
  for (int code = 0; code < 256; ++code) glyphs[code] = code == 0 ? U' ' : kCp437Glyphs[code];
  return glyphs;
}

std::string Describe(const Look& l) {
  std::ostringstream out;
  std::string glyph;
  AppendUtf8(glyph, l.glyph);
  out << "'" << glyph << "' fg " << l.fg << " bg " << l.bg << (l.bold ? " bold" : "")
      << (l.blink ? " blink" : "") << (l.reverse ? " reverse" : "");
  return out.str();
}

Look Expected(const Cell& cell, ColourMode colours, Locale locale) {
  Look look;
  const char32_t glyph = cell.ch == 0 ? U' ' : kCp437Glyphs[cell.ch];
  look.glyph = glyph;
  if (locale == Locale::kPlain && !(glyph >= 0x20 && glyph < 0x7f)) look.glyph = U'?';
  const int fg = Foreground(cell.attr);
  const int bg = Background(cell.attr);
  look.blink = Blinks(cell.attr);
  switch (colours) {
    case ColourMode::kSixteen:
      look.fg = AnsiColour(fg);
      look.bg = kAnsiColour[bg];
      break;
    case ColourMode::kEight:
      look.fg = kAnsiColour[fg & 7];
      look.bg = kAnsiColour[bg];
      look.bold = (fg & kBrightBit) != 0;
      break;
    case ColourMode::kNone:
      look.bold = (fg & kBrightBit) != 0;
      look.reverse = bg != 0;
      break;
  }
  return look;
}

int Differences(const TerminalModel& terminal, const CellGrid& model, ColourMode colours,
                Locale locale, int top, int left, bool report) {
  int differences = 0;
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenColumns; ++c) {
      const Cell& cell = model[r][c];
      Look want = Expected(cell, colours, locale);
      if (locale == Locale::kPlain && IsBoxGlyph(cell.ch)) want.glyph = AcsGlyph(cell.ch);
      Look got = terminal.At(top + r, left + c);
      if (want.glyph == U' ' && got.glyph == U' ') {
        got.fg = want.fg;
        got.bold = want.bold;
        got.blink = want.blink;
        if (colours == ColourMode::kNone && !want.reverse) got.bg = want.bg;
      }
      if (want == got) continue;
      if (++differences <= 5 && report)
        ADD_FAILURE() << "row " << r + 1 << " column " << c + 1 << ": want " << Describe(want)
                      << ", got " << Describe(got);
    }
  }
  return differences;
}

}  // namespace velmorin
