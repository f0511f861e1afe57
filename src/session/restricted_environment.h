// SPDX-License-Identifier: MIT
// The environment of a restricted session's commands: no shell behind
// SHELL, a pager in secure mode, a restricted editor or none, so that the
// usual ways from a pager or an editor to a shell are closed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin {

struct EnvironmentChange {
  std::string name;
  std::optional<std::string> value;  // nullopt: unset
};

// The changes, given `exists`, which tells whether a program (a path, or a
// name looked up on the children's PATH) can be run. They are laid over the
// children's environment last, so that nothing undoes them.
std::vector<EnvironmentChange> RestrictedEnvironment(
    const std::function<bool(const std::string&)>& exists);

// The directories of a PATH value in order, empty entries left out: an empty
// entry would mean the current directory, which is the user's to fill.
std::vector<std::string_view> PathDirectories(std::string_view search_path);

// True when `program` is an executable path, or a name found in one of the
// directories of `search_path` (a PATH value).
bool ProgramExists(const std::string& program, std::string_view search_path);

}  // namespace velmorin
