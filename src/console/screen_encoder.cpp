// SPDX-License-Identifier: MIT
// The output stage's encoder: a greedy cost model over what the terminal
// shows. Each changed cell is reached by the cheapest motion the terminal
// has (cup, hpa, vpa, cuf, CR, cub1, or writing the unchanged cells between
// again), drawn with the fewest attribute changes, and a run of one glyph is
// sent as `rep` where that is shorter. Blanks are compared by background
// alone, since that is all a blank shows.
#include "console/screen_encoder.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "console/attribute.h"
#include "console/cp437.h"
#include "console/terminal_capabilities.h"
#include "console/terminfo.h"

namespace velmorin {
namespace {

// Box glyphs 179 to 218 as letters of the line-drawing set, double lines
// drawn as the nearest single ones.
constexpr char kBoxAcs[218 - 179 + 1] = {
    'x', 'u', 'u', 'u', 'k', 'k', 'u', 'x', 'k', 'j',  // 179 │ to 188 ╝
    'j', 'j', 'k', 'm', 'v', 'w', 't', 'q', 'n', 't',  // 189 ╜ to 198 ╞
    't', 'm', 'l', 'v', 'w', 't', 'q', 'n', 'v', 'v',  // 199 ╟ to 208 ╨
    'w', 'w', 'm', 'm', 'l', 'l', 'n', 'n', 'j', 'l',  // 209 ╤ to 218 ┌
};

// What a line-drawing letter is shown as where the terminal has no
// line-drawing set, as curses does it.
char AsciiForAcs(char letter) {
  if (letter == 'q') return '-';
  if (letter == 'x') return '|';
  return '+';
}

// An id past the last code point keeps a line-drawing cell apart from a plain letter: q as a
// horizontal line gets id 0x110071, while the letter q has id 0x71, so Matches never takes one for
// the other.
constexpr uint32_t kAcsId = 0x110000;  // above every code point

// Changed cells this close together are one stretch: what lies between is
// passed over by the cheapest motion or drawn again, never taken backwards.
constexpr int kJoinGap = 4;

}  // namespace

// Copies the capability without its "$<...>" delay marks: "ab$<5>c" becomes "abc" and 3 is
// returned. A "$<" with no closing ">" is copied as ordinary text. What does not fit is cut so
// that the closing NUL still has room; with size 0 nothing is written at all.
std::size_t StripPadding(std::string_view capability, char* out, std::size_t size) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < capability.size(); ++i) {
    if (capability[i] == '$' && i + 1 < capability.size() && capability[i + 1] == '<') {
      std::size_t end = capability.find('>', i);
      if (end != std::string_view::npos) {
        // The loop's own increment then steps past the ">".
        i = end;
        continue;
      }
    }
    if (n + 1 >= size) break;
    out[n++] = capability[i];
  }
  if (size > 0) out[n] = '\0';
  return n;
}

namespace {

// The length is kept in eight bits, so the buffer may not be larger than 256 bytes.
void Keep(const char* capability, char* out, std::size_t size, uint8_t* length) {
  *length = static_cast<uint8_t>(StripPadding(capability, out, size));
}

// A capability with its parameters, padding removed, into `out`.
std::size_t Formatted(const char* capability, int p1, int p2, char* out, std::size_t size) {
  // The parameters are filled in first and the padding taken out of the result. When the expansion
  // gives nothing, `out` is left unwritten, so a caller has to look at the returned length before
  // it reads the buffer.
  char raw[128];
  std::size_t n = FormatCapability(LinkedTerminfo(), capability, p1, p2, raw, sizeof raw);
  if (n == 0) return 0;
  return StripPadding(std::string_view(raw, n), out, size);
}

// Appends as much as fits and keeps the text NUL-terminated. `*length` must already be below
// `size`, or the room computed here would wrap round to a huge number.
void Concat(char* out, uint8_t* length, std::size_t size, std::string_view more) {
  std::size_t room = size - *length - 1;
  std::size_t n = more.size() < room ? more.size() : room;
  std::memcpy(out + *length, more.data(), n);
  *length = static_cast<uint8_t>(*length + n);
  out[*length] = '\0';
}

}  // namespace

