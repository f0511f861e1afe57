// SPDX-License-Identifier: MIT
// The job-control side of the session: forking a child into its own
// foreground process group, waiting on the signal descriptor, continuing
// stopped children, passing the session's end on to the child's group, and
// handing the terminal back with its modes.
#include "session/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "catalogue/file_descriptor.h"
#include "console/clock.h"
#include "console/terminal_capabilities.h"
#include "session/descendants.h"
#include "session/restricted_environment.h"
#include "session/session.h"

namespace velmorin {
namespace {

constexpr int kStopScanMs = 200;  // how often a command's group is looked at for stops
// The idle time is measured on the wall clock, which may be set meanwhile: a
// wait for it is looked at again after a minute at the most.
constexpr int64_t kLongestIdlePollMs = 60000;

sigset_t SessionSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGCHLD}) sigaddset(&set, sig);
  return set;
}

int64_t MonotonicMs() {
  return SystemClock().MonotonicMs();
}

int64_t WallClockMs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What a child that could not run its program reports through the pipe.
struct StartFailure {
  int stage = 0;  // one of the kStage values
  int error = 0;  // its errno
};
constexpr int kStageGroup = 1;      // setpgid
constexpr int kStageTerminal = 2;   // tcsetpgrp
constexpr int kStageDirectory = 3;  // fchdir
constexpr int kStageScript = 4;     // keeping the script's descriptor open
constexpr int kStageExec = 5;

// Executes the first of `paths` that can be run, as execvp does along PATH:
// a path that is missing, names no directory or may not be entered is passed
// over; the most telling errno is given back.
int ExecFirst(char* const* paths, char* const* argv, char* const* envp) {
  int error = ENOENT;
  for (char* const* path = paths; *path != nullptr; ++path) {
    ::execve(*path, argv, envp);
    if (errno == EACCES)
      error = EACCES;  // kept, as execvp keeps it, unless something runs
    else if (errno != ENOENT && errno != ENOTDIR)
      return errno;
  }
  return error;
}

// What the child does between fork and exec; it only returns when it could
// not run the program, with what failed.
StartFailure StartInChild(const ChildOrder& order, bool job_control, char* const* paths,
                          char* const* argv, char* const* envp) {
  if (job_control) {
    if (::setpgid(0, 0) != 0) return {kStageGroup, errno};
    if (::tcsetpgrp(STDIN_FILENO, ::getpid()) != 0)  // SIGTTOU is still ignored here
      return {kStageTerminal, errno};
  }
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (order.directory_fd >= 0 && ::fchdir(order.directory_fd) != 0) return {kStageDirectory, errno};
  if (order.private_files) ::umask(077);
  if (order.keep_fd >= 0 && ::fcntl(order.keep_fd, F_SETFD, 0) != 0) return {kStageScript, errno};
  return {kStageExec, ExecFirst(paths, argv, envp)};
}

std::string StartFailureText(const std::string& program, const StartFailure& failure) {
  const char* what = failure.stage == kStageGroup       ? "cannot give a process group to "
                     : failure.stage == kStageTerminal  ? "cannot give the terminal to "
                     : failure.stage == kStageDirectory ? "cannot enter the directory for "
                     : failure.stage == kStageScript    ? "cannot hand the commands to "
                                                        : "cannot run ";
  return what + program + ": " + std::strerror(failure.error);
}

// The paths exec tries for `order`: its first tries, then its program, by
// itself when it is a path, else in each directory of `search_path`.
std::vector<std::string> ExecPaths(const ChildOrder& order, std::string_view search_path) {
  std::vector<std::string> paths = order.first_tries;
  const std::string& program = order.argv.front();
  if (program.find('/') != std::string::npos) {
    paths.push_back(program);
    return paths;
  }
  for (const std::string_view dir : PathDirectories(search_path))
    paths.push_back(std::string(dir) + "/" + program);
  return paths;
}

// The child's PATH: its own environment's, else the session's, else the
// C library's default.
std::string SearchPath(const ChildOrder& order) {
  if (order.environment != nullptr) {
    for (const std::string& entry : *order.environment)
      if (entry.rfind("PATH=", 0) == 0) return entry.substr(5);
    return "/bin:/usr/bin";
  }
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/bin:/usr/bin";
}

std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Reaps `pid` if it has ended; gives true then, with its wait status.
bool Reaped(pid_t pid, int& wait_status) {
  pid_t got;
  do got = ::waitpid(pid, &wait_status, WNOHANG);
  while (got < 0 && errno == EINTR);
  return got == pid || (got < 0 && errno == ECHILD);
}

