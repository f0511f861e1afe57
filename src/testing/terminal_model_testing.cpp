// SPDX-License-Identifier: MIT
// The terminal model and the terminal types of the output stage's tests.
#include "testing/terminal_model_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "console/attribute.h"

namespace velmorin {

namespace {

// The line-drawing letter each box glyph is drawn with (as the terminal
// model records it: the letter above 0x100000).
char32_t AcsGlyph(uint8_t code) {
  // Single, double and mixed forms of a shape share one letter, so U'╔' and U'┌' both give
  // 0x10006C. Step adds the same 0x100000 to letters printed in the graphics set, which makes the
  // two sides comparable; the offset lies in a private-use plane, apart from ordinary text.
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
  // Whatever matched no group counts as a crossing, so the caller must pass box glyphs only;
  // Differences checks IsBoxGlyph first.
  return 0x100000 + 'n';
}

// The range the second byte of a UTF-8 character may take after `lead`
// (every later one is 80-BF), which rules out overlong forms, surrogates and
// codes above U+10FFFF; length 0 for a byte no character begins with.
struct Utf8Form {
  std::size_t length;
  unsigned char low, high;
};

// The test for 0xED has to come before the range 0xE1 to 0xEF, which contains it. 0xC0 and 0xC1
// fall through to length 0, since they could only begin overlong forms.
Utf8Form FormOf(unsigned char lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Plain char may be signed, in which case 0x95 would compare as a negative number; range tests on
// bytes need the cast. The index is not checked.
unsigned char Byte(std::string_view s, std::size_t at) {
  return static_cast<unsigned char>(s[at]);
}

// How many bytes from `at` are well formed as the start of the character
// there (at most its whole length, given as `length`).
std::size_t WellFormedPart(std::string_view s, std::size_t at, std::size_t* length) {
  const Utf8Form form = FormOf(Byte(s, at));
  *length = form.length;
  if (form.length == 0) return 0;
  std::size_t n = 1;
  // Stops at the first byte that does not fit or at the end of `s`. E2 95 followed by 'A' gives 2
  // of 3, while E0 80 gives 1, because E0 needs at least A0 next.
  for (; n < form.length && at + n < s.size(); ++n) {
    const unsigned char b = Byte(s, at + n);
    if (b < (n == 1 ? form.low : 0x80) || b > (n == 1 ? form.high : 0xBF)) break;
  }
  return n;
}

// The numbers of a CSI's parameters; an empty one is -1, a large one 9999.
std::vector<int> Numbers(std::string_view params) {
  // Starting with one element means the result is not empty even for no parameters, so Motion can
  // read n[0] unchecked. "5;" gives {5, -1}.
  std::vector<int> n{-1};
  for (char ch : params) {
    if (ch == ';') {
      n.push_back(-1);
    } else {
      // Callers have already rejected anything but digits and semicolons. The max turns the -1 of
      // an empty parameter into 0 before the first digit, and capping after each digit keeps a
      // long number from overflowing.
      n.back() = std::min(std::max(n.back(), 0) * 10 + (ch - '0'), 9999);
    }
  }
  return n;
}

// One SGR attribute or colour; false for one the terminal does not know.
bool SetAttribute(int p, Look& pen) {
  // Resetting the whole Look also resets its glyph, which does no harm: the code that stores the
  // pen in a cell sets the glyph afterwards.
  if (p == 0) {
    pen = Look{};
  } else if (p == 1 || p == 22) {
    pen.bold = p == 1;
  } else if (p == 5 || p == 25) {
    pen.blink = p == 5;
  } else if (p == 7 || p == 27) {
    pen.reverse = p == 7;
  } else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) {
    // The bright range continues the numbering after the first eight: 33 gives 3 and 93 gives 11.
    pen.fg = p >= 90 ? p - 90 + 8 : p - 30;
  } else if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107)) {
    pen.bg = p >= 100 ? p - 100 + 8 : p - 40;
  } else if (p == 39 || p == 49) {
    (p == 39 ? pen.fg : pen.bg) = -1;
  } else if (p == 10) {
    // the primary font: what ansi and pcansi end their line-drawing set with
  } else {
    return false;
  }
  return true;
}

