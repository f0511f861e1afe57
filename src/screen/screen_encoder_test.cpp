// The output stage without a terminal: the bytes the encoder sends for the
// example menu's first screen, a Down key, a clock tick and a recolouring are
// replayed through a small terminal model that interprets every sequence it
// emits (anything else fails the test), so each picture is proved cell for
// cell; the byte counts are held to their bounds. Terminal types are given
// by their terminfo strings, so no terminfo database is needed.
#include "console/screen_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/definition_reader.h"
#include "console/cp437.h"
#include "screen/clock_line.h"
#include "screen/colour_scheme.h"
#include "screen/frame.h"
#include "screen/menu_page.h"
#include "testing/scripted_device_testing.h"

namespace velmorin {
namespace {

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

std::string Describe(const Look& l) {
  std::ostringstream out;
  std::string glyph;
  AppendUtf8(glyph, l.glyph);
  out << "'" << glyph << "' fg " << l.fg << " bg " << l.bg << (l.bold ? " bold" : "")
      << (l.blink ? " blink" : "") << (l.reverse ? " reverse" : "");
  return out.str();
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
    char32_t ch = Decode(s, at);
    if ((shifted_ ? g1_graphics_ : g0_graphics_) && ch >= 0x60 && ch < 0x7f) ch = 0x100000 + ch;
    Print(ch);
    return at;
  }

