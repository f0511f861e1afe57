// SPDX-License-Identifier: MIT
// Mouse events at the menu, mapped to keys by where the page shows its items
// and its counter. The lines that can be clicked are those drawn: the items
// of the current menu and the bar, wherever the current item stands.
#include "selection/mouse_handling.h"

#include <cstdint>

#include "screen/frame.h"
#include "screen/menu_page.h"
#include "selection/key_handling.h"

namespace velmorin {
namespace {

constexpr PcKey kUpKey{0, kScanUp};
constexpr PcKey kDownKey{0, kScanDown};
constexpr PcKey kPreviousMenuKey{0, kScanLeft};
constexpr PcKey kNextMenuKey{0, kScanRight};

// The item whose line holds the cell, or 0.
int ItemAt(const ProgramState& state, int column, int row) {
  const int8_t count = state.ItemCount[state.CurrentMenu];
  for (int item = 1; item <= MaxItems; ++item) {
    const bool drawn = item <= count || item == state.CurrentItem;
    if (drawn && ItemLineSpan(state, item).Holds(column, row)) return item;
  }
  return 0;
}

}  // namespace

std::optional<PcKey> KeyOfMouse(const ProgramState& state, const MouseEvent& event) {
  switch (event.action) {
    case MouseAction::kWheelUp:
      return kUpKey;
    case MouseAction::kWheelDown:
      return kDownKey;
    case MouseAction::kClick:
      break;
  }
  if (const int item = ItemAt(state, event.column, event.row); item != 0) {
    if (item == state.CurrentItem) return PcKey{kEnter, 0};
    return PcKey{static_cast<uint8_t>('0' + item), 0};
  }
  const ScreenSpan counter = MenuCounterSpan(state);
  if (counter.Holds(event.column, event.row)) {
    const int width = counter.last - counter.first + 1;
    return event.column < counter.first + width / 2 ? kPreviousMenuKey : kNextMenuKey;
  }
  return std::nullopt;
}

void HandleMouse(Shell& shell, const MouseEvent& event) {
  shell.state.ItemChosen = false;
  if (const std::optional<PcKey> key = KeyOfMouse(shell.state, event)) ActOnKey(shell, *key);
}

}  // namespace velmorin
