// SPDX-License-Identifier: MIT
// The built program under the terminal types an administrator meets, in a
// real terminal (tmux): every menu key as tmux sends it and as the other
// terminal families send it, whatever TERM says; the picture under each
// type; a locale without UTF-8; resizing while the menu is shown; and a long
// burst of keys typed ahead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testing/scratch_directory_testing.h"
#include "testing/test_requirements_testing.h"
#include "testing/tmux_session_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

const std::string kBinary = VELMORIN_BINARY;

// Eight menus; menus 1 to 7 have eight items and menu 8 seven. Item j of menu
// m is described as "[MmIj]" and runs "echo mMiJ", so the description line
// shows the position and the batch file tells which item was chosen.
std::string EightMenus() {
  std::string text;
  for (int m = 1; m <= 8; ++m) {
    text += "%Menu " + std::to_string(m) + "\r\n";
    for (int j = 1; j <= (m == 8 ? 7 : 8); ++j) {
      const std::string at = std::to_string(m) + "i" + std::to_string(j);
      text += "*Item " + std::to_string(j) + "\r\n?[M" + std::to_string(m) + "I" +
              std::to_string(j) + "]\r\n+echo m" + at + "\r\n";
    }
  }
  return text;
}

std::string Position(int menu, int item) {
  return "[M" + std::to_string(menu) + "I" + std::to_string(item) + "]";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class TerminalsTest {
 protected:
  void MakeScratch() {
    char pattern[] = "/tmp/velmorin-terms-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    WriteBytes(scratch_ + "/velmorin.def", EightMenus());
  }
  void RemoveScratch() {
    std::error_code ignored;
    if (!scratch_.empty()) fs::remove_all(scratch_, ignored);
  }

  TmuxOptions Options(const std::string& term, const std::string& locale = "C.UTF-8") const {
    TmuxOptions options;
    options.term = term;
    options.env = {"LANG=" + locale, "LC_ALL=" + locale};
    options.cwd = scratch_;
    options.command = ShellQuote(kBinary) + " 2> " + ShellQuote(scratch_ + "/stderr");
    return options;
  }

  static void ExpectTerminalAsFound(const TmuxSession& session, int status) {
    ASSERT_TRUE(session.WaitForExit(30000)) << session.Capture();
    EXPECT_EQ(session.ExitStatus(), status);
    EXPECT_FALSE(session.SttyBefore().empty());
    EXPECT_EQ(session.SttyAfter(), session.SttyBefore());
  }

  std::string Batch() const { return ReadWholeFile(scratch_ + "/temp.bat"); }

  std::string scratch_;
};

// The picture with the date and time blanked, which change from run to run.
std::string Masked(const std::string& capture) {
  std::vector<std::string> lines = Lines(capture);
  std::string text;
  for (std::size_t r = 0; r < lines.size(); ++r) {
    std::string line = lines[r];
    if (r == 22) {
      // "    ║  22 DEC 26 ..." : the date from byte 9, the time 8 bytes long.
      const std::size_t date = line.find("║") + 5;
      if (line.size() > date + 9) line.replace(date, 9, "DD MMM YY");
      const std::size_t time = line.rfind(':');
      if (time != std::string::npos && time >= 5) line.replace(time - 5, 8, "HH:MM:SS");
    }
    text += line + "\n";
  }
  return text;
}

// The expected picture kept in tests/e2e/testdata; written from `actual`
// when VELMORIN_UPDATE_FIXTURES is set (and then to be checked by eye).
std::string Fixture(const std::string& name, const std::string& actual) {
  const std::string path = std::string(VELMORIN_SOURCE_DIR) + "/tests/e2e/testdata/" + name;
  if (std::getenv("VELMORIN_UPDATE_FIXTURES") != nullptr) {
    fs::create_directories(fs::path(path).parent_path());
    WriteBytes(path, actual);
  }
  return ReadWholeFile(path);
}

// ---------------------------------------------------------------------------
// Keys and drawing under each terminal type.

// A key and where it leads from the position before it.
struct KeyStep {
  const char* name;   // tmux key name, or a label for `bytes`
  const char* bytes;  // sent exactly when not null
  int menu, item;
};

// tmux's own keys, from menu 1 item 1: every key the menu knows.
constexpr KeyStep kTmuxKeys[] = {
    {"F3", nullptr, 1, 3},    {"Down", nullptr, 1, 4}, {"Up", nullptr, 1, 3},
    {"F1", nullptr, 1, 1},    {"F2", nullptr, 1, 2},   {"F4", nullptr, 1, 4},
    {"F5", nullptr, 1, 5},    {"F6", nullptr, 1, 6},   {"F7", nullptr, 1, 7},
    {"F8", nullptr, 1, 8},    {"Down", nullptr, 1, 1}, {"Up", nullptr, 1, 8},
    {"Right", nullptr, 2, 1}, {"F10", nullptr, 3, 1},  {"PPage", nullptr, 4, 1},
    {"Left", nullptr, 3, 1},  {"F9", nullptr, 2, 1},   {"NPage", nullptr, 1, 1},
    {"End", nullptr, 8, 1},   {"Home", nullptr, 1, 1},
};

// The same keys as the other families send them, from menu 1 item 1.
constexpr KeyStep kOtherFamilies[] = {
    {"linux F3", "\x1b[[C", 1, 3},
    {"linux F1", "\x1b[[A", 1, 1},
    {"linux F5", "\x1b[[E", 1, 5},
    {"vt220 F6", "\x1b[17~", 1, 6},
    {"rxvt F2", "\x1b[12~", 1, 2},
    {"rxvt F4", "\x1b[14~", 1, 4},
    {"vt100 PF1", "\x1bOP", 1, 1},
    {"xterm F7", "\x1b[18~", 1, 7},
    {"xterm F8", "\x1b[19~", 1, 8},
    {"CSI Down", "\x1b[B", 1, 1},
    {"SS3 Up", "\x1bOA", 1, 8},
    {"CSI Up", "\x1b[A", 1, 7},
    {"SS3 Down", "\x1bOB", 1, 8},
    {"SS3 Right", "\x1bOC", 2, 1},
    {"vt220 F10", "\x1b[21~", 3, 1},
    {"vt220 PgUp", "\x1b[5~", 4, 1},
    {"CSI Left", "\x1b[D", 3, 1},
    {"SS3 Left", "\x1bOD", 2, 1},
    {"vt220 F9", "\x1b[20~", 1, 1},
    {"vt220 PgDn", "\x1b[6~", 8, 1},
    {"vt220 Home", "\x1b[1~", 1, 1},
    {"vt220 End", "\x1b[4~", 8, 1},
    {"xterm Home", "\x1b[H", 1, 1},
    {"xterm End", "\x1b[F", 8, 1},
    {"SS3 Home", "\x1bOH", 1, 1},
    {"SS3 End", "\x1bOF", 8, 1},
    {"rxvt Home", "\x1b[7~", 1, 1},
    {"rxvt End", "\x1b[8~", 8, 1},
    // Keys with modifiers are keys of their own that do nothing: the Down
    // after them shows that none of them moved anything.
    {"Ctrl-Right", "\x1b[1;5C", 8, 1},
    {"Shift-F3", "\x1b[1;2R", 8, 1},
    {"Alt-Down", "\x1b[1;3B", 8, 1},
    {"Ctrl-PgUp", "\x1b[5;5~", 8, 1},
    {"rxvt Ctrl-Home", "\x1b[7^", 8, 1},
    {"rxvt Shift-F3", "\x1b[25~", 8, 1},
    {"rxvt Alt-Up", "\x1b\x1b[A", 8, 1},
    {"Down after them", "\x1b[B", 8, 2},
    {"vt220 Home again", "\x1b[1~", 1, 1},
};

class KeysUnderEachTerm : public TerminalsTest, public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) VELMORIN_SKIP_UNLESS_CI("tmux is not installed");
    MakeScratch();
  }
  void TearDown() override { RemoveScratch(); }
};

