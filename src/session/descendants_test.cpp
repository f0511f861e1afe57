// SPDX-License-Identifier: MIT
// The end of a session's descendants, each case in a child process of its
// own that becomes a subreaper as the session does: processes that left
// with setsid and nohup, one that ignores SIGTERM, a stopped one, and one
// the session may not signal, which is named rather than waited for.
#include "session/descendants.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "testing/scratch_directory_testing.h"
#include "testing/test_requirements_testing.h"

namespace velmorin {
namespace {

using SessionDescendants = ScratchDirectoryTest;

// Runs `shell` (which leaves processes behind, their pids in pids.txt) in
// a subreaper, ends what is left and reports: 0 when every one is gone.
int LeaveAndEnd(const std::string& shell) {
  std::string why;
  if (!BecomeSubreaper(why)) return 10;
  if (std::system(shell.c_str()) != 0) return 11;
  const std::string pids = ReadWholeFile("pids.txt");
  if (pids.empty()) return 12;
  if (Descendants(::getpid()).empty()) return 13;  // they are the subreaper's now
  const DescendantsEnd end = EndDescendants(200);
  if (!end.all_gone || !end.unended.empty()) return 14;
  std::size_t at = 0;
  for (std::size_t next; (next = pids.find('\n', at)) != std::string::npos; at = next + 1) {
    const pid_t pid = std::atoi(pids.substr(at, next - at).c_str());
    if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) return 15;
  }
  return 0;
}

TEST_F(SessionDescendants, NothingOutlivesTheSession) {
  const struct {
    const char* name;
    const char* shell;
  } cases[] = {
      {"setsid nohup", "setsid nohup sleep 100 >/dev/null 2>&1 & echo $! > pids.txt"},
      {"deaf to TERM",
       "setsid sh -c 'trap \"\" TERM HUP; echo $$ > pids.txt; exec sleep 100' & "
       "while [ ! -s pids.txt ]; do sleep 0.01; done"},
      {"stopped", "sleep 100 & echo $! > pids.txt; kill -STOP $!"},
      {"a tree",
       "sh -c 'sleep 100 & echo $! >> pids.txt; sleep 100 & echo $! >> pids.txt' &"
       " sleep 0.2"},
  };
  for (const auto& c : cases) {
    ::unlink("pids.txt");
    std::string why;
    const auto result = RunInChild([&c] { return LeaveAndEnd(c.shell); }, why);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << why;
    EXPECT_EQ(*result, 0) << c.name;
  }
}

// A descendant that runs as another user (as a setuid program would) cannot
// be ended: it is named, and the session does not wait for it for ever.
TEST_F(SessionDescendants, OneItMayNotSignalIsNamed) {
  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root for a process of another user's");
  std::string why;
  const auto result = RunInChild(
      [] {
        std::string ignored;
        if (!BecomeSubreaper(ignored)) return 10;
        const pid_t privileged = ::fork();
        if (privileged == 0) {
          ::pause();
          ::_exit(0);
        }
        WriteBytes("privileged.pid", std::to_string(privileged));
        // The session drops to a user; its child stays root's.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
          return 11;
        const DescendantsEnd end = EndDescendants(100);
        const bool named = !end.all_gone && end.unended.size() == 1 && end.unended[0] == privileged;
        return named ? 0 : 12;
      },
      why);
  // The root-owned process is this test's to end: it is an orphan now.
  const pid_t privileged = std::atoi(ReadWholeFile("privileged.pid").c_str());
  if (privileged > 0) ::kill(privileged, SIGKILL);
  ASSERT_TRUE(result.has_value()) << why;
  EXPECT_EQ(*result, 0);
}

}  // namespace
}  // namespace velmorin
