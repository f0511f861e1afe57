// SPDX-License-Identifier: MIT
// Running velmorin and the commands as a job-control shell runs a job: each
// child its own process group in the terminal's foreground, a stopped one
// continued at once, the terminal's modes put back after it, and signals to
// the session passed on to the child's group before the session ends.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmorin {

// The signals that end or interrupt the session (HUP, TERM, INT, QUIT) and
// SIGCHLD, blocked and read from a descriptor, so that waiting for a child,
// the pause and the idle timer are one poll. Ctrl-Z and background-terminal
// stops are ignored by the session itself, as a shell ignores them.
class SessionSignals {
 public:
  SessionSignals() = default;
  ~SessionSignals();
  SessionSignals(const SessionSignals&) = delete;
  SessionSignals& operator=(const SessionSignals&) = delete;

  [[nodiscard]] bool Start(std::string& why);
  int Fd() const { return fd_; }
  // The signals that have arrived, oldest first; SIGCHLD is left out.
  std::vector<int> Take();

 private:
  int fd_ = -1;
  bool blocked_ = false;
  sigset_t old_mask_{};
  struct sigaction old_stops_[3] = {};  // SIGTSTP, SIGTTIN, SIGTTOU as they were
};

// What puts a terminal of type `term` (nullptr: TERM) back after a
// full-screen program in it was killed: the sequence that leaves its
// alternate screen and shows the cursor, and the one that turns its mouse
// reports off.
struct RestoreSequences {
  std::string leave_screen;
  std::string mouse_off;
};

// The two, looked up in a child of their own that ends at once: reading a
// terminfo entry leaves tens of kilobytes of heap behind (the entry, the
// library's tables), which a session waiting for its menu would otherwise
// hold for the whole login. Looked up here when no child can be made.
RestoreSequences LookUpRestoreSequences(const char* term, int fd);

// The terminal the children share with the session.
class TerminalKeeper {
 public:
  TerminalKeeper() = default;
  // The terminal's foreground back to the process group that had it.
  ~TerminalKeeper();
  TerminalKeeper(const TerminalKeeper&) = delete;
  TerminalKeeper& operator=(const TerminalKeeper&) = delete;

  // Job control only when standard input is a terminal whose foreground is
  // the session's process group. As an interactive shell does, the session
  // then takes a process group of its own, so that Ctrl-C and Ctrl-\ at the
  // pause reach it alone and not the program that started it. The sequences
  // that leave an alternate screen and show the cursor come from TERM's
  // terminfo entry.
  void Start();
  bool JobControl() const { return job_control_; }
  bool IsTerminal() const { return is_terminal_; }
  void Save();
  // The modes from Save back; with `leave_screen`, also the normal screen and
  // a visible cursor (what a command killed in a full-screen program leaves).
  void Restore(bool leave_screen, bool mouse_off = false);
  // The foreground back to the session; false with `why` when the terminal
  // would not take it.
  [[nodiscard]] bool TakeBack(std::string& why);

 private:
  bool is_terminal_ = false;
  bool job_control_ = false;
  bool saved_ = false;
  pid_t original_group_ = -1;  // the foreground before the session took its own group
  termios modes_{};
  std::string leave_screen_;
  std::string mouse_off_;
};

// How long a command's process group has, after SIGHUP and after SIGTERM,
// before the next signal.
inline constexpr int kGracePeriodMs = 2000;
// A command that stops this many times in a row, each within a second of the
// one before, is ended: it would only stop again.
inline constexpr int kStopsBeforeEnding = 4;

// Idle time at the pause and in a running command, from the terminal's
// access time as `w` reads it (the kernel keeps it to about 8 s, and any read
// of the terminal renews it). velmorin counts the keys of the menu itself.
class IdleWatch {
 public:
  explicit IdleWatch(int seconds) : seconds_(seconds) {}
  bool Enabled() const { return seconds_ > 0; }
  int Seconds() const { return seconds_; }
  // The pause or a command has just begun: its idle time counts from now at
  // the most.
  void Restart();
  // How long a poll may sleep before the idle time is looked at again:
  // -1 without one, 0 when it is up.
  int PollTimeout() const;

 private:
  // Milliseconds until the idle time is up (0 or less: it is).
  int64_t MillisecondsLeft() const;

  int seconds_;
  int64_t shown_ms_ = 0;
};

// Milliseconds left when the last key came at `last_key_ms` and the menu was
// shown at `shown_ms` (wall-clock milliseconds), with `seconds` allowed.
int64_t IdleMillisecondsLeft(int64_t now_ms, int64_t last_key_ms, int64_t shown_ms, int seconds);

struct ChildOrder {
  // argv[0] is the program: a path, or a name looked for on the child's PATH.
  std::vector<std::string> argv;
  // Tried before the PATH search, in order: a path that may not be there
  // (velmorin beside the session). Each is simply executed; there is no
  // separate look first that could differ from what exec then finds.
  std::vector<std::string> first_tries;
  // The child's whole environment, "NAME=value" each; nullptr: the session's own.
  const std::vector<std::string>* environment = nullptr;
  int keep_fd = -1;             // a descriptor left open across exec (the script)
  int directory_fd = -1;        // the directory the child runs in; -1: the session's
  bool private_files = false;   // umask 077, so that what it writes is the user's alone
  bool scan_for_stops = false;  // watch the whole group for stopped processes
  IdleWatch* idle = nullptr;    // end the child's group when the terminal is idle that long
  bool leave_screen = false;    // afterwards, also leave an alternate screen it left on
  // Afterwards, also switch mouse reports off; when it was ended by a
  // signal, the reports it left unread are dropped with the input.
  bool mouse_off = false;
};

struct [[nodiscard]] ChildEnd {
  int status = -1;             // StatusOfChild(), or -1 when it could not be started
  bool by_signal = false;      // the child was ended by a signal
  int session_signal = 0;      // a signal that ends the session came meanwhile
  bool idle = false;           // ended for the idle timeout
  bool kept_stopping = false;  // ended for stopping again and again
  std::string why;             // why it could not be started
};

// Runs `order` and waits for it; see the file comment.
ChildEnd RunChild(const ChildOrder& order, SessionSignals& signals, TerminalKeeper& terminal);

// True when a process of the group led by `leader` (the leader and its
// descendants) is stopped by a signal.
bool GroupHasStoppedMember(pid_t leader);

}  // namespace velmorin
