// SPDX-License-Identifier: MIT
// The environment of a login's children, and of a restricted session's:
// built from a list, never inherited wholesale, so that what the login
// brought along (a PATH of the user's, MANOPT, LESSOPEN, MUTTRC, whatever
// ~/.pam_environment set) reaches neither velmorin nor the commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/idle_logout.h"  // kIdleLogoutVariable, which the session alone sets
#include "session/restricted_environment.h"

namespace velmorin {

// The PATH of a login's children when session.conf names none.
inline constexpr const char* kLoginPath = "/usr/local/bin:/usr/bin:/bin";

// What the list is filled from.
struct EnvironmentSource {
  std::vector<std::string> inherited;  // the session's own environment, "NAME=value" each
  std::string home;                    // from the password database
  std::string user;                    // from the password database
  std::string path = kLoginPath;       // session.conf's path
  std::vector<std::string> keep;       // session.conf's keep_env names
  bool restricted = false;             // add the restricted values
  std::vector<EnvironmentChange> restricted_values;
};

enum class EnvironmentFor { kVelmorin, kCommands };

// The environment, "NAME=value" each: TERM, LANG and LC_* (unless the value
// holds a '/', which could name a locale of the user's own), TZ, HOME, USER
// and LOGNAME, PATH; for velmorin also NO_COLOR, TMUX, STY and its own
// VELMORIN_* display settings (never kIdleLogoutVariable); then the names
// kept by keep_env and, last, the restricted values, which nothing undoes.
std::vector<std::string> BuiltEnvironment(const EnvironmentSource& source, EnvironmentFor who);

// Why keep_env may not name `name`, or "" when it may: a variable for the
// dynamic loader or the C library's own loading (LD_*, GCONV_PATH, LOCPATH,
// MALLOC_*), the session's own kIdleLogoutVariable, or no variable name.
std::string KeepRefusal(std::string_view name);

// The names of the dynamic loader's variables (LD_*) in `environment`.
std::vector<std::string> LoaderVariables(const std::vector<std::string>& environment);

// This process's environment as a list.
std::vector<std::string> CurrentEnvironment();

// `environment` with `name` set to `value`, replacing an earlier value.
void SetVariable(std::vector<std::string>& environment, std::string_view name,
                 std::string_view value);

// `environment` without `name`.
void RemoveVariable(std::vector<std::string>& environment, std::string_view name);

// The value of `name` in `environment`, or nullptr where it is not set.
const char* ValueOf(const std::vector<std::string>& environment, std::string_view name);

}  // namespace velmorin
