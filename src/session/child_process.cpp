// SPDX-License-Identifier: MIT
// The job-control side of the session: forking a child into its own
// foreground process group, waiting on the signal descriptor, continuing
// stopped children, passing the session's end on to the child's group, and
// handing the terminal back with its modes.
#include "session/child_process.h"

#include <dirent.h>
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
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "console/clock.h"
#include "console/terminal_capabilities.h"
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

// What the child does between fork and exec; it only returns when exec failed.
void StartInChild(const ChildOrder& order, bool job_control, char* const* argv) {
  if (job_control) {
    ::setpgid(0, 0);
    ::tcsetpgrp(STDIN_FILENO, ::getpid());  // SIGTTOU is still ignored here
  }
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (order.directory_fd >= 0 && ::fchdir(order.directory_fd) != 0) return;
  if (order.private_files) ::umask(077);
  if (order.keep_fd >= 0) ::fcntl(order.keep_fd, F_SETFD, 0);
  ::execvp(argv[0], argv);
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

// Ends velmorin for the idle timeout: SIGTERM restores the terminal and
// writes nothing.
int EndForIdle(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);
  int wait_status = 0;
  if (!EndsWithin(pid, kGracePeriodMs, wait_status)) wait_status = EndGroup(pid, false);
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

// Reads /proc/PID/stat for its state letter and process group.
bool ProcessState(pid_t pid, char& state, pid_t& group) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t close = line.rfind(')');  // the name may hold anything
  if (close == std::string::npos) return false;
  int parent = 0;
  int process_group = 0;
  if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &parent, &process_group) != 3)
    return false;
  group = process_group;
  return true;
}

// Adds the children of every thread of `pid` to `out`.
void AddChildren(pid_t pid, std::vector<pid_t>& out) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream children(tasks + "/" + entry->d_name + "/children");
    for (pid_t child; children >> child;) out.push_back(child);
  }
  ::closedir(dir);
}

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
      return EndForIdle(pid);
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

}  // namespace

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
    if (::setpgid(0, 0) == 0 && ::tcsetpgrp(STDIN_FILENO, ::getpid()) == 0) original_group_ = group;
  }
  if (is_terminal_ && ::isatty(STDOUT_FILENO))
    leave_screen_ = LoadLeaveScreenSequence(nullptr, STDOUT_FILENO);
}

void TerminalKeeper::Save() {
  saved_ = is_terminal_ && ::tcgetattr(STDIN_FILENO, &modes_) == 0;
}

void TerminalKeeper::Restore(bool leave_screen) {
  if (saved_) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &modes_);
  if (leave_screen && !leave_screen_.empty()) {
    std::cout.flush();
    [[maybe_unused]] ssize_t ignored =
        ::write(STDOUT_FILENO, leave_screen_.data(), leave_screen_.size());
  }
}

void TerminalKeeper::TakeBack() {
  if (job_control_) ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
}

void IdleWatch::MenuShown() {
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
  std::vector<pid_t> pending{leader};
  for (std::size_t i = 0; i < pending.size() && i < 4096; ++i) {
    char state = 0;
    pid_t group = 0;
    if (!ProcessState(pending[i], state, group)) continue;
    if (group == leader && state == 'T') return true;
    AddChildren(pending[i], pending);
  }
  return false;
}

ChildEnd RunChild(const ChildOrder& order, SessionSignals& signals, TerminalKeeper& terminal) {
  ChildEnd end;
  std::vector<char*> argv;
  for (const std::string& a : order.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // A pipe closed on exec tells the parent whether exec worked.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    end.why = std::strerror(errno);
    return end;
  }
  const bool job_control = terminal.JobControl();
  terminal.Save();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    StartInChild(order, job_control, argv.data());
    const int error = errno;
    [[maybe_unused]] ssize_t ignored = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  if (pid < 0) {
    end.why = std::strerror(errno);
    ::close(report[0]);
    return end;
  }
  if (job_control) {
    // Both sides set the group, so that neither waits for the other.
    ::setpgid(pid, pid);
    ::tcsetpgrp(STDIN_FILENO, pid);
  }
  int error = 0;
  const ssize_t n = ::read(report[0], &error, sizeof error);
  ::close(report[0]);

  int wait_status = 0;
  if (n == static_cast<ssize_t>(sizeof error)) {
    ::waitpid(pid, &wait_status, 0);  // the child that could not exec ends at once
    end.why = "cannot run " + order.argv[0] + ": " + std::strerror(error);
  } else {
    wait_status = WaitForChild(order, pid, job_control, signals, end);
    end.status = StatusOfChild(wait_status);
    end.by_signal = WIFSIGNALED(wait_status);
  }
  terminal.TakeBack();
  terminal.Restore(order.leave_screen || end.by_signal);
  return end;
}

}  // namespace velmorin
