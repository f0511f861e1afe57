// SPDX-License-Identifier: MIT
// Colour schemes and display classes: drawing code names a role (a scheme)
// or a cycling colour set, and the tables here turn it into console colours
// that suit the display class fixed by DisplayDriver.
#pragma once

#include <cstdint>

#include "screen/shell.h"

namespace velmorin {

enum Scheme : int16_t {
  SchemeBlank = 0,
  SchemeNormal = 1,
  SchemeEmphasis = 2,
  SchemeHighlight = 3,
};

enum class DisplayClass { ClassCga, ClassColour, ClassPlain };

// Adapter codes that DetectDisplay reports for a terminal.
inline constexpr int16_t kVgaDisplay = 9;         // a terminal with colours
inline constexpr int16_t kMonochromeDisplay = 7;  // a terminal without colours

// The display class of an adapter code, worked out afresh at every call.
DisplayClass ClassOf(int16_t display_driver);

void SetScheme(Shell& shell, int16_t scheme);
// Sets the pair of cycling set `set` (1-15 frame, 21-35 title line) where the
// display class defines one; otherwise leaves the attribute exactly as it is.
void SetCycleColours(Shell& shell, int16_t set);

}  // namespace velmorin
