// SPDX-License-Identifier: MIT
// The environment of a restricted session's commands: no shell behind
// SHELL, a pager in secure mode, a restricted editor or none, so that the
// usual ways from a pager or an editor to a shell are closed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmorin {

struct EnvironmentChange {
  std::string name;
  std::optional<std::string> value;  // nullopt: unset
};

// The changes, given `exists`, which tells whether a program (a path, or a
// name looked up on PATH) can be run.
std::vector<EnvironmentChange> RestrictedEnvironment(
    const std::function<bool(const std::string&)>& exists);

// True when `program` is an executable path, or a name found on PATH.
bool ProgramExists(const std::string& program);

// Puts `changes` into this process's environment, for every child after it.
void ApplyEnvironment(const std::vector<EnvironmentChange>& changes);

}  // namespace velmorin
