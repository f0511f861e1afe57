// SPDX-License-Identifier: MIT
// Looks up the few capability strings the session needs in TERM's terminfo
// entry. The session never draws: velmorin's own terminal output stays in
// console/terminal.cpp.
#include "session/terminal_leave.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

namespace velmorin {
namespace {

std::string Capability(const char* name) {
  const char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return "";
  return value;
}

}  // namespace

std::string LeaveScreenSequence() {
  int status = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &status) != OK) return "";
  std::string sequence;
  const std::string rmcup = Capability("rmcup");
  const std::string sc = Capability("sc");
  const std::string rc = Capability("rc");
  if (!rmcup.empty() && !sc.empty() && !rc.empty()) sequence = sc + rmcup + rc;
  sequence += Capability("cnorm");
  del_curterm(cur_term);
  return sequence;
}

}  // namespace velmorin
