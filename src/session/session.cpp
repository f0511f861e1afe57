// SPDX-License-Identifier: MIT
// The session loop. Each child runs as its own process group in the
// terminal's foreground, as a job-control shell runs a job, so that Ctrl-C
// stops the command being run (and neither the session nor the shell that
// started it); then the menu comes back. In the menu itself Ctrl-C is a key
// that ends velmorin with status 255, and that ends the session.
#include "session/session.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <memory>

#include "catalogue/definition_reader.h"
#include "catalogue/help_and_version.h"
#include "catalogue/last_selection.h"
#include "console/cp437.h"
#include "console/idle_logout.h"
#include "handoff/batch_file.h"
#include "session/audit_log.h"
#include "session/batch_input.h"
#include "session/child_process.h"
#include "session/restricted_environment.h"
#include "session/session_config.h"
#include "session/state_directory.h"

namespace velmorin {
namespace {

constexpr const char* kUsage =
    "Usage: velmorin-session [-l] [--menu FILE] [--pause | --pause-on-error] [--restricted]\n"
    "                        [--idle-logout TIME [--idle-logout-commands]] [--log]\n"
    "                        [--log-commands] [--log-file FILE] [--config FILE]\n"
    "                        [--velmorin PATH]\n"
    "       velmorin-session --check-setup [--root DIR]\n"
    "Runs velmorin; after each choice runs the command lines of temp.bat with\n"
    "/bin/sh and shows the menu again.\n"
    "\n"
    "  -l                 a login: settings from /etc/velmorin/session.conf, then\n"
    "                     these options (also when started as \"-velmorin-session\")\n"
    "  --menu FILE        the shared definition FILE, with this user's own state in\n"
    "                     $XDG_STATE_HOME/velmorin (default in a login:\n"
    "                     /etc/velmorin/velmorin.def; without it: velmorin.def in the\n"
    "                     current directory, which others must not be able to write)\n"
    "  --pause            wait for Enter after the commands, before the menu comes back\n"
    "  --pause-on-error   wait for Enter only when the commands end with a status other\n"
    "                     than 0, and show it\n"
    "  --restricted       commands get SHELL=nologin, less in secure mode and a\n"
    "                     restricted editor (default in a login)\n"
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
    "-c COMMAND, and a command sent over ssh (SSH_ORIGINAL_COMMAND), are refused.\n"
    "Exit status: velmorin's own once it is not 0 (255 after Ctrl-C in the menu),\n"
    "0 after an idle logout or the end of input at the pause, 128 + N when signal N\n"
    "ended the session, 1 when the session cannot start or temp.bat cannot be run,\n"
    "or for a bad argument. --check-setup: 0 clean, 1 with findings, 2 when a part\n"
    "could not be checked.\n";

constexpr int kSessionFailed = 1;

// A command asked of the account: -c, alone or in a bundle such as -lc.
bool AsksForCommand(const std::string& argument) {
  return argument.size() >= 2 && argument[0] == '-' && argument[1] != '-' &&
         argument.find('c') != std::string::npos;
}

// The settings of a login, before its options.
bool ApplyLoginSettings(SessionOptions& options, std::ostream& err) {
  options.menu = kLoginMenuPath;
  options.restricted = true;
  options.log = true;
  return ReadSessionConfig(kSessionConfigPath, true, options, err);
}

// One option that takes a value; gives -1 to go on or the status to end with.
int ApplyValueOption(const std::string& option, const std::string& value, SessionOptions& options,
                     std::ostream& err) {
  if (option == "--menu") {
    options.menu = value;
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
    if (options.login) {
      err << "velmorin-session: a login takes its settings from " << kSessionConfigPath
          << " only\n";
      return kSessionFailed;
    }
    if (!ReadSessionConfig(value, false, options, err)) return kSessionFailed;
  }
  return -1;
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
  } else if (a != "-l") {
    return false;
  }
  return true;
}

// The velmorin to run: the one given, else the one beside this program when
// there is one there, else velmorin on PATH.
void ChooseVelmorin(const SessionOptions& options, ChildOrder& order) {
  if (!options.velmorin.empty()) {
    order.argv = {options.velmorin};
    return;
  }
  order.argv = {"velmorin"};
  const std::size_t slash = options.self_path.rfind('/');
  if (slash != std::string::npos)
    order.first_tries = {options.self_path.substr(0, slash + 1) + "velmorin"};
}

std::string UserName() {
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_name != nullptr)
    return entry->pw_name;
  return std::to_string(::getuid());
}

