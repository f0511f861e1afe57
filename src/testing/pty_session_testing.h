// SPDX-License-Identifier: MIT
// End-to-end runs of a program in a pseudo-terminal of our own: every byte
// it writes to the terminal is kept, bytes can be typed and signals sent, and
// its exit status is taken when it ends.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmorin {

struct PtyOptions {
  std::string program;  // run with no arguments
  std::string cwd = "/";
  // The whole environment of the program, "NAME=value" each.
  std::vector<std::string> env;
  int columns = 80;
  int rows = 25;
};

class PtySession {
 public:
  explicit PtySession(const PtyOptions& options);
  ~PtySession();  // a program still running is killed and reaped
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Empty when the program runs, else what went wrong in starting it.
  const std::string& Error() const { return error_; }

  // Reads what the program writes until `text` is among all it has written
  // so far (from byte `from` on); false when the deadline passes or the
  // program ends first.
  bool ReadUntil(std::string_view text, int timeout_ms = 15000, std::size_t from = 0);
  // The way a test starts: true once the program runs and has written
  // `text` (the menu, say); else a failure that tells which of the two went
  // wrong, with the error or the end of what was written. A test writes
  // ASSERT_TRUE(session.StartedShowing("MENU 1 OF 1")) after the constructor.
  ::testing::AssertionResult StartedShowing(std::string_view text, int timeout_ms = 15000);
  // Reads at most `bytes` of what the program has written, waiting up to
  // timeout_ms for the first of them, as the far end of a slow line would;
  // returns how many came.
  std::size_t ReadAtMost(std::size_t bytes, int timeout_ms);
  // Bytes the program has written that nothing has read yet.
  std::size_t Waiting() const;
  // Types `bytes`, as a keyboard would.
  void Type(std::string_view bytes);
  void Signal(int sig);
  // Closes the terminal's other end, as a terminal window closed or a line
  // dropped: the program's reads and writes fail from then on.
  void CloseTerminal();
  // Reads until the program has ended and reaps it; false on the deadline.
  bool WaitForExit(int timeout_ms = 15000);

  // Everything the program has written to the terminal.
  const std::string& Output() const { return output_; }
  // Once ended: the exit status, or 128 + the number of a killing signal.
  int ExitStatus() const { return status_; }
  // Once ended: true when the program died of `sig` (not an exit status).
  bool KilledBy(int sig) const { return killed_by_ == sig; }
  // While it runs: the program's peak resident memory so far in kilobytes
  // (VmHWM), or -1. This is the program's own, unlike the peak that wait4
  // reports, which includes the forked copy of the test before the exec.
  long PeakResidentKb() const;
  pid_t Pid() const { return pid_; }

 private:
  // Waits up to timeout_ms for output and takes it; false once the terminal
  // reports the program gone.
  bool ReadSome(int timeout_ms, std::size_t most = 65536);
  bool Reap(bool block);

  std::string error_;
  std::string output_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
  int killed_by_ = 0;
};

}  // namespace velmorin
