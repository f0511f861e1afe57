// SPDX-License-Identifier: MIT
// The mouse at the menu: a click or a wheel step stands for the key that
// does the same, so the mouse can do nothing a key could not.
#pragma once

#include <optional>

#include "screen/shell.h"

namespace velmorin {

// The key a mouse event stands for, from where it points on the screen now:
// on the highlighted item's line Enter, on another item's line that item's
// digit, on the left or right half of the menu counter Left or Right (the
// previous or next menu), the wheel Up or Down. Anywhere else nothing.
std::optional<PcKey> KeyOfMouse(const ProgramState& state, const MouseEvent& event);

// Acts on a mouse event as on its key; one that stands for none changes
// nothing on the screen.
void HandleMouse(Shell& shell, const MouseEvent& event);

}  // namespace velmorin
