// SPDX-License-Identifier: MIT
// The login environment as tables: the names taken over as they stand, the
// names refused in keep_env, and the order in which the parts are laid over
// each other.
#include "session/login_environment.h"

#include <unistd.h>

#include <algorithm>

namespace velmorin {
namespace {

// Taken over from the session's own environment for every child.
constexpr const char* kPassedToAll[] = {"TERM", "TZ"};
// Taken over for velmorin alone: how it draws, inside which multiplexer.
constexpr const char* kPassedToVelmorin[] = {"NO_COLOR", "TMUX", "STY"};
// Locale variables, whose value names a locale; one with a '/' would name a
// directory of locale files, which could be the user's own.
constexpr const char* kLocalePrefix = "LC_";
// Never kept: what the dynamic loader or the C library loads code from.
constexpr const char* kNeverKeptPrefixes[] = {"LD_", "MALLOC_"};
constexpr const char* kNeverKept[] = {"GCONV_PATH", "LOCPATH"};

std::string_view NameOf(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The inherited entry for `name`, or nullptr.
const std::string* Inherited(const EnvironmentSource& source, std::string_view name) {
  for (const std::string& entry : source.inherited)
    if (NameOf(entry) == name && entry.size() > name.size()) return &entry;
  return nullptr;
}

void PassLocale(const EnvironmentSource& source, std::vector<std::string>& built) {
  for (const std::string& entry : source.inherited) {
    const std::string_view name = NameOf(entry);
    if (name != "LANG" && !StartsWith(name, kLocalePrefix)) continue;
    if (entry.find('/') != std::string::npos) continue;
    SetVariable(built, name, std::string_view(entry).substr(name.size() + 1));
  }
}

// velmorin's own display settings, VELMORIN_*, apart from the idle time.
void PassVelmorinSettings(const EnvironmentSource& source, std::vector<std::string>& built) {
  for (const std::string& entry : source.inherited) {
    const std::string_view name = NameOf(entry);
    if (!StartsWith(name, "VELMORIN_") || name == kIdleLogoutVariable) continue;
    SetVariable(built, name, std::string_view(entry).substr(name.size() + 1));
  }
}

void Pass(const EnvironmentSource& source, std::string_view name, std::vector<std::string>& built) {
  if (const std::string* entry = Inherited(source, name))
    SetVariable(built, name, std::string_view(*entry).substr(name.size() + 1));
}

}  // namespace

std::vector<std::string> BuiltEnvironment(const EnvironmentSource& source, EnvironmentFor who) {
  std::vector<std::string> built;
  for (const char* name : kPassedToAll) Pass(source, name, built);
  PassLocale(source, built);
  SetVariable(built, "HOME", source.home);
  SetVariable(built, "USER", source.user);
  SetVariable(built, "LOGNAME", source.user);
  SetVariable(built, "PATH", source.path);
  if (who == EnvironmentFor::kVelmorin) {
    for (const char* name : kPassedToVelmorin) Pass(source, name, built);
    PassVelmorinSettings(source, built);
  }
  for (const std::string& name : source.keep)
    if (KeepRefusal(name).empty()) Pass(source, name, built);
  if (!source.restricted) return built;
  for (const EnvironmentChange& change : source.restricted_values) {
    if (change.value)
      SetVariable(built, change.name, *change.value);
    else
      RemoveVariable(built, change.name);
  }
  return built;
}

std::string KeepRefusal(std::string_view name) {
  const bool word = !name.empty() && name.find_first_not_of(
                                         "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                         "abcdefghijklmnopqrstuvwxyz"
                                         "0123456789_") == std::string_view::npos;
  if (!word || (name.front() >= '0' && name.front() <= '9'))
    return "\"" + std::string(name) + "\" is not a variable name";
  const bool loads_code =
      std::any_of(std::begin(kNeverKeptPrefixes), std::end(kNeverKeptPrefixes),
                  [&](const char* prefix) { return StartsWith(name, prefix); }) ||
      std::find(std::begin(kNeverKept), std::end(kNeverKept), name) != std::end(kNeverKept);
  if (loads_code) return std::string(name) + " decides what code a program loads; it is never kept";
  if (name == kIdleLogoutVariable) return std::string(name) + " is the session's own";
  return "";
}

std::vector<std::string> LoaderVariables(const std::vector<std::string>& environment) {
  std::vector<std::string> names;
  for (const std::string& entry : environment)
    if (StartsWith(entry, "LD_")) names.emplace_back(NameOf(entry));
  return names;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> list;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    list.emplace_back(*entry);
  return list;
}

void SetVariable(std::vector<std::string>& environment, std::string_view name,
                 std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  for (std::string& existing : environment) {
    if (NameOf(existing) == name) {
      existing = std::move(entry);
      return;
    }
  }
  environment.push_back(std::move(entry));
}

void RemoveVariable(std::vector<std::string>& environment, std::string_view name) {
  environment.erase(std::remove_if(environment.begin(), environment.end(),
                                   [&](const std::string& entry) { return NameOf(entry) == name; }),
                    environment.end());
}

const char* ValueOf(const std::vector<std::string>& environment, std::string_view name) {
  for (const std::string& entry : environment)
    if (NameOf(entry) == name && entry.size() > name.size()) return entry.c_str() + name.size() + 1;
  return nullptr;
}

}  // namespace velmorin
