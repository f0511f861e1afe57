// SPDX-License-Identifier: MIT
// The output stage's own sequences, without a terminal: the way out of the
// picture on each kind of terminal, and the padding taken out of terminfo
// strings. The example menu's pictures are proved in
// screen/screen_encoder_menu_test.cpp.
#include "console/screen_encoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/terminal_model_testing.h"

namespace velmorin {
namespace {

// The way out: attributes off, the whole window as scroll region (not a
// default height), the cursor at the bottom left and visible, keypad,
// bracketed paste and alternate screen off; the padding of vt100's strings
// is not sent.
TEST(ScreenEncoder, LeaveSequenceResetsTheWholeWindow) {
  const struct {
    const char* name;
    TerminalCapabilities (*caps)();
    int rows;
    std::string want;
  } cases[] = {
      {"xterm-256color, 40 rows", Xterm256, 40,
       "\x1b(B\x1b(B\x1b[m\x1b[39;49m\x1b[1;40r\x1b[40;1H\x1b[?12l\x1b[?25h\x1b[?1l\x1b>"
       "\x1b[?2004l\x1b[?1049l\x1b[23;0;0t"},
      {"tmux-256color, 30 rows", Tmux256, 30,
       "\x0f\x1b[m\x0f\x1b[39;49m\x1b[1;30r\x1b[30;1H\x1b[34h\x1b[?25h\x1b[?1l\x1b>\x1b[?2004l"
       "\x1b[?1049l"},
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

// On a terminal of one row that wraps as soon as its last column is
// written, the notice leaves that column alone, so that the screen does not
// scroll it away.
TEST(ScreenEncoder, NoticeOnOneRowLeavesTheLastCellOfATerminalThatWrapsAtOnce) {
  const struct {
    const char* name;
    TerminalCapabilities (*caps)();
    int columns;
    std::u32string shown;
  } cases[] = {
      {"xterm waits to wrap", Xterm256, 15, U"80 x 25, please"},
      {"ansi wraps at once", Ansi, 15, U"80 x 25, pleas "},
      {"ansi, room to spare", Ansi, 16, U"80 x 25, please "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoder = std::make_unique<ScreenEncoder>();
    encoder->Configure(c.caps(), ColourMode::kEight, true, Utf8Glyphs());
    encoder->SetSize(1, c.columns);
    TerminalModel terminal(1, c.columns);
    terminal.wrap_at_once_ = !c.caps().newline_glitch;
    terminal.Feed(
        encoder->EncodeNotice("Please make the terminal at least 80 x 25.", "80 x 25, please"));
    EXPECT_EQ(terminal.Unknown(), std::vector<std::string>{});
    std::u32string row;
    for (int col = 0; col < c.columns; ++col) row += terminal.At(0, col).glyph;
    EXPECT_EQ(row, c.shown);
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

}  // namespace
}  // namespace velmorin