// The order matters. The kept strings come first because BuildSgr joins sgr0_, bold_, rev_ and
// blink_ into full pens and BuildGlyphs looks at smacs_ to choose line drawing. SetSize comes
// last, since the leave sequence it builds needs rmacs_, sgr0_, op_ and caps_.
void ScreenEncoder::Configure(const TerminalCapabilities& caps, ColourMode colours, bool utf8,
                              const char32_t* glyphs, bool repeat_any_glyph) {
  caps_ = caps;
  // The cache in Format is keyed by the address of a capability, not by its text. Strings kept
  // from an earlier configuration could otherwise be found again under an address that now holds
  // something else.
  for (FormattedString& formatted : formatted_) formatted = FormattedString{};
  repeat_any_glyph_ = repeat_any_glyph;
  colours_ = colours;
  Keep(caps.sgr0, sgr0_.bytes, sizeof sgr0_.bytes, &sgr0_.length);
  Keep(caps.op, op_.bytes, sizeof op_.bytes, &op_.length);
  Keep(caps.bold, bold_.bytes, sizeof bold_.bytes, &bold_.length);
  Keep(caps.blink, blink_.bytes, sizeof blink_.bytes, &blink_.length);
  Keep(caps.rev, rev_.bytes, sizeof rev_.bytes, &rev_.length);
  Keep(caps.smacs, smacs_.bytes, sizeof smacs_.bytes, &smacs_.length);
  Keep(caps.rmacs, rmacs_.bytes, sizeof rmacs_.bytes, &rmacs_.length);
  Keep(caps.el, el_.bytes, sizeof el_.bytes, &el_.length);
  Keep(caps.clear, clear_.bytes, sizeof clear_.bytes, &clear_.length);
  // Where sgr0 contains rmacs, every reset also leaves the line-drawing set. SetPen and MoveTo use
  // this flag to keep acs_on_ true to the terminal.
  sgr0_ends_acs_ = rmacs_.length > 0 && std::strstr(sgr0_.bytes, rmacs_.bytes) != nullptr;
  bell_length_ = StripPadding(*caps.bel ? caps.bel : "\a", bell_, sizeof bell_);
  char probe[64];
  // Asks for X three times to learn which form `rep` has. A result such as X followed by ESC [2b
  // writes the glyph itself and then repeats it, so PaintSpan can put any glyph's bytes in place
  // of the X. The length must exceed 1, so that something follows the glyph.
  rep_with_glyph_ = Formatted(caps.rep, 'X', 3, probe, sizeof probe) > 1 && probe[0] == 'X';
  BuildSgr(caps);
  BuildGlyphs(caps, utf8, glyphs);
  BuildCorner(caps);
  // Each parameter string once, so that the library has whatever it keeps
  // for them before the menu runs.
  for (const char* capability : {caps.cup, caps.hpa, caps.vpa, caps.cuf, caps.rep, caps.csr})
    Formatted(capability, 1, 1, probe, sizeof probe);
  // The size has not changed, but this forgets the screen and rebuilds the leave sequence from the
  // new capabilities.
  SetSize(rows_, columns_);
}

// Decides what happens to the terminal's bottom right cell. Where the terminal does not wrap at
// once, it is written like any other. Otherwise it needs an insert: ich1, else ich for one cell,
// else the smir and rmir pair. With none of these the cell is left alone. A non-empty insert_end_
// is what tells PaintCorner that insert mode is in use.
void ScreenEncoder::BuildCorner(const TerminalCapabilities& caps) {
  insert_.length = insert_end_.length = 0;
  corner_ = Corner::kWritten;
  if (!caps.auto_margins || caps.newline_glitch) return;
  if (*caps.ich1 != '\0') {
    Keep(caps.ich1, insert_.bytes, sizeof insert_.bytes, &insert_.length);
  } else if (*caps.ich != '\0') {
    insert_.length =
        static_cast<uint8_t>(Formatted(caps.ich, 1, 0, insert_.bytes, sizeof insert_.bytes));
  } else if (*caps.smir != '\0' && *caps.rmir != '\0') {
    Keep(caps.smir, insert_.bytes, sizeof insert_.bytes, &insert_.length);
    Keep(caps.rmir, insert_end_.bytes, sizeof insert_end_.bytes, &insert_end_.length);
  }
  corner_ = insert_.length > 0 ? Corner::kInserted : Corner::kLeft;
}

// Builds the colour strings first, then one complete pen for each of the 256 attributes. A
// complete pen starts from sgr0 and so is right whatever the pen was before; SetPen falls back on
// it when it cannot merely add to the present one.
void ScreenEncoder::BuildSgr(const TerminalCapabilities& caps) {
  const bool ansi = *caps.setaf != '\0' && *caps.setab != '\0';
  for (int k = 0; k < 16; ++k) {
    // Only with sixteen colours does a bright foreground get a colour number of its own: k = 12
    // asks for kAnsiColour[4] + 8. In the other modes entries 8 to 15 hold the same strings as 0
    // to 7.
    const int bright = (colours_ == ColourMode::kSixteen && (k & 8)) ? 8 : 0;
    char text[64];
    // setaf and setf number the colours differently, with red and blue exchanged, so only the ANSI
    // pair goes through the kAnsiColour table.
    std::size_t n = ansi ? Formatted(caps.setaf, kAnsiColour[k & 7] + bright, 0, text, sizeof text)
                         : Formatted(caps.setf, (k & 7) + bright, 0, text, sizeof text);
    fg_[k].length = 0;
    Concat(fg_[k].bytes, &fg_[k].length, sizeof fg_[k].bytes, std::string_view(text, n));
    if (k < 8) {
      n = ansi ? Formatted(caps.setab, kAnsiColour[k], 0, text, sizeof text)
               : Formatted(caps.setb, k, 0, text, sizeof text);
      bg_[k].length = 0;
      Concat(bg_[k].bytes, &bg_[k].length, sizeof bg_[k].bytes, std::string_view(text, n));
    }
  }
  for (int attr = 0; attr < 256; ++attr) {
    Sgr& s = full_[attr];
    s.length = 0;
    const int fg = Foreground(static_cast<uint8_t>(attr));
    const int bg = Background(static_cast<uint8_t>(attr));
    auto add = [&](const Sgr& part) {
      Concat(s.bytes, &s.length, sizeof s.bytes, std::string_view(part.bytes, part.length));
    };
    // The reset has to lead, as it would undo anything sent before it. With eight colours,
    // foreground 15 on background 1 then becomes sgr0, bold, fg_[7], bg_[1].
    add(sgr0_);
    if (colours_ == ColourMode::kNone) {
      // Without colours only two things survive: a bright foreground as bold, and any background
      // other than 0 as reverse.
      if (fg & kBrightBit) add(bold_);
      if (bg != 0) add(rev_);
    } else {
      if (colours_ == ColourMode::kEight && (fg & kBrightBit)) add(bold_);
      add(fg_[colours_ == ColourMode::kSixteen ? fg : (fg & 7)]);
      add(bg_[bg]);
    }
    if (Blinks(static_cast<uint8_t>(attr))) add(blink_);
  }
}

