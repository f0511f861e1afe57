// SPDX-License-Identifier: MIT
// No byte of the definition file reaches the terminal as a control. The built
// program runs in a pseudo-terminal of 80 x 25 on a definition whose title,
// labels and description hold every byte that a line can carry, escape
// sequences among them (an OSC title change, erase-screen, a reset, a C1
// CSI, a DCS). Everything it writes is parsed: only the sequences ncurses
// itself uses to draw may appear, an erase only before the first glyph, and
// a small terminal model fed with the stream must show each text as the
// glyphs of its code page 437 bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cuchar>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console_device.h"
#include "console/cp437.h"
#include "testing/pty_session_testing.h"
#include "testing/scratch_folder_testing.h"
#include "testing/terminal_model_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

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

// What the terminal saw: a screen of code points, and every control or
// sequence the program sent that is not part of ncurses' drawing vocabulary.
struct ParsedOutput {
  ScreenArray<ScreenArray<char32_t, kColumns>, kRows> screen{};
  std::vector<std::string> forbidden;
  int erases_after_first_glyph = 0;
  int bells = 0;
  bool insert_mode = false;
};

std::string Describe(const std::string& bytes, std::size_t at, std::size_t length) {
  std::string text = "at byte " + std::to_string(at) + ":";
  for (std::size_t i = at; i < at + length && i < bytes.size(); ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned char>(bytes[i]));
    text += hex;
  }
  return text;
}