// One row of a capture into `cells`, carrying `pen` on.
void ParseCaptureRow(std::string_view line, Look& pen, std::array<Look, kScreenColumns>& cells) {
  // Counts decoded characters, one cell each. Those beyond the row's width are still read, so that
  // a later SGR in the same row reaches the pen for the next row.
  std::size_t column = 0;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b') {
      // Leaving the loop here, rather than returning, still fills the rest of the row with blanks
      // below.
      if (i + 1 >= line.size()) break;
      if (line[i + 1] != '[') {
        i += 2;
        continue;
      }
      std::size_t j = i + 2;
      while (j < line.size() && line[j] >= 0x20 && line[j] <= 0x3F) ++j;
      if (j >= line.size()) break;
      // Other CSI sequences are skipped whole. With no list to add to, attributes ApplySgr does
      // not know are dropped silently.
      if (line[j] == 'm') ApplySgr(line.substr(i + 2, j - i - 2), pen, nullptr);
      i = j + 1;
      continue;
    }
    const char32_t glyph = DecodeUtf8(line, i);
    if (column < cells.size()) {
      cells[column] = pen;
      cells[column].glyph = glyph;
    }
    ++column;
  }
  // Uses the pen as it stands after the last sequence of the row, which may differ from that of
  // the last glyph.
  for (; column < cells.size(); ++column) {
    cells[column] = pen;
    cells[column].glyph = U' ';
  }
}

}  // namespace

std::size_t Utf8Length(std::string_view s, std::size_t at) {
  std::size_t length = 0;
  const std::size_t n = WellFormedPart(s, at, &length);
  return length > 0 && n == length ? n : 0;
}

bool Utf8Cut(std::string_view s, std::size_t at) {
  std::size_t length = 0;
  const std::size_t n = WellFormedPart(s, at, &length);
  // Reaching the end of `s` is what tells a cut character from a malformed one: E2 95 at the end
  // is cut, E2 95 followed by 'A' is not.
  return length > 0 && n < length && at + n == s.size();
}

char32_t DecodeUtf8(std::string_view s, std::size_t& at) {
  const std::size_t n = Utf8Length(s, at);
  if (n == 0) {
    std::size_t length = 0;
    // Moving at least one byte guarantees progress. For E2 95 'A' it moves two, so the 'A' is
    // decoded next; for a stray 95 it moves one.
    at += std::max<std::size_t>(WellFormedPart(s, at, &length), 1);
    return kNotUtf8;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or four
  // bytes. E2 95 94 goes from 0x2 to 0x95 to 0x2554, which is U'╔'.
  char32_t c = Byte(s, at) & (n == 1 ? 0x7F : 0x3F >> (n - 1));
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (Byte(s, at + k) & 0x3F);
  at += n;
  return c;
}

void ApplySgr(std::string_view params, Look& pen, std::vector<std::string>* unknown) {
  const auto reject = [&](const std::string& what) {
    if (unknown != nullptr) unknown->push_back("SGR " + what);
  };
  // Rejected before anything is applied, so the pen stays unchanged; Numbers relies on this check
  // too.
  if (params.find_first_not_of("0123456789;") != std::string_view::npos)
    return reject(std::string(params));
  const std::vector<int> ps = Numbers(params);
  for (std::size_t k = 0; k < ps.size(); ++k) {
    // An empty parameter counts as 0, so "1;5;" sets bold and blink and then resets both.
    const int p = std::max(ps[k], 0);
    // A form that is not understood ends the whole sequence, but parameters before it have already
    // taken effect: "1;38;2;1;2;3" leaves bold set.
    if (p == 38 || p == 48) {
      // 256 colours; the rest of a form not known here cannot be read.
      if (k + 2 >= ps.size() || ps[k + 1] != 5 || ps[k + 2] < 0 || ps[k + 2] > 255)
        return reject(std::string(params));
      (p == 38 ? pen.fg : pen.bg) = ps[k + 2];
      // Skips the 5 and the colour number; the loop's own increment then passes the 38 or 48.
      k += 2;
    } else if (!SetAttribute(p, pen)) {
      reject(std::to_string(p));
    }
  }
}

void TerminalModel::Feed(std::string_view bytes) {
  // The held bytes begin at an ESC or a lead byte, so putting them in front lets the sequence be
  // read again from its start.
  const std::string s = cut_ + std::string(bytes);
  cut_.clear();
  for (std::size_t i = 0; i < s.size();) {
    // Must be asked before Step, because Escape reads the bytes after ESC without checking that
    // they exist.
    if (Cut(s, i)) {
      cut_ = s.substr(i);
      return;
    }
    i = Step(s, i);
  }
}

std::vector<std::string> TerminalModel::Unknown() const {
  // Works on a copy: a waiting sequence is reported while it is incomplete, yet leaves no entry
  // once the next Feed completes it.
  std::vector<std::string> all = unknown_;
  if (cut_.empty()) return all;
  if (cut_[0] != '\x1b')
    all.push_back("cut UTF-8 character");
  else if (cut_.size() == 1)
    all.push_back("lone ESC");
  else if (cut_[1] == '[')
    all.push_back("cut CSI");
  else
    all.push_back("cut ESC " + cut_.substr(1));
  return all;
}

// True when the sequence or character at `i` runs past the end of `s`.
bool TerminalModel::Cut(std::string_view s, std::size_t i) const {
  if (s[i] != '\x1b') return Byte(s, i) >= 0x80 && Utf8Cut(s, i);
  if (i + 1 >= s.size()) return true;
  // Choosing a character set takes three bytes, ESC, the bracket and the set's letter; other
  // escapes except CSI are taken as two.
  if (s[i + 1] == '(' || s[i + 1] == ')') return i + 2 >= s.size();
  if (s[i + 1] != '[') return false;
  // Any byte outside 0x20 to 0x3F ends the scan, even a control that cannot end a CSI. Such a
  // sequence counts as complete here and Escape then lists it as broken.
  std::size_t j = i + 2;
  while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x3F) ++j;
  return j >= s.size();
}

