// SPDX-License-Identifier: MIT
// Reading session.conf and the idle times of --idle-logout. A setting that is
// not understood stops the session rather than being skipped, since a
// mistyped "restricted = yes" would otherwise open what it was meant to close.
#include "session/session_config.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "console/idle_logout.h"
#include "session/administrator_files.h"
#include "session/login_environment.h"

namespace velmorin {
namespace {

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::optional<bool> YesOrNo(std::string_view value) {
  if (value == "yes" || value == "on" || value == "true") return true;
  if (value == "no" || value == "off" || value == "false") return false;
  return std::nullopt;
}

bool AbsolutePath(std::string_view key, std::string_view value, std::string& target,
                  std::string& why) {
  if (value.empty() || value.front() != '/') {
    why = std::string(key) + " needs an absolute path";
    return false;
  }
  target = std::string(value);
  return true;
}

bool Flag(std::string_view key, std::string_view value, bool& target, std::string& why) {
  const auto yes = YesOrNo(value);
  if (!yes) why = std::string(key) + " is yes or no";
  if (yes) target = *yes;
  return yes.has_value();
}

bool Pause(std::string_view value, PauseMode& pause, std::string& why) {
  if (value == "on-error") {
    pause = PauseMode::kOnError;
    return true;
  }
  const auto yes = YesOrNo(value);
  if (!yes) why = "pause is yes, no or on-error";
  if (yes) pause = *yes ? PauseMode::kAlways : PauseMode::kNever;
  return yes.has_value();
}

bool IdleTimeout(std::string_view value, int& seconds, std::string& why) {
  const auto parsed = value == "off" ? std::optional<int>(0) : ParseDuration(value);
  if (!parsed) why = "idle_timeout is minutes, or a number with s, m or h";
  if (parsed) seconds = *parsed;
  return parsed.has_value();
}

// A PATH of absolute directories only: a relative one would be looked up
// from wherever a command happens to run.
bool SearchPath(std::string_view value, std::string& path, std::string& why) {
  bool absolute = !value.empty();
  for (std::size_t start = 0; absolute && start <= value.size();) {
    std::size_t end = value.find(':', start);
    if (end == std::string_view::npos) end = value.size();
    absolute = end > start && value[start] == '/';
    start = end + 1;
  }
  if (!absolute) {
    why = "path is absolute directories separated by ':'";
    return false;
  }
  path = std::string(value);
  return true;
}

// Names separated by blanks or commas, added to those of earlier lines.
bool KeepNames(std::string_view value, std::vector<std::string>& keep, std::string& why) {
  while (!value.empty()) {
    const std::size_t start = value.find_first_not_of(" \t,");
    if (start == std::string_view::npos) break;
    value.remove_prefix(start);
    const std::string_view name = value.substr(0, value.find_first_of(" \t,"));
    value.remove_prefix(name.size());
    if (why = KeepRefusal(name); !why.empty()) return false;
    keep.emplace_back(name);
  }
  return true;
}

// mouse = yes|no and cursor = item|normal, each also as KEY.GROUP.
bool Access(std::string_view key, std::string_view value, SessionOptions& options,
            std::string& why) {
  const bool mouse = key.substr(0, 5) == "mouse";
  const std::string_view name = mouse ? "mouse" : "cursor";
  const std::optional<bool> on = mouse               ? YesOrNo(value)
                                 : value == "item"   ? std::optional<bool>(true)
                                 : value == "normal" ? std::optional<bool>(false)
                                                     : std::nullopt;
  if (!on) {
    why = mouse ? "mouse is yes or no" : "cursor is item or normal";
    return false;
  }
  const std::string group(key.size() > name.size() ? key.substr(name.size() + 1) : "");
  (mouse ? options.mouse_settings : options.cursor_settings).push_back(AccessSetting{group, *on});
  return true;
}

// KEY, or KEY.GROUP with a group's name after the dot.
bool IsKeyOrGroupKey(std::string_view key, std::string_view name) {
  return key == name || (key.size() > name.size() + 1 && key.substr(0, name.size()) == name &&
                         key[name.size()] == '.');
}

// One "key = value" applied; false with `why` when it is not understood.
bool ApplySetting(std::string_view key, std::string_view value, SessionOptions& options,
                  std::string& why) {
  if (key == "menu") return AbsolutePath(key, value, options.menu, why);
  if (key == "log_file") return AbsolutePath(key, value, options.log_file, why);
  if (key == "pause") return Pause(value, options.pause, why);
  if (key == "idle_timeout") return IdleTimeout(value, options.idle_seconds, why);
  if (key == "path") return SearchPath(value, options.path, why);
  if (key == "keep_env") return KeepNames(value, options.keep_env, why);
  if (key == "restricted") return Flag(key, value, options.restricted, why);
  if (key == "log") return Flag(key, value, options.log, why);
  if (key == "log_commands") return Flag(key, value, options.log_commands, why);
  if (key == "log_required") return Flag(key, value, options.log_required, why);
  if (key == "idle_logout_commands") return Flag(key, value, options.idle_logout_commands, why);
  if (IsKeyOrGroupKey(key, "mouse") || IsKeyOrGroupKey(key, "cursor"))
    return Access(key, value, options, why);
  if (key.substr(0, 5) == "menu." && key.size() > 5) {
    GroupMenu group{std::string(key.substr(5)), ""};
    if (!AbsolutePath(key, value, group.menu, why)) return false;
    options.group_menus.push_back(std::move(group));
    return true;
  }
  why = "unknown setting \"" + std::string(key) + "\"";
  return false;
}

}  // namespace

std::optional<bool> ResolvedAccess(const std::vector<AccessSetting>& settings,
                                   const std::function<bool(const std::string&)>& in_group) {
  std::optional<bool> everyone;
  for (const AccessSetting& setting : settings) {
    if (setting.group.empty())
      everyone = setting.on;
    else if (in_group(setting.group))
      return setting.on;
  }
  return everyone;
}

std::optional<int> ParseDuration(std::string_view text) {
  int unit = 60;  // a bare number counts minutes
  if (!text.empty()) {
    const char last = text.back();
    const int by_unit = last == 's' ? 1 : last == 'm' ? 60 : last == 'h' ? 3600 : 0;
    if (by_unit != 0) {
      unit = by_unit;
      text.remove_suffix(1);
    }
  }
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || number < 0 ||
      number > kLongestIdleSeconds / unit)
    return std::nullopt;
  return number * unit;
}

bool ApplySessionConfig(std::string_view text, const std::string& source, SessionOptions& options,
                        TextOutput& err) {
  int line_number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_number;
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    line = Trimmed(line);
    if (line.empty()) continue;
    const std::size_t equals = line.find('=');
    std::string why = "a setting is \"key = value\"";
    if (equals != std::string_view::npos &&
        ApplySetting(Trimmed(line.substr(0, equals)), Trimmed(line.substr(equals + 1)), options,
                     why))
      continue;
    err << "velmorin-session: " << source << ':' << line_number << ": " << why << '\n';
    return false;
  }
  return true;
}

bool ReadSessionConfig(const std::string& path, bool login, SessionOptions& options,
                       TextOutput& err) {
  AdministratorFile file = OpenAdministratorFile(path, "the settings", login, ::getuid());
  if (!file.fd.IsOpen()) {
    if (file.missing && login) return true;
    err << "velmorin-session: " << file.why << '\n';
    return false;
  }
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(file.fd.Get(), buffer, sizeof buffer)) != 0 && text.size() < (1u << 20)) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err << "velmorin-session: cannot read " << path << ": " << std::strerror(errno) << '\n';
      return false;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return ApplySessionConfig(text, path, options, err);
}

}  // namespace velmorin
