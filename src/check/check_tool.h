// SPDX-License-Identifier: MIT
// velmorin-check as a function: arguments in, listing, previews and findings
// out, and the exit status: 0 nothing to warn about, 1 warnings, 2 the file
// cannot be read or rewritten, or the arguments are wrong.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "console/clock.h"

namespace velmorin {

inline constexpr int kCheckClean = 0;
inline constexpr int kCheckWarnings = 1;
inline constexpr int kCheckFailed = 2;

// `arguments` without the program name. The listing and previews go to `out`,
// findings and notes to `err`; `clock` gives the time the previews show.
[[nodiscard]] int RunCheckTool(const std::vector<std::string>& arguments, std::ostream& out,
                               std::ostream& err, Clock& clock);

}  // namespace velmorin