// Handles one control, sequence or character and returns the index of the first byte not yet
// consumed, which is greater than `i` in every branch, so Feed's loop ends.
std::size_t TerminalModel::Step(std::string_view s, std::size_t i) {
  const unsigned char b = Byte(s, i);
  if (b == 0x1b) return Escape(s, i);
  if (b == '\r') {
    column_ = 0;
    pending_wrap_ = false;
    return i + 1;
  }
  // Moves down in the same column; returning to the left edge takes a '\r'.
  if (b == '\n') {
    LineFeed();
    pending_wrap_ = false;
    return i + 1;
  }
  if (b == '\a') {
    ++bells_;
    return i + 1;
  }
  if (b == '\f' && form_feed_clears_) {
    // Counted before the cells are cleared, and only once something was drawn, so an initial clear
    // does not count.
    if (drawn_) ++erases_after_glyph_;
    for (Look& cell : cells_) cell = Erased();
    row_ = column_ = 0;
    pending_wrap_ = false;
    return i + 1;
  }
  if (b == '\b') {
    if (column_ > 0) --column_;
    pending_wrap_ = false;
    return i + 1;
  }
  if ((b == 0x0e || b == 0x0f) && shifts_charset_) {
    shifted_ = b == 0x0e;
    return i + 1;
  }
  if (b < 0x20 || b == 0x7f) {
    unknown_.push_back("control " + std::to_string(b));
    return i + 1;
  }
  // Only the first byte is listed, but the character is still printed as kNotUtf8: E2 95 'A' lists
  // 226 and fills two cells.
  if (b >= 0x80 && Utf8Length(s, i) == 0) unknown_.push_back("not UTF-8: " + std::to_string(b));
  std::size_t at = i;
  char32_t ch = DecodeUtf8(s, at);
  // A C1 control encoded in two bytes, such as C2 9B for 155, is listed and prints nothing, so the
  // cursor stays.
  if (ch >= 0x80 && ch < 0xA0) {
    unknown_.push_back("C1 control " + std::to_string(ch));
    return at;
  }
  // Only 0x60 to 0x7E change in the graphics set; 'l' becomes 0x10006C, and digits or capitals
  // print as themselves.
  if ((shifted_ ? g1_graphics_ : g0_graphics_) && ch >= 0x60 && ch < 0x7f) ch = 0x100000 + ch;
  Print(ch);
  return at;
}

void TerminalModel::Print(char32_t ch) {
  // The glyph overwrites the last column instead of wrapping, so this entry is what reveals it to
  // a test.
  if (pending_wrap_) unknown_.push_back("a glyph after the last column");
  // The row has to shift before the cell is written, or the new glyph itself would be pushed
  // right.
  if (insert_mode_) InsertCells(1);
  Look& cell = cells_[Index(row_, column_)];
  cell = pen_;
  cell.glyph = ch;
  // Holds the code after the character-set translation, so REP repeats the same glyph even if the
  // set has changed since.
  last_ = ch;
  drawn_ = true;
  if (column_ + 1 < columns_) {
    ++column_;
  } else if (wrap_at_once_) {
    column_ = 0;
    LineFeed();
  } else {
    pending_wrap_ = true;
  }
}

