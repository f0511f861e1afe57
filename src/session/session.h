// SPDX-License-Identifier: MIT
// velmorin-session: the loop around velmorin that a menu handing over a batch
// file needs. velmorin shows the menu and writes the chosen item's command
// lines to temp.bat; the session runs them with /bin/sh and shows the menu
// again, until velmorin ends with a status other than 0.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin {

// Where a login takes its settings and, unless they say otherwise, its menu.
inline constexpr const char* kSessionConfigPath = "/etc/velmorin/session.conf";
inline constexpr const char* kLoginMenuPath = "/etc/velmorin/velmorin.def";
// What an account that offers only a menu answers to a command it is given.
inline constexpr const char* kOnlyAMenu = "this account offers only a menu";

// The batch file's command lines as a script for /bin/sh: CR LF (or a CR
// alone) ends a line as LF does. With `to_utf8`, code page 437 characters
// above 127 become the same characters in UTF-8, for a shell in a UTF-8
// locale; otherwise the bytes stay as they are.
std::string BatchScript(std::string_view batch, bool to_utf8);

// The status a child that ended with waitpid() status `wait_status` reports:
// its exit status, or 128 + the signal that ended it.
int StatusOfChild(int wait_status);

// velmorin's environment made from `environment`: without a
// VELMORIN_IDLE_LOGOUT it brought, which is the session's alone to give,
// and with the session's idle time when there is one (`idle_seconds` > 0).
std::vector<std::string> WithIdleLogout(std::vector<std::string> environment, int idle_seconds);

enum class PauseMode { kNever, kAlways, kOnError };

struct SessionOptions {
  PauseMode pause = PauseMode::kNever;  // wait for Enter after the commands
  bool to_utf8 = false;                 // the locale is UTF-8
  std::string velmorin;       // the velmorin to run; empty: beside this program, else on PATH
  std::string self_path;      // this program, for finding velmorin beside it
  bool login = false;         // started as a login shell (argv[0] "-...") or with -l
  std::string menu;           // the shared definition; empty: velmorin.def in the current directory
  bool restricted = false;    // children get an environment without the usual shell escapes
  int idle_seconds = 0;       // end the session after this long without a key in the menu; 0: never
  bool log = false;           // audit lines to syslog
  bool log_commands = false;  // the audit lines include the command text
  std::string log_file;       // audit lines also to this file; empty: none
  // With an idle time, also end a running command after that long without input.
  bool idle_logout_commands = false;
};

// Parses `arguments` (without the program name) into `options`, after the
// login settings when `options.login` is already set or -l is given; gives
// -1 to go on, or the status to end with after --help, --version, a refused
// command (-c) or a bad argument.
int ParseSessionArguments(const std::vector<std::string>& arguments, SessionOptions& options,
                          std::ostream& out, std::ostream& err);

// Runs the loop; gives velmorin's status once it is not 0, 0 after an idle
// logout or the end of input at the pause, 128 + the signal that ended the
// session, or 1 when a round cannot go on (no private directory, velmorin
// cannot be started, temp.bat cannot be read or is not the user's own).
int RunSession(const SessionOptions& options, std::ostream& out, std::ostream& err);

}  // namespace velmorin
