// SPDX-License-Identifier: MIT
// The one line velmorin writes on standard error at the end of a run whose
// definition file cannot have loaded as its author meant.
#pragma once

#include "catalogue/program_state.h"

namespace velmorin {

// The line (without its line end) when velmorin.def has LF but no CR line
// ends, or when no menu was loaded; nullptr otherwise. Looks at the first
// 64 KiB of a regular file only, so that it never waits.
const char* DefinitionHint(const ProgramState& state);

}  // namespace velmorin
