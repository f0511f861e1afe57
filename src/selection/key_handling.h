// SPDX-License-Identifier: MIT
// One keystroke at the menu: move the bar, change the menu or choose.
#pragma once

#include "screen/shell.h"

namespace velmorin {

void HandleKey(Shell& shell);

// What HandleKey does once it has read `key`: the mouse acts through this
// too, so that a click does exactly what its key would.
void ActOnKey(Shell& shell, PcKey key);

}  // namespace velmorin
