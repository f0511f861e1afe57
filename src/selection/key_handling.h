// SPDX-License-Identifier: MIT
// One keystroke at the menu: move the bar, change the menu or choose.
#pragma once

#include "screen/shell.h"

namespace velmorin {

void HandleKey(Shell& shell);

}  // namespace velmorin