std::string TerminalName() {
  const char* name = ::ttyname(STDIN_FILENO);
  return name != nullptr ? name : "-";
}

// "5 minutes", "90 seconds", "1 hour".
std::string DurationText(int seconds) {
  const auto plural = [](int n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
  };
  if (seconds % 3600 == 0) return plural(seconds / 3600, "hour");
  if (seconds % 60 == 0) return plural(seconds / 60, "minute");
  return plural(seconds, "second");
}

// The command lines of a script, one per line, empty ones left out.
std::vector<std::string_view> CommandLines(std::string_view script) {
  std::vector<std::string_view> lines;
  while (!script.empty()) {
    const std::size_t end = script.find('\n');
    const std::string_view line = script.substr(0, end);
    if (line.find_first_not_of(" \t") != std::string_view::npos) lines.push_back(line);
    script.remove_prefix(end == std::string_view::npos ? script.size() : end + 1);
  }
  return lines;
}

enum class PauseEnd { kMenu, kEnd, kIdle };

// One session: where it works, its terminal, its signals and its log.
class Session {
 public:
  Session(const SessionOptions& options, std::ostream& out, std::ostream& err)
      : options_(options), out_(out), err_(err), idle_(options.idle_seconds) {}

  // Everything before the first menu; false once the reason is on err.
  bool Prepare();
  // The rounds of menu and commands; gives the session's status.
  int Rounds();
  ~Session() { RemoveFreshDirectory(work_); }

 private:
  bool Fail(const std::string& why) {
    err_ << "velmorin-session: " << why << '\n';
    return false;
  }
  bool OpenWorkPlace();
  // Runs the commands of `batch`; -1 when the session is to end with `end_status`.
  int RunCommands(const std::string& batch, int& end_status);
  AuditChoice Choice();
  PauseEnd Pause(int status, int& end_status);
  // How long the pause may wait for a key: -1 for ever, 0 when the idle time is up.
  int PauseTimeout() const;
  // Logs the idle logout `where` (menu, pause, command) and says so; gives
  // the session's status.
  int IdleLogout(const char* where);

  const SessionOptions& options_;
  std::ostream& out_;
  std::ostream& err_;
  FileDescriptor start_;  // where the commands run
  WorkPlace work_;        // where velmorin runs
  SessionSignals signals_;
  TerminalKeeper terminal_;
  IdleWatch idle_;
  std::vector<std::string> velmorin_environment_;
  AuditLog log_;
  std::unique_ptr<ProgramState> state_ = std::make_unique<ProgramState>();
};

bool Session::OpenWorkPlace() {
  std::string why;
  const uid_t uid = ::geteuid();
  if (options_.menu.empty()) {
    if (!OpenCurrentDirectory(uid, work_, why)) return Fail(why);
    start_.Reset(::fcntl(work_.fd.Get(), F_DUPFD_CLOEXEC, 0));
    return true;
  }
  start_.Reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!start_.IsOpen())
    return Fail("cannot use the current directory: " + std::string(std::strerror(errno)));
  std::string menu = options_.menu;
  if (menu.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return Fail("cannot tell the current directory");
    menu = std::string(cwd) + "/" + menu;
  }
  if (!CheckMenuReadable(menu, why) ||
      !OpenStateDirectory(CurrentStateEnvironment(options_.login), work_, why) ||
      !LinkDefinition(work_, menu, why))
    return Fail(why);
  if (::fchdir(work_.fd.Get()) != 0)
    return Fail("cannot enter " + work_.path + ": " + std::strerror(errno));
  return true;
}

bool Session::Prepare() {
  std::string why;
  // The log first: a relative --log-file names a file where the session started.
  if (!log_.Open(options_.log, options_.log_file, why)) return Fail(why);
  if (!OpenWorkPlace()) return false;
  if (!signals_.Start(why)) return Fail(why);
  terminal_.Start();
  // The idle time reaches velmorin from the session alone, and nothing the
  // login brought of it reaches the commands either.
  ::unsetenv(kIdleLogoutVariable);
  if (options_.restricted) ApplyEnvironment(RestrictedEnvironment(ProgramExists));
  std::vector<std::string> inherited;
  for (char** entry = environ; *entry != nullptr; ++entry) inherited.emplace_back(*entry);
  velmorin_environment_ = WithIdleLogout(std::move(inherited), options_.idle_seconds);
  return true;
}

