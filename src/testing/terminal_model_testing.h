// SPDX-License-Identifier: MIT
// A terminal model for tests of the output stage: it interprets the bytes
// the encoder sends (cursor motion, erases, SGR, the line-drawing set, REP)
// and records anything else as unknown, so that a test proves each picture
// cell for cell. Terminal types are given by their terminfo strings, so no
// terminfo database is needed.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_device.h"
#include "console/cp437.h"
#include "console/screen_encoder.h"
#include "console/terminal_capabilities.h"

namespace velmorin {

// The entries of terminfo as infocmp shows them.
TerminalCapabilities Xterm256();
// tmux-256color: no rep, no bce, the line-drawing set by shift-out.
TerminalCapabilities Tmux256();
// vt100: no colours, no hpa or vpa, padding in its strings.
TerminalCapabilities Vt100();
// A terminal that cannot erase its screen: every cell is drawn.
TerminalCapabilities Vt100WithoutClear();

// The glyph of every code page 437 code in a UTF-8 locale, for the encoder.
const char32_t* Utf8Glyphs();

// How a terminal cell looks. Colours are terminal colour numbers, -1 the
// terminal's default.
struct Look {
  char32_t glyph = U' ';
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  bool operator==(const Look&) const = default;
};

// A cell as a test message shows it.
std::string Describe(const Look& l);

// Decodes one UTF-8 character at `at` of `s`, moving past it.
inline char32_t DecodeUtf8(std::string_view s, std::size_t& at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  char32_t c = byte(at);
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (extra) c &= 0x3F >> extra;
  ++at;
  for (; extra > 0 && at < s.size(); --extra) c = (c << 6) | (byte(at++) & 0x3F);
  return c;
}

// A terminal just large enough for what the encoder sends: cursor motion,
// erases, SGR, the line-drawing set by ESC ( 0 or shift-out, and REP. Every
// other byte or sequence is recorded as unknown.
class TerminalModel {
 public:
  TerminalModel(int rows, int columns)
      : rows_(rows), columns_(columns), cells_(rows * columns, Look{}) {}