// On the last row the contents move up one row instead of the cursor moving down: the top row is
// lost and an erased one appears at the bottom.
void TerminalModel::LineFeed() {
  if (row_ + 1 < rows_) {
    ++row_;
    return;
  }
  unknown_.push_back("the screen scrolled");
  const auto row = static_cast<std::ptrdiff_t>(columns_);
  std::move(cells_.begin() + row, cells_.end(), cells_.begin());
  std::fill(cells_.end() - row, cells_.end(), Erased());
}

void TerminalModel::InsertCells(int count) {
  const auto begin = cells_.begin() + static_cast<std::ptrdiff_t>(Index(row_, column_));
  const auto end = cells_.begin() + static_cast<std::ptrdiff_t>(Index(row_, columns_ - 1)) + 1;
  // Limits the count to the cells from the cursor to the row's end, so that a large count blanks
  // them and does not reach the next row.
  const std::ptrdiff_t n = std::min<std::ptrdiff_t>(count, end - begin);
  // Source and destination overlap with the destination further right, hence the backward move.
  // With "abcdefghij", the cursor on 'c' and a count of 2, the row becomes "ab  cdefgh".
  std::move_backward(begin, end - n, end);
  std::fill(begin, begin + n, Erased());
}

// An escape sequence whose end Cut has seen is there.
std::size_t TerminalModel::Escape(std::string_view s, std::size_t i) {
  const char next = s[i + 1];
  // Only '0' selects line drawing; any other letter, such as 'B', turns it off for that set.
  if (next == '(' || next == ')') {
    (next == '(' ? g0_graphics_ : g1_graphics_) = s[i + 2] == '0';
    return i + 3;
  }
  if (next == '=' || next == '>') return i + 2;
  // Only two bytes are consumed, so text after an unsupported escape is printed: ESC ] A lists
  // "ESC ]" and draws the 'A'.
  if (next != '[') {
    unknown_.push_back(std::string("ESC ") + next);
    return i + 2;
  }
  std::size_t j = i + 2;
  while (j < s.size() && s[j] >= 0x30 && s[j] <= 0x3F) ++j;
  std::size_t k = j;
  while (k < s.size() && s[k] >= 0x20 && s[k] <= 0x2F) ++k;
  if (k >= s.size() || s[k] < 0x40 || s[k] > 0x7E) {
    // A byte that cannot be in a CSI ends it; the terminal acts on that byte.
    unknown_.push_back("broken CSI " + std::string(s.substr(i + 2, k - i - 2)));
    // Returns the offending byte's own index, not the one after it, so a line feed inside a CSI
    // still moves the cursor.
    return k;
  }
  if (k > j)
    unknown_.push_back("CSI with intermediates " + std::string(s.substr(i + 2, k + 1 - i - 2)));
  else
    Csi(s.substr(i + 2, j - i - 2), s[k]);
  return k + 1;
}

void TerminalModel::Csi(std::string_view params, char final) {
  if (!params.empty() && params[0] == '?') {
    if (final != 'h' && final != 'l')
      unknown_.push_back("private CSI " + std::string(params) + final);
    return;
  }
  if (params == "=0" && final == 'C') return;  // cons25's cursor shape
  // Has to come before Motion, which ignores the final bytes 'h' and 'l' as other modes.
  if (params == "4" && (final == 'h' || final == 'l')) {
    insert_mode_ = final == 'h';
    if (insert_mode_) ++inserts_;
    return;
  }
  if (params.find_first_not_of("0123456789;") != std::string_view::npos) {
    unknown_.push_back("CSI " + std::string(params) + final);
    return;
  }
  if (final == 'm') {
    ApplySgr(params, pen_, &unknown_);
    return;
  }
  Motion(params, final);
  // Motions may leave the cursor anywhere, and clamping restores the range Index relies on. On a
  // screen of 3 by 10, "9;99H" first gives row 8 and column 98, then 2 and 9.
  if (row_ < 0 || row_ >= rows_ || column_ < 0 || column_ >= columns_) {
    unknown_.push_back("cursor outside the screen");
    row_ = std::clamp(row_, 0, rows_ - 1);
    column_ = std::clamp(column_, 0, columns_ - 1);
  }
}