// The id is what cells are compared by, so codes that come out alike must share one. Without
// UTF-8, codes 196 and 205 both map to the letter q, and changing a single line to a double one
// sends nothing.
void ScreenEncoder::BuildGlyphs(const TerminalCapabilities& caps, bool utf8,
                                const char32_t* glyphs) {
  for (int code = 0; code < 256; ++code) {
    Glyph& g = glyphs_[code];
    // Clears what an earlier configuration left, the acs flag above all. The branches below that
    // store a single byte rely on the length a fresh Glyph starts with.
    g = Glyph{};
    if (utf8) {
      const char32_t ch = glyphs[code];
      g.id = ch;
      std::string text;  // at most four bytes
      AppendUtf8(text, ch);
      std::memcpy(g.bytes, text.data(), text.size());
      g.length = static_cast<uint8_t>(text.size());
      continue;
    }
    const char32_t ch = CellGlyph(static_cast<uint8_t>(code));
    if (ch >= 0x20 && ch < 0x7F) {
      g.id = ch;
      g.bytes[0] = static_cast<char>(ch);
      continue;
    }
    g.id = '?';
    g.bytes[0] = '?';
    if (!IsBoxGlyph(static_cast<uint8_t>(code))) continue;
    const char letter = kBoxAcs[code - 179];
    const char* map = caps.acsc;
    const char* sent = nullptr;
    // acsc is a list of pairs, the letter and then the byte to send for it. The search runs to the
    // end, so a later pair for the same letter wins, and an odd byte at the end is ignored.
    for (std::size_t i = 0; map[i] != '\0' && map[i + 1] != '\0'; i += 2)
      if (map[i] == letter) sent = &map[i + 1];
    if (sent != nullptr && smacs_.length > 0) {
      g.acs = true;
      g.id = kAcsId + static_cast<unsigned char>(letter);
      g.bytes[0] = *sent;
    } else {
      g.id = static_cast<unsigned char>(AsciiForAcs(letter));
      g.bytes[0] = AsciiForAcs(letter);
    }
  }
}

// Centres the picture, or puts it at the top left where it does not fit, which keeps the offsets
// from going negative. With five rows to spare top_ is 2 and the odd row stays below. The leave
// sequence names the last row, so it must be rebuilt with each new size.
void ScreenEncoder::SetSize(int rows, int columns) {
  rows_ = rows > 0 ? rows : 1;
  columns_ = columns > 0 ? columns : 1;
  top_ = PictureFits() ? (rows_ - kScreenRows) / 2 : 0;
  left_ = PictureFits() ? (columns_ - kScreenColumns) / 2 : 0;
  Invalidate();
  BuildLeave();
}

// Makes the next Encode or EncodePiece start with a full paint. The character set is not touched
// here: callers that switch it off record that themselves, and FullPaintStart sends rmacs whenever
// the pen is unknown.
void ScreenEncoder::Invalidate() {
  shown_valid_ = false;
  pen_ = kPenUnknown;
  cursor_known_ = false;
}

// A string goes in whole or not at all, so an escape sequence is never cut in the middle.
void ScreenEncoder::Append(std::string_view bytes) {
  if (length_ + bytes.size() > sizeof out_) return;  // cannot happen: a full paint is far smaller
  std::memcpy(out_ + length_, bytes.data(), bytes.size());
  length_ += bytes.size();
}

void ScreenEncoder::AppendCapability(const char* capability, int p1, int p2) {
  char text[128];
  Append(std::string_view(text, Format(capability, p1, p2, text, sizeof text)));
}

// sgr0 need not restore the colours, hence op after it. This does not update pen_; the caller has
// to record or invalidate it.
void ScreenEncoder::AppendDefaultPen() {
  Append(std::string_view(sgr0_.bytes, sgr0_.length));
  if (colours_ != ColourMode::kNone) Append(std::string_view(op_.bytes, op_.length));
}

// Prepares the leave sequence ahead of time in a buffer of its own. It uses out_ as scratch space,
// so a view returned by an earlier encoding call is no longer valid after this, nor after SetSize
// or Configure, which lead here.
void ScreenEncoder::BuildLeave() {
  length_ = 0;
  Append(std::string_view(rmacs_.bytes, rmacs_.length));
  AppendDefaultPen();
  AppendCapability(caps_.csr, 0, rows_ - 1);  // homes the cursor on most terminals
  AppendCapability(caps_.cup, rows_ - 1, 0);
  for (const char* capability :
       {caps_.cnorm, caps_.rmkx, caps_.paste_off, caps_.mouse_off, caps_.rmcup})
    AppendCapability(capability);
  const std::size_t n = length_ < sizeof leave_ - 1 ? length_ : sizeof leave_ - 1;
  std::memcpy(leave_, out_, n);
  leave_[n] = '\0';
  leave_length_ = n;
  length_ = 0;
}

// The returned view points into out_ and holds only until the next call that encodes. Nothing is
// known of the screen after switching to it, so the first picture is painted in full.
std::string_view ScreenEncoder::EnterSequence() {
  length_ = 0;
  for (const char* capability :
       {caps_.smcup, caps_.enacs, caps_.smkx, caps_.paste_on, caps_.mouse_on, caps_.cnorm})
    AppendCapability(capability);
  Invalidate();
  acs_on_ = false;
  return {out_, length_};
}

