// SPDX-License-Identifier: MIT
// Reading session.conf and the idle times of --idle-logout. A setting that is
// not understood stops the session rather than being skipped, since a
// mistyped "restricted = yes" would otherwise open what it was meant to close.
#include "session/session_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ostream>

#include "console/idle_logout.h"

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

// One "key = value" applied; false with `why` when it is not understood.
bool ApplySetting(std::string_view key, std::string_view value, SessionOptions& options,
                  std::string& why) {
  if (key == "menu" || key == "log_file") {
    if (value.empty() || value.front() != '/') {
      why = std::string(key) + " needs an absolute path";
      return false;
    }
    (key == "menu" ? options.menu : options.log_file) = std::string(value);
    return true;
  }
  if (key == "pause") {
    if (value == "on-error") {
      options.pause = PauseMode::kOnError;
      return true;
    }
    if (const auto yes = YesOrNo(value)) {
      options.pause = *yes ? PauseMode::kAlways : PauseMode::kNever;
      return true;
    }
    why = "pause is yes, no or on-error";
    return false;
  }
  if (key == "idle_timeout") {
    const auto seconds = value == "off" ? std::optional<int>(0) : ParseDuration(value);
    if (!seconds) why = "idle_timeout is minutes, or a number with s, m or h";
    if (seconds) options.idle_seconds = *seconds;
    return seconds.has_value();
  }
  bool* flag = key == "restricted"             ? &options.restricted
               : key == "log"                  ? &options.log
               : key == "log_commands"         ? &options.log_commands
               : key == "idle_logout_commands" ? &options.idle_logout_commands
                                               : nullptr;
  if (flag == nullptr) {
    why = "unknown setting \"" + std::string(key) + "\"";
    return false;
  }
  const auto yes = YesOrNo(value);
  if (!yes) why = std::string(key) + " is yes or no";
  if (yes) *flag = *yes;
  return yes.has_value();
}

}  // namespace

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
                        std::ostream& err) {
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

bool ReadSessionConfig(const std::string& path, bool missing_ok, SessionOptions& options,
                       std::ostream& err) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT && missing_ok) return true;
    err << "velmorin-session: cannot read " << path << ": " << std::strerror(errno) << '\n';
    return false;
  }
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < (1u << 20))
    text.append(buffer, static_cast<std::size_t>(n));
  const int error = errno;
  ::close(fd);
  if (n < 0) {
    err << "velmorin-session: cannot read " << path << ": " << std::strerror(error) << '\n';
    return false;
  }
  return ApplySessionConfig(text, path, options, err);
}

}  // namespace velmorin
