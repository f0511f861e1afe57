// SPDX-License-Identifier: MIT
// velmorin's entry point: takes over the terminal, runs the menu once and
// leaves the terminal exactly as it found it on every way out, then reports
// a file failure or a Ctrl-Break where the user's shell shows it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "catalogue/help_and_version.h"
#include "catalogue/text_file.h"
#include "console/access_settings.h"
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

// Answers --help and --version; any other argument is refused. Gives the
// status to end with then, and nothing when the menu is to run.
std::optional<int> HandleArguments(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  if (argc == 2) {
    const std::optional<std::string> text =
        velmorin::HelpOrVersionText(argv[1], {"velmorin", VELMORIN_VERSION, kUsage});
    if (text) {
      // Written with the C library: the menu links no stream.
      errno = 0;
      if (std::fputs(text->c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
      std::fputs(velmorin::OutputFailure("velmorin", errno).c_str(), stderr);
      return 1;
    }
  }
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

// How the run ended, for the report on the way out.
struct Ending {
  int status = 0;
  bool ctrl_break = false;  // "^C" to the shell
  int signal = 0;           // a signal to end the process by, once the terminal is back
  velmorin::FileResult error{};
  bool hint = false;  // the definition may deserve a hint on standard error
};

// Restores the terminal, reports how the run ended where the shell shows it
// and gives the exit status. A terminating signal that comes meanwhile is
// held, so the report is whole and the run ends with that signal's status;
// a terminal that can no longer be written ends it with 129, as a hang-up.
int Leave(velmorin::Terminal& terminal, const Ending& end, const velmorin::ProgramState& state) {
  velmorin::Terminal::HoldEndingSignals();
  const bool left = terminal.Restore();
  if (end.ctrl_break) std::fputs("^C\r\n", stdout);
  if (!end.error.IsOk())
    std::printf("Runtime error %03d at %s.\r\n", end.error.number, end.error.where);
  const bool told = std::fflush(stdout) == 0 && !std::ferror(stdout);
  if (const char* hint = end.hint ? velmorin::DefinitionHint(state) : nullptr)
    std::fprintf(stderr, "%s\n", hint);
  if (end.signal != 0) velmorin::EndBySignal(end.signal);
  if (const int held = velmorin::Terminal::HeldSignalStatus(); held != 0) return held;
  if (!left || !told) return 129;
  return end.status;
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> ended = HandleArguments(argc, argv)) return *ended;
  const std::optional<int64_t> idle_logout_ms = IdleLogoutMs();
  if (!idle_logout_ms) return 1;

  // Outside the stack: only the pages it writes are this menu's own memory.
  static velmorin::Terminal terminal;
  // The mouse and the cursor for screen readers, when the user or a login
  // asks for them: preferences of how the menu is shown and pointed at,
  // never of what it runs.
  const velmorin::AccessSettings access = velmorin::ReadAccessSettings(
      std::getenv(velmorin::kMouseVariable), std::getenv(velmorin::kCursorVariable));
  terminal.SetAccess(access);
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
  velmorin::Shell shell{state, console, clock, access.cursor_on_item};

  Ending end;
  try {
    const velmorin::RunOutcome outcome = velmorin::RunProgram(shell, terminal.DetectDisplay());
    end.status = outcome.status;
    end.error = outcome.error;
    end.hint = outcome.error.IsOk();
  } catch (const velmorin::ConsoleStop& stop) {
    end.status = stop.status;
    end.ctrl_break = stop.ctrl_break;
    end.signal = stop.signal;
    end.hint = stop.ctrl_break && !stopped_in_a_file;
  }
  velmorin::SetFileInterruption(nullptr);
  return Leave(terminal, end, state);
}
