// SPDX-License-Identifier: MIT
// The settings file of a login (/etc/velmorin/session.conf): one
// "key = value" per line, '#' starts a comment. Keys: menu, menu.GROUP,
// pause, restricted, idle_timeout, idle_logout_commands, log, log_commands,
// log_file, log_required, path, keep_env, mouse, mouse.GROUP, cursor,
// cursor.GROUP.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "session/session.h"
#include "session/text_output.h"

namespace velmorin {

// A time of inactivity in seconds: a number of minutes ("15"), or a number
// with a unit ("90s", "5m", "1h"); "0" is none. nullopt when not one of these.
std::optional<int> ParseDuration(std::string_view text);

// The settings of `text` over `options`; false, with the line named after
// `source` on `err`, at the first line that is not a known setting.
[[nodiscard]] bool ApplySessionConfig(std::string_view text, const std::string& source,
                                      SessionOptions& options, TextOutput& err);

// What `settings` (mouse or cursor lines) say for a user: the first line of
// a group `in_group` holds wins, else the last line for everyone; nullopt
// when none speaks.
std::optional<bool> ResolvedAccess(const std::vector<AccessSetting>& settings,
                                   const std::function<bool(const std::string&)>& in_group);

// Reads the settings file `path` (absolute) over `options`, taken as an
// administrator's file (administrator_files.h). A missing file is no
// settings in a `login`; any other failure is reported on `err`.
[[nodiscard]] bool ReadSessionConfig(const std::string& path, bool login, SessionOptions& options,
                                     TextOutput& err);

}  // namespace velmorin
