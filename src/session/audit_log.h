// SPDX-License-Identifier: MIT
// The audit log: who chose which item of which menu on which terminal, how
// many command lines it had and how they ended, to syslog (authpriv, ident
// velmorin-session) on the session's own socket to the system log and,
// when asked, to a file. Every line sent is checked; a log that fails is
// said once, and a session that requires its log runs nothing without it.
#pragma once

#include <string>
#include <string_view>

#include "catalogue/file_descriptor.h"

namespace velmorin {

// `text` (code page 437 bytes) for a log line: characters above 127 in
// UTF-8, control bytes as \xNN, '"' and '\' escaped, so that no text can
// end the line or pass for another field.
std::string LogText(std::string_view text);

// The user the session runs for, by name (or number), and its terminal.
std::string CurrentUserName();
std::string CurrentTerminalName();

// What is known of one choice.
struct AuditChoice {
  std::string user;
  std::string terminal;
  std::string menu_file;  // the definition the item comes from
  int menu = 1;
  int item = 1;
  std::string label;  // code page 437, as in the definition
};

std::string ChoiceLine(const AuditChoice& choice, int lines);
std::string CommandLine(const AuditChoice& choice, int line, std::string_view text);
std::string EndLine(const AuditChoice& choice, int status);
// A choice whose commands were not run: `what` says why.
std::string RefusedChoiceLine(const AuditChoice& choice, std::string_view what);
// A session that refused to go on: `what` says what it refused.
std::string RefusedLine(std::string_view user, std::string_view terminal, std::string_view what);
// A descendant the session could not end (it may not signal it).
std::string LeftLine(std::string_view user, std::string_view terminal, int pid);
// A saved position outside the menu, moved to one inside it.
std::string MovedLine(const AuditChoice& from, int menu, int item);
// The session ended for `seconds` without a key, `where` it waited: in the
// menu, at the pause or in a command.
std::string IdleLogoutLine(std::string_view user, std::string_view terminal, int seconds,
                           std::string_view where);

struct AuditSinks {
  bool syslog = false;
  std::string system_log = "/dev/log";  // the system log's socket
  std::string file;                     // empty: none
  bool login = false;                   // a file others can write, or a missing one, is refused
};

class AuditLog {
 public:
  AuditLog() = default;
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  // Starts the sinks asked for. false with `why` when the file cannot be
  // taken: it is created 0600 when missing (outside a login), appended to,
  // never followed as a symlink, and in a login it must be there already
  // and writable by its owner alone, the user itself. A system log that
  // cannot be reached is no error here: it is one Warning().
  [[nodiscard]] bool Open(const AuditSinks& sinks, std::string& why);
  bool Enabled() const { return syslog_ || file_.IsOpen(); }
  // Sends `line` to every sink; false when one of them did not take it.
  [[nodiscard]] bool Write(const std::string& line);
  // What went wrong with the log, the first time only; "" otherwise.
  std::string Warning();

 private:
  bool Connect();
  bool SendToSyslog(const std::string& line);
  bool AppendToFile(const std::string& line);
  void Failed(const std::string& what);

  bool syslog_ = false;
  std::string system_log_;
  FileDescriptor socket_;
  FileDescriptor file_;
  std::string file_name_;
  std::string warning_;
  bool warned_ = false;
};

}  // namespace velmorin
