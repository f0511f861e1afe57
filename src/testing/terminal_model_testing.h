// SPDX-License-Identifier: MIT
// A terminal model for tests of the output stage: it interprets the bytes
// the encoder sends (cursor motion, erases, SGR, the line-drawing set, REP)
// and records anything else as unknown, so that a test proves each picture
// cell for cell. Terminal types are given by their terminfo strings, so no
// terminfo database is needed.
#pragma once

#include <array>
#include <cstddef>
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
// Terminals with automatic margins but without xenl, which wrap as soon as
// the last column is written: ansi (8 colours, ich), pcansi (no insert at
// all), sun (no colours, ich1, clear by form feed), cons25 (bce, ich1).
TerminalCapabilities Ansi();
TerminalCapabilities Pcansi();
TerminalCapabilities Sun();
TerminalCapabilities Cons25();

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

// A character that is not well-formed UTF-8, as a terminal shows it.
inline constexpr char32_t kNotUtf8 = U'\uFFFD';

// The length of the UTF-8 character at `at` of `s` when it is well formed
// and whole; 0 when it is not (a stray continuation byte, an overlong form, a
// surrogate, a code above U+10FFFF, a lead byte without its continuations).
std::size_t Utf8Length(std::string_view s, std::size_t at);

// True when the bytes from `at` to the end of `s` begin a well-formed
// character cut short: the rest may come with the next read.
bool Utf8Cut(std::string_view s, std::size_t at);

// Decodes one UTF-8 character at `at` of `s`, moving past it. A character
// that is not well formed is kNotUtf8, and only the bytes of it that could
// begin one are passed over (at least one), so the next character survives.
char32_t DecodeUtf8(std::string_view s, std::size_t& at);

// Applies the parameters of an SGR sequence (`params` as sent, "1;31") to
// `pen`: reset, bold, blink, reverse and their ends, the 8 colours, the bright
// ones (90-97, 100-107), 38;5;n and 48;5;n, the defaults. Each parameter it
// does not know is added to `unknown` when that is given.
void ApplySgr(std::string_view params, Look& pen, std::vector<std::string>* unknown);

// A terminal just large enough for what the output stage sends: cursor
// motion, erases, SGR, the line-drawing set by ESC ( 0 or shift-out, REP, the
// insert of blank cells or insert mode, the bell, the status request
// (ESC [ 5 n) and the whole screen as scrolling region. Every other byte or sequence is recorded as
// unknown, and so is a scroll of the screen, which the encoder never means. A sequence or character
// cut at the end of one Feed is completed by the next.
class TerminalModel {
 public:
  TerminalModel(int rows, int columns)
      : rows_(rows),
        columns_(columns),
        cells_(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns)) {}

  void Feed(std::string_view bytes);
  const Look& At(int row, int column) const { return cells_[Index(row, column)]; }
  int Row() const { return row_; }
  int Column() const { return column_; }
  // What was not understood, and what is still waiting for its end.
  std::vector<std::string> Unknown() const;
  // How often the bell rang.
  int Bells() const { return bells_; }
  // Erases of the whole screen, or of its rest, after the first glyph was
  // drawn: a picture drawn over cell by cell needs none.
  int ErasesAfterFirstGlyph() const { return erases_after_glyph_; }
  // How often cells were inserted (ich) or insert mode switched on.
  int Inserts() const { return inserts_; }

  bool bce_ = true;
  // A terminal without xenl: writing the last column wraps at once, and on
  // the last row scrolls the screen.
  bool wrap_at_once_ = false;
  // Form feed erases the screen and homes the cursor (sun's clear).
  bool form_feed_clears_ = false;
  // Shift-out and shift-in choose the G1 and G0 sets (the line-drawing set
  // of tmux and vt100); a terminal type that switches by ESC ( 0 alone never
  // gets them, so there they are unknown.
  bool shifts_charset_ = true;

 private:
  std::size_t Index(int row, int column) const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
           static_cast<std::size_t>(column);
  }
  bool Cut(std::string_view s, std::size_t i) const;
  std::size_t Step(std::string_view s, std::size_t i);
  void Print(char32_t ch);
  void LineFeed();
  // Inserts `count` erased cells at the cursor; the row's last ones drop off.
  void InsertCells(int count);
  std::size_t Escape(std::string_view s, std::size_t i);
  void Csi(std::string_view params, char final);
  void Motion(std::string_view params, char final);
  // An erased cell keeps the background only where the terminal has bce.
  Look Erased() const;

  int rows_, columns_;
  std::vector<Look> cells_;
  int row_ = 0, column_ = 0;
  bool pending_wrap_ = false;
  bool insert_mode_ = false;
  Look pen_;
  char32_t last_ = U' ';
  bool drawn_ = false;  // a glyph has been printed
  int bells_ = 0;
  int erases_after_glyph_ = 0;
  int inserts_ = 0;
  bool g0_graphics_ = false, g1_graphics_ = false, shifted_ = false;
  std::string cut_;  // the start of a sequence or character the next Feed completes
  std::vector<std::string> unknown_;
};

// A screen of terminal cells.
using LookGrid = ScreenArray<ScreenArray<Look, kScreenColumns>, kScreenRows>;

// The picture in tmux's `capture-pane -e -p` output: rows of text with SGR
// sequences, the attributes carrying on from cell to cell and from row to
// row. tmux leaves out the blanks at the end of a row; they carry the pen. A
// sequence cut short ends its row.
LookGrid ParseCapture(std::string_view capture);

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
