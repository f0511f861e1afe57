// SPDX-License-Identifier: MIT
// The last moments of a run of the built program, held still under strace:
// a terminal that goes once both files are written, and a terminating
// signal while an error is being reported. Neither ends as a success, and a
// report already printed stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/file_bytes_testing.h"
#include "testing/pty_session_testing.h"
#include "testing/scratch_directory_testing.h"
#include "testing/scratch_folder_testing.h"
#include "testing/test_requirements_testing.h"
#include "testing/tmux_session_testing.h"
#include "testing/wait_testing.h"

namespace velmorin {
namespace {

constexpr const char* kDefinition = "%Ending\r\n*One\r\n+echo one\r\n";

class EndingEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("strace -V >/dev/null 2>&1") != 0)
      VELMORIN_SKIP_UNLESS_CI("strace is not installed");
    WriteFile("velmorin.def", kDefinition);
  }

  void WriteFile(const std::string& name, const std::string& bytes) const {
    WriteBytes(dir_ + "/" + name, bytes);
  }

  // A terminal running velmorin under `strace_options`, through a shell
  // that ignores SIGHUP and ends with velmorin's status; strace.log tells
  // how velmorin itself ended.
  PtyOptions Options(const std::string& strace_options, bool own_session) const {
    const std::string script = dir_ + "/run.sh";
    WriteFile("run.sh", "#!/bin/sh\ntrap '' HUP\n" + std::string(own_session ? "setsid -w " : "") +
                            "strace -f -q -o strace.log " + strace_options + " " +
                            ShellQuote(VELMORIN_BINARY) + "\nexit $?\n");
    ::chmod(script.c_str(), 0755);
    PtyOptions options;
    options.program = script;
    options.cwd = dir_;
    options.env = {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin",
                   "ASAN_OPTIONS=detect_leaks=0"};  // no leak check under strace
    return options;
  }

  // The process running VELMORIN_BINARY in this test's folder, or -1.
  pid_t Velmorin() const {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code error;
      const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
      const auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", error);
      if (!error && exe == std::filesystem::canonical(VELMORIN_BINARY) && cwd == dir_)
        return std::stoi(name);
    }
    return -1;
  }

  // How velmorin ended, as strace saw it: "exited with N" or "killed by SIG".
  std::string HowItEnded() const {
    const std::string log = ReadWholeFile(dir_ + "/strace.log");
    const std::size_t end = log.rfind("+++ ");
    return end == std::string::npos ? "" : log.substr(end + 4, log.find(" +++", end) - end - 4);
  }

  ScratchFolder folder_{"velmorin-ending"};
  const std::string dir_ = folder_.Path();
};

// The terminal closed once temp.bat and LASTEXEC.DAT are in place, before
// the run gives the terminal back: its last writes fail, and it ends with
// 129 as for a hang-up, so that whoever runs temp.bat after it runs
// nothing. It runs in a session of its own, so no SIGHUP tells it: only the
// failed writes do.
TEST_F(EndingEndToEnd, ATerminalThatCannotBeWrittenAtTheEndEndsWith129) {
  // The second rename is LASTEXEC.DAT's: the run is held there a while.
  PtySession session(Options("-e trace=renameat -e inject=renameat:delay_exit=3000000:when=2",
                             /*own_session=*/true));
  ASSERT_TRUE(session.StartedShowing("MENU 1 OF 1"));
  session.Type("\r");
  ASSERT_TRUE(WaitUntil([&] { return ReadBytes(dir_ + "/LASTEXEC.DAT") == "1\r\n1\r\n"; }));
  session.CloseTerminal();
  ASSERT_TRUE(session.WaitForExit(20000));
  EXPECT_EQ(HowItEnded(), "exited with 129");
  EXPECT_EQ(session.ExitStatus(), 129);
  EXPECT_EQ(ReadBytes(dir_ + "/temp.bat"), "echo one\r\n");
}

// A SIGTERM while the run reports a file error (an invalid LASTEXEC.DAT,
// 106), once the terminal is restored: the run still ends normally, with
// 143, and the error line it printed stays. Every write is slowed, so that
// the signal comes while the error line is on its way.
TEST_F(EndingEndToEnd, ASignalDuringAnErrorExitEndsWith143AndTheLineStays) {
  WriteFile("LASTEXEC.DAT", "7x\r\n1\r\n");
  PtySession session(Options("-e trace=write -e inject=write:delay_exit=1000000",
                             /*own_session=*/false));
  ASSERT_EQ(session.Error(), "");
  pid_t velmorin = -1;
  ASSERT_TRUE(WaitUntil([&] { return (velmorin = Velmorin()) > 0; }));
  ASSERT_TRUE(session.ReadUntil("Runtime error 106 at LASTEXEC.DAT/read.", 20000));
  ASSERT_EQ(::kill(velmorin, SIGTERM), 0);
  ASSERT_TRUE(session.WaitForExit(20000));
  EXPECT_EQ(HowItEnded(), "exited with 143");
  EXPECT_EQ(session.ExitStatus(), 128 + SIGTERM);
  EXPECT_NE(session.Output().find("Runtime error 106 at LASTEXEC.DAT/read."), std::string::npos);
  EXPECT_EQ(ReadBytes(dir_ + "/LASTEXEC.DAT"), "7x\r\n1\r\n");
}

}  // namespace
}  // namespace velmorin
