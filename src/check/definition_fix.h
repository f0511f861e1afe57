// SPDX-License-Identifier: MIT
// The rewrite behind velmorin-check --fix and --edit: a definition file, or
// the UTF-8 text an editor saved, made into the code page 437 file velmorin
// reads, with the repairs that need no judgement.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "check/diagnostic.h"

namespace velmorin {

struct [[nodiscard]] FixOutcome {
  std::string bytes;                 // the rewritten file
  std::vector<Diagnostic> notes;     // what was changed, by line of the original
  std::vector<Diagnostic> repairs;   // the notes that change what velmorin reads
  std::vector<Diagnostic> warnings;  // characters written otherwise than they stand
  // line_of[k]: the line of the original that became line k; empty when
  // the lines stayed where they were.
  std::vector<int> line_of;
};

// UTF-8 text (a byte order mark, or LF line ends without CR) becomes code page
// 437 with CR LF and without empty lines; a code page 437 file keeps its
// bytes, its lines ending with CR LF instead of a CR or an LF alone, with one
// empty line of every odd run that loses the line after it removed. Both get
// their passwords in capitals (typed keys are upper-cased).
FixOutcome FixDefinition(std::string_view bytes);

// The same for the text an editor saved, which is always UTF-8.
FixOutcome FixEditedText(std::string_view text);

}  // namespace velmorin
