// SPDX-License-Identifier: MIT
// The tmux session helper: a private server per session, a wrapper script
// that records what the command leaves behind, and waits that watch the pane
// (the testing library's WaitUntil) instead of fixed sleeps.
#include "testing/tmux_session_testing.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/wait_testing.h"

namespace velmorin {
namespace {

// Each session is driven through the tmux command line: the constructor writes a config and two
// scripts into a fresh directory, then starts a detached server on a socket in that directory. The
// outer script runs the command as a child and leaves its findings there as small files, which the
// query methods read back. Typing, capturing and resizing each start one tmux client through
// Tmux() and wait for it, so calls take effect in the order made. A failed start shows only in
// error_, which has to be checked before the rest is used.
constexpr const char* kSessionName = "velmorin-e2e";

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. Empty text gives '', still one
// argument.
std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

bool TmuxSession::Available() {
  return std::system("tmux -V >/dev/null 2>&1") == 0;
}

TmuxSession::TmuxSession(const TmuxOptions& options) {
  // mkdtemp replaces the X's in place, so this has to be a writable array.
  char pattern[] = "/tmp/velmorin-tmux-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    error_ = "cannot make a directory for the session";
    return;
  }
  dir_ = pattern;
  socket_ = StateFile("socket");

  // No status line, so the pane is the whole window; the pane stays after
  // the command so that what it left on the screen can be read.
  WriteFile(StateFile("tmux.conf"),
            "set -g status off\n"
            "set -g remain-on-exit on\n"
            "set -g history-limit 100\n"
            "set -g default-terminal screen\n");
  // exec keeps the process id, so the number the shell writes for itself is afterwards the
  // command's.
  std::string command =
      "echo $$ > " + ShellQuote(StateFile("pid")) + "\nexec " + options.command + "\n";
  WriteFile(StateFile("command.sh"), command);
  // A trapped (not ignored) SIGHUP is reset to the default in the command.
  std::string wrapper = options.outlive_hangup ? "trap : HUP\n" : "";
  // If cd fails the wrapper ends here and no status file is ever written, so WaitForExit() runs to
  // its deadline.
  wrapper += "cd " + ShellQuote(options.cwd) + " || exit 99\n";
  wrapper += "stty -g > " + ShellQuote(StateFile("stty-before")) + "\n";
  // tmux sets TERM itself from default-terminal, so an empty option needs an explicit unset.
  if (options.term.empty())
    wrapper += "unset TERM\n";
  else
    wrapper += "TERM=" + ShellQuote(options.term) + "; export TERM\n";
  for (const std::string& variable : options.env)
    wrapper += "export " + ShellQuote(variable) + "\n";
  // Run as a child, not with exec, so that this shell is still there to record how the command
  // ended.
  wrapper += "sh " + ShellQuote(StateFile("command.sh")) + "\n";
  // Saved at once, because the next command overwrites $?.
  wrapper += "status=$?\n";
  // Made by the shell itself, with no program to start first, so that its
  // time is the command's end even on a loaded machine.
  wrapper += ": > " + ShellQuote(StateFile("ended")) + "\n";
  wrapper += "stty -g > " + ShellQuote(StateFile("stty-after")) + "\n";
  // Written under another name and then renamed within the directory, so a status file that exists
  // is complete. It comes last, so by then the other records have been made too.
  wrapper += "echo $status > " + ShellQuote(StateFile("status.tmp")) + "\n";
  wrapper +=
      "mv " + ShellQuote(StateFile("status.tmp")) + " " + ShellQuote(StateFile("status")) + "\n";
  // The shell stays, as a user's would: tmux blanks a pane whose process ended.
  // Once the terminal has gone there is nothing left to show.
  if (!options.outlive_hangup) wrapper += "exec sleep 86400\n";
  WriteFile(StateFile("run.sh"), wrapper);

