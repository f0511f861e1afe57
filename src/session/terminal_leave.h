// SPDX-License-Identifier: MIT
// What the session writes after a command that may have left the terminal
// in a full-screen program's state: the normal screen and a visible cursor.
#pragma once

#include <string>

namespace velmorin {

// TERM's terminfo sequences to leave an alternate screen (rmcup, between sc
// and rc so that the cursor stays where it is when no alternate screen was
// on) and to show the cursor (cnorm); empty where TERM has neither.
std::string LeaveScreenSequence();

}  // namespace velmorin
