// The menu page: title, numbered item lines, highlight bar, description line
// and menu counter of the current menu, and the invisible cursor parking.
#pragma once

#include "screen/shell.h"

namespace velmorin {

void DrawMenuPage(Shell& shell);
void ShowItemHelp(Shell& shell);
void HighlightItem(Shell& shell);
void UnhighlightItem(Shell& shell);
void ParkCursor(Shell& shell);

// The start-up picture: the frame, the clock line, the page of the current
// menu with its item highlighted, and the cursor parked.
void DrawStartUp(Shell& shell);

}  // namespace velmorin
