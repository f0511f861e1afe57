// SPDX-License-Identifier: MIT
// velmorin-session --check-setup: checks a deployment of the login menu the
// way an administrator would have to by hand (the files the session trusts,
// /etc/shells and su, sshd's settings for each menu account, PAM, TIOCSTI,
// the menus' items and the kiosk's terminal type) and prints each finding
// with its fix.
#pragma once

#include <string>
#include <vector>

#include "session/setup_files.h"
#include "session/text_output.h"

namespace velmorin {

// One weakness, with what to do about it.
struct Finding {
  Place place;  // file "" when it is not one file's
  std::string text;
};

struct SetupReport {
  std::vector<Finding> findings;
  std::vector<std::string> notes;      // what the checks assumed, for the administrator
  std::vector<std::string> unchecked;  // the parts that could not be checked, and why
};

// The accounts the checks are about.
struct MenuAccount {
  Account account;
  std::vector<std::string> groups;
  bool login_shell = false;  // the session is its shell
  std::string forced;        // the sshd ForceCommand that starts the session for it, if any
};

// True when `program` (a path or a command line) starts velmorin-session.
bool StartsSession(const std::string& program);

// Every check on the system under `root`.
SetupReport CheckSetup(const SystemRoot& root);

// The report as lines "FILE:LINE: warning: TEXT" (or "warning: TEXT"),
// "note: TEXT" and "not checked: TEXT"; gives the exit status: 0 clean, 1 with
// findings, 2 when nothing was found but a part could not be checked.
int PrintSetupReport(const SetupReport& report, TextOutput& out);

// --check-setup [--root DIR], `arguments` without the program name; gives the
// status, 2 also when the report could not all be written (said on `err`).
[[nodiscard]] int RunSetupCheck(const std::vector<std::string>& arguments, TextOutput& out,
                                TextOutput& err);

}  // namespace velmorin