  int status = 0;
  // Quoted twice because two shells read it: the inner quotes are for the one tmux starts in the
  // pane, the outer for the one popen starts.
  std::string output =
      Tmux("-f " + ShellQuote(StateFile("tmux.conf")) + " new-session -d -s " + kSessionName +
               " -x " + std::to_string(options.columns) + " -y " + std::to_string(options.rows) +
               " " + ShellQuote("sh " + ShellQuote(StateFile("run.sh"))),
           &status);
  if (status != 0) {
    error_ = "tmux new-session failed: " + output;
    return;
  }
  running_ = true;
}

TmuxSession::~TmuxSession() {
  // The server has to go first: its socket lies in dir_, and without it kill-server could not
  // reach the server.
  Kill();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::string TmuxSession::StateFile(std::string_view name) const {
  return dir_ + "/" + std::string(name);
}

std::string TmuxSession::Tmux(std::string_view arguments, int* status) const {
  // The arguments go to the shell as they are, so callers quote whatever may hold special
  // characters. Standard error is merged in, which is how error_ gets tmux's own message.
  std::string line = "tmux -S " + ShellQuote(socket_) + " " + std::string(arguments) + " 2>&1";
  std::string output;
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) {
    if (status) *status = -1;
    return output;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int result = pclose(pipe);
  // pclose gives a wait status, not an exit code; an end by signal or a failed pclose is reported
  // as -1.
  if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

void TmuxSession::SendKeys(std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    Tmux(std::string("send-keys -t ") + kSessionName + " " + ShellQuote(key));
}

void TmuxSession::SendText(std::string_view text) {
  // With -l the text is not looked up as key names: "Enter" types five letters.
  Tmux(std::string("send-keys -l -t ") + kSessionName + " " + ShellQuote(text));
}

void TmuxSession::SendBytes(std::string_view bytes) {
  std::string hex;
  for (char ch : bytes) {
    char digits[4];
    // Without the cast a byte such as 0xe9 could be sign-extended to ffffffe9 where char is
    // signed. ESC [ A becomes " 1b 5b 41"; each piece fills digits exactly, with its terminating
    // null.
    std::snprintf(digits, sizeof digits, " %02x", static_cast<unsigned char>(ch));
    hex += digits;
  }
  Tmux(std::string("send-keys -H -t ") + kSessionName + hex);
}

void TmuxSession::SendRepeated(std::string_view key, int count) {
  Tmux(std::string("send-keys -N ") + std::to_string(count) + " -t " + kSessionName + " " +
       ShellQuote(key));
}

void TmuxSession::Paste(std::string_view text) {
  // The -- lets the pasted text begin with a dash.
  Tmux("set-buffer -b velmorin-paste -- " + ShellQuote(text));
  // -p adds the brackets if the program asked for them, -d drops the buffer afterwards, and -r
  // keeps line feeds from being turned into carriage returns.
  Tmux(std::string("paste-buffer -p -d -r -b velmorin-paste -t ") + kSessionName);
}

std::string TmuxSession::Capture() const {
  return Tmux(std::string("capture-pane -p -t ") + kSessionName);
}

std::string TmuxSession::CaptureWithAttributes() const {
  return Tmux(std::string("capture-pane -p -e -t ") + kSessionName);
}

void TmuxSession::Resize(int columns, int rows) {
  Tmux(std::string("resize-window -t ") + kSessionName + " -x " + std::to_string(columns) + " -y " +
       std::to_string(rows));
}

void TmuxSession::PipeOutputTo(const std::string& path) {
  Tmux(std::string("pipe-pane -O -t ") + kSessionName + " " +
       ShellQuote("exec cat >> " + ShellQuote(path)));
}

std::string TmuxSession::Display(std::string_view format) const {
  return Trimmed(
      Tmux(std::string("display-message -p -t ") + kSessionName + " " + ShellQuote(format)));
}

bool TmuxSession::WaitForText(std::string_view text, int timeout_ms) const {
  return WaitUntil([&] { return Capture().find(text) != std::string::npos; }, timeout_ms);
}

::testing::AssertionResult TmuxSession::StartedShowing(std::string_view text,
                                                       int timeout_ms) const {
  // A session that never started is reported at once instead of after the whole timeout.
  if (!error_.empty()) return ::testing::AssertionFailure() << error_;
  if (WaitForText(text, timeout_ms)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the pane never showed \"" << text << "\":\n"
                                       << Capture();
}

bool TmuxSession::WaitForTextGone(std::string_view text, int timeout_ms) const {
  // Also true at once if the text has not appeared yet, so wait for it to show before waiting for
  // it to go.
  return WaitUntil([&] { return Capture().find(text) == std::string::npos; }, timeout_ms);
}

bool TmuxSession::StaysUnchanged(int ms) const {
  // Compared with attributes, so a change of colour alone counts as a change.
  const std::string first = CaptureWithAttributes();
  return HoldsFor([&] { return CaptureWithAttributes() == first; }, ms);
}

bool TmuxSession::WaitForExit(int timeout_ms) const {
  return WaitUntil([&] { return std::filesystem::exists(StateFile("status")); }, timeout_ms);
}

std::optional<std::chrono::system_clock::time_point> TmuxSession::EndedAt() const {
  return ModifiedAt(StateFile("ended"));
}

int TmuxSession::ExitStatus() const {
  std::string text = Trimmed(ReadWholeFile(StateFile("status")));
  // -1 cannot be mistaken for a real result, since a shell's $? is never negative.
  if (text.empty()) return -1;
  return std::atoi(text.c_str());
}

std::string TmuxSession::SttyBefore() const {
  return Trimmed(ReadWholeFile(StateFile("stty-before")));
}

std::string TmuxSession::SttyAfter() const {
  return Trimmed(ReadWholeFile(StateFile("stty-after")));
}

int TmuxSession::Pid(int timeout_ms) const {
  int pid = -1;
  WaitUntil(
      [&] {
        const std::string text = Trimmed(ReadWholeFile(StateFile("pid")));
        // The redirection creates the file before echo fills it, so an empty file means look
        // again.
        if (!text.empty()) pid = std::atoi(text.c_str());
        return pid > 0;
      },
      timeout_ms);
  return pid;
}

void TmuxSession::ClosePane() {
  // running_ stays true, so the destructor still sends kill-server.
  Tmux(std::string("kill-pane -t ") + kSessionName);
}

void TmuxSession::Kill() {
  if (!running_) return;
  // Cleared first, so an explicit Kill() followed by the destructor sends kill-server once.
  running_ = false;
  Tmux("kill-server");
}

}  // namespace velmorin