// Waits up to `ms` for `pid` to end.
bool EndsWithin(pid_t pid, int ms, int& wait_status) {
  const int64_t end = MonotonicMs() + ms;
  while (!Reaped(pid, wait_status)) {
    if (MonotonicMs() >= end) return false;
    ::poll(nullptr, 0, 20);
  }
  return true;
}

// Ends the child and its process group as a hangup would: SIGHUP, then
// SIGTERM, then SIGKILL, each while the child is still there. Processes that
// left the group (setsid) are not reached; those that ignore SIGHUP (nohup)
// are left once the child itself has gone.
int EndGroup(pid_t pid, bool own_group) {
  int wait_status = 0;
  for (int sig : {SIGHUP, SIGTERM, SIGKILL}) {
    if (own_group) {
      ::kill(-pid, sig);
      ::kill(-pid, SIGCONT);  // a stopped process takes the signal only once continued
    } else {
      ::kill(pid, sig);
      ::kill(pid, SIGCONT);
    }
    if (EndsWithin(pid, sig == SIGKILL ? 60000 : kGracePeriodMs, wait_status)) break;
  }
  return wait_status;
}

// Counts the stops of a child that come again at once: within a second of
// the one before, which the session undid. Counting a run of them rather than
// the stops in a clock second keeps the rule whatever the pace of the looks
// at the child's group.
class StopCounter {
 public:
  // A stop seen now; true when it is one too many.
  bool Stopped() {
    const int64_t now = MonotonicMs();
    run_ = run_ > 0 && now - last_ms_ < 1000 ? run_ + 1 : 1;
    last_ms_ = now;
    return run_ >= kStopsBeforeEnding;
  }

 private:
  int run_ = 0;
  int64_t last_ms_ = 0;
};

enum class ChildState { kRunning, kStopped, kEnded };

// One look at the child without waiting.
ChildState LookAt(pid_t pid, int& wait_status) {
  pid_t got;
  do got = ::waitpid(pid, &wait_status, WNOHANG | WUNTRACED);
  while (got < 0 && errno == EINTR);
  if (got == 0) return ChildState::kRunning;
  if (got == pid && WIFSTOPPED(wait_status)) return ChildState::kStopped;
  return ChildState::kEnded;
}

// How long the wait may sleep: until the next look for stops, the idle
// time's end, or for ever; 0 when the idle time is already up.
int WaitTimeout(const ChildOrder& order, bool job_control) {
  const int scan = order.scan_for_stops && job_control ? kStopScanMs : -1;
  const int idle = order.idle != nullptr ? order.idle->PollTimeout() : -1;
  if (scan < 0 || idle < 0) return scan < 0 ? idle : scan;
  return std::min(scan, idle);
}

// Waits for the child `pid` to end, continuing it whenever it stops; gives
// its wait status. A signal that ends the session, the idle time running
// out or a child that keeps stopping ends the child first.
int WaitForChild(const ChildOrder& order, pid_t pid, bool job_control, SessionSignals& signals,
                 ChildEnd& end) {
  StopCounter stops;
  int wait_status = 0;
  for (;;) {
    const ChildState state = LookAt(pid, wait_status);
    if (state == ChildState::kEnded) return wait_status;
    if (state == ChildState::kStopped ||
        (order.scan_for_stops && job_control && GroupHasStoppedMember(pid))) {
      if (stops.Stopped()) {
        end.kept_stopping = true;
        return EndGroup(pid, job_control);
      }
      ::kill(job_control ? -pid : pid, SIGCONT);
    }
    const int timeout = WaitTimeout(order, job_control);
    if (timeout == 0) {
      end.idle = true;
      return EndGroup(pid, job_control);
    }
    pollfd ready{signals.Fd(), POLLIN, 0};
    ::poll(&ready, 1, timeout);
    for (int sig : signals.Take()) {
      // Without job control the terminal's Ctrl-C and Ctrl-\ reach the child
      // as well; they are the child's to act on.
      if (sig == SIGQUIT || (sig == SIGINT && !job_control)) continue;
      end.session_signal = sig;
    }
    if (end.session_signal != 0) return EndGroup(pid, job_control);
  }
}

RestoreSequences LookUpRestoreSequencesHere(const char* term, int fd) {
  const Terminfo& library = LoadedTerminfo();
  return {LoadLeaveScreenSequence(library, term, fd), LoadMouseOffSequence(library, term, fd)};
}

}  // namespace

