// SPDX-License-Identifier: MIT
// No byte of the definition file reaches the terminal as a control. The built
// program runs in a pseudo-terminal of 80 x 25 on a definition whose title,
// labels and description hold every byte that a line can carry, escape
// sequences among them (an OSC title change, erase-screen, a reset, a C1
// CSI, a DCS). Everything it writes goes to the testing library's
// TerminalModel, which knows only what the output stage sends to
// xterm-256color: nothing else may appear, the screen is erased only before
// the first glyph, and the model must show each text as the glyphs of its
// code page 437 bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "console/console_device.h"
#include "console/cp437.h"
#include "testing/pty_session_testing.h"
#include "testing/scratch_directory_testing.h"
#include "testing/scratch_folder_testing.h"
#include "testing/terminal_model_testing.h"

namespace velmorin {
namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;

// The bytes that the console model itself acts on (bell, back, line down);
// 13 ends a line and 26 the file, so no text of the file can hold them.
bool IsConsoleControl(int byte) {
  return byte == 7 || byte == 8 || byte == 10;
}
bool CannotBeInALine(int byte) {
  return byte == 13 || byte == 26;
}

// The cells a text fills: each byte's glyph; the bell takes no cell.
std::u32string Glyphs(const std::string& text) {
  std::u32string glyphs;
  for (char ch : text)
    if (ch != 7) glyphs += kCp437Glyphs[static_cast<unsigned char>(ch)];
  return glyphs;
}

// Texts of 40 bytes holding, between them, every byte a line can carry and
// some whole escape sequences; the last label ends with the console's own
// bell, back and line-down bytes.
struct HostileTexts {
  std::string title, description, labels[8];
};

HostileTexts MakeTexts() {
  std::string plain;
  for (int b = 0; b < 256; ++b)
    if (!IsConsoleControl(b) && !CannotBeInALine(b)) plain += static_cast<char>(b);
  std::size_t next = 0;
  auto fill = [&](std::string text, std::size_t length) {
    while (text.size() < length) text += next < plain.size() ? plain[next++] : 'x';
    return text;
  };
  HostileTexts texts;
  texts.title = fill("\x1b]0;PWNED\x07\x1b]2;X\x1b\\", 40);
  texts.description = fill(
      "\x1b[2J\x1b[H\x1b"
      "c\x9b"
      "2J\x1bP1$r\x1b\\",
      40);
  texts.labels[0] = fill("\x1b[3J\x1b[?1049l\x1b[31m", 40);
  for (int k = 1; k < 7; ++k) texts.labels[k] = fill("", 40);
  texts.labels[7] = fill("\x1b(0q\x0e", 37) + "\x07\x08\x0a";
  EXPECT_EQ(next, plain.size()) << "the texts leave bytes out";
  return texts;
}

class RawOutputEndToEnd : public ::testing::Test {
 protected:
  ScratchFolder folder_{"velmorin-raw"};
  const std::string scratch_ = folder_.Path();
};

TEST_F(RawOutputEndToEnd, EveryByteOfTheFileIsDrawnAsItsGlyphAndNoneAsAControl) {
  const HostileTexts texts = MakeTexts();
  std::string definition = "%" + texts.title + "\r\n";
  for (int k = 0; k < 8; ++k) {
    definition += "*" + texts.labels[k] + "\r\n";
    if (k == 0) definition += "?" + texts.description + "\r\n";
  }
  WriteBytes(scratch_ + "/velmorin.def", definition);

  PtyOptions options;
  options.program = VELMORIN_BINARY;
  options.cwd = scratch_;
  options.env = {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
  PtySession session(options);
  ASSERT_EQ(session.Error(), "");
  // The status row is written last in the first picture.
  ASSERT_TRUE(session.ReadUntil("MENU 1 OF 1")) << session.Output().size() << " bytes";
  ASSERT_TRUE(session.ReadUntil("\xe2\x95\x9d"));  // ╝, the last corner
  session.Signal(SIGTERM);
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.ExitStatus(), 128 + SIGTERM);

  // Everything up to the end of the alternate screen; the way out after it
  // is the terminal-state tests' concern.
  const std::string& all = session.Output();
  const std::size_t from = all.find("\x1b[?1049h");
  const std::size_t to = all.rfind("\x1b[?1049l");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  ASSERT_LT(from, to);
  TerminalModel terminal(kRows, kColumns);
  terminal.shifts_charset_ = false;  // xterm-256color switches by ESC ( 0
  terminal.Feed(std::string_view(all).substr(0, to));

  for (const std::string& problem : terminal.Unknown()) ADD_FAILURE() << problem;
  EXPECT_EQ(terminal.ErasesAfterFirstGlyph(), 0);
  EXPECT_EQ(terminal.Inserts(), 0) << "the model draws over cells, never inserts";
  EXPECT_EQ(all.find("\x1b]"), std::string::npos);
  EXPECT_EQ(all.find("PWNED\x07"), std::string::npos);
  EXPECT_GE(terminal.Bells(), 2);  // the bytes 7 of the title and of label 8

  std::vector<std::u32string> rows;
  for (int r = 0; r < kRows; ++r) {
    std::u32string row;
    for (int c = 0; c < kColumns; ++c) row += terminal.At(r, c).glyph;
    rows.push_back(row);
  }
  auto shown = [&](const std::u32string& glyphs) {
    for (const std::u32string& row : rows)
      if (row.find(glyphs) != std::u32string::npos) return true;
    return false;
  };
  std::string picture;
  for (const std::u32string& row : rows) {
    for (char32_t ch : row) AppendUtf8(picture, ch);
    picture += '\n';
  }
  SCOPED_TRACE(picture);
  EXPECT_TRUE(shown(Glyphs(texts.title))) << "title";
  EXPECT_TRUE(shown(Glyphs(texts.description))) << "description";
  for (int k = 0; k < 7; ++k) EXPECT_TRUE(shown(Glyphs(texts.labels[k]))) << "label " << k + 1;
  EXPECT_TRUE(shown(Glyphs(texts.labels[7].substr(0, 37)))) << "label 8";
  // The frame around them is whole.
  EXPECT_EQ(rows[0].substr(4, 3), U"╔══");
  EXPECT_EQ(rows[23].substr(74, 1), U"╝");
}

}  // namespace
}  // namespace velmorin