int Session::IdleLogout(const char* where) {
  if (log_.Enabled())
    log_.Write(IdleLogoutLine(UserName(), TerminalName(), idle_.Seconds(), where));
  out_ << "velmorin-session: no key for " << DurationText(idle_.Seconds()) << "; logged out.\n";
  return 0;
}

AuditChoice Session::Choice() {
  AuditChoice choice;
  choice.user = UserName();
  choice.terminal = TerminalName();
  // velmorin has just saved the choice and read the definition: the same
  // files, read by the same readers, name it. The saved position fails to
  // read only when it holds a number that is not valid, which velmorin does
  // not write; it then reads as menu 1, item 1.
  static_cast<void>(ReadLastSelection(*state_));
  choice.menu = state_->CurrentMenu;
  choice.item = state_->CurrentItem;
  if (LoadMenuDefinition(*state_).IsOk())
    choice.label = std::string(state_->MenuText[choice.menu][choice.item].View());
  return choice;
}

int Session::RunCommands(const std::string& batch, int& end_status) {
  const std::string script = BatchScript(batch, options_.to_utf8);
  const AuditChoice choice = log_.Enabled() ? Choice() : AuditChoice{};
  const std::string plain = BatchScript(batch, false);  // the log converts on its own
  const std::vector<std::string_view> lines = CommandLines(plain);
  if (log_.Enabled()) {
    log_.Write(ChoiceLine(choice, static_cast<int>(lines.size())));
    for (std::size_t i = 0; options_.log_commands && i < lines.size(); ++i)
      log_.Write(CommandLine(choice, static_cast<int>(i + 1), lines[i]));
  }
  int status = 0;
  if (!lines.empty()) {
    std::string why;
    const int fd = ScriptDescriptor(script, why);
    if (fd < 0) {
      Fail(why);
      end_status = kSessionFailed;
      return -1;
    }
    ChildOrder commands;
    commands.argv = {"/bin/sh", "/dev/fd/" + std::to_string(fd)};
    commands.keep_fd = fd;
    commands.directory_fd = start_.Get();
    commands.scan_for_stops = true;
    commands.leave_screen = true;
    if (options_.idle_logout_commands && idle_.Enabled() && terminal_.IsTerminal()) {
      idle_.Restart();
      commands.idle = &idle_;
    }
    const ChildEnd end = RunChild(commands, signals_, terminal_);
    ::close(fd);
    // As a shell does, a new line after a command that Ctrl-C ended at "^C".
    if (end.by_signal && end.status == 128 + SIGINT) out_ << '\n' << std::flush;
    if (end.status < 0) {
      Fail(end.why);
      end_status = kSessionFailed;
      return -1;
    }
    if (end.kept_stopping) Fail("the command stopped itself again and again, and was ended");
    status = end.status;
    if (end.session_signal != 0 || end.idle) {
      if (log_.Enabled()) log_.Write(EndLine(choice, status));
      end_status = end.idle ? IdleLogout("command") : 128 + end.session_signal;
      return -1;
    }
  }
  if (log_.Enabled()) log_.Write(EndLine(choice, status));
  return status;
}

int Session::PauseTimeout() const {
  return terminal_.IsTerminal() ? idle_.PollTimeout() : -1;
}

PauseEnd Session::Pause(int status, int& end_status) {
  if (status != 0) out_ << "The commands ended with status " << status << ".\n";
  out_ << "Press Enter to return to the menu." << std::flush;
  idle_.Restart();  // a session left at the pause is as idle as one left in the menu
  for (;;) {
    pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {signals_.Fd(), POLLIN, 0}};
    const int timeout = PauseTimeout();
    if (timeout == 0) {
      out_ << '\n';
      return PauseEnd::kIdle;
    }
    if (::poll(ready, 2, timeout) < 0 && errno != EINTR) return PauseEnd::kEnd;
    for (int sig : signals_.Take()) {
      if (sig == SIGINT || sig == SIGQUIT) {  // Ctrl-C, Ctrl-\: back to the menu
        out_ << '\n' << std::flush;
        return PauseEnd::kMenu;
      }
      end_status = 128 + sig;
      out_ << '\n' << std::flush;
      return PauseEnd::kEnd;
    }
    if (ready[0].revents == 0) continue;
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {  // the end of input, or a terminal that hung up: nobody to show the menu to
      out_ << '\n' << std::flush;
      end_status = 0;
      return PauseEnd::kEnd;
    }
    if (std::memchr(buffer, '\n', static_cast<std::size_t>(n)) != nullptr) return PauseEnd::kMenu;
  }
}