RestoreSequences LookUpRestoreSequences(const char* term, int fd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return LookUpRestoreSequencesHere(term, fd);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    // Terminfo strings hold no NUL: one parts the two.
    const RestoreSequences found = LookUpRestoreSequencesHere(term, fd);
    const std::string message = found.leave_screen + '\0' + found.mouse_off;
    ::_exit(WriteAll(ends[1], message) ? 0 : 1);  // nothing of the session's runs here
  }
  ::close(ends[1]);
  const std::string message = pid > 0 ? ReadAll(ends[0]).value_or("") : "";
  ::close(ends[0]);
  int status = 0;
  if (pid > 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  const std::size_t part = message.find('\0');
  if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || part == std::string::npos)
    return LookUpRestoreSequencesHere(term, fd);
  return {message.substr(0, part), message.substr(part + 1)};
}

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

SessionSignals::~SessionSignals() {
  if (fd_ >= 0) ::close(fd_);
  if (!blocked_) return;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
    ::sigaction(kStopSignals[i], &old_stops_[i], nullptr);
  ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

bool SessionSignals::Start(std::string& why) {
  const sigset_t set = SessionSignalSet();
  if (::sigprocmask(SIG_BLOCK, &set, &old_mask_) != 0) {
    why = std::string("cannot take signals: ") + std::strerror(errno);
    return false;
  }
  blocked_ = true;
  if ((fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK)) < 0) {
    why = std::string("cannot take signals: ") + std::strerror(errno);
    return false;
  }
  // Children are reaped one by one, even when SIGCHLD came ignored (which
  // would have the kernel reap them and lose their status).
  ::signal(SIGCHLD, SIG_DFL);
  // Ctrl-Z at the pause, and taking the terminal back, must not stop the session.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
    ::sigaction(kStopSignals[i], &ignore, &old_stops_[i]);
  return true;
}

std::vector<int> SessionSignals::Take() {
  std::vector<int> taken;
  signalfd_siginfo info{};
  while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (static_cast<int>(info.ssi_signo) != SIGCHLD)
      taken.push_back(static_cast<int>(info.ssi_signo));
  }
  return taken;
}

TerminalKeeper::~TerminalKeeper() {
  if (original_group_ > 0) ::tcsetpgrp(STDIN_FILENO, original_group_);
}

void TerminalKeeper::Start() {
  is_terminal_ = ::isatty(STDIN_FILENO) != 0;
  job_control_ = is_terminal_ && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
  if (job_control_ && ::getpgrp() != ::getpid()) {
    const pid_t group = ::getpgrp();
    if (::setpgid(0, 0) != 0) {
      job_control_ = false;  // the group it was given, then, without job control
    } else if (::tcsetpgrp(STDIN_FILENO, ::getpid()) != 0) {
      // Back to the group it was given, so as not to sit in the background;
      // should even that fail it stays in its own, without job control either way.
      job_control_ = false;
      ::setpgid(0, group);
    } else {
      original_group_ = group;
    }
  }
  if (is_terminal_ && ::isatty(STDOUT_FILENO)) {
    RestoreSequences sequences = LookUpRestoreSequences(nullptr, STDOUT_FILENO);
    leave_screen_ = std::move(sequences.leave_screen);
    mouse_off_ = std::move(sequences.mouse_off);
  }
}

void TerminalKeeper::Save() {
  saved_ = is_terminal_ && ::tcgetattr(STDIN_FILENO, &modes_) == 0;
}

void TerminalKeeper::Restore(bool leave_screen, bool mouse_off) {
  if (saved_) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &modes_);
  std::string sequence = leave_screen ? leave_screen_ : "";
  if (mouse_off) sequence += mouse_off_;
  if (sequence.empty()) return;
  std::fflush(stdout);  // the session's own words first (TextOutput writes through stdout)
  [[maybe_unused]] ssize_t ignored = ::write(STDOUT_FILENO, sequence.data(), sequence.size());
}

bool TerminalKeeper::TakeBack(std::string& why) {
  if (!job_control_ || ::tcsetpgrp(STDIN_FILENO, ::getpgrp()) == 0) return true;
  why = std::string("cannot take the terminal back: ") + std::strerror(errno);
  return false;
}

void IdleWatch::Restart() {
  shown_ms_ = WallClockMs();
}

int IdleWatch::PollTimeout() const {
  if (!Enabled()) return -1;
  const int64_t left = MillisecondsLeft();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, kLongestIdlePollMs));
}