// Shows one centred line on a cleared screen: the long text if it fits, else the short one, cut if
// need be. Lengths are counted in bytes, so the texts must take one column per byte. The picture
// is gone afterwards, so the next encoding paints it all again.
std::string_view ScreenEncoder::EncodeNotice(std::string_view long_text,
                                             std::string_view short_text) {
  length_ = 0;
  if (acs_on_) Append(std::string_view(rmacs_.bytes, rmacs_.length));
  AppendDefaultPen();
  Append(std::string_view(clear_.bytes, clear_.length));
  // The middle row is also the last row only on a terminal of one or two rows. With a single
  // column the room stays 1 and does not drop to 0.
  const auto width = static_cast<std::size_t>(columns_);  // at least 1
  // On a last row the last cell would scroll a terminal that wraps at once.
  const std::size_t room =
      rows_ / 2 == rows_ - 1 && corner_ != Corner::kWritten && width > 1 ? width - 1 : width;
  std::string_view text = long_text.size() <= room ? long_text : short_text;
  if (text.size() > room) text = text.substr(0, room);
  // The text is never wider than the terminal by now, so the column cannot be negative: 20 bytes
  // on 80 columns start at column 30.
  const int column = (columns_ - static_cast<int>(text.size())) / 2;
  AppendCapability(caps_.cup, rows_ / 2, column);
  Append(text);
  Invalidate();
  acs_on_ = false;
  return {out_, length_};
}

// Reduces an attribute to what the terminal can show of it. Without colours every background other
// than 0 is the same reverse, and foregrounds differ only by brightness, so attributes that differ
// in hue alone need no bytes.
uint16_t ScreenEncoder::PenLook(int attr) const {
  if (colours_ != ColourMode::kNone) return static_cast<uint16_t>(attr);
  return static_cast<uint16_t>((attr & (kBlinkBit | kBrightBit)) |
                               ((attr & kBackgroundBits) ? kBackgroundBits : 0));
}

// Ignores the foreground of a blank, so a space whose foreground alone changes is not drawn again.
uint16_t ScreenEncoder::CellLook(uint32_t id, int attr) const {
  if (id != ' ') return PenLook(attr);
  if (colours_ != ColourMode::kNone) return static_cast<uint16_t>(attr & kBackgroundBits);
  return (attr & kBackgroundBits) ? kBackgroundBits : kDefaultLook;
}

// Compares glyph ids and looks rather than codes and attributes. A cell not known to be on the
// screen never matches and is therefore always drawn.
bool ScreenEncoder::Matches(int row, int column, const Cell& want) const {
  const Shown& s = shown_[row][column];
  const uint32_t id = glyphs_[want.ch].id;
  return s.known && glyphs_[s.code].id == id && s.look == CellLook(id, want.attr);
}

// What el would leave behind with the present pen, or -1 where it must not be used. The picture
// has to reach the terminal's right edge, since el clears that far. With colours the terminal must
// also erase in the current background, and the pen must be a known attribute.
int ScreenEncoder::ErasedLook() const {
  if (el_.length == 0 || left_ + kScreenColumns != columns_) return -1;
  if (colours_ == ColourMode::kNone) {
    if (pen_ >= 0 && (pen_ & kBackgroundBits))
      return -1;  // reverse: the terminal may or may not keep it
    return kDefaultLook;
  }
  if (pen_ < 0 || !caps_.back_colour_erase) return -1;
  return pen_ & kBackgroundBits;
}

// Brings the terminal from what shown_ records to the model and returns the bytes, valid until the
// next encoding call. The cursor position counts from 1, the terminal's rows and columns from 0.
// FullPaintStart marks every row as unpainted, so after it none is skipped.
std::string_view ScreenEncoder::Encode(const CellGrid& model, int cursor_column, int cursor_row) {
  length_ = 0;
  if (!shown_valid_) FullPaintStart(model);
  for (int r = 0; r < kScreenRows; ++r) {
    if (PaintedAs(model, r)) continue;  // painting it again would send nothing
    PaintRow(model, r);
    NotePainted(model, r);
  }
  MoveTo(top_ + cursor_row - 1, left_ + cursor_column - 1);
  return {out_, length_};
}

// Takes down all that painting a row changes on the way: its cells, pen, character set, cursor and
// output length. Any further state PaintRow comes to change must be added here and in RestoreRow.
// painted_ is not needed, as it is written only once a row is accepted.
void ScreenEncoder::SaveRow(int row, RowState& state) const {
  std::memcpy(state.shown, shown_[row], sizeof state.shown);
  state.pen = pen_;
  state.acs_on = acs_on_;
  state.cursor_known = cursor_known_;
  state.cur_row = cur_row_;
  state.cur_column = cur_column_;
  state.length = length_;
}

// Putting the old length back is what discards the bytes of the row.
void ScreenEncoder::RestoreRow(int row, const RowState& state) {
  std::memcpy(shown_[row], state.shown, sizeof state.shown);
  pen_ = state.pen;
  acs_on_ = state.acs_on;
  cursor_known_ = state.cursor_known;
  cur_row_ = state.cur_row;
  cur_column_ = state.cur_column;
  length_ = state.length;
}

