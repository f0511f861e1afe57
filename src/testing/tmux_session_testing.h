// SPDX-License-Identifier: MIT
// End-to-end tests in a real terminal: a detached tmux session of a given
// size runs one command through a wrapper that records the terminal settings
// before and after it and its exit status, so a test can type keys, read the
// pane and check what the command left behind. Each session has its own
// server socket, so tests can run side by side.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/file_bytes_testing.h"

namespace velmorin {

struct TmuxOptions {
  int columns = 80;
  int rows = 25;
  // TERM for the command; empty leaves it unset.
  std::string term = "xterm-256color";
  // "NAME=value" pairs exported for the command.
  std::vector<std::string> env;
  // Directory the command runs in.
  std::string cwd = "/";
  // A shell command line; it is run with `exec`, so the process whose id
  // Pid() gives is the command itself. Redirections are allowed.
  std::string command;
  // The wrapper outlives the closing of the pane (it traps SIGHUP), so that
  // the command's exit status is still recorded when its terminal goes.
  bool outlive_hangup = false;
};

class TmuxSession {
 public:
  // True when a tmux binary can be run.
  static bool Available();

  explicit TmuxSession(const TmuxOptions& options);
  ~TmuxSession();  // kills the server and removes its files
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Empty when the session runs, else what went wrong in starting it.
  const std::string& Error() const { return error_; }

  // Keys by tmux name ("C-c", "Down", "F1", "Enter"), one after the other.
  void SendKeys(std::initializer_list<std::string_view> keys);
  // Text typed as it stands.
  void SendText(std::string_view text);
  // Bytes sent to the pane exactly, escape sequences included.
  void SendBytes(std::string_view bytes);
  // One key by tmux name, `count` times, in one go.
  void SendRepeated(std::string_view key, int count);
  // `text` pasted as a terminal pastes it: between the paste brackets when
  // the program in the pane has asked for bracketed paste, bare otherwise.
  void Paste(std::string_view text);
  // The visible pane, one line per row; with attributes as escape sequences.
  std::string Capture() const;
  std::string CaptureWithAttributes() const;
  void Resize(int columns, int rows);
  // Appends from now on every byte the command writes to its terminal to the
  // file `path` (tmux's pipe-pane).
  void PipeOutputTo(const std::string& path);
  // A tmux format about the pane, e.g. "#{alternate_on}".
  std::string Display(std::string_view format) const;

  // Polls the pane until it shows `text`; false when the deadline passes.
  bool WaitForText(std::string_view text, int timeout_ms = 15000) const;
  // The way a test starts: true once the session runs and its pane shows
  // `text` (the menu, say); else a failure that tells which of the two went
  // wrong, with tmux's error or the pane as it stood. A test writes
  // ASSERT_TRUE(session.StartedShowing(kMenuShown)) after the constructor.
  ::testing::AssertionResult StartedShowing(std::string_view text, int timeout_ms = 15000) const;
  // Polls until the pane no longer shows `text`.
  bool WaitForTextGone(std::string_view text, int timeout_ms = 15000) const;
  // Watches the pane for `ms`: true when it showed the same throughout,
  // false as soon as it changes.
  bool StaysUnchanged(int ms) const;
  // Polls until the command has ended; false when the deadline passes.
  bool WaitForExit(int timeout_ms = 15000) const;
  // The command's exit status once it has ended, else -1.
  int ExitStatus() const;
  // When the command ended, as the shell that ran it saw it; nullopt before.
  std::optional<std::chrono::system_clock::time_point> EndedAt() const;
  // `stty -g` of the pane before the command started and after it ended.
  std::string SttyBefore() const;
  std::string SttyAfter() const;
  // The process id of the command, once it has started (else -1).
  int Pid(int timeout_ms = 15000) const;

  // Closes the pane under the command, as closing a terminal window does.
  void ClosePane();
  void Kill();

 private:
  std::string Tmux(std::string_view arguments, int* status = nullptr) const;
  std::string StateFile(std::string_view name) const;

  std::string dir_;
  std::string socket_;
  std::string error_;
  bool running_ = false;
};

// `text` quoted for a POSIX shell.
std::string ShellQuote(std::string_view text);

}  // namespace velmorin
