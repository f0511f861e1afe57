// The rewrite behind velmorin-check --fix: the repairs of a definition file
// that need no judgement, done on its bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "check/definition_check.h"

namespace velmorin {

struct FixOutcome {
  // False when a character has no code page 437 form; `refusals` says where,
  // and nothing is to be written.
  bool ok = true;
  std::string bytes;              // the rewritten file
  std::vector<Diagnostic> notes;  // what was changed, by line of the original
  std::vector<Diagnostic> refusals;
};

// Removes a UTF-8 byte order mark, turns UTF-8 text into code page 437, ends
// every line with CR LF, drops one empty line of every odd run that loses the
// line after it, and writes passwords in capitals (typed keys are upper-cased,
// so this is the password that can be typed). Line numbers stay as they were.
FixOutcome FixDefinition(std::string_view bytes);

}  // namespace velmorin
