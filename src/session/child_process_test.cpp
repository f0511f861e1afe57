// SPDX-License-Identifier: MIT
// Starting a child without a terminal: which program exec finds (the first
// tries, then the child's own PATH, never the current directory through an
// empty entry), the environment it is given, and each step before exec that
// fails reported as that step; the sequences that put a terminal back,
// looked up in a child; and the idle clock of the menu.
#include "session/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/terminal_capabilities.h"
#include "testing/scratch_directory_testing.h"

namespace velmorin {
namespace {

class ChildStart : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    std::string why;
    ASSERT_TRUE(signals_.Start(why)) << why;
    terminal_.Start();
    ASSERT_FALSE(terminal_.JobControl()) << "these cases run without a terminal";
  }
  // An executable script `name` that writes `text` to out.txt.
  void Program(const std::string& name, const std::string& text) {
    WriteBytes(name, "#!/bin/sh\necho " + text + " > " + Directory() + "/out.txt\n");
    ASSERT_EQ(::chmod(name.c_str(), 0755), 0);
  }
  ChildEnd Run(const ChildOrder& order) { return RunChild(order, signals_, terminal_); }

  SessionSignals signals_;
  TerminalKeeper terminal_;
};

TEST_F(ChildStart, FirstTriesThenTheChildsOwnPath) {
  ::mkdir("bin", 0755);
  Program("bin/tool", "from-path");
  Program("beside", "beside");
  const std::vector<std::string> env = {"PATH=/nonexistent:" + Directory() + "/bin", "MARK=given"};
  const struct {
    std::vector<std::string> first_tries;
    std::string program;
    std::string ran;  // what out.txt says
  } cases[] = {
      {{}, "tool", "from-path"},
      {{Directory() + "/no-such"}, "tool", "from-path"},  // a missing first try is passed over
      {{Directory() + "/beside"}, "tool", "beside"},
      {{}, Directory() + "/beside", "beside"},
  };
  for (const auto& c : cases) {
    ::unlink("out.txt");
    ChildOrder order;
    order.argv = {c.program};
    order.first_tries = c.first_tries;
    order.environment = &env;
    const ChildEnd end = Run(order);
    EXPECT_EQ(end.status, 0) << c.program << ": " << end.why;
    EXPECT_EQ(ReadWholeFile("out.txt"), c.ran + "\n") << c.program;
  }
  // The environment is the one given, whole.
  ChildOrder shell;
  shell.argv = {"/bin/sh", "-c", "/usr/bin/env | LC_ALL=C /usr/bin/sort > env.txt"};
  shell.environment = &env;
  ASSERT_EQ(Run(shell).status, 0);
  // The shell adds PWD of its own.
  EXPECT_EQ(ReadWholeFile("env.txt"), "MARK=given\n" + env[0] + "\nPWD=" + Directory() + "\n");
}

TEST_F(ChildStart, NeverTheCurrentDirectoryThroughAnEmptyEntry) {
  Program("tool", "here");
  for (const std::string& path : {std::string("PATH="), std::string("PATH=:/nonexistent"),
                                  std::string("PATH=/nonexistent::")}) {
    const std::vector<std::string> env = {path};
    ChildOrder order;
    order.argv = {"tool"};
    order.environment = &env;
    const ChildEnd end = Run(order);
    EXPECT_EQ(end.status, -1) << path;
    EXPECT_EQ(end.why, "cannot run tool: No such file or directory") << path;
    EXPECT_FALSE(ReadBytes("out.txt").has_value()) << path;
  }
}

// Each step between fork and exec that fails says which it was.
TEST_F(ChildStart, EachFailedStepIsReported) {
  WriteBytes("plain", "not a program\n");
  ASSERT_EQ(::chmod("plain", 0644), 0);
  const struct {
    const char* program;
    int directory_fd;
    int keep_fd;
    const char* why;
  } cases[] = {
      {"/bin/true", 999, -1, "cannot enter the directory for /bin/true: Bad file descriptor"},
      {"/bin/true", -1, 999, "cannot hand the commands to /bin/true: Bad file descriptor"},
      {"./plain", -1, -1, "cannot run ./plain: Permission denied"},
      {"/nonexistent/velmorin", -1, -1,
       "cannot run /nonexistent/velmorin: No such file or directory"},
  };
  for (const auto& c : cases) {
    ChildOrder order;
    order.argv = {c.program};
    order.directory_fd = c.directory_fd;
    order.keep_fd = c.keep_fd;
    const ChildEnd end = Run(order);
    EXPECT_EQ(end.status, -1) << c.program;
    EXPECT_EQ(end.why, c.why);
  }
}

// Looked up in a child, the sequences come back whole and the same as
// looked up here: both parts, in their order, empty where the entry has none.
TEST(RestoreSequences, FromTheChildAsLookedUpHere) {
  for (const char* term : {"xterm-256color", "tmux-256color", "linux", "vt100", "no-such-term"}) {
    const RestoreSequences found = LookUpRestoreSequences(term, -1);
    EXPECT_EQ(found.leave_screen, LoadLeaveScreenSequence(LinkedTerminfo(), term, -1)) << term;
    EXPECT_EQ(found.mouse_off, LoadMouseOffSequence(LinkedTerminfo(), term, -1)) << term;
  }
  const RestoreSequences xterm = LookUpRestoreSequences("xterm-256color", -1);
  EXPECT_NE(xterm.leave_screen.find("\x1b[?1049l"), std::string::npos);
  EXPECT_NE(xterm.mouse_off.find("\x1b[?1000l"), std::string::npos);
  EXPECT_EQ(LookUpRestoreSequences("no-such-term", -1).leave_screen, "");
}

TEST(IdleWatch, CountsFromTheLaterOfLastKeyAndMenu) {
  // Allowed 60 s; times in ms.
  EXPECT_EQ(IdleMillisecondsLeft(100000, 90000, 50000, 60), 50000);
  // A long command: the menu shown again at 200 s counts, not the key at 10 s.
  EXPECT_EQ(IdleMillisecondsLeft(230000, 10000, 200000, 60), 30000);
  EXPECT_LE(IdleMillisecondsLeft(300000, 10000, 200000, 60), 0);
}

}  // namespace
}  // namespace velmorin
