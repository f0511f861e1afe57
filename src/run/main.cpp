// SPDX-License-Identifier: MIT
// velmorin's entry point: takes over the terminal, runs the menu once and
// leaves the terminal exactly as it found it on every way out, then reports
// a file failure or a Ctrl-Break where the user's shell shows it.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "catalogue/help_and_version.h"
#include "catalogue/text_file.h"
#include "console/clock.h"
#include "console/idle_logout.h"
#include "console/terminal.h"
#include "console/text_console.h"
#include "run/definition_hint.h"
#include "run/idle_logout_setting.h"
#include "run/run_order.h"

namespace {

constexpr const char* kUsage =
    "Usage: velmorin\n"
    "Shows the menus of velmorin.def in the current directory. The chosen item's\n"
    "command lines are written to temp.bat and the choice is kept in LASTEXEC.DAT.\n"
    "Exit status: 0 after a choice, 255 after Ctrl-C, the error number when a file\n"
    "operation fails, 1 when there is no usable terminal.\n";

// Answers --help and --version; any other argument is refused. Returns -1
// when the menu is to run.
int HandleArguments(int argc, char** argv) {
  if (argc < 2) return -1;
  if (argc == 2 &&
      velmorin::AnswerHelpOrVersion(argv[1], {"velmorin", VELMORIN_VERSION, kUsage}, std::cout))
    return 0;
  std::fprintf(stderr,
               "velmorin: takes no arguments; it reads velmorin.def in the current directory "
               "(see --help)\n");
  return 1;
}

// The idle time a login's session asked for (0: none); nullopt, with the
// reason on standard error, when the variable holds something else.
std::optional<int64_t> IdleLogoutMs() {
  const velmorin::IdleLogoutSetting setting =
      velmorin::ReadIdleLogoutSetting(std::getenv(velmorin::kIdleLogoutVariable));
  if (setting.valid) return setting.limit_ms;
  std::fprintf(stderr, "velmorin: %s must be a whole number of seconds from 1 to %d\n",
               velmorin::kIdleLogoutVariable, velmorin::kLongestIdleSeconds);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (int status = HandleArguments(argc, argv); status >= 0) return status;
  const std::optional<int64_t> idle_logout_ms = IdleLogoutMs();
  if (!idle_logout_ms) return 1;

  velmorin::Terminal terminal;
  if (std::string problem = terminal.Start(); !problem.empty()) {
    std::fprintf(stderr, "velmorin: %s\n", problem.c_str());
    return 1;
  }

  // A signal that arrives while a file is read or written ends the run there
  // as it would at a key read: files can wait (a FIFO) or never end.
  // A run stopped inside a file operation never showed a whole menu, so it
  // gets no hint about the definition.
  static velmorin::Terminal* const signalled = &terminal;
  static bool stopped_in_a_file = false;
  velmorin::SetFileInterruption([] {
    try {
      signalled->CheckSignals();
    } catch (const velmorin::ConsoleStop&) {
      stopped_in_a_file = true;
      throw;
    }
  });

  // The program-wide state lives for the whole run, outside the stack.
  static velmorin::ProgramState state;
  velmorin::SystemClock clock;
  // Only a login's menu times out: the idle logout stands between the
  // console and the terminal, and without it nothing does.
  std::optional<velmorin::IdleLogoutDevice> idle_logout;
  velmorin::ConsoleDevice* device = &terminal;
  if (*idle_logout_ms > 0) device = &idle_logout.emplace(terminal, clock, *idle_logout_ms);
  velmorin::TextConsole console(device);
  velmorin::Shell shell{state, console, clock};

  velmorin::RunOutcome outcome;
  try {
    outcome = velmorin::RunProgram(shell, terminal.DetectDisplay());
  } catch (const velmorin::ConsoleStop& stop) {
    velmorin::SetFileInterruption(nullptr);
    terminal.Restore();
    if (stop.ctrl_break) std::fputs("^C\r\n", stdout);
    std::fflush(stdout);
    const bool at_the_menu = stop.ctrl_break && !stopped_in_a_file;
    if (const char* hint = at_the_menu ? velmorin::DefinitionHint(state) : nullptr)
      std::fprintf(stderr, "%s\n", hint);
    if (stop.signal != 0) velmorin::EndBySignal(stop.signal);
    return stop.status;
  }
  velmorin::SetFileInterruption(nullptr);
  terminal.Restore();
  if (!outcome.error.IsOk())
    std::printf("Runtime error %03d at %s.\r\n", outcome.error.number, outcome.error.where);
  std::fflush(stdout);
  if (const char* hint = outcome.error.IsOk() ? velmorin::DefinitionHint(state) : nullptr)
    std::fprintf(stderr, "%s\n", hint);
  return outcome.status;
}
