// SPDX-License-Identifier: MIT
// The session loop. Each round reads the administrator's menu afresh, shows
// it through velmorin, and runs the chosen item's command lines as that
// reading holds them, never what a file of the user's says. Each child runs
// as its own process group in the terminal's foreground, as a job-control
// shell runs a job, so that Ctrl-C stops the command being run (and neither
// the session nor the shell that started it); then the menu comes back. In
// the menu itself Ctrl-C is a key that ends velmorin with status 255, and
// that ends the session.
#include "session/session.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "catalogue/definition_reader.h"
#include "catalogue/directory_walk.h"
#include "catalogue/last_selection.h"
#include "console/access_settings.h"
#include "console/clock.h"
#include "console/cp437.h"
#include "console/idle_logout.h"
#include "console/unused_stack.h"
#include "handoff/batch_file.h"
#include "session/audit_log.h"
#include "session/batch_input.h"
#include "session/child_process.h"
#include "session/descendants.h"
#include "session/held_catalogue.h"
#include "session/login_environment.h"
#include "session/restricted_environment.h"
#include "session/session_config.h"
#include "session/shared_menu.h"
#include "session/state_directory.h"

namespace velmorin {
namespace {

constexpr int kSessionFailed = 1;
constexpr int kNothingRun = -2;   // a round whose commands were refused
constexpr int kNoticeMs = 3000;   // how long a refusal stays, unless a key comes first
constexpr int kEndGraceMs = 500;  // between SIGTERM and SIGKILL for what is left at the end
constexpr const char* kNotTheMenusItem =
    "velmorin-session: the chosen item does not match the menu; nothing was run.";
constexpr const char* kNoLogNoCommands =
    "velmorin-session: the audit log cannot be written; nothing was run.";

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

// True when this process belongs to the group called `name`.
bool InGroup(const std::string& name) {
  const group* entry = ::getgrnam(name.c_str());
  if (entry == nullptr) return false;
  if (entry->gr_gid == ::getegid() || entry->gr_gid == ::getgid()) return true;
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
  return n > 0 &&
         std::find(groups.begin(), groups.begin() + n, entry->gr_gid) != groups.begin() + n;
}

// True when standard output and standard error are the same file, so that a
// warning on both would show twice.
bool OutputIsErrorOutput() {
  struct stat out {};
  struct stat err {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
         out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

enum class PauseEnd { kMenu, kEnd, kIdle };

// One session: where it works, its menu, its terminal, its signals and its log.
class Session {
 public:
  Session(const SessionOptions& options, TextOutput& out, TextOutput& err)
      : options_(options), out_(out), err_(err), idle_(options.idle_seconds) {}

  // Everything before the first menu; false once the reason is on err.
  bool Prepare();
  // The rounds of menu and commands; gives the session's status.
  int Rounds();
  // The end of a session that keeps watch over its processes: every
  // descendant ended, then what they may have pushed into the terminal's
  // input thrown away.
  void Finish();
  ~Session() { RemoveFreshDirectory(work_); }

 private:
  bool Fail(const std::string& why) {
    err_ << "velmorin-session: " << why << '\n';
    return false;
  }
  // A warning on standard error, and on standard output (the terminal) too
  // when that is elsewhere.
  void Warn(const std::string& text);
  // The shared definition: a group's, the one asked for, or velmorin.def
  // where velmorin runs.
  bool ChooseMenu();
  bool OpenWorkPlace();
  // velmorin's and the commands' environments.
  void BuildEnvironments();
  // session.conf's mouse and cursor, in velmorin's environment where the
  // user's own says nothing of them: a preference of the user's wins.
  void AddAccessSettings();
  // A login refuses to start with LD_* in its environment: it has run in
  // the session already, and the remedy is the system's.
  bool RefuseLoaderVariables();
  // In a login or restricted, the session becomes a child subreaper; a
  // login on a terminal of another user's is warned.
  bool KeepWatch();
  // Before each menu: the definition link anew, the menu read afresh, the
  // saved position brought inside it.
  bool StartRound();
  void FitSavedPosition();
  // After velmorin chose: temp.bat read once and held to the reading of the
  // menu; gives the commands' status, kNothingRun, or -1 to end with `end_status`.
  int AfterChoice(int& end_status);
  // The choice LASTEXEC.DAT names in this round's reading; `named` is
  // false when the file holds no valid position (velmorin writes none such).
  AuditChoice Choice(bool& named);
  // Writes an audit line; false when the log did not take it.
  bool Log(const std::string& line);
  // What went wrong with the log, said the first time only.
  void SayLogTrouble();
  // Nothing is run for `choice`: `notice` shown for a while, `what` logged.
  int Refuse(const AuditChoice& choice, const char* notice, const char* what, int& end_status);
  // Waits up to `ms` for a key, which it takes; gives a signal that ends the
  // session meanwhile, or 0.
  int WaitForKey(int ms);
  // Runs the command lines `batch`; -1 when the session is to end with `end_status`.
  int RunCommands(const std::string& batch, const AuditChoice& choice, int& end_status);
  PauseEnd Pause(int status, int& end_status);
  // How long the pause may wait for a key: -1 for ever, 0 when the idle time is up.
  int PauseTimeout() const;
  // Logs the idle logout `where` (menu, pause, command) and says so; gives
  // the session's status.
  int IdleLogout(const char* where);

  const SessionOptions& options_;
  TextOutput& out_;
  TextOutput& err_;
  std::string menu_path_;
  bool in_current_directory_ = false;  // no shared menu: velmorin.def where velmorin runs
  FileDescriptor start_;               // where the commands run
  WorkPlace work_;                     // where velmorin runs
  SessionSignals signals_;
  TerminalKeeper terminal_;
  IdleWatch idle_;
  AuditLog log_;
  bool moved_logged_ = false;  // a saved position outside the menu is logged once
  bool keeps_watch_ = false;   // a subreaper, to end every descendant at the end
  std::vector<std::string> velmorin_environment_;
  std::vector<std::string> commands_environment_;
  bool commands_built_ = false;  // else the commands take the session's own
  // This round's reading of the menu: open while the round works with it,
  // packed while the menu runs.
  HeldCatalogue held_;
  ProgramState& Catalogue() { return held_.Open(); }
};

void Session::Warn(const std::string& text) {
  err_ << "velmorin-session: " << text << '\n';
  err_.Flush();
  if (OutputIsErrorOutput()) return;
  out_ << "velmorin-session: " << text << '\n';
  out_.Flush();
}

bool Session::ChooseMenu() {
  for (const GroupMenu& group : options_.group_menus) {
    if (InGroup(group.group)) {
      menu_path_ = group.menu;
      return true;
    }
  }
  in_current_directory_ = options_.menu.empty();
  if (in_current_directory_) return true;  // known once the directory is
  menu_path_ = AbsolutePath(options_.menu);
  return !menu_path_.empty() || Fail("cannot tell the current directory");
}

bool Session::OpenWorkPlace() {
  std::string why;
  if (in_current_directory_) {
    if (!OpenCurrentDirectory(::geteuid(), work_, why)) return Fail(why);
    start_.Reset(::fcntl(work_.fd.Get(), F_DUPFD_CLOEXEC, 0));
    menu_path_ = work_.path + "/" + kDefinitionFileName;
    return true;
  }
  start_.Reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!start_.IsOpen())
    return Fail("cannot use the current directory: " + std::string(std::strerror(errno)));
  if (!OpenStateDirectory(CurrentStateEnvironment(options_.login), work_, why)) return Fail(why);
  if (::fchdir(work_.fd.Get()) != 0)
    return Fail("cannot enter " + work_.path + ": " + std::strerror(errno));
  return true;
}

void Session::BuildEnvironments() {
  // The idle time reaches velmorin from the session alone, and nothing the
  // login brought of it reaches the commands either.
  ::unsetenv(kIdleLogoutVariable);
  std::vector<std::string> inherited = CurrentEnvironment();
  if (!options_.login && !options_.restricted) {
    velmorin_environment_ = WithIdleLogout(std::move(inherited), options_.idle_seconds);
    return;
  }
  EnvironmentSource source;
  source.inherited = std::move(inherited);
  const passwd* entry = ::getpwuid(::getuid());
  source.home = entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "/";
  source.user = CurrentUserName();
  if (!options_.path.empty()) source.path = options_.path;
  source.keep = options_.keep_env;
  source.restricted = options_.restricted;
  source.restricted_values = RestrictedEnvironment(
      [&source](const std::string& program) { return ProgramExists(program, source.path); });
  velmorin_environment_ =
      WithIdleLogout(BuiltEnvironment(source, EnvironmentFor::kVelmorin), options_.idle_seconds);
  commands_environment_ = BuiltEnvironment(source, EnvironmentFor::kCommands);
  commands_built_ = true;
}

void Session::AddAccessSettings() {
  const auto add = [this](const char* name, const std::vector<AccessSetting>& settings,
                          const char* on) {
    if (std::getenv(name) != nullptr) return;
    if (ResolvedAccess(settings, InGroup).value_or(false))
      SetVariable(velmorin_environment_, name, on);
  };
  add(kMouseVariable, options_.mouse_settings, kMouseOn);
  add(kCursorVariable, options_.cursor_settings, kCursorOnItem);
}

bool Session::RefuseLoaderVariables() {
  const std::vector<std::string> names = LoaderVariables(CurrentEnvironment());
  if (!options_.login || names.empty()) return false;
  std::string listed;
  for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
  Log(RefusedLine(CurrentUserName(), CurrentTerminalName(),
                  listed + " in the login's environment"));
  Fail(listed +
       " came with the login and has run inside the session already, so it does not "
       "start; stop it where it comes from (pam_env without user_readenv, sshd's "
       "PermitUserEnvironment no)");
  return true;
}

bool Session::Prepare() {
  std::string why;
  AuditSinks sinks;
  sinks.syslog = options_.log;
  sinks.system_log = options_.paths.system_log;
  sinks.file = options_.log_file;
  sinks.login = options_.login;
  // The log first: a relative --log-file names a file where the session started.
  if (!log_.Open(sinks, why)) return Fail(why);
  if (options_.log_required && !log_.Enabled())
    return Fail("log_required is set, but no log is: set log = yes or log_file");
  SayLogTrouble();
  if (RefuseLoaderVariables() || !ChooseMenu()) return false;
  // A menu that cannot be taken is said before a state directory is made for it.
  if (!in_current_directory_ &&
      !ReadSharedMenu(menu_path_, options_.login, ::geteuid(), Catalogue(), why))
    return Fail(why);
  if (!OpenWorkPlace()) return false;
  if (!signals_.Start(why)) return Fail(why);
  terminal_.Start();
  BuildEnvironments();
  AddAccessSettings();
  return KeepWatch();
}

bool Session::KeepWatch() {
  if (!options_.login && !options_.restricted) return true;
  std::string why;
  if (!BecomeSubreaper(why)) return Fail(why);
  keeps_watch_ = true;
  struct stat terminal {};
  if (options_.login && terminal_.IsTerminal() && ::fstat(STDIN_FILENO, &terminal) == 0 &&
      terminal.st_uid != ::getuid()) {
    const std::string owner = OwnerName(terminal.st_uid);
    Warn("the terminal " + CurrentTerminalName() + " belongs to " + owner + ", not to " +
         CurrentUserName() +
         ": use su --pty (or a login of its own), so that nothing started "
         "here can reach " +
         owner + "'s shell");
  }
  return true;
}

int Session::IdleLogout(const char* where) {
  Log(IdleLogoutLine(CurrentUserName(), CurrentTerminalName(), idle_.Seconds(), where));
  out_ << "velmorin-session: no key for " << DurationText(idle_.Seconds()) << "; logged out.\n";
  return 0;
}

void Session::Finish() {
  if (!keeps_watch_) return;
  const DescendantsEnd end = EndDescendants(kEndGraceMs);
  for (const pid_t pid : end.unended) {
    Log(LeftLine(CurrentUserName(), CurrentTerminalName(), pid));
    Warn("process " + std::to_string(pid) + " could not be ended: it runs as another user");
  }
  // Keys a process pushed into the terminal before it ended reach no one.
  if (terminal_.IsTerminal()) ::tcflush(STDIN_FILENO, TCIFLUSH);
}

bool Session::StartRound() {
  if (keeps_watch_) ReapEndedChildren();  // orphans of the last round that have ended since
  std::string why;
  if (!in_current_directory_ && !LinkDefinition(work_, menu_path_, why)) return Fail(why);
  bool missing = false;
  if (!ReadSharedMenu(menu_path_, options_.login, ::geteuid(), Catalogue(), why, &missing)) {
    // velmorin.def missing where velmorin runs: velmorin says so itself, and
    // nothing it could choose is in this empty reading.
    if (!in_current_directory_ || !missing) return Fail(why);
    Catalogue() = ProgramState{};
  }
  FitSavedPosition();
  return true;
}

void Session::FitSavedPosition() {
  ProgramState& menu = Catalogue();
  if (!ReadLastSelection(menu).IsOk()) return;  // velmorin reports a file it cannot use
  AuditChoice saved;
  saved.menu = menu.CurrentMenu;
  saved.item = menu.CurrentItem;
  if (!FitPosition(menu, menu.CurrentMenu, menu.CurrentItem)) return;
  // As velmorin writes it: under the lock of the pair, so that another
  // session of this user in the same directory never mixes its choice in.
  DirectoryLock pair;
  pair.Take(".", kChoiceFiles);
  TextFile file;
  FileResult written = WriteLastSelection(file, menu);
  if (written.IsOk()) written = file.Close();
  if (!written.IsOk()) {
    file.Abandon();
    Warn(std::string("cannot move the saved position into the menu: error ") +
         std::to_string(written.number) + " at " + written.where);
  }
  if (moved_logged_) return;
  moved_logged_ = true;
  saved.user = CurrentUserName();
  saved.terminal = CurrentTerminalName();
  saved.menu_file = menu_path_;
  Log(MovedLine(saved, menu.CurrentMenu, menu.CurrentItem));
}

AuditChoice Session::Choice(bool& named) {
  AuditChoice choice;
  choice.user = CurrentUserName();
  choice.terminal = CurrentTerminalName();
  choice.menu_file = menu_path_;
  // velmorin has just saved the choice: the same reader takes it, and this
  // round's reading of the menu names it.
  named = ReadLastSelection(Catalogue()).IsOk();
  choice.menu = Catalogue().CurrentMenu;
  choice.item = Catalogue().CurrentItem;
  choice.label = std::string(Catalogue().MenuText[choice.menu][choice.item].View());
  return choice;
}

bool Session::Log(const std::string& line) {
  if (!log_.Enabled()) return true;
  const bool taken = log_.Write(line);
  SayLogTrouble();
  return taken;
}

void Session::SayLogTrouble() {
  if (const std::string warning = log_.Warning(); !warning.empty())
    Warn(warning + (options_.log_required ? "; no command runs without the log"
                                          : "; the choices are not all logged"));
}

int Session::AfterChoice(int& end_status) {
  std::string batch;
  std::string why;
  if (!ReadBatchFile(work_.fd.Get(), batch, why)) {
    Fail(std::string("cannot run ") + kBatchFileName + " in " + work_.path + ": " + why);
    end_status = kSessionFailed;
    return -1;
  }
  bool named = false;
  const AuditChoice choice = Choice(named);
  std::string commands = ExpectedBatch(Catalogue(), choice.menu, choice.item);
  if (!named) return Refuse(choice, kNotTheMenusItem, "LASTEXEC.DAT names no item", end_status);
  if (batch != commands)
    return Refuse(choice, kNotTheMenusItem, "temp.bat does not hold the item's command lines",
                  end_status);
  // From here on only the menu's own lines, held in memory, are used.
  return RunCommands(commands, choice, end_status);
}

int Session::Refuse(const AuditChoice& choice, const char* notice, const char* what,
                    int& end_status) {
  Log(RefusedChoiceLine(choice, what));
  out_ << notice << '\n';
  out_.Flush();
  if (const int sig = WaitForKey(kNoticeMs); sig != 0) {
    end_status = 128 + sig;
    return -1;
  }
  return kNothingRun;
}

int Session::WaitForKey(int ms) {
  termios saved{};
  const bool keys = terminal_.IsTerminal() && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (keys) {  // any key, not only a line: no canonical mode, no echo
    termios single = saved;
    single.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    single.c_cc[VMIN] = 1;
    single.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &single);
  }
  const int64_t end = SystemClock().MonotonicMs() + ms;
  int ended_by = 0;
  for (int64_t left = ms; left > 0 && ended_by == 0; left = end - SystemClock().MonotonicMs()) {
    pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {signals_.Fd(), POLLIN, 0}};
    if (::poll(ready, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
    bool typed = false;  // Ctrl-C and Ctrl-\ count as keys; an orphan's SIGCHLD does not
    for (const int sig : signals_.Take()) {
      if (sig == SIGINT || sig == SIGQUIT)
        typed = true;
      else
        ended_by = sig;
    }
    char key[64];
    if (typed || (ready[0].revents != 0 && ::read(STDIN_FILENO, key, sizeof key) >= 0)) break;
  }
  if (keys) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return ended_by;
}

int Session::RunCommands(const std::string& batch, const AuditChoice& choice, int& end_status) {
  const std::string plain = BatchScript(batch, false);  // the log converts on its own
  const std::vector<std::string_view> lines = CommandLines(plain);
  bool logged = Log(ChoiceLine(choice, static_cast<int>(lines.size())));
  for (std::size_t i = 0; options_.log_commands && i < lines.size(); ++i)
    logged = Log(CommandLine(choice, static_cast<int>(i + 1), lines[i])) && logged;
  if (!logged && options_.log_required)
    return Refuse(choice, kNoLogNoCommands, "the audit log cannot be written", end_status);
  if (lines.empty()) {
    Log(EndLine(choice, 0));
    return 0;
  }
  std::string why;
  const int fd = ScriptDescriptor(BatchScript(batch, options_.to_utf8), why);
  if (fd < 0) {
    Fail(why);
    end_status = kSessionFailed;
    return -1;
  }
  ChildOrder commands;
  commands.argv = {"/bin/sh", "/dev/fd/" + std::to_string(fd)};
  commands.keep_fd = fd;
  commands.directory_fd = start_.Get();
  if (commands_built_) commands.environment = &commands_environment_;
  commands.scan_for_stops = true;
  commands.leave_screen = true;
  if (options_.idle_logout_commands && idle_.Enabled() && terminal_.IsTerminal()) {
    idle_.Restart();
    commands.idle = &idle_;
  }
  const ChildEnd end = RunChild(commands, signals_, terminal_);
  ::close(fd);
  // As a shell does, a new line after a command that Ctrl-C ended at "^C".
  if (end.by_signal && end.status == 128 + SIGINT) {
    out_ << '\n';
    out_.Flush();
  }
  if (end.status < 0) {
    Fail(end.why);
    end_status = kSessionFailed;
    return -1;
  }
  if (end.kept_stopping) Fail("the command stopped itself again and again, and was ended");
  Log(EndLine(choice, end.status));
  if (end.session_signal == 0 && !end.idle) return end.status;
  end_status = end.idle ? IdleLogout("command") : 128 + end.session_signal;
  return -1;
}

int Session::PauseTimeout() const {
  return terminal_.IsTerminal() ? idle_.PollTimeout() : -1;
}

PauseEnd Session::Pause(int status, int& end_status) {
  if (status != 0) out_ << "The commands ended with status " << status << ".\n";
  out_ << "Press Enter to return to the menu.";
  out_.Flush();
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
        out_ << '\n';
        out_.Flush();
        return PauseEnd::kMenu;
      }
      end_status = 128 + sig;
      out_ << '\n';
      out_.Flush();
      return PauseEnd::kEnd;
    }
    if (ready[0].revents == 0) continue;
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {  // the end of input, or a terminal that hung up: nobody to show the menu to
      out_ << '\n';
      out_.Flush();
      end_status = 0;
      return PauseEnd::kEnd;
    }
    if (std::memchr(buffer, '\n', static_cast<std::size_t>(n)) != nullptr) return PauseEnd::kMenu;
  }
}

