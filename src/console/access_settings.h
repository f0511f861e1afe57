// SPDX-License-Identifier: MIT
// The two settings that let more people use the menu, both off unless asked
// for: the mouse, and the cursor on the highlighted item for screen readers
// and braille displays. A user sets them in the environment; velmorin-session
// sets them for a login from session.conf.
#pragma once

namespace velmorin {

inline constexpr const char* kMouseVariable = "VELMORIN_MOUSE";
inline constexpr const char* kCursorVariable = "VELMORIN_CURSOR";
// The values that turn them on; any other value (or none) leaves them off.
inline constexpr const char* kMouseOn = "1";
inline constexpr const char* kCursorOnItem = "item";

struct AccessSettings {
  bool mouse = false;           // mouse reports asked of the terminal, or gpm
  bool cursor_on_item = false;  // the cursor on the item's number, idle updates held
};

// The settings the variables' values give (nullptr: not set).
AccessSettings ReadAccessSettings(const char* mouse, const char* cursor);

}  // namespace velmorin
