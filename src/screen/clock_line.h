// SPDX-License-Identifier: MIT
// The date and the running time on the status row.
#pragma once

#include "catalogue/bounded_text.h"
#include "screen/shell.h"

namespace velmorin {

BoundedText<6> MakeDateStamp(Shell& shell);  // YYMMDD
BoundedText<6> MakeTimeStamp(Shell& shell);  // HHMMSS
BoundedText<9> MakeDateText(Shell& shell);   // DD MON YY

void ShowClock(Shell& shell);
void RefreshClock(Shell& shell);

}  // namespace velmorin
