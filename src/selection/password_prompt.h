// SPDX-License-Identifier: MIT
// The password prompt on the status row.
#pragma once

#include "screen/shell.h"

namespace velmorin {

void AskPassword(Shell& shell);

}  // namespace velmorin