// Sends whole rows only. With a limit of 100 and rows of 60, 30 and 40 bytes, the first two go,
// the third would reach 130 and is taken back, and next_row_bytes is 40. The next call skips the
// rows already painted. The closing cursor motion is not counted against the limit.
ScreenEncoder::Piece ScreenEncoder::EncodePiece(const CellGrid& model, int cursor_column,
                                                int cursor_row, std::size_t limit,
                                                bool first_row_always) {
  // A full paint is not divided: it goes in one piece whatever the limit.
  if (!shown_valid_) return Piece{Encode(model, cursor_column, cursor_row)};
  length_ = 0;
  Piece piece;
  RowState before;
  for (int r = 0; r < kScreenRows; ++r) {
    if (PaintedAs(model, r)) continue;
    SaveRow(r, before);
    PaintRow(model, r);
    // Lets a row larger than the limit go when nothing precedes it in this piece; without that,
    // such a row could never be sent.
    const bool first = before.length == 0 && first_row_always;
    // A row that cost no bytes is accepted even when an oversized first row has already passed the
    // limit.
    if (length_ == before.length || length_ <= limit || first) {
      NotePainted(model, r);
      continue;
    }
    piece.rows_done = r;
    piece.next_row_bytes = length_ - before.length;
    RestoreRow(r, before);
    break;
  }
  // The cursor goes where the model has it once the last piece is drawn.
  if (piece.rows_done == kScreenRows) MoveTo(top_ + cursor_row - 1, left_ + cursor_column - 1);
  piece.bytes = {out_, length_};
  return piece;
}

// Gives the size of a repaint by really painting into out_ and then undoing it, so an earlier view
// is overwritten. It starts from shown_ as it stands and does not add the opening of a full paint.
std::size_t ScreenEncoder::Price(const CellGrid& model, int cursor_column, int cursor_row) {
  // Each row is painted and then taken back, before the next row (which
  // reads only its own cells) is painted from where the pen and cursor got.
  length_ = 0;
  RowState start;
  // Row 0 merely stands in as a row to save; what counts is the pen, character set and cursor from
  // before the first row.
  SaveRow(0, start);
  RowState before;
  for (int r = 0; r < kScreenRows; ++r) {
    if (PaintedAs(model, r)) continue;
    SaveRow(r, before);
    PaintRow(model, r);
    // Only the cells are put back. Pen and cursor run on, because the next row's cost depends on
    // where this one ended.
    std::memcpy(shown_[r], before.shown, sizeof before.shown);
  }
  MoveTo(top_ + cursor_row - 1, left_ + cursor_column - 1);
  const std::size_t price = length_;
  RestoreRow(0, start);
  length_ = 0;
  return price;
}

// Serves capability strings from a small cache, which is filled even though the method is const.
// The text behind a capability pointer must not change while its strings are cached. It returns 0
// when nothing came out or the result does not fit with its NUL.
std::size_t ScreenEncoder::Format(const char* capability, int p1, int p2, char* out,
                                  std::size_t size) const {
  const auto key = reinterpret_cast<uintptr_t>(capability) >> 3 ^ static_cast<uintptr_t>(p1) * 31 ^
                   static_cast<uintptr_t>(p2) * 131;
  // Sets of kFormattedWays strings: the motions a recolouring weighs (a
  // hundred or so) fall on the same slots often enough to push each other
  // out of a table of single slots, and then each is formatted anew.
  FormattedString* set = &formatted_[key % (kFormattedStrings / kFormattedWays) * kFormattedWays];
  // A hit does not move its entry forward, so the entry pushed out is the one formatted longest
  // ago, not the one used least recently.
  FormattedString* slot = set;
  while (slot != set + kFormattedWays &&
         (slot->capability != capability || slot->p1 != p1 || slot->p2 != p2))
    ++slot;
  if (slot == set + kFormattedWays) {
    char text[128];
    const std::size_t n = Formatted(capability, p1, p2, text, sizeof text);
    if (n == 0) return 0;
    if (n >= sizeof slot->bytes) {  // not kept: formatted every time
      if (n >= size) return 0;
      std::memcpy(out, text, n + 1);
      return n;
    }
    // The newest first; the oldest of the set gives way.
    std::memmove(set + 1, set, (kFormattedWays - 1) * sizeof *set);
    slot = set;
    slot->capability = capability;
    slot->p1 = p1;
    slot->p2 = p2;
    slot->length = static_cast<uint8_t>(n);
    std::memcpy(slot->bytes, text, n + 1);
  }
  if (slot->length >= size) return 0;
  std::memcpy(out, slot->bytes, slot->length + 1u);
  return slot->length;
}

// A quick test on the whole row that spares comparing its cells one by one.
bool ScreenEncoder::PaintedAs(const CellGrid& model, int r) const {
  return painted_valid_[r] && painted_[r] == model[r];
}

void ScreenEncoder::NotePainted(const CellGrid& model, int r) {
  painted_[r] = model[r];
  painted_valid_[r] = true;
}

// Brings the terminal to a known state: character set, pen, then the erase. The pen must be set
// before the erase, because a terminal with back_colour_erase fills with the current background.
void ScreenEncoder::FullPaintStart(const CellGrid& model) {
  for (bool& valid : painted_valid_) valid = false;
  if (acs_on_ || pen_ == kPenUnknown) Append(std::string_view(rmacs_.bytes, rmacs_.length));
  acs_on_ = false;
  // On a terminal the picture fills exactly, the erase itself can lay down
  // the commonest background.
  int fill = -1;
  if (colours_ != ColourMode::kNone && caps_.back_colour_erase && rows_ == kScreenRows &&
      columns_ == kScreenColumns) {
    // Only blanks are counted, as the erase can stand in for nothing else. The foreground 7 chosen
    // below makes no difference to a blank.
    int counts[8] = {};
    int best = 0;
    for (const auto& row : model)
      for (const Cell& cell : row)
        if (glyphs_[cell.ch].id == ' ' && ++counts[Background(cell.attr)] > counts[best])
          best = Background(cell.attr);
    fill = best << kBackgroundShift | 7;
  }
  uint16_t look = kDefaultLook;
  if (fill >= 0) {
    // Forces SetPen to send the complete pen with its reset, since what the terminal has now
    // cannot be built upon.
    pen_ = kPenUnknown;
    SetPen(fill);
    look = static_cast<uint16_t>(fill & kBackgroundBits);
  } else {
    AppendDefaultPen();
    pen_ = kPenDefault;
  }
  Append(std::string_view(clear_.bytes, clear_.length));
  // Without an erase nothing is known of the screen: every cell is drawn.
  const Shown blank = clear_.length > 0 ? Shown{look, ' ', true} : Shown{0, ' ', false};
  for (auto& row : shown_)
    for (Shown& cell : row) cell = blank;
  shown_valid_ = true;
  // The erase also homes the cursor, which is why row 0, column 0 is right below. Without one the
  // position is unknown and the first motion has to be cup.
  cursor_known_ = clear_.length > 0;
  cur_row_ = 0;
  cur_column_ = 0;
}

