// SPDX-License-Identifier: MIT
// The output stage: what the terminal shows, kept cell for cell, and the
// bytes that bring it to a new picture of the 80 x 25 cell model. A pure
// encoder, as tmux's tty layer is: terminfo strings, the picture and the
// cursor go in, one buffer of bytes comes out, chosen by a greedy cost model
// (cheapest cursor motion, colour changes only where the colour changes,
// `rep` for runs of one glyph, `el` where the rest of a row is blank). It
// writes nothing itself and allocates nothing, so tests run it without a
// terminal. Terminal coordinates count from 0; the picture is centred.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/console_device.h"
#include "console/terminal_capabilities.h"

namespace velmorin {

// How PC attribute bytes are shown.
enum class ColourMode {
  kNone,     // bright as bold, a light background as reverse, blink as blink
  kEight,    // 8 colours, bright as bold
  kSixteen,  // 16 or more colours, bright as colours 8 to 15
};

class ScreenEncoder {
 public:
  static constexpr std::size_t kBufferSize = 1 << 17;

  // Prepares the strings for every attribute byte and glyph. `glyphs` is
  // what each code page 437 byte is drawn as in a UTF-8 locale (width 1);
  // without UTF-8 box glyphs come from the line-drawing set.
  // `repeat_any_glyph`: the terminal's `rep` repeats a glyph of several
  // UTF-8 bytes too (xterm does; tmux repeats only ASCII).
  void Configure(const TerminalCapabilities& caps, ColourMode colours, bool utf8,
                 const char32_t* glyphs, bool repeat_any_glyph = true);
  // The terminal's size in cells; what it shows is forgotten.
  void SetSize(int rows, int columns);
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  // Where the picture stands: terminal cells before its first column and
  // above its first row.
  int Left() const { return left_; }
  int Top() const { return top_; }
  bool PictureFits() const { return rows_ >= kScreenRows && columns_ >= kScreenColumns; }
  // Forgets what the terminal shows, its pen and its cursor: the next
  // Encode paints everything.
  void Invalidate();
  bool Valid() const { return shown_valid_; }

  // Bytes that bring the terminal to `model` with the cursor on the model
  // cell (cursor_column, cursor_row), counted from 1. Empty when nothing
  // changed. Valid until the next call of any Encode or sequence function.
  std::string_view Encode(const CellGrid& model, int cursor_column, int cursor_row);
  // Part of such an update: rows are painted from the top as long as their
  // bytes stay within `limit` (the cursor's move at the end of the last
  // piece aside), and with `first_row_always` the first row
  // that changes is painted whatever it needs. The terminal is then known to
  // show `model` in rows [0, rows_done) and what it showed before below; the
  // cursor is moved to its place only when every row is done.
  struct Piece {
    std::string_view bytes;
    int rows_done = kScreenRows;
    std::size_t next_row_bytes = 0;  // what the first row left out needs
  };
  Piece EncodePiece(const CellGrid& model, int cursor_column, int cursor_row, std::size_t limit,
                    bool first_row_always);
  // The length Encode would give, with nothing changed (the terminal's
  // picture must be known: Valid()).
  std::size_t Price(const CellGrid& model, int cursor_column, int cursor_row);
  // The notice of a terminal too small for the picture, on a cleared screen.
  std::string_view EncodeNotice(std::string_view long_text, std::string_view short_text);

  // Taking the terminal: alternate screen, line-drawing set, keypad-transmit,
  // bracketed paste, mouse reports (where the capabilities given hold them),
  // cursor visible.
  std::string_view EnterSequence();
  // Leaving it as it was found: attributes off, the whole window as scroll
  // region, cursor bottom left and visible, keypad-transmit, bracketed paste
  // and mouse reports off, the alternate screen left. Kept ready in a buffer
  // of its own (see LeaveBytes), updated with the size.
  std::string_view LeaveSequence() const { return {leave_, leave_length_}; }
  // The same bytes as a buffer that stays put, for a signal handler.
  const char* LeaveBytes() const { return leave_; }
  std::string_view BellSequence() const { return {bell_, bell_length_}; }

 private:
  struct Glyph {
    char bytes[4] = {' '};
    uint8_t length = 1;
    bool acs = false;   // drawn in the line-drawing set
    uint32_t id = ' ';  // what the terminal shows; equal ids look the same
  };
  // What one cell of the terminal shows: the glyph of `code` in `look`,
  // unless nothing is known of it. Four bytes, since every running menu
  // keeps a whole screen of them.
  struct Shown {
    uint16_t look = 0;
    uint8_t code = ' ';
    bool known = true;
  };
  struct Sgr {
    char bytes[64] = {};
    uint8_t length = 0;
  };
  static constexpr uint16_t kDefaultLook = 0x100;  // the terminal's own colours
  static constexpr int kPenDefault = -1;           // attributes off, default colours
  static constexpr int kPenUnknown = -2;

