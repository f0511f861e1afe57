// SPDX-License-Identifier: MIT
// One keystroke at the menu. Digits and F1-F8 pick an item by number, the
// cursor keys step through items and menus, Home and End jump to the first
// and last menu, and only Enter chooses. All positions are in InnerWindow.
#include "selection/key_handling.h"

#include <cstdint>

#include "screen/colour_scheme.h"
#include "screen/menu_page.h"

namespace velmorin {
namespace {

int ItemsOfCurrentMenu(const ProgramState& s) {
  return s.ItemCount[s.CurrentMenu];
}

// Moves the bar to `item`; both calls are made even when it does not move.
void MoveToItem(Shell& shell, int item) {
  UnhighlightItem(shell);
  shell.state.CurrentItem = static_cast<int8_t>(item);
  HighlightItem(shell);
}

// Shows `menu` from its first item; the page is redrawn even when the menu
// stays the same. Without any menu loaded there is nothing to move to, and
// the page is left as it is.
void MoveToMenu(Shell& shell, int menu) {
  if (shell.state.MenuCount < 1) return;
  shell.state.CurrentMenu = static_cast<int8_t>(menu);
  DrawMenuPage(shell);
  shell.state.CurrentItem = 1;
  HighlightItem(shell);
}

void NextItem(Shell& shell) {
  const ProgramState& s = shell.state;
  int next = s.CurrentItem + 1;
  MoveToItem(shell, next <= ItemsOfCurrentMenu(s) ? next : 1);
}

void PreviousItem(Shell& shell) {
  const ProgramState& s = shell.state;
  int previous = s.CurrentItem - 1;
  // A menu without items keeps item 1 rather than going to item 0.
  if (previous < 1) previous = ItemsOfCurrentMenu(s) >= 1 ? ItemsOfCurrentMenu(s) : 1;
  MoveToItem(shell, previous);
}

void NextMenu(Shell& shell) {
  const ProgramState& s = shell.state;
  if (s.MenuCount < 1) return;
  MoveToMenu(shell, s.CurrentMenu % s.MenuCount + 1);
}

void PreviousMenu(Shell& shell) {
  const ProgramState& s = shell.state;
  int previous = s.CurrentMenu - 1;
  MoveToMenu(shell, previous < 1 ? s.MenuCount : previous);
}

// Acts on the scan code of an extended key; unknown ones do nothing.
void HandleExtendedKey(Shell& shell, uint8_t scan) {
  switch (scan) {
    case kScanDown:
      NextItem(shell);
      return;
    case kScanUp:
      PreviousItem(shell);
      return;
    case kScanRight:
    case kScanF10:
    case kScanPgUp:
      NextMenu(shell);
      return;
    case kScanLeft:
    case kScanF9:
    case kScanPgDn:
      PreviousMenu(shell);
      return;
    case kScanHome:
      MoveToMenu(shell, 1);
      return;
    case kScanEnd:
      MoveToMenu(shell, shell.state.MenuCount);
      return;
    default:
      if (scan >= kScanF1 && scan <= kScanF8) {
        int item = scan - (kScanF1 - 1);
        if (item <= ItemsOfCurrentMenu(shell.state)) MoveToItem(shell, item);
      }
      return;
  }
}

}  // namespace

void HandleKey(Shell& shell) {
  TextConsole& console = shell.console;
  const uint8_t code = console.GetKey();
  const uint8_t scan = code == 0 ? console.GetKey() : uint8_t{0};
  ActOnKey(shell, PcKey{code, scan});
}

void ActOnKey(Shell& shell, PcKey key) {
  ProgramState& s = shell.state;
  SetScheme(shell, SchemeNormal);
  s.DigitValue = static_cast<int16_t>(key.code - 48);
  if (s.DigitValue >= 1 && s.DigitValue <= ItemsOfCurrentMenu(s)) {
    MoveToItem(shell, s.DigitValue);
  } else if (key.code == 0) {
    HandleExtendedKey(shell, key.scan);
  }

  if (key.code == kEnter) {
    s.ItemChosen = true;
    return;
  }
  s.ItemChosen = false;
  ShowItemHelp(shell);
  ParkCursorAt(shell, kAfterKeyParkColumn, kAfterKeyParkRow);
}

}  // namespace velmorin
