// SPDX-License-Identifier: MIT
// velmorin-check --edit: the definition file edited as UTF-8 text in the
// administrator's own editor, checked, and written back as velmorin reads it,
// the way visudo and crontab -e handle their files.
#pragma once

#include <istream>
#include <ostream>
#include <string>

namespace velmorin {

// Edits `name` (created from an empty text when it does not exist). Answers
// to "What now?" come from `in`. Gives the exit status: 0 written or left
// unchanged, 1 written with warnings or not written at the user's word, 2 a
// failure (no terminal, the lock taken, a file error, the editor failed).
[[nodiscard]] int RunEditSession(const std::string& name, std::istream& in, std::ostream& out,
                                 std::ostream& err);

}  // namespace velmorin
