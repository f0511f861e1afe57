// SPDX-License-Identifier: MIT
// The pseudo-terminal session: forkpty, a child that takes the given
// directory and environment, and polling with deadlines on the master side.
#include "testing/pty_session_testing.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "testing/wait_testing.h"

namespace velmorin {
namespace {

// Runs a program on a pseudo-terminal and gathers what it writes into output_. Output moves only
// while a method reads: ReadUntil, ReadAtMost, WaitForExit and a blocked Type all pull it through
// ReadSome, one poll and one read at a time. Reap takes the exit status once and sets ended_,
// after which Signal and the destructor leave the pid alone, since the kernel may give it to
// another process. Deadlines count on the steady clock, so setting the wall clock does not move
// them.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

PtySession::PtySession(const PtyOptions& options) {
  // Everything the child needs is made before the fork.
  std::vector<char*> env;
  // The pointers borrow the strings in options; the child has its own copy of that memory until
  // execve.
  for (const std::string& variable : options.env)
    env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(options.program.c_str()), nullptr};
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.columns);

  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) {
    error_ = std::string("forkpty failed: ") + std::strerror(errno);
    master_ = -1;
    return;
  }
  if (pid_ == 0) {
    // _exit keeps the child from running the test's exit handlers or flushing its copied buffers.
    // A failure here shows as exit status 97 or 98, while Error() stays empty.
    if (chdir(options.cwd.c_str()) != 0) _exit(97);
    execve(argv[0], argv, env.data());
    _exit(98);
  }
}

PtySession::~PtySession() {
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (master_ >= 0) close(master_);
}

bool PtySession::ReadSome(int timeout_ms, std::size_t most) {
  if (master_ < 0) return false;
  pollfd input{master_, POLLIN, 0};
  int ready = poll(&input, 1, timeout_ms < 0 ? 0 : timeout_ms);
  if (ready < 0) return errno == EINTR;
  // Silence until the timeout counts as true, just like a read, so callers that loop must keep
  // their own deadline.
  if (ready == 0) return true;
  char buffer[65536];
  ssize_t n = read(master_, buffer, most < sizeof buffer ? most : sizeof buffer);
  if (n > 0) {
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  return false;  // EIO: no process holds the terminal any more
}

bool PtySession::ReadUntil(std::string_view text, int timeout_ms, std::size_t from) {
  const int64_t end = NowMs() + timeout_ms;
  for (;;) {
    // Searches the gathered output again each round, so a text split over two reads is still
    // found.
    if (output_.find(text, from) != std::string::npos) return true;
    const int64_t left = end - NowMs();
    if (left <= 0) return false;
    if (!ReadSome(static_cast<int>(left > 100 ? 100 : left)))
      return output_.find(text, from) != std::string::npos;
  }
}

::testing::AssertionResult PtySession::StartedShowing(std::string_view text, int timeout_ms) {
  if (!error_.empty()) return ::testing::AssertionFailure() << error_;
  if (ReadUntil(text, timeout_ms)) return ::testing::AssertionSuccess();
  constexpr std::size_t kShown = 2000;  // the end of a whole screen's bytes
  const std::size_t from = output_.size() > kShown ? output_.size() - kShown : 0;
  return ::testing::AssertionFailure() << "the program never wrote \"" << text << "\" in "
                                       << output_.size() << " bytes, which end:\n"
                                       << output_.substr(from);
}

std::size_t PtySession::ReadAtMost(std::size_t bytes, int timeout_ms) {
  const std::size_t before = output_.size();
  if (bytes > 0) ReadSome(timeout_ms, bytes);
  return output_.size() - before;
}

std::size_t PtySession::Waiting() const {
  int count = 0;
  if (master_ < 0 || ioctl(master_, FIONREAD, &count) != 0 || count < 0) return 0;
  return static_cast<std::size_t>(count);
}

void PtySession::Type(std::string_view bytes) {
  while (!bytes.empty() && master_ >= 0) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      ReadSome(10);  // the program may be waiting for its output to be read
      continue;
    }
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtySession::CloseTerminal() {
  if (master_ >= 0) close(master_);
  // The -1 turns later reads and typing into no-ops and keeps the destructor from closing the
  // descriptor twice.
  master_ = -1;
}

void PtySession::Signal(int sig) {
  if (pid_ > 0 && !ended_) kill(pid_, sig);
}

bool PtySession::Reap(bool block) {
  if (ended_) return true;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  // Without blocking, waitpid gives 0 while the child still runs, which ends here as false.
  if (got != pid_) return false;
  ended_ = true;
  // An exit with 3 gives 3, a death by SIGTERM (15) gives 143; killed_by_ tells the latter from a
  // plain exit with 143.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  killed_by_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return true;
}

long PtySession::PeakResidentKb() const {
  if (pid_ <= 0 || ended_) return -1;
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

bool PtySession::WaitForExit(int timeout_ms) {
  const int64_t end = NowMs() + timeout_ms;
  // Reading on keeps a program that writes as it ends from blocking.
  while (ReadSome(20)) {
    if (Reap(false)) {
      // What is still in the terminal's buffer.
      for (;;) {
        // Bytes written just before the end can outlast the process, so they are drained without
        // waiting before returning.
        pollfd input{master_, POLLIN, 0};
        if (poll(&input, 1, 0) <= 0) break;
        char buffer[65536];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        output_.append(buffer, static_cast<std::size_t>(n));
      }
      return true;
    }
    if (NowMs() > end) return false;
  }
  // The terminal is closed; the process is ending.
  const int64_t left = end - NowMs();
  // The terminal can report its end before the process can be reaped, so what is left of the
  // deadline goes to polling Reap.
  return WaitUntil([this] { return Reap(false); }, left > 0 ? static_cast<int>(left) : 0);
}

}  // namespace velmorin