// A model of an xterm screen, just large enough for what ncurses sends to an
// xterm-256color terminal in a UTF-8 locale. Anything it does not know is
// listed as forbidden.
ParsedOutput Parse(const std::string& bytes) {
  ParsedOutput out;
  for (auto& row : out.screen) row.fill(U' ');
  int row = 0, column = 0, saved_row = 0, saved_column = 0;
  char32_t last = U' ';
  bool drawn = false;
  bool insert_mode = false;
  auto clamp = [&] {
    row = row < 0 ? 0 : (row >= kRows ? kRows - 1 : row);
    column = column < 0 ? 0 : (column >= kColumns ? kColumns - 1 : column);
  };
  auto put = [&](char32_t ch) {
    if (column >= kColumns) column = kColumns - 1;  // no wrapping is ever needed
    out.screen[row][column++] = ch;
    last = ch;
    drawn = true;
  };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x1B) {
      if (i + 1 >= bytes.size()) {
        out.forbidden.push_back(Describe(bytes, i, 1) + " (lone ESC)");
        break;
      }
      const unsigned char next = static_cast<unsigned char>(bytes[i + 1]);
      if (next == '[') {
        std::size_t j = i + 2;
        std::string params;
        while (j < bytes.size() && bytes[j] >= 0x30 && bytes[j] <= 0x3F) params += bytes[j++];
        std::string intermediates;
        while (j < bytes.size() && bytes[j] >= 0x20 && bytes[j] <= 0x2F)
          intermediates += bytes[j++];
        if (j >= bytes.size() || bytes[j] < 0x40 || bytes[j] > 0x7E) {
          out.forbidden.push_back(Describe(bytes, i, j - i + 1) + " (broken CSI)");
          i = j;
          continue;
        }
        const char final = bytes[j];
        std::vector<int> n;
        bool private_mode = !params.empty() && params[0] == '?';
        {
          std::string digits;
          for (char ch : params.substr(private_mode ? 1 : 0) + ";") {
            if (ch == ';') {
              n.push_back(digits.empty() ? -1 : std::atoi(digits.c_str()));
              digits.clear();
            } else {
              digits += ch;
            }
          }
        }
        auto arg = [&](std::size_t k, int fallback) {
          return k < n.size() && n[k] > 0 ? n[k] : fallback;
        };
        if (!intermediates.empty()) {
          out.forbidden.push_back(Describe(bytes, i, j - i + 1) + " (CSI with intermediates)");
        } else if (private_mode) {
          if (final != 'h' && final != 'l')
            out.forbidden.push_back(Describe(bytes, i, j - i + 1) + " (private CSI)");
        } else {
          switch (final) {
            case 'H':
            case 'f':
              row = arg(0, 1) - 1;
              column = arg(1, 1) - 1;
              break;
            case 'A':
              row -= arg(0, 1);
              break;
            case 'B':
              row += arg(0, 1);
              break;
            case 'C':
              column += arg(0, 1);
              break;
            case 'D':
              column -= arg(0, 1);
              break;
            case 'G':
              column = arg(0, 1) - 1;
              break;
            case 'd':
              row = arg(0, 1) - 1;
              break;
            case 'm':  // colours and attributes
            case 't':  // the title stack of the alternate screen: no text
            case 'r':  // the scrolling region, set once at start
            case 'l':  // insert mode off
              break;
            case 'n':  // a status request, which asks the terminal to answer
              if (n.size() != 1 || n[0] != 5)
                out.forbidden.push_back(Describe(bytes, i, j - i + 1) + " (CSI n)");
              break;
            case 'h':
              if (n.size() == 1 && n[0] == 4) insert_mode = true;
              break;
            case 'X':  // erase characters
              for (int k = 0; k < arg(0, 1) && column + k < kColumns; ++k)
                out.screen[row][column + k] = U' ';
              break;
            case 'b':  // repeat the last glyph
              for (int k = 0; k < arg(0, 1); ++k) put(last);
              break;
            case 'K': {
              const int mode = n.empty() || n[0] < 0 ? 0 : n[0];
              const int from = mode == 0 ? column : 0;
              const int to = mode == 1 ? column : kColumns - 1;
              for (int c = from; c <= to; ++c) out.screen[row][c] = U' ';
              break;
            }
            case 'J': {
              if (drawn) ++out.erases_after_first_glyph;
              const int mode = n.empty() || n[0] < 0 ? 0 : n[0];
              for (int r = 0; r < kRows; ++r)
                for (int c = 0; c < kColumns; ++c)
                  if (mode == 2 || (mode == 0 && (r > row || (r == row && c >= column))) ||
                      (mode == 1 && (r < row || (r == row && c <= column))))
                    out.screen[r][c] = U' ';
              break;
            }
            default:
              out.forbidden.push_back(Describe(bytes, i, j - i + 1) + " (CSI " + final + ")");
          }
          clamp();
        }
        i = j + 1;
        continue;
      }
      if (next == '(' || next == ')') {  // character set designation
        i += 3;
        continue;
      }
      if (next == '=' || next == '>') {  // keypad modes
        i += 2;
        continue;
      }
      if (next == '7') {
        saved_row = row;
        saved_column = column;
        i += 2;
        continue;
      }
      if (next == '8') {
        row = saved_row;
        column = saved_column;
        i += 2;
        continue;
      }
      if (next == 'M') {  // reverse index, at the top only ever used to move up
        if (row > 0) --row;
        i += 2;
        continue;
      }
      // OSC (]), DCS (P), SOS, PM, APC, RIS (c) and the rest.
      out.forbidden.push_back(Describe(bytes, i, 2) + " (ESC sequence)");
      i += 2;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      switch (b) {
        case '\r':
          column = 0;
          break;
        case '\n':
          if (row < kRows - 1) ++row;
          break;
        case '\b':
          if (column > 0) --column;
          break;
        case '\t':
          column = (column / 8 + 1) * 8;
          clamp();
          break;
        case '\a':
          ++out.bells;
          break;
        default:
          out.forbidden.push_back(Describe(bytes, i, 1) + " (C0 control)");
      }
      ++i;
      continue;
    }
    if (b < 0x80) {
      put(b);
      ++i;
      continue;
    }
    // UTF-8: a lead byte and its continuation bytes, nothing else.
    const bool valid = Utf8Length(bytes, i) > 0;
    std::size_t at = i;
    const char32_t code = DecodeUtf8(bytes, at);
    if (!valid || (code >= 0x80 && code <= 0x9F)) {
      out.forbidden.push_back(Describe(bytes, i, 1) + (valid ? " (C1 control)" : " (not UTF-8)"));
      ++i;
      continue;
    }
    put(code);
    i = at;
  }
  out.insert_mode = insert_mode;
  return out;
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
  {
    FILE* out = std::fopen((scratch_ + "/velmorin.def").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(definition.data(), 1, definition.size(), out);
    std::fclose(out);
  }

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

  // Only what was written while the menu was up: from the alternate screen
  // on to its end.
  const std::string& all = session.Output();
  const std::size_t from = all.find("\x1b[?1049h");
  const std::size_t to = all.rfind("\x1b[?1049l");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  ASSERT_LT(from, to);
  const ParsedOutput parsed = Parse(all.substr(0, to));

  for (const std::string& problem : parsed.forbidden) ADD_FAILURE() << problem;
  EXPECT_EQ(parsed.erases_after_first_glyph, 0);
  EXPECT_FALSE(parsed.insert_mode) << "the model draws over cells, never inserts";
  EXPECT_EQ(all.find("\x1b]"), std::string::npos);
  EXPECT_EQ(all.find("PWNED\x07"), std::string::npos);
  EXPECT_GE(parsed.bells, 2);  // the bytes 7 of the title and of label 8

  std::vector<std::u32string> rows;
  for (const auto& row : parsed.screen) rows.emplace_back(row.begin(), row.end());
  auto shown = [&](const std::u32string& glyphs) {
    for (const std::u32string& row : rows)
      if (row.find(glyphs) != std::u32string::npos) return true;
    return false;
  };
  std::setlocale(LC_CTYPE, "C.UTF-8");  // for printing the picture on a failure
  std::string picture;
  for (const std::u32string& row : rows) {
    for (char32_t ch : row) {
      char utf8[5] = {};
      std::mbstate_t state{};
      std::size_t n = std::c32rtomb(utf8, ch, &state);
      picture += n == static_cast<std::size_t>(-1) ? std::string("?") : std::string(utf8, n);
    }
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

namespace velmorin {
namespace {

// The check above can fail: each stream holds a control that a leaked byte
// would have sent, and the parser lists it.
TEST(RawOutputParser, ListsEveryControlOutsideTheDrawingVocabulary) {
  const struct {
    const char* name;
    std::string stream;
    bool erase_after_glyph;
  } cases[] = {
      {"OSC title change", "ab\x1b]0;PWNED\x07", false},
      {"reset",
       "\x1b"
       "c",
       false},
      {"DCS", "\x1bP1$r\x1b\\", false},
      {"raw C1 CSI",
       "\x9b"
       "2J",
       false},
      {"C1 CSI as UTF-8",
       "\xc2\x9b"
       "2J",
       false},
      {"shift out", "\x0e", false},
      {"escape byte alone", "a\x1b", false},
      {"form feed", "\x0c", false},
      {"delete", "\x7f", false},
      {"CSI with intermediates", "\x1b[2 q", false},
      {"erase after a glyph", "a\x1b[2J", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedOutput parsed = Parse(c.stream);
    if (c.erase_after_glyph)
      EXPECT_EQ(parsed.erases_after_first_glyph, 1);
    else
      EXPECT_FALSE(parsed.forbidden.empty());
  }
  const ParsedOutput clean =
      Parse("\x1b[?1049h\x1b[H\x1b[2J\x1b[3;5H\xe2\x95\x94\x1b[31mab\x1b[2b\r\n");
  EXPECT_TRUE(clean.forbidden.empty());
  EXPECT_EQ(clean.erases_after_first_glyph, 0);
  EXPECT_EQ(std::u32string(clean.screen[2].begin() + 4, clean.screen[2].begin() + 9), U"╔abbb");
}

}  // namespace
}  // namespace velmorin