void ScreenEncoder::PaintRow(const CellGrid& model, int r) {
  // The stretches of changed cells, each painted left to right; the row is
  // taken from whichever end lies nearer the cursor, so that a column of
  // changes (a frame's sides) is drawn down one side and up the other.
  const bool corner = AtCorner(r);
  // The corner cell is kept out of the ordinary stretches; it is handled at the end of the row or
  // not at all.
  const int last = corner ? kScreenColumns - 2 : kScreenColumns - 1;
  int starts[kScreenColumns], ends[kScreenColumns];
  int count = 0;
  // A cell as it was when the row was last painted still matches.
  const bool painted = painted_valid_[r];
  for (int c = 0; c <= last; ++c) {
    if ((painted && painted_[r][c] == model[r][c]) || Matches(r, c, model[r][c])) continue;
    // With changes in columns 3, 6 and 20, the first two are 3 apart and form one stretch, and 20
    // starts another.
    if (count > 0 && c - ends[count - 1] <= kJoinGap) {
      ends[count - 1] = c;
    } else {
      starts[count] = ends[count] = c;
      ++count;
    }
  }
  // For a frame's two sides with the cursor at the right one, the distance to the last stretch is
  // the smaller and the right side goes first. Going forwards, a single PaintSpan covers the row
  // from the first change on, as it skips matching cells itself.
  const int cursor = cur_column_ - left_;
  const bool backwards = count > 1 && cursor_known_ &&
                         std::abs(cursor - ends[count - 1]) < std::abs(cursor - starts[0]);
  if (count > 0 && !backwards) PaintSpan(model, r, starts[0], last);
  if (backwards)
    for (int k = count - 1; k >= 0; --k) PaintSpan(model, r, starts[k], ends[k]);
  if (corner && corner_ == Corner::kInserted && !Matches(r, last + 1, model[r][last + 1]))
    PaintCorner(model, r);
}

// True only where the picture's last cell falls on the terminal's last cell and writing it would
// scroll the screen.
bool ScreenEncoder::AtCorner(int r) const {
  return corner_ != Corner::kWritten && top_ + r == rows_ - 1 && left_ + kScreenColumns == columns_;
}

// Fills the last cell without writing in it. For a row ending in A B, B is drawn one column early,
// the cursor goes back, and A is inserted there, which pushes B into the corner.
void ScreenEncoder::PaintCorner(const CellGrid& model, int r) {
  constexpr int c = kScreenColumns - 2;
  const Cell before = model[r][c];
  const Cell last = model[r][c + 1];
  auto draw = [this, r](const Cell& cell) {
    SetPen(cell.attr);
    const Glyph& g = glyphs_[cell.ch];
    SetCharset(g.acs);
    Append(std::string_view(g.bytes, g.length));
    Put(r, c, cell, 1);
  };
  // Each draw ends one short of the terminal's edge, so Put keeps the cursor known and the way
  // back can use a cheap motion.
  MoveTo(top_ + r, left_ + c);
  draw(last);
  MoveTo(top_ + r, left_ + c);
  const bool insert_mode = insert_end_.length > 0;
  if (insert_mode) SetPen(before.attr);  // no motion or pen change while in insert mode
  Append(std::string_view(insert_.bytes, insert_.length));
  draw(before);
  Append(std::string_view(insert_end_.bytes, insert_end_.length));
  const Glyph& g = glyphs_[last.ch];
  // The insert moved this glyph here without any Put, so the cell is recorded by hand.
  shown_[r][c + 1] = Shown{CellLook(g.id, last.attr), last.ch, true};
}

// Skips cells that already match and takes the others run by run. The span reaches to the last
// cell of the run that needs drawing: in a run of ten where the first six and the eighth differ,
// it is 8, and `rep` need not cover the last two.
void ScreenEncoder::PaintSpan(const CellGrid& model, int r, int from, int to) {
  int c = from;
  while (c <= to) {
    const Cell want = model[r][c];
    if (Matches(r, c, want)) {
      ++c;
      continue;
    }
    // The run of this same cell, and how far into it a cell needs drawing.
    const uint32_t id = glyphs_[want.ch].id;
    int run = 1, span = 1;
    while (c + run <= to && glyphs_[model[r][c + run].ch].id == id &&
           model[r][c + run].attr == want.attr) {
      if (!Matches(r, c + run, model[r][c + run])) span = run + 1;
      ++run;
    }
    // The motion must come before the pen: on a terminal that cannot move in standout, MoveTo
    // resets the pen.
    MoveTo(top_ + r, left_ + c);
    SetPen(want.attr);
    // The erase settles everything up to the row's right end, so nothing of this span is left to
    // do.
    if (TryErase(model, r, c, span)) return;
    const Glyph& g = glyphs_[want.ch];
    int count = 1;
    const bool repeatable =
        g.length == 1 ? (rep_with_glyph_ || !g.acs) : rep_with_glyph_ && repeat_any_glyph_;
    if (span >= 2 && *caps_.rep != '\0' && repeatable) {
      char tail[64];
      std::size_t n = Format(caps_.rep, g.bytes[0], span, tail, sizeof tail);
      // The price of both ways in bytes. For a span of 10 and a `rep` of 5 bytes that begins with
      // the glyph, a three-byte glyph costs 4 + 3 = 7 instead of 30.
      if (n > 0 &&
          (rep_with_glyph_ ? n - 1 + g.length : n) < static_cast<std::size_t>(span) * g.length) {
        SetCharset(g.acs);
        if (rep_with_glyph_) {
          Append(std::string_view(g.bytes, g.length));
          Append(std::string_view(tail + 1, n - 1));
        } else {
          Append(std::string_view(tail, n));
        }
        count = span;
        Put(r, c, want, count);
        c += count;
        continue;
      }
    }
    SetCharset(g.acs);
    Append(std::string_view(g.bytes, g.length));
    Put(r, c, want, count);
    c += count;
  }
}

