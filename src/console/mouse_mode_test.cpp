// SPDX-License-Identifier: MIT
// The mouse mode chosen for the terminal types people use, from the strings
// their terminfo entries hold (as infocmp -x shows them) and their names.
#include "console/mouse_mode.h"

#include <gtest/gtest.h>

namespace velmorin {
namespace {

// Passes each of the three SGR checks in ChooseMouseMode, so a row using it cannot show which one
// matched; the "XM alone" and "xm alone" rows leave the other strings empty to test those checks
// singly.
constexpr MouseTerminfo kXtermEntry{"\x1b[<", "\x1b[?1006;1000%?%p1%{1}%=%th%el%;",
                                    "\x1b[<%i%p3%d;%p1%d;%p2%d;%?%p4%tM%em%;"};
// This kmous is compared only after the SGR families, so the same entry gives kSgr for
// "tmux-256color" but kLegacy for "foo".
constexpr MouseTerminfo kLegacyEntry{"\x1b[M", "", ""};
// With every string empty the result rests on the type name and the tmux flag alone.
constexpr MouseTerminfo kNoMouse{"", "", ""};

// The rows pin the order of the checks as well as their results: the Linux console comes before
// the terminfo strings, and "rxvt-unicode" must be tried before "rxvt", which is a prefix of it
// and would give kLegacy.
TEST(MouseModeTest, ChosenByTerminfoThenFamily) {
  const struct {
    const char* what;
    MouseTerminfo terminfo;
    const char* term;
    // Changes the result only for a type that starts with "screen".
    bool tmux;
    MouseMode mode;
  } cases[] = {
      {"xterm-256color names 1006", kXtermEntry, "xterm-256color", false, MouseMode::kSgr},
      {"an unknown type whose entry names 1006", kXtermEntry, "foo", false, MouseMode::kSgr},
      {"XM alone", {"", "\x1b[?1006;1000%?%p1%{1}%=%th%el%;", ""}, "foo", false, MouseMode::kSgr},
      {"xm alone", {"", "", "\x1b[<%i%p3%d;%p1%d;%p2%dM"}, "foo", false, MouseMode::kSgr},
      {"tmux-256color: its entry says legacy, tmux takes SGR", kLegacyEntry, "tmux-256color", false,
       MouseMode::kSgr},
      {"screen inside tmux", kLegacyEntry, "screen-256color", true, MouseMode::kSgr},
      {"GNU screen", kLegacyEntry, "screen-256color", false, MouseMode::kLegacy},
      {"an xterm entry without mouse strings", kNoMouse, "xterm", false, MouseMode::kSgr},
      {"rxvt-unicode", kLegacyEntry, "rxvt-unicode-256color", false, MouseMode::kSgr},
      {"old rxvt", kNoMouse, "rxvt", false, MouseMode::kLegacy},
      {"an unknown type with kmous", kLegacyEntry, "foo", false, MouseMode::kLegacy},
      {"the Linux console, whatever its entry", kLegacyEntry, "linux", false, MouseMode::kGpm},
      {"linux-16color", kLegacyEntry, "linux-16color", false, MouseMode::kGpm},
      {"a type that merely starts with linux", kNoMouse, "linuxish", false, MouseMode::kNone},
      {"vt100", kNoMouse, "vt100", false, MouseMode::kNone},
      {"vt220 inside tmux is still a vt220", kNoMouse, "vt220", true, MouseMode::kNone},
      {"ansi", kNoMouse, "ansi", false, MouseMode::kNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChooseMouseMode(c.terminfo, c.term, c.tmux), c.mode) << c.what;
}

// Buttons only (1000), never motion (1002, 1003); off in the reverse order.
TEST(MouseModeTest, OnlyClicksAreAskedForAndOffUndoesOn) {
  // The bytes are spelled out here rather than taken from kSequences, so a change to that table
  // has to be made here too.
  EXPECT_EQ(MouseOnSequence(MouseMode::kSgr), "\x1b[?1000h\x1b[?1006h");
  EXPECT_EQ(MouseOffSequence(MouseMode::kSgr), "\x1b[?1006l\x1b[?1000l");
  EXPECT_EQ(MouseOnSequence(MouseMode::kLegacy), "\x1b[?1000h");
  EXPECT_EQ(MouseOffSequence(MouseMode::kLegacy), "\x1b[?1000l");
  // Neither mode has a row in kSequences, so the lookup runs off its end and returns the empty
  // string.
  for (MouseMode mode : {MouseMode::kNone, MouseMode::kGpm}) {
    EXPECT_EQ(MouseOnSequence(mode), "");
    EXPECT_EQ(MouseOffSequence(mode), "");
  }
}

}  // namespace
}  // namespace velmorin
