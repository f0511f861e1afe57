// SPDX-License-Identifier: MIT
// Audit lines are "word key=value ...", one per event; text fields are
// quoted and escaped, numbers are plain. Each line goes out in one send or
// one write, whose result is checked. The syslog socket is the session's
// own (the C library's syslog() says nothing when it fails): a datagram
// socket connected to the system log, as logger does it.
#include "session/audit_log.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "catalogue/directory_walk.h"
#include "console/cp437.h"

namespace velmorin {
namespace {

// Builds one-line audit records and delivers each to a syslog socket, a file or both. The line
// builders share Fields for the columns that identify a choice and Quoted for free text, and both
// rely on LogText for escaping. AuditLog::Open has to come first, because it opens the file and
// stores the settings that Write and Connect consult. Failures to connect, send or append go
// through Failed, which holds the first message until Warning hands it out once.
constexpr int kPriority = LOG_AUTHPRIV | LOG_NOTICE;

std::string Fields(const AuditChoice& choice) {
  return "user=" + LogText(choice.user) + " tty=" + LogText(choice.terminal) +
         " menu=" + std::to_string(choice.menu) + " item=" + std::to_string(choice.item);
}

std::string Quoted(std::string_view text) {
  return "\"" + LogText(text) + "\"";
}

// The time as syslog's own lines give it, "Dec 26 03:15:07", or as the
// file's, "2026-12-26T03:15:07+0100".
std::string Stamp(const char* format) {
  // Starts empty, so a time that cannot be converted gives an empty stamp and not stray bytes.
  char stamp[64] = "";
  const time_t now = ::time(nullptr);
  tm local{};
  if (::localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, format, &local);
  return stamp;
}

// Why the log file open as `fd` may not take a login's lines, or "".
std::string LoginFileRefusal(int fd, const std::string& file) {
  struct stat info {};
  // Asks the descriptor, not the name, so the answer is about the very file the lines will go to.
  if (::fstat(fd, &info) != 0) return std::strerror(errno);
  if ((info.st_mode & 022) != 0)
    return "others can write to it (mode " + ModeText(info.st_mode) +
           "), and so rewrite what it says; " + file + " must be writable by its owner alone";
  // Root's file is turned down here as well, unless the session's effective user is root.
  if (info.st_uid != ::geteuid()) return "it belongs to another user, who can rewrite it";
  return "";
}

}  // namespace

std::string LogText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, byte 0x82 would be negative and pass for a control byte in the test
    // below.
    const auto ch = static_cast<uint8_t>(c);
    if (ch < 0x20 || ch == 0x7f) {
      // Room for the backslash, the x, two digits and the closing null: a newline becomes \x0a.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", ch);
      out += escaped;
    } else if (ch == '"' || ch == '\\') {
      // Escaping the backslash too keeps a typed \x0a, logged as \\x0a, distinct from a real
      // newline.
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

std::string CurrentUserName() {
  // Looks up the real user id; one without a password entry is logged as its number.
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_name != nullptr)
    return entry->pw_name;
  return std::to_string(::getuid());
}

std::string CurrentTerminalName() {
  const char* name = ::ttyname(STDIN_FILENO);
  // The dash keeps the tty field filled when standard input is no terminal.
  return name != nullptr ? name : "-";
}

std::string ChoiceLine(const AuditChoice& choice, int lines) {
  return "choice " + Fields(choice) + " label=" + Quoted(choice.label) +
         " lines=" + std::to_string(lines) + " file=" + Quoted(choice.menu_file);
}

std::string CommandLine(const AuditChoice& choice, int line, std::string_view text) {
  return "command " + Fields(choice) + " line=" + std::to_string(line) + " text=" + Quoted(text);
}

std::string EndLine(const AuditChoice& choice, int status) {
  return "end " + Fields(choice) + " status=" + std::to_string(status);
}

std::string RefusedChoiceLine(const AuditChoice& choice, std::string_view what) {
  return "refused " + Fields(choice) + " label=" + Quoted(choice.label) +
         " file=" + Quoted(choice.menu_file) + " what=" + Quoted(what);
}

std::string IdleLogoutLine(std::string_view user, std::string_view terminal, int seconds,
                           std::string_view where) {
  // `where` goes in unescaped and unquoted, so callers must pass a plain word.
  return "logout user=" + LogText(user) + " tty=" + LogText(terminal) +
         " idle=" + std::to_string(seconds) + " at=" + std::string(where);
}

std::string RefusedLine(std::string_view user, std::string_view terminal, std::string_view what) {
  return "refused user=" + LogText(user) + " tty=" + LogText(terminal) + " what=" + Quoted(what);
}

std::string LeftLine(std::string_view user, std::string_view terminal, int pid) {
  return "left user=" + LogText(user) + " tty=" + LogText(terminal) + " pid=" + std::to_string(pid);
}

std::string MovedLine(const AuditChoice& from, int menu, int item) {
  return "moved " + Fields(from) + " to_menu=" + std::to_string(menu) +
         " to_item=" + std::to_string(item) + " file=" + Quoted(from.menu_file);
}

bool AuditLog::Open(const AuditSinks& sinks, std::string& why) {
  if (!sinks.file.empty()) {
    // Without O_CREAT a missing file makes the open fail, which is how a login refuses it.
    const int create = sinks.login ? 0 : O_CREAT;
    // O_APPEND puts each write at the current end, even when several sessions share the file.
    // O_NONBLOCK keeps a FIFO without a reader from hanging the open, and O_CLOEXEC keeps the
    // descriptor out of programs the session executes.
    file_.Reset(::open(
        sinks.file.c_str(),
        O_WRONLY | O_APPEND | create | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    struct stat info {};
    if (!file_.IsOpen() || ::fstat(file_.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      why = "cannot write the log " + sinks.file + ": " +
            (!file_.IsOpen() ? std::strerror(errno) : "not a regular file");
      file_.Reset();
      return false;
    }
    if (const std::string refused = sinks.login ? LoginFileRefusal(file_.Get(), sinks.file) : "";
        !refused.empty()) {
      why = "a login does not write the log " + sinks.file + ": " + refused;
      file_.Reset();
      return false;
    }
    file_name_ = sinks.file;
  }
  // Set only once the file has been accepted, so a first Open that fails leaves the log disabled.
  syslog_ = sinks.syslog;
  system_log_ = sinks.system_log;
  // The result can be dropped: Connect has recorded its failure, and SendToSyslog tries again
  // while the socket is closed.
  if (syslog_) Connect();
  return true;
}

bool AuditLog::Connect() {
  socket_.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs one byte more for its null: an array of 108 bytes takes at most 107 characters.
  // An open socket in this branch therefore means the name was too long.
  if (!socket_.IsOpen() || system_log_.size() >= sizeof address.sun_path) {
    Failed("cannot reach the system log at " + system_log_ + ": " +
           std::strerror(socket_.IsOpen() ? ENAMETOOLONG : errno));
    socket_.Reset();
    return false;
  }
  std::memcpy(address.sun_path, system_log_.c_str(), system_log_.size() + 1);
  if (::connect(socket_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    Failed("cannot reach the system log at " + system_log_ + ": " + std::strerror(errno));
    socket_.Reset();
    return false;
  }
  return true;
}

bool AuditLog::SendToSyslog(const std::string& line) {
  // The number in front is facility plus severity: authpriv is 80 and notice 5, giving <85>.
  const std::string message = "<" + std::to_string(kPriority) + ">" + Stamp("%b %e %H:%M:%S") +
                              " velmorin-session[" + std::to_string(::getpid()) + "]: " + line;
  // Once more on a new connection, for a system log that was restarted.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!socket_.IsOpen() && !Connect()) return false;
    ssize_t sent;
    // MSG_NOSIGNAL turns a broken connection into an error return where SIGPIPE could end the
    // session; a send interrupted by a signal is repeated.
    do sent = ::send(socket_.Get(), message.data(), message.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent == static_cast<ssize_t>(message.size())) return true;
    // A short send sets no errno, so EMSGSIZE stands in for it.
    const int error = sent < 0 ? errno : EMSGSIZE;
    socket_.Reset();
    // After a restart of the system log the first pass may get ECONNREFUSED; the socket is closed
    // and the second pass connects anew. Other errors, or a second failure, end the attempt at
    // once.
    if (attempt == 1 || (error != ECONNREFUSED && error != ENOTCONN && error != ECONNRESET)) {
      Failed("cannot send to the system log at " + system_log_ + ": " + std::strerror(error));
      return false;
    }
  }
  return false;
}

bool AuditLog::AppendToFile(const std::string& line) {
  const std::string text = Stamp("%Y-%m-%dT%H:%M:%S%z") + " velmorin-session[" +
                           std::to_string(::getpid()) + "]: " + line + "\n";
  ssize_t written;
  // Stamp, text and newline go out in a single write, and a short one is reported as a failure,
  // not continued, so the rest never lands behind another session's line.
  do written = ::write(file_.Get(), text.data(), text.size());
  while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(text.size())) return true;
  Failed("cannot write the log " + file_name_ + ": " +
         (written < 0 ? std::strerror(errno) : "a line was cut short"));
  return false;
}

bool AuditLog::Write(const std::string& line) {
  bool taken = true;
  // Both sinks are tried even if the first fails, so a dead system log does not cost the file its
  // line. With no sink enabled the result is true.
  if (syslog_ && !SendToSyslog(line)) taken = false;
  if (file_.IsOpen() && !AppendToFile(line)) taken = false;
  return taken;
}

void AuditLog::Failed(const std::string& what) {
  // The first message wins, and once it has been handed out later ones are dropped.
  if (warning_.empty() && !warned_) warning_ = what;
}

std::string AuditLog::Warning() {
  if (warned_ || warning_.empty()) return "";
  // Set only when there is a message to return, so an early call that finds none does not use up
  // the one warning.
  warned_ = true;
  return warning_;
}

}  // namespace velmorin