// The cursor motions, erases and REP.
void TerminalModel::Motion(std::string_view params, char final) {
  const std::vector<int> n = Numbers(params);  // -1 for a parameter left out
  auto arg = [&](std::size_t k, int fallback) {
    // Zero counts as left out, so both ESC [ C and ESC [ 0 C move by one.
    return k < n.size() && n[k] > 0 ? n[k] : fallback;
  };
  // REP keeps the flag because it prints: a repeat that starts after the last column must still be
  // noticed by Print.
  pending_wrap_ = final == 'b' ? pending_wrap_ : false;
  switch (final) {
    case 'H':
      row_ = arg(0, 1) - 1;
      column_ = arg(1, 1) - 1;
      break;
    case 'G':
    case '`':  // HPA
      column_ = arg(0, 1) - 1;
      break;
    case 'A':
      row_ -= arg(0, 1);
      break;
    case 'B':
      row_ += arg(0, 1);
      break;
    case 'D':
      column_ -= arg(0, 1);
      break;
    case '@':
      InsertCells(arg(0, 1));
      ++inserts_;
      break;
    case 'x':  // cons25's default colours
      if (!params.empty()) unknown_.push_back("CSI " + std::string(params) + final);
      pen_.fg = pen_.bg = -1;
      break;
    case 'd':
      row_ = arg(0, 1) - 1;
      break;
    case 'C':
      column_ += arg(0, 1);
      break;
    case 'b':
      // Going through Print makes wrapping and insert mode apply to each copy. 'a' followed by a
      // count of 3 fills four cells in all.
      for (int k = 0; k < arg(0, 1); ++k) Print(last_);
      break;
    case 'K':
      // Other forms are listed, but the erase still runs from the cursor to the end of the row.
      if (n[0] > 0) unknown_.push_back("EL " + std::string(params));
      for (int c = column_; c < columns_; ++c) cells_[Index(row_, c)] = Erased();
      break;
    case 'J':
      if (n[0] > 0 && n[0] != 2) unknown_.push_back("ED " + std::string(params));
      if (drawn_) ++erases_after_glyph_;
      // No parameter or 0 erases from the cursor on, anything else from the first cell. The cursor
      // stays where it is in both cases.
      for (std::size_t k = n[0] <= 0 ? Index(row_, column_) : 0; k < cells_.size(); ++k)
        cells_[k] = Erased();
      break;
    case 'r':  // the scrolling region, which may only be the whole screen; home
      if (!params.empty() && params != "1;" + std::to_string(rows_))
        unknown_.push_back("CSI " + std::string(params) + final);
      row_ = column_ = 0;
      break;
    case 'n':  // a status request: the terminal answers, the screen stays
      if (params != "5") unknown_.push_back("CSI " + std::string(params) + final);
      break;
    case 't':  // the alternate screen's title stack
    case 'h':  // other modes (tmux's cnorm sets 34)
    case 'l':
      break;
    default:
      unknown_.push_back("CSI " + std::string(params) + final);
  }
}

Look TerminalModel::Erased() const {
  Look look;
  // Only the background is taken over; bold, blink and reverse of the pen do not reach an erased
  // cell.
  if (bce_) look.bg = pen_.bg;
  return look;
}

LookGrid ParseCapture(std::string_view capture) {
  LookGrid picture{};
  // Declared outside the loop because attributes run on from one row to the next.
  Look pen;
  std::size_t start = 0;
  // Rows beyond the grid are ignored, and rows the capture does not reach keep the default Look.
  for (std::size_t row = 0; row < picture.size() && start < capture.size(); ++row) {
    std::size_t end = capture.find('\n', start);
    if (end == std::string_view::npos) end = capture.size();
    ParseCaptureRow(capture.substr(start, end - start), pen, picture[row]);
    start = end + 1;
  }
  return picture;
}

