// The reader of the definition file velmorin.def: fills the menu catalogue
// and centres every title and description in 40 columns.
#pragma once

#include <string_view>

#include "catalogue/bounded_text.h"
#include "catalogue/program_state.h"
#include "catalogue/text_file.h"

namespace velmorin {

inline constexpr const char* kDefinitionFileName = "velmorin.def";

// Empties the catalogue of `state` and fills it from the open file `file`.
// Read failures are returned; lines beyond the capacities or out of order are
// read and ignored.
FileResult ReadMenuDefinition(TextFile& file, ProgramState& state);

// Opens velmorin.def in the current directory, reads it and closes it.
FileResult LoadMenuDefinition(ProgramState& state);

// `text` centred in exactly 40 characters; an odd spare blank goes right.
Text40 CentreText(std::string_view text);

}  // namespace velmorin