  static char32_t Decode(std::string_view s, std::size_t& at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    char32_t c = byte(at);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) c &= 0x3F >> extra;
    ++at;
    for (; extra > 0 && at < s.size(); --extra) c = (c << 6) | (byte(at++) & 0x3F);
    return c;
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

// What a model cell must look like: as the colour e2e test has it.
constexpr int kTerminalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

Look Expected(const Cell& cell, ColourMode colours, Locale locale) {
  Look look;
  const char32_t glyph = cell.ch == 0 ? U' ' : kCp437Glyphs[cell.ch];
  look.glyph = glyph;
  if (locale == Locale::kPlain && !(glyph >= 0x20 && glyph < 0x7f)) look.glyph = U'?';
  const int fg = cell.attr & 0x0F;
  const int bg = (cell.attr >> 4) & 0x07;
  look.blink = (cell.attr & 0x80) != 0;
  switch (colours) {
    case ColourMode::kSixteen:
      look.fg = kTerminalColour[fg & 7] + ((fg & 8) ? 8 : 0);
      look.bg = kTerminalColour[bg];
      break;
    case ColourMode::kEight:
      look.fg = kTerminalColour[fg & 7];
      look.bg = kTerminalColour[bg];
      look.bold = (fg & 8) != 0;
      break;
    case ColourMode::kNone:
      look.bold = (fg & 8) != 0;
      look.reverse = bg != 0;
      break;
  }
  return look;
}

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

// Compares the terminal with the model, the picture centred at (top, left).
// A blank shows only its background, and a blank in the terminal's default
// colours is what a blank of normal video is on a terminal without colours.
int Differences(const TerminalModel& terminal, const CellGrid& model, ColourMode colours,
                Locale locale, int top = 0, int left = 0, bool report = true) {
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

// The example menu on the cell model, with the steps a run takes.
class ExampleMenu {
 public:
  explicit ExampleMenu(int16_t display) {
    std::ifstream in(VELMORIN_SOURCE_DIR "/examples/velmorin.def", std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    state_ = ProgramState{};
    TextFile file;
    file.OpenMemory(bytes_.data(), bytes_.size(), kDefinitionFileName);
    EXPECT_TRUE(ReadMenuDefinition(file, state_).ok());
    state_.DisplayDriver = display;
    DrawStartUp(shell_);
  }
  const CellGrid& Grid() const { return console_.Grid(); }
  int Column() const { return console_.ScreenColumn(); }
  int Row() const { return console_.ScreenRow(); }

  void Down() {
    UnhighlightItem(shell_);
    ++state_.CurrentItem;
    HighlightItem(shell_);
    ShowItemHelp(shell_);
    ParkCursor(shell_);
  }
  void Tick() {
    clock_.Advance(1000);
    RefreshClock(shell_);
  }
  void Recolour(int16_t set) {
    RecolourFrame(shell_, set);
    ParkCursor(shell_);
  }

 private:
  std::string bytes_;
  static inline ProgramState state_;
  FakeClock clock_;
  TextConsole console_;
  Shell shell_{state_, console_, clock_};
};

const char32_t* Utf8Glyphs() {
  static char32_t glyphs[256];
  for (int code = 0; code < 256; ++code) glyphs[code] = code == 0 ? U' ' : kCp437Glyphs[code];
  return glyphs;
}

struct Kind {
  const char* name;
  TerminalCapabilities (*caps)();
  std::size_t first_screen_most, down_most, tick_most, recolour_most;
};

// Bounds the encoder must meet on the example menu: with rep (xterm-256color)
// the figures the output stage was built for; without it, what the cheapest
// encoding without rep needs, with a tenth to spare.
const Kind kKinds[] = {
    {"xterm-256color", Xterm256, 1200, 120, 24, 500},
    {"tmux-256color", Tmux256, 3100, 120, 24, 1190},
};

class EncoderOnTheExample : public ::testing::TestWithParam<Kind> {};

TEST_P(EncoderOnTheExample, EachUpdateShowsTheModelInFewBytes) {
  const Kind& kind = GetParam();
  ScreenEncoder& encoder = *new ScreenEncoder;  // 128 KiB of buffer: not on the stack
  std::unique_ptr<ScreenEncoder> owner(&encoder);
  encoder.Configure(kind.caps(), ColourMode::kSixteen, true, Utf8Glyphs());
  encoder.SetSize(25, 80);
  TerminalModel terminal(25, 80);
  terminal.bce_ = kind.caps().back_colour_erase;
  ExampleMenu menu(kVgaDisplay);

  auto step = [&](const char* what, std::size_t most) {
    SCOPED_TRACE(what);
    const std::string_view bytes = encoder.Encode(menu.Grid(), menu.Column(), menu.Row());
    terminal.Feed(bytes);
    for (const std::string& problem : terminal.Unknown()) ADD_FAILURE() << problem;
    EXPECT_EQ(Differences(terminal, menu.Grid(), ColourMode::kSixteen, Locale::kUtf8), 0);
    EXPECT_EQ(terminal.Row(), menu.Row() - 1);
    EXPECT_EQ(terminal.Column(), menu.Column() - 1);
    EXPECT_LE(bytes.size(), most);
    if (std::getenv("VELMORIN_SHOW_BYTES") != nullptr) {
      for (char ch : bytes) {
        if (ch == 0x1b)
          std::printf("\\E");
        else if (static_cast<unsigned char>(ch) < 0x20)
          std::printf("^%c", ch + 64);
        else
          std::putchar(ch);
      }
      std::printf("\n");
    }
    std::printf("[ bytes    ] %s %s: %zu\n", kind.name, what, bytes.size());
    return bytes.size();
  };
  step("first screen", kind.first_screen_most);
  menu.Down();
  step("Down", kind.down_most);
  menu.Tick();
  step("first clock tick", 40);  // the pen still has the page's colours
  menu.Tick();
  step("clock tick", kind.tick_most);
  menu.Recolour(2);
  step("recolouring", kind.recolour_most);
  menu.Tick();
  step("clock tick after a recolouring", 40);
  // Nothing changed: nothing sent.
  EXPECT_EQ(encoder.Encode(menu.Grid(), menu.Column(), menu.Row()).size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Terminals, EncoderOnTheExample, ::testing::ValuesIn(kKinds),
                         [](const auto& param_info) {
                           std::string name = param_info.param.name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// Every colour mode and locale on every terminal type, in a terminal larger
// than the picture: the picture centred, the margins left in the terminal's
// own colours, each update proved on the replayed screen.
TEST(ScreenEncoder, EveryModeAndLocaleShowsTheModelCentred) {
  const struct {
    const char* name;
    TerminalCapabilities (*caps)();
    ColourMode colours;
    Locale locale;
    int16_t display;
  } cases[] = {
      {"xterm-256color, 16 colours", Xterm256, ColourMode::kSixteen, Locale::kUtf8, kVgaDisplay},
      {"xterm, 8 colours", Xterm256, ColourMode::kEight, Locale::kUtf8, kVgaDisplay},
      {"xterm-256color without colour", Xterm256, ColourMode::kNone, Locale::kUtf8,
       kMonochromeDisplay},
      {"xterm-256color, C locale", Xterm256, ColourMode::kSixteen, Locale::kPlain, kVgaDisplay},
      {"tmux-256color, C locale", Tmux256, ColourMode::kSixteen, Locale::kPlain, kVgaDisplay},
      {"vt100", Vt100, ColourMode::kNone, Locale::kUtf8, kMonochromeDisplay},
      {"vt100, C locale", Vt100, ColourMode::kNone, Locale::kPlain, kMonochromeDisplay},
      {"vt100 without clear", Vt100WithoutClear, ColourMode::kNone, Locale::kUtf8,
       kMonochromeDisplay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoder = std::make_unique<ScreenEncoder>();
    encoder->Configure(c.caps(), c.colours, c.locale == Locale::kUtf8, Utf8Glyphs());
    encoder->SetSize(31, 100);
    TerminalModel terminal(31, 100);
    terminal.bce_ = c.caps().back_colour_erase;
    terminal.Feed(encoder->EnterSequence());
    terminal.Feed("\x1b[10;30Hleft over by the shell\x1b[H");  // inside the picture
    ExampleMenu menu(c.display);
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      if (k == 1) menu.Down();
      if (k == 2) menu.Tick();
      if (k == 3 && c.display == kVgaDisplay) menu.Recolour(5);
      terminal.Feed(encoder->Encode(menu.Grid(), menu.Column(), menu.Row()));
      for (const std::string& problem : terminal.Unknown()) ADD_FAILURE() << problem;
      EXPECT_EQ(Differences(terminal, menu.Grid(), c.colours, c.locale, 3, 10), 0);
      EXPECT_EQ(terminal.Row(), 3 + menu.Row() - 1);
      EXPECT_EQ(terminal.Column(), 10 + menu.Column() - 1);
    }
    // The margins were never drawn on.
    for (int r = 0; r < 31; ++r) {
      for (int col = 0; col < 100; ++col) {
        if (r < 3 || r >= 28 || col < 10 || col >= 90) {
          ASSERT_EQ(terminal.At(r, col), Look{}) << r << "," << col;
        }
      }
    }
  }
}

// Forgetting what the terminal shows (a foreign write, Ctrl-L, SIGCONT)
// repaints all of it over whatever is there.
TEST(ScreenEncoder, AfterInvalidateEverythingIsPaintedAgainOverAForeignWrite) {
  auto encoder = std::make_unique<ScreenEncoder>();
  encoder->Configure(Xterm256(), ColourMode::kSixteen, true, Utf8Glyphs());
  encoder->SetSize(25, 80);
  TerminalModel terminal(25, 80);
  ExampleMenu menu(kVgaDisplay);
  terminal.Feed(encoder->Encode(menu.Grid(), menu.Column(), menu.Row()));
  terminal.Feed("\x1b[31m\x1b[5;10HMessage from root\x1b[12;1Hwall");
  EXPECT_GT(Differences(terminal, menu.Grid(), ColourMode::kSixteen, Locale::kUtf8, 0, 0, false),
            0);
  EXPECT_EQ(encoder->Encode(menu.Grid(), menu.Column(), menu.Row()).size(), 0u)
      << "nothing changed in the model";
  encoder->Invalidate();
  terminal.Feed(encoder->Encode(menu.Grid(), menu.Column(), menu.Row()));
  EXPECT_EQ(Differences(terminal, menu.Grid(), ColourMode::kSixteen, Locale::kUtf8), 0);
}

// The way out: attributes off, the whole window as scroll region (not a
// default height), the cursor at the bottom left and visible, keypad and
// alternate screen off; the padding of vt100's strings is not sent.
TEST(ScreenEncoder, LeaveSequenceResetsTheWholeWindow) {
  const struct {
    const char* name;
    TerminalCapabilities (*caps)();
    int rows;
    std::string want;
  } cases[] = {
      {"xterm-256color, 40 rows", Xterm256, 40,
       "\x1b(B\x1b(B\x1b[m\x1b[39;49m\x1b[1;40r\x1b[40;1H\x1b[?12l\x1b[?25h\x1b[?1l\x1b>"
       "\x1b[?1049l\x1b[23;0;0t"},
      {"tmux-256color, 30 rows", Tmux256, 30,
       "\x0f\x1b[m\x0f\x1b[39;49m\x1b[1;30r\x1b[30;1H\x1b[34h\x1b[?25h\x1b[?1l\x1b>\x1b[?1049l"},
      {"vt100, 30 rows", Vt100, 30, "\x0f\x1b[m\x0f\x1b[1;30r\x1b[30;1H\x1b[?1l\x1b>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoder = std::make_unique<ScreenEncoder>();
    encoder->Configure(c.caps(), c.caps == Vt100 ? ColourMode::kNone : ColourMode::kSixteen, true,
                       Utf8Glyphs());
    encoder->SetSize(c.rows, 80);
    EXPECT_EQ(encoder->LeaveSequence(), c.want);
    EXPECT_EQ(std::string(encoder->LeaveBytes()), c.want);
  }
}

TEST(ScreenEncoder, StripPaddingRemovesDelaysOnly) {
  char out[64];
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\x1b[H\x1b[J$<50>", "\x1b[H\x1b[J"},
      {"a$<5*/>b", "ab"},
      {"$5", "$5"},
      {"\x1b[m$<2", "\x1b[m$<2"},  // no closing '>': not padding
  };
  for (const auto& c : cases) {
    StripPadding(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

// A terminal too small for the picture gets the notice, centred, on a
// cleared screen, and the next picture is painted whole.
TEST(ScreenEncoder, NoticeWhenTooSmallThenAWholePicture) {
  auto encoder = std::make_unique<ScreenEncoder>();
  encoder->Configure(Xterm256(), ColourMode::kSixteen, true, Utf8Glyphs());
  ExampleMenu menu(kVgaDisplay);
  encoder->SetSize(20, 60);
  EXPECT_FALSE(encoder->PictureFits());
  TerminalModel small(20, 60);
  small.Feed(
      encoder->EncodeNotice("Please make the terminal at least 80 x 25.", "80 x 25, please"));
  std::u32string row;
  for (int c = 0; c < 60; ++c) row += small.At(10, c).glyph;
  EXPECT_EQ(row, std::u32string(9, U' ') + U"Please make the terminal at least 80 x 25." +
                     std::u32string(9, U' '));
  encoder->SetSize(25, 80);
  TerminalModel terminal(25, 80);
  terminal.Feed("garbage");
  terminal.Feed(encoder->Encode(menu.Grid(), menu.Column(), menu.Row()));
  EXPECT_EQ(Differences(terminal, menu.Grid(), ColourMode::kSixteen, Locale::kUtf8), 0);
}

}  // namespace
}  // namespace velmorin
