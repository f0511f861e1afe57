// SPDX-License-Identifier: MIT
// The options as tables of what each sets; the refusals come first, before
// --help or a settings file is even looked at.
#include "session/session_arguments.h"

#include <langinfo.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "catalogue/directory_walk.h"
#include "catalogue/help_and_version.h"
#include "session/audit_log.h"
#include "session/session_config.h"
#include "session/setup_check.h"

namespace velmorin {
namespace {

constexpr int kSessionFailed = 1;

constexpr const char* kUsage =
    "Usage: velmorin-session [--menu FILE] [--pause | --pause-on-error] [--restricted]\n"
    "                        [--idle-logout TIME [--idle-logout-commands]] [--log]\n"
    "                        [--log-commands] [--log-file FILE] [--config FILE]\n"
    "                        [--velmorin PATH]\n"
    "       velmorin-session -l\n"
    "       velmorin-session --check-setup [--root DIR]\n"
    "Runs velmorin; after each choice runs the chosen item's command lines, as the\n"
    "menu holds them, with /bin/sh and shows the menu again.\n"
    "\n"
    "  -l                 a login: the settings of /etc/velmorin/session.conf and no\n"
    "                     other argument (so too when started as \"-velmorin-session\"\n"
    "                     or as the account's own shell)\n"
    "  --menu FILE        the shared definition FILE, with this user's own state in\n"
    "                     $XDG_STATE_HOME/velmorin (default in a login:\n"
    "                     /etc/velmorin/velmorin.def; without it: velmorin.def in the\n"
    "                     current directory, which others must not be able to write)\n"
    "  --pause            wait for Enter after the commands, before the menu comes back\n"
    "  --pause-on-error   wait for Enter only when the commands end with a status other\n"
    "                     than 0, and show it\n"
    "  --restricted       commands get an environment built from a list, SHELL=nologin,\n"
    "                     less in secure mode and a restricted editor, and leave no\n"
    "                     process behind (default in a login)\n"
    "  --idle-logout TIME end the session after TIME without a key in the menu or\n"
    "                     at the pause (minutes, or 90s, 5m, 1h)\n"
    "  --idle-logout-commands\n"
    "                     also end a running command once the terminal has had no\n"
    "                     input for that TIME (to about 10 seconds)\n"
    "  --log              audit lines to syslog, authpriv (default in a login)\n"
    "  --log-commands     the audit lines include the command lines\n"
    "  --log-file FILE    audit lines also to FILE (created 0600, appended)\n"
    "  --config FILE      settings from FILE, as a login takes them (not in a login)\n"
    "  --velmorin PATH    the velmorin to run (default: the one beside this program,\n"
    "                     else velmorin on PATH)\n"
    "  --check-setup      check the deployment as root, print each finding and its fix\n"
    "  --root DIR         with --check-setup: the system under DIR instead of /\n"
    "  --help             show this help and end\n"
    "  --version          show the version and end\n"
    "\n"
    "-c COMMAND, a command sent over ssh (SSH_ORIGINAL_COMMAND), and in a login any\n"
    "argument but -l are refused.\n"
    "Exit status: velmorin's own once it is not 0 (255 after Ctrl-C in the menu),\n"
    "0 after an idle logout or the end of input at the pause, 128 + N when signal N\n"
    "ended the session, 1 when the session cannot start or temp.bat cannot be run,\n"
    "or for a refused or bad argument. --check-setup: 0 clean, 1 with findings, 2\n"
    "when a part could not be checked.\n";

// A command asked of the account: -c, alone or in a bundle such as -lc.
bool AsksForCommand(const std::string& argument) {
  return argument.size() >= 2 && argument[0] == '-' && argument[1] != '-' &&
         argument.find('c') != std::string::npos;
}

// What is refused of the command line, for the audit line; "" for nothing.
std::string Refusal(const std::vector<std::string>& arguments, bool login) {
  if (const char* command = std::getenv("SSH_ORIGINAL_COMMAND"))
    return std::string("the command ") + command;
  bool refused = false;
  std::string listed;
  for (const std::string& a : arguments) {
    refused = refused || AsksForCommand(a) || (login && a != "-l");
    listed += " " + a;
  }
  return refused ? "the arguments" + listed : "";
}

// Logs a refusal to syslog: always in a login, otherwise when --log was asked.
void LogRefusal(const std::vector<std::string>& arguments, const SessionOptions& options,
                const std::string& what) {
  bool log = options.login;
  for (const std::string& a : arguments) log = log || a == "--log";
  if (!log) return;
  AuditLog audit;
  AuditSinks sinks;
  sinks.syslog = true;
  sinks.system_log = options.paths.system_log;
  std::string why;
  // The refusal stands whether or not the log takes its line.
  if (audit.Open(sinks, why))
    static_cast<void>(audit.Write(RefusedLine(CurrentUserName(), CurrentTerminalName(), what)));
}

// The settings of a login: its defaults, then its settings file.
bool ApplyLoginSettings(SessionOptions& options, TextOutput& err) {
  options.menu = options.paths.menu;
  options.restricted = true;
  options.log = true;
  return ReadSessionConfig(options.paths.config, true, options, err);
}

// One option that takes a value; gives the status to end with, or nothing
// to go on.
std::optional<int> ApplyValueOption(const std::string& option, const std::string& value,
                                    SessionOptions& options, TextOutput& err) {
  if (option == "--menu") {
    options.menu = value;
    options.group_menus.clear();  // the menu asked for by name wins over a group's
  } else if (option == "--log-file") {
    options.log_file = value;
  } else if (option == "--velmorin") {
    options.velmorin = value;
  } else if (option == "--idle-logout") {
    const auto seconds = ParseDuration(value);
    if (!seconds) {
      err << "velmorin-session: --idle-logout takes minutes, or a number with s, m or h, not "
          << value << '\n';
      return kSessionFailed;
    }
    options.idle_seconds = *seconds;
  } else if (option == "--config") {
    if (!ReadSessionConfig(AbsolutePath(value), false, options, err)) return kSessionFailed;
  }
  return std::nullopt;
}

bool TakesValue(const std::string& option) {
  return option == "--menu" || option == "--log-file" || option == "--velmorin" ||
         option == "--idle-logout" || option == "--config";
}

// The options that take no value; false for one that is not known.
bool ApplyFlag(const std::string& a, SessionOptions& options) {
  if (a == "--pause") {
    options.pause = PauseMode::kAlways;
  } else if (a == "--pause-on-error") {
    options.pause = PauseMode::kOnError;
  } else if (a == "--restricted") {
    options.restricted = true;
  } else if (a == "--log") {
    options.log = true;
  } else if (a == "--log-commands") {
    options.log_commands = true;
  } else if (a == "--idle-logout-commands") {
    options.idle_logout_commands = true;
  } else {
    return false;
  }
  return true;
}

std::optional<int> ApplyOptions(const std::vector<std::string>& arguments, SessionOptions& options,
                                TextOutput& out, TextOutput& err) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (const std::optional<std::string> answer =
            HelpOrVersionText(a, {"velmorin-session", VELMORIN_VERSION, kUsage})) {
      out << *answer;
      return FinishTextOutput(out, "velmorin-session", err) ? 0 : kSessionFailed;
    }
    if (TakesValue(a)) {
      if (i + 1 == arguments.size()) {
        err << "velmorin-session: " << a << " needs a value (see --help)\n";
        return kSessionFailed;
      }
      if (const std::optional<int> ended = ApplyValueOption(a, arguments[++i], options, err))
        return ended;
    } else if (!ApplyFlag(a, options)) {
      err << "velmorin-session: unknown argument " << a << " (see --help)\n";
      return kSessionFailed;
    }
  }
  return std::nullopt;
}