  void Append(std::string_view bytes);
  void AppendCapability(const char* capability, int p1 = 0, int p2 = 0);
  // Attributes off and, with colours, the terminal's own colours.
  void AppendDefaultPen();
  void BuildLeave();
  void BuildSgr(const TerminalCapabilities& caps);
  void BuildGlyphs(const TerminalCapabilities& caps, bool utf8, const char32_t* glyphs);
  void BuildCorner(const TerminalCapabilities& caps);

  uint16_t PenLook(int attr) const;
  uint16_t CellLook(uint32_t id, int attr) const;
  bool Matches(int row, int column, const Cell& want) const;
  // The look an erased cell takes with the current pen, or -1.
  int ErasedLook() const;

  // What painting a row changes, to take it back.
  struct RowState {
    Shown shown[kScreenColumns];
    int pen;
    bool acs_on;
    bool cursor_known;
    int cur_row;
    int cur_column;
    std::size_t length;
  };
  void SaveRow(int row, RowState& state) const;
  void RestoreRow(int row, const RowState& state);

  void FullPaintStart(const CellGrid& model);
  // Whether `row` of the model is the row painted there last: painting it
  // again would send nothing. NotePainted records a row painted.
  bool PaintedAs(const CellGrid& model, int row) const;
  void NotePainted(const CellGrid& model, int row);
  void PaintRow(const CellGrid& model, int row);
  // True for the model row on the terminal's last row when the picture's
  // last column is the terminal's last and writing there would scroll.
  bool AtCorner(int row) const;
  // The terminal's last cell, written without scrolling: its glyph one
  // column early, then the cell before it inserted in front of it.
  void PaintCorner(const CellGrid& model, int row);
  // Draws what differs in columns [from, to] of a row, left to right.
  void PaintSpan(const CellGrid& model, int row, int from, int to);
  bool TryErase(const CellGrid& model, int row, int column, int span);
  void MoveTo(int row, int column);
  // The cheapest way along the row from cur_column_ to `column`, into
  // `out`; returns its length.
  std::size_t CheapestMoveAlongRow(int row, int column, char* out, std::size_t size) const;
  // A parameter string formatted, padding removed, into `out`: through a
  // small store of those formatted before, since the encoder asks for the
  // same few motions over and over and terminfo's formatter is slow.
  std::size_t Format(const char* capability, int p1, int p2, char* out, std::size_t size) const;
  void SetPen(int attr);
  void SetCharset(bool acs);
  void Put(int row, int column, const Cell& cell, int count);

  // Capabilities, padding removed where they take no parameters.
  TerminalCapabilities caps_{};
  ColourMode colours_ = ColourMode::kNone;
  Glyph glyphs_[256];
  Sgr full_[256];  // from any pen to the attribute, through sgr0
  Sgr fg_[16];
  Sgr bg_[8];
  Sgr sgr0_, op_, bold_, blink_, rev_, smacs_, rmacs_, el_, clear_;
  bool sgr0_ends_acs_ = false;
  bool rep_with_glyph_ = false;  // rep starts with its character: any glyph may go first
  // How the terminal's bottom right cell is drawn: a terminal with automatic
  // margins but without xenl wraps as soon as its last column is written, and
  // on the last row that scrolls the whole screen up.
  enum class Corner : uint8_t {
    kWritten,   // as any other cell: the terminal waits before it wraps, or never wraps
    kInserted,  // written one column early and pushed into place by an insert
    kLeft,      // never written: the terminal can insert nothing
  };
  Corner corner_ = Corner::kWritten;
  Sgr insert_, insert_end_;  // ich1 (or ich 1), or smir ... rmir
  bool repeat_any_glyph_ = true;

  int rows_ = kScreenRows;
  int columns_ = kScreenColumns;
  int top_ = 0;
  int left_ = 0;

  Shown shown_[kScreenRows][kScreenColumns];
  bool shown_valid_ = false;
  CellGrid painted_{};                    // each row of the model as last painted
  bool painted_valid_[kScreenRows] = {};  // ... since the screen was last painted whole

  // Parameter strings as terminfo formatted them (cursor motions, colours,
  // `rep`), kept by capability and parameters in sets of kFormattedWays, so
  // that an idle update seldom calls tiparm.
  struct FormattedString {
    const char* capability = nullptr;
    int p1 = 0;
    int p2 = 0;
    uint8_t length = 0;
    char bytes[15] = {};
  };
  static constexpr std::size_t kFormattedStrings = 256;
  static constexpr std::size_t kFormattedWays = 4;
  mutable FormattedString formatted_[kFormattedStrings];
  int pen_ = kPenUnknown;
  bool acs_on_ = false;
  bool cursor_known_ = false;
  int cur_row_ = 0;
  int cur_column_ = 0;

  char out_[kBufferSize];
  std::size_t length_ = 0;
  char leave_[512] = {};
  std::size_t leave_length_ = 0;
  char bell_[16] = {};
  std::size_t bell_length_ = 0;
};

// The bytes of `capability` without terminfo's padding ($<5>), into `out`.
std::size_t StripPadding(std::string_view capability, char* out, std::size_t size);

}  // namespace velmorin