  void Feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) i = Step(bytes, i);
  }
  const Look& At(int row, int column) const { return cells_[row * columns_ + column]; }
  int Row() const { return row_; }
  int Column() const { return column_; }
  const std::vector<std::string>& Unknown() const { return unknown_; }

 private:
  std::size_t Step(std::string_view s, std::size_t i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b == 0x1b) return Escape(s, i);
    if (b == '\r') {
      column_ = 0;
      pending_wrap_ = false;
      return i + 1;
    }
    if (b == '\n') {
      if (row_ + 1 < rows_)
        ++row_;
      else
        unknown_.push_back("a line feed that scrolls");
      pending_wrap_ = false;
      return i + 1;
    }
    if (b == '\b') {
      if (column_ > 0) --column_;
      pending_wrap_ = false;
      return i + 1;
    }
    if (b == 0x0e || b == 0x0f) {
      shifted_ = b == 0x0e;
      return i + 1;
    }
    if (b < 0x20 || b == 0x7f) {
      unknown_.push_back("control " + std::to_string(b));
      return i + 1;
    }
    std::size_t at = i;
    char32_t ch = DecodeUtf8(s, at);
    if ((shifted_ ? g1_graphics_ : g0_graphics_) && ch >= 0x60 && ch < 0x7f) ch = 0x100000 + ch;
    Print(ch);
    return at;
  }

  void Print(char32_t ch) {
    if (pending_wrap_) unknown_.push_back("a glyph after the last column");
    Look& cell = cells_[row_ * columns_ + column_];
    cell = pen_;
    cell.glyph = ch;
    last_ = ch;
    if (column_ + 1 < columns_)
      ++column_;
    else
      pending_wrap_ = true;
  }

  std::size_t Escape(std::string_view s, std::size_t i) {
    if (i + 1 >= s.size()) {
      unknown_.push_back("lone ESC");
      return i + 1;
    }
    const char next = s[i + 1];
    if (next == '(' || next == ')') {
      if (i + 2 >= s.size()) return i + 2;
      (next == '(' ? g0_graphics_ : g1_graphics_) = s[i + 2] == '0';
      return i + 3;
    }
    if (next == '=' || next == '>') return i + 2;
    if (next != '[') {
      unknown_.push_back(std::string("ESC ") + next);
      return i + 2;
    }
    std::size_t j = i + 2;
    std::string params;
    while (j < s.size() && s[j] >= 0x30 && s[j] <= 0x3F) params += s[j++];
    if (j >= s.size()) {
      unknown_.push_back("cut CSI");
      return j;
    }
    Csi(params, s[j]);
    return j + 1;
  }

  void Csi(const std::string& params, char final) {
    if (!params.empty() && params[0] == '?') {
      if (final != 'h' && final != 'l') unknown_.push_back("private CSI " + params + final);
      return;
    }
    std::vector<int> n;
    std::string digits;
    for (char ch : params + ";") {
      if (ch == ';') {
        n.push_back(digits.empty() ? -1 : std::stoi(digits));
        digits.clear();
      } else {
        digits += ch;
      }
    }
    auto arg = [&](std::size_t k, int fallback) {
      return k < n.size() && n[k] > 0 ? n[k] : fallback;
    };
    pending_wrap_ = final == 'b' || final == 'm' ? pending_wrap_ : false;
    switch (final) {
      case 'H':
        row_ = arg(0, 1) - 1;
        column_ = arg(1, 1) - 1;
        break;
      case 'G':
        column_ = arg(0, 1) - 1;
        break;
      case 'd':
        row_ = arg(0, 1) - 1;
        break;
      case 'C':
        column_ += arg(0, 1);
        break;
      case 'b':
        for (int k = 0; k < arg(0, 1); ++k) Print(last_);
        break;
      case 'K':
        if (!n.empty() && n[0] > 0) unknown_.push_back("EL " + params);
        for (int c = column_; c < columns_; ++c) cells_[row_ * columns_ + c] = Erased();
        break;
      case 'J':
        if (!n.empty() && n[0] > 0 && n[0] != 2) unknown_.push_back("ED " + params);
        for (int k = (n.empty() || n[0] <= 0) ? row_ * columns_ + column_ : 0; k < rows_ * columns_;
             ++k)
          cells_[k] = Erased();
        break;
      case 'm':
        Sgr(n);
        break;
      case 't':  // the alternate screen's title stack
      case 'h':  // modes (tmux's cnorm sets 34)
      case 'l':
        break;
      default:
        unknown_.push_back(std::string("CSI ") + params + final);
    }
    if (row_ < 0 || row_ >= rows_ || column_ < 0 || column_ >= columns_) {
      unknown_.push_back("cursor outside the screen");
      row_ = std::clamp(row_, 0, rows_ - 1);
      column_ = std::clamp(column_, 0, columns_ - 1);
    }
  }

  // An erased cell keeps the background only where the terminal has bce.
  Look Erased() const {
    Look look;
    if (bce_) look.bg = pen_.bg;
    return look;
  }

  void Sgr(std::vector<int> ps) {
    if (ps.empty()) ps.push_back(0);
    for (std::size_t k = 0; k < ps.size(); ++k) {
      const int p = ps[k] < 0 ? 0 : ps[k];
      if (p == 0)
        pen_ = Look{};
      else if (p == 1)
        pen_.bold = true;
      else if (p == 5)
        pen_.blink = true;
      else if (p == 7)
        pen_.reverse = true;
      else if (p >= 30 && p <= 37)
        pen_.fg = p - 30;
      else if (p == 39)
        pen_.fg = -1;
      else if (p >= 40 && p <= 47)
        pen_.bg = p - 40;
      else if (p == 49)
        pen_.bg = -1;
      else if (p >= 90 && p <= 97)
        pen_.fg = p - 90 + 8;
      else
        unknown_.push_back("SGR " + std::to_string(p));
    }
  }

 public:
  bool bce_ = true;

 private:
  int rows_, columns_;
  std::vector<Look> cells_;
  int row_ = 0, column_ = 0;
  bool pending_wrap_ = false;
  Look pen_;
  char32_t last_ = U' ';
  bool g0_graphics_ = false, g1_graphics_ = false, shifted_ = false;
  std::vector<std::string> unknown_;
};

enum class Locale { kUtf8, kPlain };

// What a model cell must look like on a terminal of `colours` in `locale`.
Look Expected(const Cell& cell, ColourMode colours, Locale locale);

// Compares the terminal with the model, the picture centred at (top, left),
// and gives the number of cells that differ; the first five are reported as
// test failures when `report`. A blank shows only its background, and a
// blank in the terminal's default colours is what a blank of normal video is
// on a terminal without colours.
int Differences(const TerminalModel& terminal, const CellGrid& model, ColourMode colours,
                Locale locale, int top = 0, int left = 0, bool report = true);

}  // namespace velmorin
