// SPDX-License-Identifier: MIT
// velmorin-session's parts without a terminal: the batch file turned into a
// shell script, the options and the login's settings file, the private
// state directory and its refusals, temp.bat's checks, the restricted
// environment, the audit lines and the idle clock.
#include "session/session.h"

#include "session/session_arguments.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "session/audit_log.h"
#include "session/batch_input.h"
#include "session/child_process.h"
#include "session/restricted_environment.h"
#include "session/session_config.h"
#include "testing/scratch_directory_testing.h"
#include "testing/test_requirements_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

TEST(BatchScript, LineEndsAndCodePage437) {
  const struct {
    std::string batch;
    bool to_utf8;
    std::string script;
  } cases[] = {
      {"echo one\r\necho two\r\n", false, "echo one\necho two\n"},
      {"echo one\recho two", false, "echo one\necho two"},
      {"echo one\necho two\n", false, "echo one\necho two\n"},
      {"echo \xCD\xCD done \x82t\x82\r\n", true,
       "echo \xE2\x95\x90\xE2\x95\x90 done \xC3\xA9t\xC3\xA9\n"},
      {"echo \xCD\x82\r\n", false, "echo \xCD\x82\n"},
      {"", true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BatchScript(c.batch, c.to_utf8), c.script) << c.batch;
}

TEST(SessionStatus, ExitStatusOrSignal) {
  EXPECT_EQ(StatusOfChild(0), 0);
  EXPECT_EQ(StatusOfChild(255 << 8), 255);
  EXPECT_EQ(StatusOfChild(2 << 8), 2);
  EXPECT_EQ(StatusOfChild(SIGTERM), 128 + SIGTERM);  // ended by the signal
}

using SessionFiles = ScratchDirectoryTest;

TEST_F(SessionFiles, BatchFileIsTheUsersOwnRegularFile) {
  const int dir = ::open(".", O_PATH | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  const struct {
    const char* name;
    std::function<void()> plant;
    const char* why;  // "" when it is run
  } cases[] = {
      {"plain", [] { WriteBytes("temp.bat", "echo hi\r\n"); }, ""},
      {"symlink",
       [] {
         WriteBytes("other.bat", "echo planted\r\n");
         fs::create_symlink("other.bat", "temp.bat");
       },
       "it is a symbolic link"},
      {"fifo", [] { ::mkfifo("temp.bat", 0600); }, "it is not a regular file"},
      {"directory", [] { fs::create_directory("temp.bat"); }, "it is not a regular file"},
      {"group writable",
       [] {
         WriteBytes("temp.bat", "echo hi\r\n");
         ::chmod("temp.bat", 0664);
       },
       "others can write to it"},
      {"missing", [] {}, "No such file or directory"},
  };
  for (const auto& c : cases) {
    fs::remove_all("temp.bat");
    ::umask(022);
    c.plant();
    std::string batch;
    std::string why;
    EXPECT_EQ(ReadBatchFile(dir, batch, why), std::string(c.why).empty()) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
    if (why.empty()) {
      EXPECT_EQ(batch, "echo hi\r\n");
    }
  }
  if (::geteuid() == 0) {
    fs::remove_all("temp.bat");
    WriteBytes("temp.bat", "echo planted\r\n");
    ASSERT_EQ(::chown("temp.bat", 65534, 65534), 0);
    std::string batch;
    std::string why;
    EXPECT_FALSE(ReadBatchFile(dir, batch, why));
    EXPECT_EQ(why, "it belongs to another user");
  }
  ::close(dir);
}

TEST(SessionScript, HeldInMemoryNotOnTheCommandLine) {
  std::string why;
  const int fd = ScriptDescriptor("echo one\necho two\n", why);
  ASSERT_GE(fd, 0) << why;
  EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // What /bin/sh reads through /dev/fd is the whole script, from its start.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  EXPECT_EQ(ReadBytes(path), "echo one\necho two\n");
  ::close(fd);
}

TEST(RestrictedEnvironment, PagerSecureEditorRestrictedNoShell) {
  const auto with = [](std::set<std::string> present) {
    std::map<std::string, std::optional<std::string>> result;
    for (const auto& change : RestrictedEnvironment(
             [&](const std::string& program) { return present.count(program) > 0; }))
      result[change.name] = change.value;
    return result;
  };
  auto full = with({"/usr/sbin/nologin", "rvim", "nano"});
  EXPECT_EQ(full["SHELL"], "/usr/sbin/nologin");
  EXPECT_EQ(full["VISUAL"], "rvim");
  EXPECT_EQ(full["EDITOR"], "rvim");
  EXPECT_EQ(full["LESSSECURE"], "1");
  EXPECT_EQ(full["PAGER"], "less");
  EXPECT_EQ(full["MANPAGER"], "less");
  for (const char* removed : {"LESSSECURE_ALLOW", "LESSOPEN", "LESSCLOSE", "BASH_ENV", "ENV"}) {
    ASSERT_TRUE(full.count(removed)) << removed;
    EXPECT_EQ(full[removed], std::nullopt) << removed;
  }
  auto nano = with({"/sbin/nologin", "nano"});
  EXPECT_EQ(nano["SHELL"], "/sbin/nologin");
  EXPECT_EQ(nano["EDITOR"], "nano --restricted");
  auto bare = with({});
  // Even with no nologin and no false, SHELL names no shell: unset, programs
  // would take /bin/sh.
  EXPECT_EQ(bare["SHELL"], "/usr/sbin/nologin");
  EXPECT_EQ(bare["VISUAL"], std::nullopt);
  EXPECT_EQ(bare["EDITOR"], std::nullopt);
  EXPECT_TRUE(ProgramExists("sh", "/nonexistent:/usr/bin:/bin"));
  EXPECT_FALSE(ProgramExists("sh", "/nonexistent"));
  EXPECT_FALSE(ProgramExists("no-such-program-anywhere", "/usr/bin:/bin"));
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