int Session::Rounds() {
  ChildOrder menu;
  ChooseVelmorin(options_, menu);
  menu.environment = &velmorin_environment_;
  menu.private_files = true;
  // velmorin with the mouse asked for: however it ends, no report may reach
  // a command, so reporting is switched off after it.
  menu.mouse_off =
      ReadAccessSettings(ValueOf(velmorin_environment_, kMouseVariable), nullptr).mouse;
  // velmorin ends itself once no key has come for the idle time: only it can
  // tell the user's keys from the terminal's answers to its status requests.
  for (;;) {
    if (!StartRound()) return kSessionFailed;
    held_.Pack();  // kept small while the session waits
    // The session waits while the menu runs: the stack that start-up and
    // the last round took is given back first.
    ReleaseStackBelowCaller();
    const ChildEnd shown = RunChild(menu, signals_, terminal_);
    if (shown.status < 0) {
      Fail(shown.why);
      return kSessionFailed;
    }
    if (shown.session_signal != 0) return 128 + shown.session_signal;
    if (shown.status == kIdleLogoutStatus && idle_.Enabled()) return IdleLogout("menu");
    if (shown.status != 0) return shown.status;
    int end_status = 0;
    const int status = AfterChoice(end_status);
    if (status == kNothingRun) continue;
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

int RunSession(const SessionOptions& options, TextOutput& out, TextOutput& err) {
  Session session(options, out, err);
  const int status = session.Prepare() ? session.Rounds() : kSessionFailed;
  session.Finish();
  return status;
}

}  // namespace velmorin
