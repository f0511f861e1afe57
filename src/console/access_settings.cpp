// SPDX-License-Identifier: MIT
// Reading VELMORIN_MOUSE and VELMORIN_CURSOR. They are preferences that
// change how the menu is shown and pointed at, never what it runs, so a
// value not understood is no reason to refuse the menu: it leaves the
// setting off.
#include "console/access_settings.h"

#include <cstring>

namespace velmorin {

AccessSettings ReadAccessSettings(const char* mouse, const char* cursor) {
  AccessSettings settings;
  settings.mouse = mouse != nullptr && std::strcmp(mouse, kMouseOn) == 0;
  settings.cursor_on_item = cursor != nullptr && std::strcmp(cursor, kCursorOnItem) == 0;
  return settings;
}

}  // namespace velmorin