// The rest of the row by erasing it, where it is all blanks the erase shows
// alike and that is shorter than drawing them.
bool ScreenEncoder::TryErase(const CellGrid& model, int r, int c, int span) {
  // Depends on the pen, so the caller must already have set it and moved the cursor to column c.
  const int look = ErasedLook();
  if (look < 0) return false;
  int last_changed = c;
  // Looks past the span to the end of the row, because el clears all of it; one cell that is not
  // such a blank rules the erase out.
  for (int k = c; k < kScreenColumns; ++k) {
    const Cell& cell = model[r][k];
    if (glyphs_[cell.ch].id != ' ' || CellLook(' ', cell.attr) != look) return false;
    if (!Matches(r, k, cell)) last_changed = k;
  }
  // Only blanks up to the last changed one would have to be drawn, so only they count as saved. An
  // el of 3 bytes is used for four of them but not for three. `rep` is weighed only when one run
  // covers them all.
  const int blanks = last_changed - c + 1;
  std::size_t other = static_cast<std::size_t>(blanks);
  if (*caps_.rep != '\0' && blanks == span && span >= 2) {
    char tail[64];
    std::size_t n = Format(caps_.rep, ' ', span, tail, sizeof tail);
    if (n > 0 && n < other) other = n;
  }
  if (el_.length >= other) return false;
  Append(std::string_view(el_.bytes, el_.length));
  // Erasing leaves the cursor where it is, so only the cells are recorded.
  for (int k = c; k < kScreenColumns; ++k)
    shown_[r][k] = Shown{static_cast<uint16_t>(look), ' ', true};
  return true;
}

// Records cells whose bytes the caller has already appended, and the cursor's advance of one
// column for each. It sends nothing.
void ScreenEncoder::Put(int r, int c, const Cell& cell, int count) {
  const Glyph& g = glyphs_[cell.ch];
  for (int k = 0; k < count; ++k)
    shown_[r][c + k] = Shown{CellLook(g.id, cell.attr), cell.ch, true};
  cur_column_ += count;
  // In the last column the cursor waits to wrap: where it is, is the
  // terminal's business until it is moved.
  if (left_ + c + count >= columns_) cursor_known_ = false;
}

// Call this after SetPen: a complete pen may end line drawing through its reset, and the letters
// that follow would come out as plain text.
void ScreenEncoder::SetCharset(bool acs) {
  if (acs == acs_on_) return;
  const Sgr& s = acs ? smacs_ : rmacs_;
  Append(std::string_view(s.bytes, s.length));
  acs_on_ = acs;
}

// Either adds to the present pen or sends the complete one, whichever is shorter, with adding
// preferred on a tie. Bold, blink and reverse can be added but not taken away singly, so losing
// any of them requires the complete pen.
void ScreenEncoder::SetPen(int attr) {
  if (pen_ == attr) return;
  if (pen_ >= 0 && PenLook(pen_) == PenLook(attr)) {
    pen_ = attr;
    return;
  }
  const Sgr& full = full_[attr];
  char more[128];
  uint8_t n = 0;
  bool possible = pen_ != kPenUnknown;
  const int was = pen_ >= 0 ? pen_ : 0;
  auto add = [&](const Sgr& part) {
    if (n + part.length < sizeof more) {
      std::memcpy(more + n, part.bytes, part.length);
      n = static_cast<uint8_t>(n + part.length);
    }
  };
  // With sixteen colours brightness is part of the colour string, so bold plays no part.
  const bool bold_shown = colours_ != ColourMode::kSixteen;
  const bool was_bold = pen_ >= 0 && bold_shown && (was & kBrightBit);
  const bool was_blink = pen_ >= 0 && (was & kBlinkBit);
  const bool was_rev = pen_ >= 0 && colours_ == ColourMode::kNone && (was & kBackgroundBits);
  const bool bold = bold_shown && (attr & kBrightBit);
  const bool blink = attr & kBlinkBit;
  const bool rev = colours_ == ColourMode::kNone && (attr & kBackgroundBits);
  if ((was_bold && !bold) || (was_blink && !blink) || (was_rev && !rev)) possible = false;
  if (possible) {
    if (bold && !was_bold) add(bold_);
    if (rev && !was_rev) add(rev_);
    if (blink && !was_blink) add(blink_);
    if (colours_ != ColourMode::kNone) {
      // With eight colours the bright bit is left out of the comparison, since bold carries it:
      // from foreground 7 to 15 only bold is sent, and back again takes a complete pen.
      const int mask = colours_ == ColourMode::kSixteen ? kForegroundBits : 7;
      const int fg = Foreground(static_cast<uint8_t>(attr)) & mask;
      const int was_fg = Foreground(static_cast<uint8_t>(was)) & mask;
      // From the default pen both colours are always sent, as the terminal's default colours need
      // not be those of any attribute.
      if (pen_ < 0 || fg != was_fg) add(fg_[fg]);
      const int bg = Background(static_cast<uint8_t>(attr));
      if (pen_ < 0 || bg != Background(static_cast<uint8_t>(was))) add(bg_[bg]);
    }
  }
  if (possible && n <= full.length) {
    Append(std::string_view(more, n));
  } else {
    Append(std::string_view(full.bytes, full.length));
    if (sgr0_ends_acs_) acs_on_ = false;
  }
  pen_ = attr;
}

