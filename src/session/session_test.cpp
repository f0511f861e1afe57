// SPDX-License-Identifier: MIT
// velmorin-session's parts without a terminal: the batch file turned into a
// shell script, the options and the login's settings file, the private
// state directory and its refusals, temp.bat's checks, the restricted
// environment, the audit lines and the idle clock.
#include "session/session.h"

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

// Sets an environment variable for one test and puts it back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct Parsed {
  int status;
  SessionOptions options;
  std::string out, err;
};

Parsed Parse(const std::vector<std::string>& arguments, bool login = false) {
  Parsed parsed;
  parsed.options.login = login;
  std::ostringstream out, err;
  parsed.status = ParseSessionArguments(arguments, parsed.options, out, err);
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

TEST(SessionArguments, OptionsHelpAndBadArguments) {
  ScopedVariable no_ssh("SSH_ORIGINAL_COMMAND", nullptr);
  const struct {
    std::vector<std::string> arguments;
    int status;
    PauseMode pause;
    std::string menu;
    int idle_seconds;
  } cases[] = {
      {{}, -1, PauseMode::kNever, "", 0},
      {{"--pause"}, -1, PauseMode::kAlways, "", 0},
      {{"--pause-on-error"}, -1, PauseMode::kOnError, "", 0},
      {{"--menu", "/srv/menu/velmorin.def", "--idle-logout", "90s"},
       -1,
       PauseMode::kNever,
       "/srv/menu/velmorin.def",
       90},
      {{"--idle-logout", "15"}, -1, PauseMode::kNever, "", 900},
      {{"--help"}, 0, PauseMode::kNever, "", 0},
      {{"--version"}, 0, PauseMode::kNever, "", 0},
      {{"--velmorin"}, 1, PauseMode::kNever, "", 0},
      {{"--idle-logout", "soon"}, 1, PauseMode::kNever, "", 0},
      {{"menu.def"}, 1, PauseMode::kNever, "", 0},
  };
  for (const auto& c : cases) {
    const Parsed parsed = Parse(c.arguments);
    EXPECT_EQ(parsed.status, c.status) << c.arguments.front();
    if (c.status < 0) {
      EXPECT_EQ(parsed.options.pause, c.pause);
      EXPECT_EQ(parsed.options.menu, c.menu);
      EXPECT_EQ(parsed.options.idle_seconds, c.idle_seconds);
    }
    EXPECT_EQ(parsed.err.empty(), c.status != 1) << parsed.err;
  }
  const Parsed logged = Parse({"--log", "--log-commands", "--log-file", "audit.log", "--restricted",
                               "--velmorin", "/opt/v/velmorin"});
  EXPECT_TRUE(logged.options.log && logged.options.log_commands && logged.options.restricted);
  EXPECT_EQ(logged.options.log_file, "audit.log");
  EXPECT_EQ(logged.options.velmorin, "/opt/v/velmorin");
}

// What ssh, scp, sftp and su ask of a login shell is refused, whatever else
// the command line holds, and before --help or a settings file is read.
TEST(SessionArguments, CommandsAreRefused) {
  const struct {
    std::vector<std::string> arguments;
    const char* ssh_command;
    bool login;
  } cases[] = {
      {{"-c", "id"}, nullptr, false},
      {{"-c", "scp -t /tmp"}, nullptr, true},
      {{"-lc", "id"}, nullptr, false},
      {{"--help", "-c", "/usr/lib/openssh/sftp-server"}, nullptr, true},
      {{"-l"}, "id", false},
      {{}, "", false},  // set, even empty: the client asked for a command
      {{"--menu", "/etc/velmorin/velmorin.def"}, "internal-sftp", false},
  };
  for (const auto& c : cases) {
    ScopedVariable ssh("SSH_ORIGINAL_COMMAND", c.ssh_command);
    const Parsed parsed = Parse(c.arguments, c.login);
    EXPECT_EQ(parsed.status, 1);
    EXPECT_EQ(parsed.err, std::string(kOnlyAMenu) + "\n");
    EXPECT_EQ(parsed.out, "");
  }
}

TEST(SessionArguments, LoginDefaultsAndNoOtherSettingsFile) {
  ScopedVariable no_ssh("SSH_ORIGINAL_COMMAND", nullptr);
  if (fs::exists(kSessionConfigPath)) GTEST_SKIP() << kSessionConfigPath << " exists here";
  const Parsed login = Parse({}, true);
  EXPECT_EQ(login.status, -1) << login.err;
  EXPECT_EQ(login.options.menu, kLoginMenuPath);
  EXPECT_TRUE(login.options.restricted);
  EXPECT_TRUE(login.options.log);
  EXPECT_EQ(Parse({"-l", "--idle-logout", "5m"}).options.idle_seconds, 300);
  // A login cannot be pointed at settings of the user's choosing.
  const Parsed other = Parse({"-l", "--config", "/tmp/mine.conf"});
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("a login takes its settings from /etc/velmorin/session.conf"),
            std::string::npos)
      << other.err;
}