// The entries of terminfo as infocmp shows them.
TerminalCapabilities Xterm256() {
  TerminalCapabilities c;
  // The %i makes the zero-based row and column one-based: 2 and 4 are sent as "3;5", which Motion
  // turns back.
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
  // Sends the character itself and then a count reduced by one: 'a' four times is "a" followed by
  // ESC [ 3 b.
  c.rep = "%p1%c\x1b[%p2%{1}%-%db";
  c.csr = "\x1b[%i%p1%d;%p2%dr";
  c.sgr0 = "\x1b(B\x1b[m";
  c.op = "\x1b[39;49m";
  c.bold = "\x1b[1m";
  c.rev = "\x1b[7m";
  c.blink = "\x1b[5m";
  // Three ranges: colour 3 gives 33, colour 11 gives 93 and colour 200 gives 38;5;200. The
  // background string below works alike, with 12 giving 104.
  c.setaf = "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m";
  c.setab = "\x1b[%?%p1%{8}%<%t4%p1%d%e%p1%{16}%<%t10%p1%{8}%-%d%e48;5;%p1%d%;m";
  c.smacs = "\x1b(0";
  c.rmacs = "\x1b(B";
  c.acsc = "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
  c.smcup = "\x1b[?1049h\x1b[22;0;0t";
  c.rmcup = "\x1b[?1049l\x1b[23;0;0t";
  // An octal escape takes at most three digits, so this is ESC followed by the character '7'.
  c.sc = "\0337";
  c.rc = "\0338";
  c.smkx = "\x1b[?1h\x1b=";
  c.rmkx = "\x1b[?1l\x1b>";
  c.civis = "\x1b[?25l";
  c.cnorm = "\x1b[?12l\x1b[?25h";
  c.paste_on = "\x1b[?2004h";
  c.paste_off = "\x1b[?2004l";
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
  // Starts from the xterm entries, so a change there reaches this type too unless it is overridden
  // below.
  TerminalCapabilities c = Xterm256();
  c.rep = "";
  c.back_colour_erase = false;
  c.clear = "\x1b[H\x1b[J";
  c.sgr0 = "\x1b[m\x0f";
  c.smacs = "\x0e";
  c.rmacs = "\x0f";
  // Puts ASCII in G0 and line drawing in G1. Without it a shift-out would select a G1 that still
  // holds plain letters.
  c.enacs = "\x1b(B\x1b)0";
  c.smcup = "\x1b[?1049h";
  c.rmcup = "\x1b[?1049l";
  c.cnorm = "\x1b[34h\x1b[?25h";
  return c;
}