int Session::Rounds() {
  ChildOrder menu;
  ChooseVelmorin(options_, menu);
  menu.private_files = true;
  // velmorin ends itself once no key has come for the idle time: only it can
  // tell the user's keys from the terminal's answers to its status requests.
  menu.environment = &velmorin_environment_;
  for (;;) {
    const ChildEnd shown = RunChild(menu, signals_, terminal_);
    if (shown.status < 0) {
      Fail(shown.why);
      return kSessionFailed;
    }
    if (shown.session_signal != 0) return 128 + shown.session_signal;
    if (shown.status == kIdleLogoutStatus && idle_.Enabled()) return IdleLogout("menu");
    if (shown.status != 0) return shown.status;

    std::string batch;
    std::string why;
    if (!ReadBatchFile(work_.fd.Get(), batch, why)) {
      Fail(std::string("cannot run ") + kBatchFileName + " in " + work_.path + ": " + why);
      return kSessionFailed;
    }
    int end_status = 0;
    const int status = RunCommands(batch, end_status);
    if (status < 0) return end_status;
    const bool pause = options_.pause == PauseMode::kAlways ||
                       (options_.pause == PauseMode::kOnError && status != 0);
    if (!pause) continue;
    const PauseEnd paused = Pause(status, end_status);
    if (paused == PauseEnd::kIdle) return IdleLogout("pause");
    if (paused == PauseEnd::kEnd) return end_status;
  }
}

}  // namespace

std::string BatchScript(std::string_view batch, bool to_utf8) {
  std::string script;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto ch = static_cast<uint8_t>(batch[i]);
    if (ch == '\r') {
      script += '\n';
      if (i + 1 < batch.size() && batch[i + 1] == '\n') ++i;
    } else if (ch >= 0x80 && to_utf8) {
      AppendUtf8(script, kCp437Glyphs[ch]);
    } else {
      script += static_cast<char>(ch);
    }
  }
  return script;
}

std::vector<std::string> WithIdleLogout(std::vector<std::string> environment, int idle_seconds) {
  const std::string name = std::string(kIdleLogoutVariable) + "=";
  std::erase_if(environment, [&name](const std::string& entry) { return entry.starts_with(name); });
  if (idle_seconds > 0) environment.push_back(name + std::to_string(idle_seconds));
  return environment;
}

int StatusOfChild(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return kSessionFailed;
}

int ParseSessionArguments(const std::vector<std::string>& arguments, SessionOptions& options,
                          std::ostream& out, std::ostream& err) {
  // What ssh, scp and su send to a login shell is refused before anything else.
  bool refused = std::getenv("SSH_ORIGINAL_COMMAND") != nullptr;
  for (const std::string& a : arguments) {
    refused = refused || AsksForCommand(a);
    if (a == "-l") options.login = true;
  }
  if (refused) {
    err << kOnlyAMenu << '\n';
    return kSessionFailed;
  }
  if (options.login && !ApplyLoginSettings(options, err)) return kSessionFailed;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (AnswerHelpOrVersion(a, {"velmorin-session", VELMORIN_VERSION, kUsage}, out)) return 0;
    if (TakesValue(a)) {
      if (i + 1 == arguments.size()) {
        err << "velmorin-session: " << a << " needs a value (see --help)\n";
        return kSessionFailed;
      }
      if (const int status = ApplyValueOption(a, arguments[++i], options, err); status >= 0)
        return status;
    } else if (!ApplyFlag(a, options)) {
      err << "velmorin-session: unknown argument " << a << " (see --help)\n";
      return kSessionFailed;
    }
  }
  return -1;
}

int RunSession(const SessionOptions& options, std::ostream& out, std::ostream& err) {
  Session session(options, out, err);
  if (!session.Prepare()) return kSessionFailed;
  return session.Rounds();
}

}  // namespace velmorin