int64_t IdleWatch::MillisecondsLeft() const {
  struct stat terminal {};
  int64_t last_key_ms = 0;
  if (::fstat(STDIN_FILENO, &terminal) == 0)
    last_key_ms =
        static_cast<int64_t>(terminal.st_atim.tv_sec) * 1000 + terminal.st_atim.tv_nsec / 1000000;
  return IdleMillisecondsLeft(WallClockMs(), last_key_ms, shown_ms_, seconds_);
}

int64_t IdleMillisecondsLeft(int64_t now_ms, int64_t last_key_ms, int64_t shown_ms, int seconds) {
  const int64_t since = last_key_ms > shown_ms ? last_key_ms : shown_ms;
  return since + static_cast<int64_t>(seconds) * 1000 - now_ms;
}

bool GroupHasStoppedMember(pid_t leader) {
  std::vector<pid_t> members = Descendants(leader);
  members.insert(members.begin(), leader);
  for (const pid_t pid : members) {
    char state = 0;
    pid_t group = 0;
    if (ProcessState(pid, state, group) && group == leader && state == 'T') return true;
  }
  return false;
}

namespace {

// The parent's half of putting the child into its own foreground group
// (both sides do it, so that neither waits for the other). The child may
// have done it and run its program already (EACCES), or ended (ESRCH, and
// EPERM for a group that is gone): its own calls are then what counts.
bool GiveForeground(pid_t pid, std::string& why) {
  if (::setpgid(pid, pid) != 0 && errno != EACCES && errno != ESRCH) {
    why = std::string("cannot give the command its own process group: ") + std::strerror(errno);
    return false;
  }
  if (::tcsetpgrp(STDIN_FILENO, pid) != 0 && errno != EPERM && errno != ESRCH) {
    why = std::string("cannot give the terminal to the command: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Forks the child; gives its pid, with `report` the read end of a pipe
// closed on exec that tells whether it could run its program, or -1.
pid_t Fork(const ChildOrder& order, bool job_control, int& report, std::string& why) {
  const std::vector<std::string> paths = ExecPaths(order, SearchPath(order));
  std::vector<char*> path_list = Pointers(paths);
  std::vector<char*> argv = Pointers(order.argv);
  std::vector<char*> envp =
      order.environment != nullptr ? Pointers(*order.environment) : std::vector<char*>{};
  char* const* env = order.environment != nullptr ? envp.data() : environ;
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    why = std::strerror(errno);
    return -1;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_ends[0]);
    const StartFailure failure =
        StartInChild(order, job_control, path_list.data(), argv.data(), env);
    [[maybe_unused]] ssize_t ignored = ::write(pipe_ends[1], &failure, sizeof failure);
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  if (pid < 0) {
    why = std::strerror(errno);
    ::close(pipe_ends[0]);
    return -1;
  }
  report = pipe_ends[0];
  return pid;
}

}  // namespace

ChildEnd RunChild(const ChildOrder& order, SessionSignals& signals, TerminalKeeper& terminal) {
  ChildEnd end;
  const bool job_control = terminal.JobControl();
  terminal.Save();
  int report = -1;
  const pid_t pid = Fork(order, job_control, report, end.why);
  if (pid < 0) return end;
  StartFailure failure;
  bool started = true;
  if (job_control && !GiveForeground(pid, end.why)) {
    ::kill(pid, SIGKILL);
    started = false;
  }
  const ssize_t n = ::read(report, &failure, sizeof failure);
  ::close(report);
  int wait_status = 0;
  if (!started || n == static_cast<ssize_t>(sizeof failure)) {
    ::waitpid(pid, &wait_status, 0);  // the child that could not exec ends at once
    if (started) end.why = StartFailureText(order.argv[0], failure);
  } else {
    wait_status = WaitForChild(order, pid, job_control, signals, end);
    end.status = StatusOfChild(wait_status);
    end.by_signal = WIFSIGNALED(wait_status);
  }
  std::string why;
  if (!terminal.TakeBack(why) && end.status >= 0 && end.session_signal == 0) {
    end.status = -1;  // the session cannot go on without its terminal
    end.why = why;
  }
  terminal.Restore(order.leave_screen || end.by_signal, order.mouse_off);
  // Killed, velmorin could not read to the end of the clicks it asked for.
  if (order.mouse_off && end.by_signal && terminal.IsTerminal()) ::tcflush(STDIN_FILENO, TCIFLUSH);
  return end;
}

}  // namespace velmorin