TEST_P(KeysUnderEachTerm, EveryMenuKeyWorksAndThePictureIsWhole) {
  const std::string term = GetParam();
  TmuxSession session(Options(term));
  ASSERT_TRUE(session.StartedShowing(Position(1, 1)));
  ASSERT_TRUE(session.WaitForText("MENU 1 OF 8")) << session.Capture();

  // The same whole picture under every type, UTF-8 glyphs included.
  EXPECT_EQ(Masked(session.Capture()),
            Fixture("terminals_eight_menus.txt", Masked(session.Capture())));

  auto run = [&](const KeyStep* steps, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
      const KeyStep& step = steps[k];
      SCOPED_TRACE(step.name);
      if (step.bytes != nullptr)
        session.SendBytes(step.bytes);
      else
        session.SendKeys({step.name});
      const std::string counter = "MENU " + std::to_string(step.menu) + " OF 8";
      EXPECT_TRUE(session.WaitForText(Position(step.menu, step.item), 10000)) << session.Capture();
      EXPECT_TRUE(session.WaitForText(counter, 10000)) << session.Capture();
    }
  };
  run(kTmuxKeys, std::size(kTmuxKeys));
  run(kOtherFamilies, std::size(kOtherFamilies));

  // Still running, and the keys end on the item they reached.
  session.SendKeys({"Enter"});
  ExpectTerminalAsFound(session, 0);
  EXPECT_EQ(Batch(), "echo m1i1\r\n");
  EXPECT_EQ(ReadWholeFile(scratch_ + "/stderr"), "");
}

