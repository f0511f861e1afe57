// SPDX-License-Identifier: MIT
// Giving back the stack a program's start-up used and its long wait does not
// need: on a machine of many logins, each process's touched stack pages are
// memory of its own for as long as it runs.
#pragma once

namespace velmorin {

// Gives back to the system the stack pages below the caller's frame (they
// read as zeros when next used). Reading a terminal's description takes
// tens of kilobytes of stack that a menu, or a session waiting for one,
// never needs again. Call it from a shallow frame, before a long wait.
void ReleaseStackBelowCaller();

}  // namespace velmorin
