// SPDX-License-Identifier: MIT
// The audit log: who chose which item on which terminal, how many command
// lines it had and how they ended, to syslog (authpriv, ident
// velmorin-session) and, when asked, to a file of the administrator's.
#pragma once

#include <string>
#include <string_view>

namespace velmorin {

// `text` (code page 437 bytes) for a log line: characters above 127 in
// UTF-8, control bytes as \xNN, '"' and '\' escaped, so that no text can
// end the line or pass for another field.
std::string LogText(std::string_view text);

// What is known of one choice.
struct AuditChoice {
  std::string user;
  std::string terminal;
  int menu = 1;
  int item = 1;
  std::string label;  // code page 437, as in the definition
};

std::string ChoiceLine(const AuditChoice& choice, int lines);
std::string CommandLine(const AuditChoice& choice, int line, std::string_view text);
std::string EndLine(const AuditChoice& choice, int status);
// The session ended for `seconds` without a key, `where` it waited: in the
// menu, at the pause or in a command.
std::string IdleLogoutLine(std::string_view user, std::string_view terminal, int seconds,
                           std::string_view where);

class AuditLog {
 public:
  AuditLog() = default;
  ~AuditLog();
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  // Starts the sinks asked for; false with `why` when the file cannot be
  // opened (it is created 0600, appended to, never followed as a symlink).
  bool Open(bool to_syslog, const std::string& file, std::string& why);
  bool Enabled() const { return syslog_ || fd_ >= 0; }
  void Write(const std::string& line);

 private:
  bool syslog_ = false;
  int fd_ = -1;
};

}  // namespace velmorin
