// SPDX-License-Identifier: MIT
// velmorin-session: the loop around velmorin that a menu handing over a batch
// file needs. velmorin shows the menu and writes the chosen item's command
// lines to temp.bat; the session runs them with /bin/sh and shows the menu
// again, until velmorin ends with a status other than 0.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "session/text_output.h"

namespace velmorin {

// Where a login takes its settings and, unless they say otherwise, its
// menu, and where the system log listens.
inline constexpr const char* kSessionConfigPath = "/etc/velmorin/session.conf";
inline constexpr const char* kLoginMenuPath = "/etc/velmorin/velmorin.def";
inline constexpr const char* kSystemLogPath = "/dev/log";
// What an account that offers only a menu answers to a command it is given.
inline constexpr const char* kOnlyAMenu = "this account offers only a menu";

// The paths above as one session uses them. The installed program always
// has these; only the entry point of the test build (for_tests_main.cpp)
// puts them elsewhere, so that tests reach a login's defaults without
// touching the machine's own /etc/velmorin and /dev/log.
struct LoginPaths {
  std::string config = kSessionConfigPath;
  std::string menu = kLoginMenuPath;
  std::string system_log = kSystemLogPath;
};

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

// A menu of its own for the members of a group (session.conf's menu.GROUP).
struct GroupMenu {
  std::string group;
  std::string menu;
};

// A display setting of velmorin's from session.conf (mouse, cursor), for
// everyone or, with a group's name (mouse.GROUP), for that group's members.
struct AccessSetting {
  std::string group;  // empty: everyone
  bool on = false;
};

struct SessionOptions {
  PauseMode pause = PauseMode::kNever;  // wait for Enter after the commands
  bool to_utf8 = false;                 // the locale is UTF-8
  std::string velmorin;   // the velmorin to run; empty: beside this program, else on PATH
  std::string self_path;  // this program, for finding velmorin beside it
  LoginPaths paths;
  bool login = false;         // a login: -l, a name "-...", or the account's own shell
  std::string menu;           // the shared definition; empty: velmorin.def in the current directory
  bool restricted = false;    // children get an environment without the usual shell escapes
  int idle_seconds = 0;       // end the session after this long without a key in the menu; 0: never
  bool log = false;           // audit lines to syslog
  bool log_commands = false;  // the audit lines include the command text
  std::string log_file;       // audit lines also to this file; empty: none
  bool log_required = false;  // run no command whose choice cannot be logged
  std::string path;           // the children's PATH in a login or restricted; empty: the default
  std::vector<std::string> keep_env;   // further names the children take from the login's
  std::vector<GroupMenu> group_menus;  // in the order of the settings file; the first match wins
  // With an idle time, also end a running command after that long without input.
  bool idle_logout_commands = false;
  // velmorin's mouse and cursor for screen readers, where the user's own
  // environment says nothing of them; in the order of the settings file.
  std::vector<AccessSetting> mouse_settings;
  std::vector<AccessSetting> cursor_settings;
};

// Runs the loop; gives velmorin's status once it is not 0, 0 after an idle
// logout or the end of input at the pause, 128 + the signal that ended the
// session, or 1 when a round cannot go on (no private directory, velmorin
// cannot be started, temp.bat cannot be read or is not the user's own).
[[nodiscard]] int RunSession(const SessionOptions& options, TextOutput& out, TextOutput& err);

}  // namespace velmorin
