// SPDX-License-Identifier: MIT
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
#include "testing/file_bytes_testing.h"
#include "testing/scripted_device_testing.h"
#include "testing/terminal_model_testing.h"

namespace velmorin {
namespace {

// The example menu on the cell model, with the steps a run takes.
class ExampleMenu {
 public:
  explicit ExampleMenu(int16_t display) {
    bytes_ = ReadWholeFile(VELMORIN_SOURCE_DIR "/examples/velmorin.def");
    state_ = ProgramState{};
    TextFile file;
    EXPECT_TRUE(file.OpenMemory(bytes_.data(), bytes_.size(), kDefinitionFileName).IsOk());
    EXPECT_TRUE(ReadMenuDefinition(file, state_).IsOk());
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

// An update in pieces, as a paced line takes a recolouring: each piece keeps
// within its limit (a first row bigger than the limit goes alone, and the
// last one moves the cursor to its place besides), the rows
// it covers show the new picture and those below it the old one, and the
// pieces together show the model. A price is what the whole update costs
// and changes nothing.
TEST_P(EncoderOnTheExample, AnUpdateInPiecesShowsTheModelRowByRow) {
  const Kind& kind = GetParam();
  for (const std::size_t limit : {std::size_t{1}, std::size_t{60}, std::size_t{250}}) {
    SCOPED_TRACE(limit);
    auto encoder = std::make_unique<ScreenEncoder>();
    auto alone = std::make_unique<ScreenEncoder>();  // the same steps, without the price
    for (ScreenEncoder* e : {encoder.get(), alone.get()}) {
      e->Configure(kind.caps(), ColourMode::kSixteen, true, Utf8Glyphs());
      e->SetSize(25, 80);
    }
    TerminalModel terminal(25, 80);
    terminal.bce_ = kind.caps().back_colour_erase;
    ExampleMenu menu(kVgaDisplay);
    terminal.Feed(encoder->Encode(menu.Grid(), menu.Column(), menu.Row()));
    alone->Encode(menu.Grid(), menu.Column(), menu.Row());
    const CellGrid before = menu.Grid();
    menu.Recolour(4);
    const std::size_t price = encoder->Price(menu.Grid(), menu.Column(), menu.Row());
    EXPECT_EQ(encoder->Price(menu.Grid(), menu.Column(), menu.Row()), price);
    EXPECT_EQ(alone->Encode(menu.Grid(), menu.Column(), menu.Row()).size(), price);
    int done = 0;
    for (int piece = 0; done < kScreenRows; ++piece) {
      ASSERT_LT(piece, kScreenRows) << "no end";
      const ScreenEncoder::Piece p =
          encoder->EncodePiece(menu.Grid(), menu.Column(), menu.Row(), limit, true);
      ASSERT_GT(p.rows_done, done) << "no row painted";
      int changed = 0;
      for (int row = done; row < p.rows_done; ++row) changed += before[row] != menu.Grid()[row];
      if (changed > 1) {  // the last piece moves the cursor to its place as well
        EXPECT_LE(p.bytes.size(), limit + (p.rows_done == kScreenRows ? 12 : 0));
      }
      if (p.rows_done < kScreenRows) {
        EXPECT_GT(p.next_row_bytes, 0u);
      }
      done = p.rows_done;
      terminal.Feed(p.bytes);
      CellGrid expected = before;
      for (int row = 0; row < done; ++row) expected[row] = menu.Grid()[row];
      EXPECT_EQ(Differences(terminal, expected, ColourMode::kSixteen, Locale::kUtf8), 0);
    }
    EXPECT_EQ(terminal.Row(), menu.Row() - 1);
    EXPECT_EQ(terminal.Column(), menu.Column() - 1);
    // Without a first row that always goes, a limit too small sends nothing.
    menu.Recolour(5);
    const ScreenEncoder::Piece none = encoder->EncodePiece(menu.Grid(), 1, 1, 1, false);
    EXPECT_EQ(none.rows_done, 0);
    EXPECT_TRUE(none.bytes.empty());
  }
}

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

// The cells where two terminals show different things (a blank shows only
// its background and reverse video), as "row,column" counted from 0.
std::vector<std::string> CellsApart(const TerminalModel& a, const TerminalModel& b, int rows,
                                    int columns) {
  std::vector<std::string> apart;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const Look& x = a.At(r, c);
      const Look& y = b.At(r, c);
      const bool same =
          x.glyph == U' ' && y.glyph == U' ' ? x.bg == y.bg && x.reverse == y.reverse : x == y;
      if (!same) apart.push_back(std::to_string(r) + "," + std::to_string(c));
    }
  }
  return apart;
}

// ansi as if it had insert mode instead of ich, as some terminals do.
TerminalCapabilities AnsiWithInsertMode() {
  TerminalCapabilities caps = Ansi();
  caps.ich = "";
  caps.smir = "\x1b[4h";
  caps.rmir = "\x1b[4l";
  return caps;
}

CellGrid WithLastCell(CellGrid grid, Cell cell) {
  grid[kScreenRows - 1][kScreenColumns - 1] = cell;
  return grid;
}

// A terminal with automatic margins but without xenl wraps as soon as its
// last column is written, and on its last row that scrolls the whole
// screen. Its bottom right cell is written one column early and pushed into
// place by an insert, or, where the terminal can insert nothing (pcansi),
// left as the terminal has it. Every update shows what xterm shows, a glyph
// in the last cell included, and each terminal is replayed as it behaves.
TEST(ScreenEncoder, TerminalsThatWrapAtOnceShowWhatXtermShows) {
  const struct {
    const char* name;
    TerminalCapabilities (*caps)();
    ColourMode colours;
    int16_t display;
    bool inserts;
  } kinds[] = {
      {"ansi", Ansi, ColourMode::kEight, kVgaDisplay, true},
      {"pcansi", Pcansi, ColourMode::kEight, kVgaDisplay, false},
      {"sun", Sun, ColourMode::kNone, kMonochromeDisplay, true},
      {"cons25", Cons25, ColourMode::kEight, kVgaDisplay, true},
      {"insert mode", AnsiWithInsertMode, ColourMode::kEight, kVgaDisplay, true},
  };
  const struct { int rows, columns; } sizes[] = {{25, 80}, {26, 80}, {25, 81}, {31, 100}};
  for (const auto& kind : kinds) {
    for (const auto& size : sizes) {
      SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(size.columns) + " x " +
                   std::to_string(size.rows));
      const bool exact = size.rows == kScreenRows && size.columns == kScreenColumns;
      auto wrapping = std::make_unique<ScreenEncoder>();
      auto xterm = std::make_unique<ScreenEncoder>();
      wrapping->Configure(kind.caps(), kind.colours, true, Utf8Glyphs());
      // xterm with only the attributes this terminal has (sun has no bold).
      TerminalCapabilities like = Xterm256();
      if (*kind.caps().bold == '\0') like.bold = "";
      if (*kind.caps().blink == '\0') like.blink = "";
      xterm->Configure(like, kind.colours, true, Utf8Glyphs());
      wrapping->SetSize(size.rows, size.columns);
      xterm->SetSize(size.rows, size.columns);
      TerminalModel terminal(size.rows, size.columns), reference(size.rows, size.columns);
      terminal.wrap_at_once_ = true;
      terminal.form_feed_clears_ = true;
      terminal.bce_ = kind.caps().back_colour_erase;
      terminal.Feed(wrapping->EnterSequence());
      reference.Feed(xterm->EnterSequence());
      const int top = (size.rows - kScreenRows) / 2;
      const int left = (size.columns - kScreenColumns) / 2;
      ExampleMenu menu(kind.display);
      auto step = [&](const char* what, const CellGrid& grid) {
        SCOPED_TRACE(what);
        terminal.Feed(wrapping->Encode(grid, menu.Column(), menu.Row()));
        reference.Feed(xterm->Encode(grid, menu.Column(), menu.Row()));
        for (const std::string& problem : terminal.Unknown()) ADD_FAILURE() << problem;
        if (*like.bold != '\0') {
          EXPECT_EQ(Differences(reference, grid, kind.colours, Locale::kUtf8, top, left), 0);
        }
        const std::vector<std::string> apart =
            CellsApart(terminal, reference, size.rows, size.columns);
        if (!kind.inserts && exact) {
          // The one cell pcansi cannot show stays as the clear left it.
          EXPECT_EQ(terminal.At(kScreenRows - 1, kScreenColumns - 1), Look{});
          for (const std::string& cell : apart) EXPECT_EQ(cell, "24,79");
        } else {
          EXPECT_EQ(apart, std::vector<std::string>{});
        }
        EXPECT_EQ(terminal.Row(), reference.Row());
        EXPECT_EQ(terminal.Column(), reference.Column());
      };
      step("first screen", menu.Grid());
      menu.Down();
      step("Down", menu.Grid());
      step("a glyph in the last cell", WithLastCell(menu.Grid(), Cell{254, 0x4E}));
      step("another glyph there alone", WithLastCell(menu.Grid(), Cell{188, 0x1F}));
      menu.Tick();
      step("clock tick", WithLastCell(menu.Grid(), Cell{188, 0x1F}));
      if (kind.display == kVgaDisplay) menu.Recolour(5);
      step("recolouring", WithLastCell(menu.Grid(), Cell{'x', 0x70}));
      step("the last cell blank again", menu.Grid());
      wrapping->Invalidate();
      xterm->Invalidate();
      step("painted whole with a glyph there", WithLastCell(menu.Grid(), Cell{'#', 0x1A}));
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
