// SPDX-License-Identifier: MIT
// The programs known to hand out a shell even under the restricted mode, kept
// in one table, and the test of a menu command line against it. It looks at
// the line's first word only: it is advice for the administrator, not a
// boundary (`env vim` or a script that starts mutt passes it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmorin {

// Why the command line `line` (as a menu item holds it) hands out a shell,
// with what to do instead; nullopt when its first program is not in the table.
std::optional<std::string> ShellEscapeOf(std::string_view line);

}  // namespace velmorin
