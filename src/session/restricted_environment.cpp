// SPDX-License-Identifier: MIT
// The restricted environment as a table of variables and the programs that
// fill them, the first one present winning.
#include "session/restricted_environment.h"

#include <unistd.h>

#include <string_view>

namespace velmorin {
namespace {

// Each row: a variable and the values it may take, in order of preference;
// the first whose program exists is used. None there: the fallback, or unset
// without one. A value's program is its first word.
struct Choice {
  const char* name;
  std::vector<const char*> values;
  const char* fallback;
};

const std::vector<Choice>& Choices() {
  static const std::vector<Choice> choices = {
      // A program that runs $SHELL (less's !, vi's :sh, mail's ~!) gets no shell.
      // Never unset: without SHELL most of them fall back to /bin/sh.
      {"SHELL",
       {"/usr/sbin/nologin", "/sbin/nologin", "/usr/bin/false", "/bin/false"},
       "/usr/sbin/nologin"},
      // Restricted editors: no shell commands, no other files.
      {"VISUAL", {"rvim", "rnano", "nano --restricted"}, nullptr},
      {"EDITOR", {"rvim", "rnano", "nano --restricted"}, nullptr},
  };
  return choices;
}

// Set as they stand: less in secure mode (no !, |, v, :e, log files or input
// preprocessor) for every program that asks PAGER or MANPAGER.
constexpr const char* kFixed[][2] = {
    {"LESSSECURE", "1"},
    {"PAGER", "less"},
    {"MANPAGER", "less"},
    {"SYSTEMD_PAGERSECURE", "1"},
};

// Unset: what would undo secure mode, run commands for less, or start a
// shell's own script.
constexpr const char* kRemoved[] = {"LESSSECURE_ALLOW", "LESSOPEN",  "LESSCLOSE", "LESSKEY",
                                    "LESSKEYIN",        "GIT_PAGER", "ENV",       "BASH_ENV"};

std::string FirstWord(std::string_view value) {
  return std::string(value.substr(0, value.find(' ')));
}

}  // namespace

std::vector<EnvironmentChange> RestrictedEnvironment(
    const std::function<bool(const std::string&)>& exists) {
  std::vector<EnvironmentChange> changes;
  for (const Choice& choice : Choices()) {
    EnvironmentChange change{choice.name, std::nullopt};
    if (choice.fallback != nullptr) change.value = choice.fallback;
    for (const char* value : choice.values) {
      if (exists(FirstWord(value))) {
        change.value = value;
        break;
      }
    }
    changes.push_back(change);
  }
  for (const auto& fixed : kFixed) changes.push_back({fixed[0], fixed[1]});
  for (const char* name : kRemoved) changes.push_back({name, std::nullopt});
  return changes;
}

std::vector<std::string_view> PathDirectories(std::string_view search_path) {
  std::vector<std::string_view> dirs;
  while (!search_path.empty()) {
    const std::size_t colon = search_path.find(':');
    const std::string_view dir = search_path.substr(0, colon);
    search_path.remove_prefix(colon == std::string_view::npos ? search_path.size() : colon + 1);
    if (!dir.empty()) dirs.push_back(dir);
  }
  return dirs;
}

bool ProgramExists(const std::string& program, std::string_view search_path) {
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  for (const std::string_view dir : PathDirectories(search_path))
    if (::access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

}  // namespace velmorin