TEST(SessionConfig, DurationsInMinutesOrWithAUnit) {
  const std::map<std::string, std::optional<int>> cases = {{"15", 900},
                                                           {"90s", 90},
                                                           {"5m", 300},
                                                           {"1h", 3600},
                                                           {"0", 0},
                                                           {"", std::nullopt},
                                                           {"m", std::nullopt},
                                                           {"-5", std::nullopt},
                                                           {"5x", std::nullopt},
                                                           {"1.5h", std::nullopt},
                                                           {"5 m", std::nullopt},
                                                           {"999999999", std::nullopt},
                                                           {"169h", std::nullopt}};
  for (const auto& [text, seconds] : cases) EXPECT_EQ(ParseDuration(text), seconds) << text;
}

TEST(SessionConfig, SettingsAndTheLineOfAMistake) {
  SessionOptions options;
  std::ostringstream err;
  ASSERT_TRUE(
      ApplySessionConfig("# menus for the front desk\n"
                         "menu = /srv/desk/velmorin.def\n"
                         "\n"
                         "pause=on-error   # a comment after a value\n"
                         "  restricted = no\r\n"
                         "idle_timeout = 10m\n"
                         "log = yes\n"
                         "log_commands = yes\n"
                         "log_file = /var/log/velmorin.log",
                         "session.conf", options, err))
      << err.str();
  EXPECT_EQ(options.menu, "/srv/desk/velmorin.def");
  EXPECT_EQ(options.pause, PauseMode::kOnError);
  EXPECT_FALSE(options.restricted);
  EXPECT_EQ(options.idle_seconds, 600);
  EXPECT_TRUE(options.log && options.log_commands);
  EXPECT_EQ(options.log_file, "/var/log/velmorin.log");

  const struct {
    const char* text;
    const char* message;
  } mistakes[] = {
      {"restricted = yes\nrestriced = yes\n", "session.conf:2: unknown setting \"restriced\""},
      {"menu velmorin.def\n", "session.conf:1: a setting is \"key = value\""},
      {"menu = velmorin.def\n", "session.conf:1: menu needs an absolute path"},
      {"\n\npause = sometimes\n", "session.conf:3: pause is yes, no or on-error"},
      {"idle_timeout = soon\n", "session.conf:1: idle_timeout is minutes"},
      {"log = maybe\n", "session.conf:1: log is yes or no"},
  };
  for (const auto& m : mistakes) {
    SessionOptions ignored;
    std::ostringstream why;
    EXPECT_FALSE(ApplySessionConfig(m.text, "session.conf", ignored, why)) << m.text;
    EXPECT_NE(why.str().find(m.message), std::string::npos) << why.str();
  }
}

using SessionFiles = ScratchDirectoryTest;

TEST_F(SessionFiles, ConfigFileMissingOrGiven) {
  SessionOptions options;
  std::ostringstream err;
  EXPECT_TRUE(ReadSessionConfig(Directory() + "/none.conf", true, options, err));
  EXPECT_FALSE(ReadSessionConfig(Directory() + "/none.conf", false, options, err));
  EXPECT_NE(err.str().find("none.conf: No such file or directory"), std::string::npos);
  WriteBytes("mine.conf", "idle_timeout = 1h\n");
  EXPECT_TRUE(ReadSessionConfig(Directory() + "/mine.conf", false, options, err));
  EXPECT_EQ(options.idle_seconds, 3600);
}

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
  EXPECT_TRUE(ProgramExists("sh"));
  EXPECT_FALSE(ProgramExists("no-such-program-anywhere"));
}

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
  AuditChoice choice{"alice", "/dev/pts/3", 2, 4, "Say \"hi\"\x1b"};
  EXPECT_EQ(ChoiceLine(choice, 3),
            "choice user=alice tty=/dev/pts/3 menu=2 item=4 label=\"Say \\\"hi\\\"\\x1b\" lines=3");
  EXPECT_EQ(CommandLine(choice, 1, "echo \"x\""),
            "command user=alice tty=/dev/pts/3 menu=2 item=4 line=1 text=\"echo \\\"x\\\"\"");
  EXPECT_EQ(EndLine(choice, 130), "end user=alice tty=/dev/pts/3 menu=2 item=4 status=130");
}

TEST_F(SessionFiles, AuditFileIsPrivateAppendedAndNotFollowed) {
  {
    AuditLog log;
    std::string why;
    ASSERT_TRUE(log.Open(false, Directory() + "/audit.log", why)) << why;
    log.Write("choice one");
  }
  {
    AuditLog log;
    std::string why;
    ASSERT_TRUE(log.Open(false, Directory() + "/audit.log", why)) << why;
    log.Write("end two");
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
  AuditLog log;
  std::string why;
  EXPECT_FALSE(log.Open(false, Directory() + "/link.log", why));
  EXPECT_NE(why.find("link.log"), std::string::npos) << why;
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