INSTANTIATE_TEST_SUITE_P(Terms, KeysUnderEachTerm,
                         ::testing::Values("tmux-256color", "screen", "screen-256color", "xterm",
                                           "xterm-256color", "vt220", "vt100", "linux", "ansi",
                                           "pcansi", "cons25"),
                         [](const ::testing::TestParamInfo<const char*>& term) {
                           std::string name = term.param;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace velmorin

namespace velmorin {
namespace {

class TerminalsEndToEnd : public TerminalsTest, public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) VELMORIN_SKIP_UNLESS_CI("tmux is not installed");
    MakeScratch();
  }
  void TearDown() override { RemoveScratch(); }

  void WriteDefinition(const std::string& text) const {
    WriteBytes(scratch_ + "/velmorin.def", text);
  }
};

// ---------------------------------------------------------------------------
// A locale without UTF-8: box glyphs from the line-drawing set, "?" for the
// other cells that are not ASCII, and no byte that is not ASCII on the screen.
TEST_F(TerminalsEndToEnd, PlainLocaleShowsLineDrawingAndQuestionMarksUnderEachTerm) {
  // A label of accented letters, box pieces, blocks and Greek.
  WriteDefinition("%Men\x81\r\n*Caf\x82 \xc9\xcd\xbb \xb0\xdb \xe0\xe1\r\n+echo x\r\n");
  for (const char* term : {"tmux-256color", "screen", "xterm", "vt220", "vt100"}) {
    SCOPED_TRACE(term);
    TmuxSession session(Options(term, "C"));
    ASSERT_TRUE(session.StartedShowing("MENU 1 OF 1"));
    const std::string picture = session.Capture();
    EXPECT_NE(picture.find("Men?"), std::string::npos) << picture;
    EXPECT_NE(picture.find("1 - Caf? lqk ?? ??"), std::string::npos) << picture;
    EXPECT_NE(picture.find("    lqqq"), std::string::npos) << picture;
    for (char ch : picture) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << picture;
    session.SendKeys({"C-c"});
    ExpectTerminalAsFound(session, 255);
  }
}

// ---------------------------------------------------------------------------
// Resizing while the menu is shown: a notice while too small, the same
// picture and state afterwards, centred when larger, and the keys typed
// while small handled.
TEST_F(TerminalsEndToEnd, ResizeKeepsTheStateAndTheKeysTypedMeanwhile) {
  TmuxSession session(Options("xterm-256color"));
  ASSERT_TRUE(session.StartedShowing("MENU 1 OF 8"));
  session.SendKeys({"Right", "F3"});
  ASSERT_TRUE(session.WaitForText(Position(2, 3))) << session.Capture();

  const struct { int columns, rows; } small[] = {{60, 20}, {79, 25}, {80, 24}, {20, 5}, {1, 1}};
  int item = 3;
  for (const auto& size : small) {
    SCOPED_TRACE(std::to_string(size.columns) + " x " + std::to_string(size.rows));
    session.Resize(size.columns, size.rows);
    if (size.columns >= 20) {
      ASSERT_TRUE(session.WaitForText("80 x 25")) << session.Capture();
      EXPECT_TRUE(session.WaitForTextGone("╚")) << session.Capture();
    } else {
      ASSERT_TRUE(session.WaitForTextGone("╚")) << session.Capture();
    }
    session.SendKeys({"Down"});  // typed while the menu cannot be seen
    ++item;
    session.Resize(80, 25);
    ASSERT_TRUE(session.WaitForText(Position(2, item))) << session.Capture();
    ASSERT_TRUE(session.WaitForText("╚")) << session.Capture();
    EXPECT_EQ(session.Capture().find("80 x 25"), std::string::npos);
    // The title of menu 2 in screen column 36: byte 37, after four blanks and a 3-byte ║.
    EXPECT_EQ(Lines(session.Capture())[3].find("Menu 2"), 37u);
  }
  // 3 + 5 Down keys: item 8.
  const std::string at_80x25 = session.Capture();

  // Larger: the same picture, 20 columns and 7 rows in.
  session.Resize(120, 40);
  ASSERT_TRUE(session.WaitForText("\n                        ╚")) << session.Capture();
  std::vector<std::string> was = Lines(at_80x25);
  std::vector<std::string> now = Lines(session.Capture());
  ASSERT_GE(was.size(), 24u);
  ASSERT_GE(now.size(), 31u);
  for (std::size_t r = 0; r < 7; ++r) EXPECT_EQ(now[r], "") << r;
  for (std::size_t r = 0; r < 24; ++r) {
    if (r == 22) continue;  // the clock may have ticked
    EXPECT_EQ(now[r + 7], std::string(20, ' ') + was[r]) << r;
  }
  session.SendKeys({"Enter"});
  ExpectTerminalAsFound(session, 0);
  EXPECT_EQ(Batch(), "echo m2i8\r\n");
}

// ---------------------------------------------------------------------------
// Keys typed ahead: 5,000 Down keys sent at once on a menu of seven items end
// on the item 5,000 moves give, (5000 mod 7 = 2) two on from the first; a lost
// or doubled key would end elsewhere.
TEST_F(TerminalsEndToEnd, FiveThousandKeysTypedAheadAreAllHandledInOrder) {
  for (const char* term : {"xterm-256color", "linux"}) {
    SCOPED_TRACE(term);
    std::filesystem::remove(scratch_ + "/temp.bat");
    std::filesystem::remove(scratch_ + "/LASTEXEC.DAT");
    TmuxSession session(Options(term));
    ASSERT_TRUE(session.StartedShowing("MENU 1 OF 8"));
    session.SendKeys({"End"});
    ASSERT_TRUE(session.WaitForText(Position(8, 1))) << session.Capture();
    session.SendRepeated("Down", 5000);
    session.SendKeys({"Enter"});
    ExpectTerminalAsFound(session, 0);
    EXPECT_EQ(Batch(), "echo m8i3\r\n");
  }
}

}  // namespace
}  // namespace velmorin
