// SPDX-License-Identifier: MIT
// The sequence that takes a terminal out of a full-screen program's state,
// from given capability strings and from the terminfo database, and the
// output stage's entry kept while it is looked up.
#include "console/terminal_capabilities.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testing/scratch_directory_testing.h"
#include "testing/terminal_model_testing.h"
#include "testing/test_requirements_testing.h"

namespace velmorin {
namespace {

TerminalCapabilities Without(TerminalCapabilities caps, const char* TerminalCapabilities::*field) {
  caps.*field = "";
  return caps;
}

// rmcup only between sc and rc (alone it could move the cursor), cnorm and
// bracketed paste off whenever the terminal has them.
TEST(LeaveScreenSequence, AlternateScreenOffBetweenSaveAndRestoreThenCursorOn) {
  const struct {
    const char* name;
    TerminalCapabilities caps;
    std::string want;
  } cases[] = {
      {"xterm-256color", Xterm256(),
       "\0337\x1b[?1049l\x1b[23;0;0t\0338\x1b[?12l\x1b[?25h\x1b[?2004l"},
      {"tmux-256color", Tmux256(), "\0337\x1b[?1049l\0338\x1b[34h\x1b[?25h\x1b[?2004l"},
      {"vt100: neither", Vt100(), ""},
      {"no rmcup", Without(Xterm256(), &TerminalCapabilities::rmcup),
       "\x1b[?12l\x1b[?25h\x1b[?2004l"},
      {"no sc", Without(Xterm256(), &TerminalCapabilities::sc), "\x1b[?12l\x1b[?25h\x1b[?2004l"},
      {"no rc", Without(Xterm256(), &TerminalCapabilities::rc), "\x1b[?12l\x1b[?25h\x1b[?2004l"},
      {"no cnorm", Without(Xterm256(), &TerminalCapabilities::cnorm),
       "\0337\x1b[?1049l\x1b[23;0;0t\0338\x1b[?2004l"},
      {"no bracketed paste", Without(Xterm256(), &TerminalCapabilities::paste_off),
       "\0337\x1b[?1049l\x1b[23;0;0t\0338\x1b[?12l\x1b[?25h"},
  };
  for (const auto& c : cases) EXPECT_EQ(LeaveScreenSequence(c.caps), c.want) << c.name;
}

TEST(LeaveScreenSequence, LookedUpInTerminfo) {
  EXPECT_EQ(LoadLeaveScreenSequence(LinkedTerminfo(), "velmorin-no-such-terminal", STDOUT_FILENO),
            "");
  const std::string xterm =
      LoadLeaveScreenSequence(LinkedTerminfo(), "xterm-256color", STDOUT_FILENO);
  if (xterm.empty()) VELMORIN_SKIP_UNLESS_CI("no terminfo entry for xterm-256color (ncurses-base)");
  // The entry's own rmcup and cnorm, which differ between ncurses versions.
  EXPECT_EQ(xterm.rfind("\0337\x1b[?1049l", 0), 0u) << xterm;
  const std::size_t restore = xterm.find("\0338");
  ASSERT_NE(restore, std::string::npos) << xterm;
  EXPECT_NE(xterm.find("\x1b[?25h", restore), std::string::npos) << xterm;
  // dumb has neither an alternate screen nor a cursor to show.
  EXPECT_EQ(LoadLeaveScreenSequence(LinkedTerminfo(), "dumb", STDOUT_FILENO), "");
}

// The output stage's strings point into its entry: looking the leave
// sequence up in between must neither free nor replace that entry.
TEST(LeaveScreenSequence, LookUpKeepsTheLoadedEntry) {
  TerminalCapabilities caps;
  if (!LoadCapabilities(LinkedTerminfo(), "xterm-256color", STDOUT_FILENO, &caps).empty())
    VELMORIN_SKIP_UNLESS_CI("no terminfo entry for xterm-256color (ncurses-base)");
  const std::string cup = caps.cup;
  const std::string kf1 = KeyCapability(LinkedTerminfo(), "kf1");
  EXPECT_EQ(LoadLeaveScreenSequence(LinkedTerminfo(), "vt100", STDOUT_FILENO), "");
  EXPECT_EQ(std::string(caps.cup), cup);
  EXPECT_EQ(KeyCapability(LinkedTerminfo(), "kf1"), kf1);
  char moved[32];
  ASSERT_GT(FormatCapability(LinkedTerminfo(), caps.cup, 4, 9, moved, sizeof moved), 0u);
  EXPECT_STREQ(moved, "\x1b[5;10H");
}

// Bracketed paste from the entry's BE and BD, else xterm's for the xterm
// family (screen's entry lacks them, though screen and tmux pass them on),
// and nowhere else: the Linux console and a VT220 would show a private mode
// they do not know. (An entry looked up for the leave sequence alone is
// freed again; the output stage's own is looked up once.)
TEST(LoadCapabilities, BracketedPasteWhereTheTerminalHasIt) {
  TerminalCapabilities caps;
  if (!LoadCapabilities(LinkedTerminfo(), "xterm-256color", STDOUT_FILENO, &caps).empty())
    VELMORIN_SKIP_UNLESS_CI("no terminfo entry for xterm-256color (ncurses-base)");
  EXPECT_STREQ(caps.paste_on, "\x1b[?2004h");
  EXPECT_STREQ(caps.paste_off, "\x1b[?2004l");
  const struct {
    const char* term;
    bool paste;
  } cases[] = {
      {"xterm-256color", true}, {"tmux-256color", true}, {"screen", true}, {"rxvt", true},
      {"linux", false},         {"vt220", false},        {"ansi", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    const std::string leave = LoadLeaveScreenSequence(LinkedTerminfo(), c.term, STDOUT_FILENO);
    EXPECT_EQ(leave.find("\x1b[?2004l") != std::string::npos, c.paste) << leave;
  }
}

// The lines an entry itself gives, whatever the environment says, looked up
// where TERMINFO_DIRS points (as --check-setup reads an image's database).
// The library loaded by its soname reads every entry as the linked one
// does; a library that could not be loaded finds no entry and says why.
TEST(Terminfo, LoadedReadsAsLinkedAndAMissingOneFindsNothing) {
  const Terminfo& loaded = LoadedTerminfo();
  ASSERT_TRUE(loaded.Usable()) << "the terminfo library could not be loaded";
  for (const char* term :
       {"xterm-256color", "tmux-256color", "linux", "vt220", "dumb", "velmorin-no-such-terminal"}) {
    SCOPED_TRACE(term);
    EXPECT_EQ(LoadLeaveScreenSequence(loaded, term, -1),
              LoadLeaveScreenSequence(LinkedTerminfo(), term, -1));
    EXPECT_EQ(LoadMouseOffSequence(loaded, term, -1),
              LoadMouseOffSequence(LinkedTerminfo(), term, -1));
    EXPECT_EQ(LoadEntryLines(loaded, term), LoadEntryLines(LinkedTerminfo(), term));
  }
  EXPECT_NE(LoadLeaveScreenSequence(loaded, "xterm-256color", -1), "");

  const Terminfo missing;
  TerminalCapabilities caps;
  EXPECT_EQ(LoadCapabilities(missing, "xterm-256color", -1, &caps),
            "the terminfo database cannot be found");
  EXPECT_EQ(LoadLeaveScreenSequence(missing, "xterm-256color", -1), "");
  EXPECT_EQ(LoadMouseOffSequence(missing, "xterm-256color", -1), "");
  EXPECT_EQ(LoadEntryLines(missing, "vt220"), -1);
}

class EntryLines : public ScratchDirectoryTest {
 protected:
  void TearDown() override {
    ::unsetenv("TERMINFO_DIRS");
    ::unsetenv("LINES");
    ScratchDirectoryTest::TearDown();
  }
};

TEST_F(EntryLines, FromTheEntryAloneAndFromTheDatabaseGiven) {
  if (LoadEntryLines(LinkedTerminfo(), "vt220") < 0)
    VELMORIN_SKIP_UNLESS_CI("no terminfo entry for vt220");
  ::setenv("LINES", "60", 1);  // would be the size were the environment used
  EXPECT_EQ(LoadEntryLines(LinkedTerminfo(), "vt220"), 24);
  EXPECT_EQ(LoadEntryLines(LinkedTerminfo(), "linux"), 0);  // takes its size from the console
  EXPECT_EQ(LoadEntryLines(LinkedTerminfo(), "velmorin-no-such-terminal"), -1);

  // Entries of our own, in a database searched before the system's: a new
  // type, and a vt220 that differs from the system's.
  WriteBytes(
      "kiosk.src",
      "velmorin-kiosk-25|a kiosk terminal with 25 lines,\n\tlines#25, use=vt220,\n"
      "vt220|a vt220 of this database's own,\n\tlines#26, cols#80, cup=\\E[%i%p1%d;%p2%dH,\n");
  ASSERT_EQ(std::system(("tic -x -o " + Directory() + "/db kiosk.src 2>/dev/null").c_str()), 0);
  EXPECT_EQ(LoadEntryLines(LinkedTerminfo(), "velmorin-kiosk-25"), -1);
  ::setenv("TERMINFO_DIRS", (Directory() + "/db").c_str(), 1);
  EXPECT_EQ(LoadEntryLines(LinkedTerminfo(), "velmorin-kiosk-25"), 25);
  EXPECT_EQ(LoadEntryLines(LinkedTerminfo(), "vt220"), 26);
}

}  // namespace
}  // namespace velmorin

namespace velmorin {
namespace {

// The mouse of real terminfo entries, through the look-up that frees its
// entry (the run's own entry is loaded once, for the Linux console's);
// TMUX is unset for the call, since tmux's panes tell GNU screen from tmux
// by it.
TEST(MouseCapabilities, FromTheTerminfoDatabase) {
  const char* tmux = std::getenv("TMUX");
  const std::string saved = tmux != nullptr ? tmux : "";
  unsetenv("TMUX");
  const struct {
    const char* term;
    std::string off;
  } cases[] = {
      {"xterm-256color", "\x1b[?1006l\x1b[?1000l"},
      {"tmux-256color", "\x1b[?1006l\x1b[?1000l"},
      {"screen", "\x1b[?1000l"},
      {"linux", ""},
      {"vt100", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LoadMouseOffSequence(LinkedTerminfo(), c.term, STDOUT_FILENO), c.off) << c.term;
  TerminalCapabilities caps;
  if (!LoadCapabilities(LinkedTerminfo(), "linux", STDOUT_FILENO, &caps).empty())
    VELMORIN_SKIP_UNLESS_CI("no terminfo entry for linux (ncurses-base)");
  EXPECT_EQ(caps.mouse, MouseMode::kGpm) << "the console's mouse is gpm's";
  EXPECT_STREQ(caps.mouse_on, "");
  if (tmux != nullptr) setenv("TMUX", saved.c_str(), 1);
}

}  // namespace
}  // namespace velmorin