// vt100: no colours, no hpa or vpa, padding in its strings.
TerminalCapabilities Vt100() {
  TerminalCapabilities c;
  // The $<5> is terminfo's notation for a delay, not text to send; sent as it stands, the model
  // would print it as glyphs.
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

// ansi: automatic margins without xenl, insert by ich; 8 colours, rep.
TerminalCapabilities Ansi() {
  TerminalCapabilities c;
  c.cup = "\x1b[%i%p1%d;%p2%dH";
  c.hpa = "\x1b[%i%p1%dG";
  c.vpa = "\x1b[%i%p1%dd";
  c.cuf = "\x1b[%p1%dC";
  c.cuf1 = "\x1b[C";
  c.cub1 = "\x1b[D";
  c.cud1 = "\x1b[B";
  c.cr = "\r";
  c.el = "\x1b[K";
  c.clear = "\x1b[H\x1b[J";
  c.ich = "\x1b[%p1%d@";
  c.rep = "%p1%c\x1b[%p2%{1}%-%db";
  c.sgr0 = "\x1b[0;10m";
  c.op = "\x1b[39;49m";
  c.bold = "\x1b[1m";
  c.rev = "\x1b[7m";
  c.blink = "\x1b[5m";
  // Has room for one digit after the 3, so only colours 0 to 7 are valid; 8 would give 38, which
  // begins the extended colour form.
  c.setaf = "\x1b[3%p1%dm";
  c.setab = "\x1b[4%p1%dm";
  c.smacs = "\x1b[11m";
  c.rmacs = "\x1b[10m";
  c.acsc =
      "+\020,\021-\030.\031"
      "0\333`\004a\261f\370g\361h\260j\331k\277l\332m\300n\305o~p\304q\304r"
      "\304s_t\303u\264v\301w\302x\263y\363z\362{\343|\330}\234~\376";
  c.bel = "\a";
  c.colours = 8;
  c.pairs = 64;
  c.auto_margins = true;
  c.moves_in_standout = true;
  return c;
}

// pcansi: as ansi, but neither insert nor hpa, vpa or rep.
TerminalCapabilities Pcansi() {
  TerminalCapabilities c = Ansi();
  // These come from Ansi and must be emptied, as an empty string stands for a capability the
  // terminal lacks.
  c.hpa = c.vpa = c.cuf = c.ich = c.rep = "";
  // Sets colours 7 and 0 explicitly, so the model's pen holds those numbers afterwards and not the
  // default -1.
  c.op = "\x1b[37;40m";
  c.smacs = "\x1b[12m";
  return c;
}

// sun: no colours, clear by form feed, ich and ich1.
TerminalCapabilities Sun() {
  TerminalCapabilities c;
  c.cup = "\x1b[%i%p1%d;%p2%dH";
  c.cuf1 = "\x1b[C";
  c.cub1 = "\b";
  c.cud1 = "\n";
  c.cr = "\r";
  c.el = "\x1b[K";
  // The model takes this as a clear only with form_feed_clears_ set; otherwise it lists "control
  // 12".
  c.clear = "\f";
  c.ich = "\x1b[%p1%d@";
  c.ich1 = "\x1b[@";
  c.sgr0 = "\x1b[m";
  c.rev = "\x1b[7m";
  c.bel = "\a";
  c.auto_margins = true;
  c.moves_in_standout = true;
  return c;
}

// cons25 (the FreeBSD console): bce, hpa with its own final byte, ich1.
TerminalCapabilities Cons25() {
  TerminalCapabilities c;
  c.cup = "\x1b[%i%p1%d;%p2%dH";
  c.hpa = "\x1b[%i%p1%d`";
  c.vpa = "\x1b[%i%p1%dd";
  c.cuf = "\x1b[%p1%dC";
  c.cuf1 = "\x1b[C";
  c.cub1 = "\b";
  c.cud1 = "\x1b[B";
  c.cr = "\r";
  c.el = "\x1b[K";
  c.clear = "\x1b[H\x1b[J";
  c.ich = "\x1b[%p1%d@";
  c.ich1 = "\x1b[@";
  c.sgr0 = "\x1b[m";
  // Motion answers this final byte by setting both colours of the pen to -1.
  c.op = "\x1b[x";
  c.bold = "\x1b[1m";
  c.rev = "\x1b[7m";
  c.blink = "\x1b[5m";
  c.setaf = "\x1b[3%p1%dm";
  c.setab = "\x1b[4%p1%dm";
  c.cnorm = "\x1b[=0C";
  c.bel = "\a";
  c.colours = 8;
  c.pairs = 64;
  c.back_colour_erase = true;
  c.auto_margins = true;
  c.moves_in_standout = true;
  return c;
}

const char32_t* Utf8Glyphs() {
  // One static table serves all callers: it outlives the call, is filled again by each one and
  // must not be freed.
  static char32_t glyphs[256];
  for (int code = 0; code < 256; ++code) glyphs[code] = CellGlyph(static_cast<uint8_t>(code));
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
  const char32_t glyph = CellGlyph(cell.ch);
  look.glyph = glyph;
  // Box glyphs become U'?' here as well; Differences replaces that with the line-drawing letter.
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
      // With eight colours the bright bit cannot be part of the number, so it is masked off and
      // expected as bold instead.
      look.fg = kAnsiColour[fg & 7];
      look.bg = kAnsiColour[bg];
      look.bold = (fg & kBrightBit) != 0;
      break;
    case ColourMode::kNone:
      look.bold = (fg & kBrightBit) != 0;
      // Without colours, any background other than 0 is expected as reverse video, and fg and bg
      // keep their default -1.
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
      // At does not check its range, so the terminal must hold the whole picture at the given
      // offset.
      Look got = terminal.At(top + r, left + c);
      // Foreground, bold and blink cannot be seen on a blank, so they are made equal before
      // comparing. Reverse is left alone because it shows.
      if (want.glyph == U' ' && got.glyph == U' ') {
        got.fg = want.fg;
        got.bold = want.bold;
        got.blink = want.blink;
        if (colours == ColourMode::kNone && !want.reverse) got.bg = want.bg;
      }
      if (want == got) continue;
      // The increment stands first so that every difference is counted, even with `report` off or
      // after the fifth message.
      if (++differences <= 5 && report)
        ADD_FAILURE() << "row " << r + 1 << " column " << c + 1 << ": want " << Describe(want)
                      << ", got " << Describe(got);
    }
  }
  return differences;
}

}  // namespace velmorin
