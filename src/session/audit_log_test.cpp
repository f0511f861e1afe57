// SPDX-License-Identifier: MIT
// The audit log: lines no text can forge, the session's own datagrams to a
// system log socket the test listens on, a system log that is missing or
// goes away said once, the file sink and what a login refuses of it, a
// write that fails, and the line of an idle logout.
#include "session/audit_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/scratch_directory_testing.h"
#include "testing/system_log_testing.h"
#include "testing/test_requirements_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

TEST(AuditLog, TextCannotForgeALine) {
  const struct {
    std::string text;
    std::string logged;
  } cases[] = {
      {"Nightly backup", "Nightly backup"},
      {"Back\"up\\", "Back\\\"up\\\\"},
      {"x\ny\r", "x\\x0ay\\x0d"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"\x7f", "\\x7f"},
      {"Caf\x82 \xCD\xCD", "Caf\xC3\xA9 \xE2\x95\x90\xE2\x95\x90"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogText(c.text), c.logged) << c.text;
  AuditChoice choice{"alice", "/dev/pts/3", "/etc/velmorin/desk \"1\".def", 2, 4, "Say \"hi\"\x1b"};
  const std::string who = "user=alice tty=/dev/pts/3 menu=2 item=4";
  EXPECT_EQ(ChoiceLine(choice, 3), "choice " + who +
                                       " label=\"Say \\\"hi\\\"\\x1b\" lines=3"
                                       " file=\"/etc/velmorin/desk \\\"1\\\".def\"");
  EXPECT_EQ(CommandLine(choice, 1, "echo \"x\""),
            "command " + who + " line=1 text=\"echo \\\"x\\\"\"");
  EXPECT_EQ(EndLine(choice, 130), "end " + who + " status=130");
  EXPECT_EQ(RefusedChoiceLine(choice, "temp.bat does not hold the item's command lines"),
            "refused " + who +
                " label=\"Say \\\"hi\\\"\\x1b\" file=\"/etc/velmorin/desk \\\"1\\\".def\""
                " what=\"temp.bat does not hold the item's command lines\"");
  EXPECT_EQ(MovedLine(choice, 1, 1), "moved " + who +
                                         " to_menu=1 to_item=1"
                                         " file=\"/etc/velmorin/desk \\\"1\\\".def\"");
  EXPECT_EQ(RefusedLine("bob\n", "-", "the arguments --velmorin /bin/bash"),
            "refused user=bob\\x0a tty=- what=\"the arguments --velmorin /bin/bash\"");
}

using AuditFiles = ScratchDirectoryTest;

TEST_F(AuditFiles, LinesGoToTheSystemLogOnTheSessionsOwnSocket) {
  FakeSystemLog system_log(Directory() + "/log");
  ASSERT_TRUE(system_log.Bound()) << system_log.Error();
  AuditLog log;
  AuditSinks sinks;
  sinks.syslog = true;
  sinks.system_log = Directory() + "/log";
  std::string why;
  ASSERT_TRUE(log.Open(sinks, why)) << why;
  EXPECT_EQ(log.Warning(), "");
  EXPECT_TRUE(log.Write("choice one"));
  EXPECT_TRUE(log.Write("end two"));
  const std::vector<std::string> received = system_log.Received();
  ASSERT_EQ(received.size(), 2u);
  // authpriv.notice (10 * 8 + 5), a time stamp, the identity and the pid.
  const std::string tail = " velmorin-session[" + std::to_string(::getpid()) + "]: choice one";
  EXPECT_EQ(received[0].substr(0, 4), "<85>");
  EXPECT_EQ(received[0].size(), 4 + 15 + tail.size()) << received[0];
  EXPECT_EQ(received[0].substr(4 + 15), tail);
  EXPECT_EQ(received[1].substr(received[1].find("]: ")), "]: end two");

  // The system log goes away: the failure is said once, each line is
  // still reported as not taken.
  system_log.Close();
  EXPECT_FALSE(log.Write("choice three"));
  EXPECT_EQ(log.Warning(),
            "cannot reach the system log at " + Directory() + "/log: No such file or directory");
  EXPECT_FALSE(log.Write("end four"));
  EXPECT_EQ(log.Warning(), "");
}

TEST_F(AuditFiles, MissingSystemLogIsSaidOnce) {
  AuditLog log;
  AuditSinks sinks;
  sinks.syslog = true;
  sinks.system_log = Directory() + "/none";
  std::string why;
  ASSERT_TRUE(log.Open(sinks, why)) << why;
  EXPECT_TRUE(log.Enabled());
  EXPECT_EQ(log.Warning(),
            "cannot reach the system log at " + Directory() + "/none: No such file or directory");
  EXPECT_FALSE(log.Write("choice one"));
  EXPECT_EQ(log.Warning(), "");
  // It comes back: the next line reaches it.
  FakeSystemLog system_log(Directory() + "/none");
  ASSERT_TRUE(system_log.Bound()) << system_log.Error();
  EXPECT_TRUE(log.Write("choice two"));
  ASSERT_EQ(system_log.Received().size(), 1u);
}

TEST_F(AuditFiles, FileIsPrivateAppendedAndNotFollowed) {
  AuditSinks sinks;
  sinks.file = Directory() + "/audit.log";
  for (const char* line : {"choice one", "end two"}) {
    AuditLog log;
    std::string why;
    ASSERT_TRUE(log.Open(sinks, why)) << why;
    EXPECT_TRUE(log.Write(line));
  }
  const std::string text = ReadBytes("audit.log").value_or("");
  EXPECT_NE(text.find(" velmorin-session[" + std::to_string(::getpid()) + "]: choice one\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("]: end two\n"), text.npos) << text;
  struct stat info {};
  ASSERT_EQ(::stat("audit.log", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  fs::create_symlink(Directory() + "/audit.log", "link.log");
  sinks.file = Directory() + "/link.log";
  AuditLog log;
  std::string why;
  EXPECT_FALSE(log.Open(sinks, why));
  EXPECT_EQ(why, "cannot write the log " + sinks.file + ": Too many levels of symbolic links");
}

// What a login refuses of a log file: one others could rewrite, one of
// another user's, one it would have to make (and so lock the others out).
TEST_F(AuditFiles, LoginRefusesAFileOthersCanRewrite) {
  const std::string file = Directory() + "/audit.log";
  const struct {
    mode_t mode;
    uid_t owner;  // 0: the test's own
    const char* why;
  } cases[] = {
      {0620, 0,
       "others can write to it (mode 0620), and so rewrite what it says; {} must be writable by "
       "its owner alone"},
      {0602, 0,
       "others can write to it (mode 0602), and so rewrite what it says; {} must be writable by "
       "its owner alone"},
      {0644, 64401, "it belongs to another user, who can rewrite it"},
      {0600, 0, ""},
  };
  for (const auto& c : cases) {
    if (c.owner != 0 && ::geteuid() != 0) continue;
    fs::remove(file);
    WriteBytes(file, "");
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (c.owner != 0) {
      ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
    }
    AuditSinks sinks;
    sinks.file = file;
    sinks.login = true;
    AuditLog log;
    std::string why;
    std::string expected = c.why;
    if (const std::size_t at = expected.find("{}"); at != std::string::npos)
      expected.replace(at, 2, file);
    EXPECT_EQ(log.Open(sinks, why), expected.empty()) << std::oct << c.mode;
    const std::string refusal = "a login does not write the log " + file + ": ";
    EXPECT_EQ(why, expected.empty() ? "" : refusal + expected);
  }
  fs::remove(file);
  AuditSinks sinks;
  sinks.file = file;
  sinks.login = true;
  AuditLog log;
  std::string why;
  EXPECT_FALSE(log.Open(sinks, why));
  EXPECT_EQ(why, "cannot write the log " + file + ": No such file or directory");
  EXPECT_FALSE(fs::exists(file));
}

// A write the file does not take whole is a failure, said once.
TEST_F(AuditFiles, FailedWriteIsSaid) {
  std::string why;
  const auto result = RunInChild(
      [this] {
        AuditSinks sinks;
        sinks.file = Directory() + "/audit.log";
        AuditLog log;
        std::string message;
        if (!log.Open(sinks, message)) return 1;
        if (log.Write("choice one") || log.Write("end two")) return 2;
        if (log.Warning() != "cannot write the log " + sinks.file + ": File too large") return 3;
        return log.Warning().empty() ? 0 : 4;
      },
      why, 0);
  ASSERT_TRUE(result.has_value()) << why;
  EXPECT_EQ(*result, 0);
}

TEST(IdleLogoutAudit, TheLineSaysWhoWhereAndHowLong) {
  EXPECT_EQ(IdleLogoutLine("alice", "/dev/pts/3", 900, "menu"),
            "logout user=alice tty=/dev/pts/3 idle=900 at=menu");
  // No name can end the line and start another.
  EXPECT_EQ(IdleLogoutLine("eve\nlogout", "-", 20, "pause"),
            "logout user=eve\\x0alogout tty=- idle=20 at=pause");
}

}  // namespace
}  // namespace velmorin
