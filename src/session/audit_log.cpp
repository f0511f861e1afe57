// SPDX-License-Identifier: MIT
// Audit lines are "word key=value ...", one per event; text fields are
// quoted and escaped, numbers are plain. Each line goes out in one write.
#include "session/audit_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "console/cp437.h"

namespace velmorin {
namespace {

std::string Fields(const AuditChoice& choice) {
  return "user=" + LogText(choice.user) + " tty=" + LogText(choice.terminal) +
         " menu=" + std::to_string(choice.menu) + " item=" + std::to_string(choice.item);
}

std::string Quoted(std::string_view text) {
  return "\"" + LogText(text) + "\"";
}

}  // namespace

std::string LogText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto ch = static_cast<uint8_t>(c);
    if (ch < 0x20 || ch == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", ch);
      out += escaped;
    } else if (ch == '"' || ch == '\\') {
      out += '\\';
      out += c;
    } else if (ch >= 0x80) {
      AppendUtf8(out, kCp437Glyphs[ch]);
    } else {
      out += c;
    }
  }
  return out;
}

std::string ChoiceLine(const AuditChoice& choice, int lines) {
  return "choice " + Fields(choice) + " label=" + Quoted(choice.label) +
         " lines=" + std::to_string(lines);
}

std::string CommandLine(const AuditChoice& choice, int line, std::string_view text) {
  return "command " + Fields(choice) + " line=" + std::to_string(line) + " text=" + Quoted(text);
}

std::string EndLine(const AuditChoice& choice, int status) {
  return "end " + Fields(choice) + " status=" + std::to_string(status);
}

std::string IdleLogoutLine(std::string_view user, std::string_view terminal, int seconds,
                           std::string_view where) {
  return "logout user=" + LogText(user) + " tty=" + LogText(terminal) +
         " idle=" + std::to_string(seconds) + " at=" + std::string(where);
}

AuditLog::~AuditLog() {
  if (fd_ >= 0) ::close(fd_);
  if (syslog_) ::closelog();
}

bool AuditLog::Open(bool to_syslog, const std::string& file, std::string& why) {
  if (!file.empty()) {
    fd_ = ::open(file.c_str(),
                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 0600);
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
      why = "cannot write the log " + file + ": " +
            (fd_ < 0 ? std::strerror(errno) : "not a regular file");
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      return false;
    }
  }
  if (to_syslog) {
    ::openlog("velmorin-session", LOG_PID, LOG_AUTHPRIV);
    syslog_ = true;
  }
  return true;
}

void AuditLog::Write(const std::string& line) {
  if (syslog_) ::syslog(LOG_AUTHPRIV | LOG_NOTICE, "%s", line.c_str());
  if (fd_ < 0) return;
  char stamp[64] = "";
  const time_t now = ::time(nullptr);
  tm local{};
  if (::localtime_r(&now, &local) != nullptr)
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
  const std::string text =
      std::string(stamp) + " velmorin-session[" + std::to_string(::getpid()) + "]: " + line + "\n";
  [[maybe_unused]] ssize_t ignored = ::write(fd_, text.data(), text.size());
}

}  // namespace velmorin