// True when the real user's shell in the password database is this program.
bool ShellIsThisProgram(const std::string& self) {
  const passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr && entry->pw_shell != nullptr && !self.empty() &&
         IsSameProgram(entry->pw_shell, self);
}

}  // namespace

std::optional<int> ParseSessionArguments(const std::vector<std::string>& arguments,
                                         SessionOptions& options, TextOutput& out,
                                         TextOutput& err) {
  for (const std::string& a : arguments)
    if (a == "-l") options.login = true;
  if (const std::string refused = Refusal(arguments, options.login); !refused.empty()) {
    err << kOnlyAMenu << '\n';
    LogRefusal(arguments, options, refused);
    return kSessionFailed;
  }
  if (options.login)
    return ApplyLoginSettings(options, err) ? std::nullopt : std::optional<int>(kSessionFailed);
  return ApplyOptions(arguments, options, out, err);
}

bool IsSameProgram(const std::string& shell, const std::string& self) {
  struct stat a {};
  struct stat b {};
  return ::stat(shell.c_str(), &a) == 0 && ::stat(self.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

int SessionProgram(int argc, char** argv, const LoginPaths& paths) {
  SessionOptions options;
  options.paths = paths;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) options.self_path.assign(self, static_cast<std::size_t>(n));
  // A name beginning with '-' is how login, sshd and su start a login shell.
  options.login = (argc > 0 && argv[0] != nullptr && argv[0][0] == '-') ||
                  ShellIsThisProgram(options.self_path);
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  TextOutput out(stdout);
  TextOutput err(stderr);
  // The administrator's check of a deployment; never part of a login.
  if (!options.login && !arguments.empty() && arguments[0] == "--check-setup")
    return RunSetupCheck(arguments, out, err);
  if (const std::optional<int> ended = ParseSessionArguments(arguments, options, out, err))
    return *ended;
  std::setlocale(LC_CTYPE, "");
  options.to_utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  return RunSession(options, out, err);
}

}  // namespace velmorin
