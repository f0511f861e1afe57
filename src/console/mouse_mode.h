// SPDX-License-Identifier: MIT
// Which mouse reports to ask a terminal for, from its terminfo entry and the
// family its name belongs to, and the sequences that switch them on and off.
// Only button presses and releases (mode 1000) are ever asked for, never
// motion (1002, 1003): the menu needs clicks, and a terminal reporting motion
// would send a report for every cell the pointer crosses.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmorin {

enum class MouseMode : uint8_t {
  kNone,    // the terminal has no mouse reports we know
  kLegacy,  // mode 1000 in xterm's own encoding, which ends at cell 223
  kSgr,     // mode 1000 with the SGR form of mode 1006
  kGpm,     // the Linux console, whose mouse comes from gpm instead
};

// What the terminfo entry says of the mouse: kmous (the start of a report),
// and the extended XM (the sequence that switches reports) and xm (the form
// of a report); "" where the entry has none.
struct MouseTerminfo {
  std::string_view kmous;
  std::string_view XM;
  std::string_view xm;
};

// The mode for a terminal of type `term`, `inside_tmux` when TMUX is set
// (tmux gives its panes a screen type of its own).
MouseMode ChooseMouseMode(const MouseTerminfo& terminfo, std::string_view term, bool inside_tmux);

// The bytes that switch reports on or off; "" for kNone and kGpm.
std::string_view MouseOnSequence(MouseMode mode);
std::string_view MouseOffSequence(MouseMode mode);

}  // namespace velmorin
