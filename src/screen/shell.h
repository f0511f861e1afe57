// SPDX-License-Identifier: MIT
// Shell: what the drawing, selection and run code work on — the program-wide
// state, the text console and the clock. One exists for the whole run.
#pragma once

#include "catalogue/program_state.h"
#include "console/clock.h"
#include "console/text_console.h"

namespace velmorin {

struct Shell {
  ProgramState& state;
  TextConsole& console;
  Clock& clock;
  // The terminal's cursor on the highlighted item's number instead of the
  // blank the drawing parks it on, for screen readers and braille displays.
  bool cursor_on_item = false;
};

}  // namespace velmorin