// Finds the shortest way to a column when the cursor is already on `row`, or will be once the
// caller's vertical motion is sent. It returns 0 both when the column is already right and when no
// way exists, so the caller has to tell these apart.
std::size_t ScreenEncoder::CheapestMoveAlongRow(int row, int column, char* out,
                                                std::size_t size) const {
  char candidate[256];
  std::size_t best = 0;
  bool have = false;
  auto offer = [&](const char* bytes, std::size_t n) {
    if (have && n >= best) return;
    if (n >= size) return;
    std::memcpy(out, bytes, n);
    best = n;
    have = true;
  };
  const int from = cur_column_;
  if (from == column) return 0;
  std::size_t n = Format(caps_.hpa, column, 0, candidate, sizeof candidate);
  if (n > 0) offer(candidate, n);
  if (column > from) {
    n = column - from == 1 && *caps_.cuf1
            ? StripPadding(caps_.cuf1, candidate, sizeof candidate)
            : Format(caps_.cuf, column - from, 0, candidate, sizeof candidate);
    if (n > 0) offer(candidate, n);
    // The cells between drawn again, where they show what they must with
    // the current pen and character set.
    const int r = row - top_;
    // Three unchanged one-byte cells cost 3 bytes, less than the 4 of ESC [3C. This works only if
    // each cell is known and looks right with the pen and character set now in force, and it is
    // abandoned once it is no shorter than the best so far.
    if (pen_ >= 0 && r >= 0 && r < kScreenRows && from >= left_) {
      std::size_t k = 0;
      bool ok = true;
      for (int c = from; c < column && ok; ++c) {
        const Shown& s = shown_[r][c - left_];
        const Glyph& g = glyphs_[s.code];
        ok = s.known && g.acs == acs_on_ && CellLook(g.id, pen_) == s.look &&
             k + g.length < sizeof candidate && (!have || k + g.length < best);
        if (ok) {
          std::memcpy(candidate + k, g.bytes, g.length);
          k += g.length;
        }
      }
      if (ok) offer(candidate, k);
    }
  } else if (from - column == 1 && *caps_.cub1) {
    n = StripPadding(caps_.cub1, candidate, sizeof candidate);
    offer(candidate, n);
  }
  // Column 0 needs the carriage return alone. For any other column cuf must follow, and if that
  // cannot be formatted the whole way is dropped.
  if (*caps_.cr) {
    std::size_t k = StripPadding(caps_.cr, candidate, sizeof candidate);
    if (column > 0) {
      std::size_t m = Format(caps_.cuf, column, 0, candidate + k, sizeof candidate - k);
      k = m > 0 ? k + m : 0;
    }
    if (k > 0) offer(candidate, k);
  }
  if (!have) {
    best = Format(caps_.cup, row, column, out, size);  // no other way along the row
  }
  return best;
}

// Starts from cup, which works from anywhere, and lets relative motions replace it only when the
// cursor's place is known and they are strictly shorter.
void ScreenEncoder::MoveTo(int row, int column) {
  if (cursor_known_ && cur_row_ == row && cur_column_ == column) return;
  // With the pen back at its default, drawing the cells between again is ruled out as a motion
  // too.
  if (!caps_.moves_in_standout && pen_ != kPenDefault && pen_ != kPenUnknown) {
    Append(std::string_view(sgr0_.bytes, sgr0_.length));
    if (sgr0_ends_acs_) acs_on_ = false;
    pen_ = kPenDefault;
  }
  char best[256];
  std::size_t best_length = Format(caps_.cup, row, column, best, sizeof best);
  if (cursor_known_) {
    char candidate[256];
    std::size_t n = 0;
    if (cur_row_ == row) {
      n = CheapestMoveAlongRow(row, column, candidate, sizeof candidate);
      if (n < best_length) {
        std::memcpy(best, candidate, n);
        best_length = n;
      }
    } else {
      // Down a row or to it, then along it.
      for (int way = 0; way < 2; ++way) {
        // Tries vpa, then cud1 for the very next row. From one row to the next in the same column,
        // a one-byte cud1 beats the 7 bytes of a cup such as ESC [6;11H.
        std::size_t v = way == 0 ? Format(caps_.vpa, row, 0, candidate, sizeof candidate)
                        : row == cur_row_ + 1
                            ? StripPadding(caps_.cud1, candidate, sizeof candidate)
                            : 0;
        if (v == 0 || v >= best_length) continue;
        std::size_t h = CheapestMoveAlongRow(row, column, candidate + v, sizeof candidate - v);
        // A horizontal part of 0 bytes is acceptable only when the column is already right;
        // otherwise it means there was no way along the row.
        if (v + h < best_length && (h > 0 || cur_column_ == column)) {
          std::memcpy(best, candidate, v + h);
          best_length = v + h;
        }
      }
    }
  }
  Append(std::string_view(best, best_length));
  cursor_known_ = true;
  cur_row_ = row;
  cur_column_ = column;
}

}  // namespace velmorin
