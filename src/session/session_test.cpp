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
#include "session/state_directory.h"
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

// A home, an XDG_RUNTIME_DIR and what the state directory must look like.
class StateDirectory : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    fs::create_directories(Directory() + "/home");
    env_.home = Directory() + "/home";
    env_.uid = ::geteuid();
  }
  std::string StatePath() const { return env_.home + "/.local/state/velmorin"; }
  StateEnvironment env_;
};

TEST_F(StateDirectory, MadePrivateUnderTheHome) {
  WorkPlace place;
  std::string why;
  ASSERT_TRUE(OpenStateDirectory(env_, place, why)) << why;
  EXPECT_EQ(place.path, StatePath());
  EXPECT_FALSE(place.fresh);
  for (const std::string& dir : {env_.home + "/.local", env_.home + "/.local/state", StatePath()}) {
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0) << dir;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
  }
  // XDG_STATE_HOME wins over the home.
  env_.xdg_state_home = Directory() + "/xdg-state";
  WorkPlace xdg;
  ASSERT_TRUE(OpenStateDirectory(env_, xdg, why)) << why;
  EXPECT_EQ(xdg.path, Directory() + "/xdg-state/velmorin");
}

TEST_F(StateDirectory, RefusedWhenOthersCouldTakeIt) {
  fs::create_directories(env_.home + "/.local/state");
  fs::create_directories(Directory() + "/elsewhere");
  const struct {
    const char* name;
    std::function<void()> plant;
    const char* message;
  } cases[] = {
      {"symlink", [&] { fs::create_directory_symlink(Directory() + "/elsewhere", StatePath()); },
       "is a symbolic link"},
      {"group writable",
       [&] {
         fs::create_directory(StatePath());
         ::chmod(StatePath().c_str(), 0770);
       },
       "can be written by others (mode 0770)"},
      {"others' writable",
       [&] {
         fs::create_directory(StatePath());
         ::chmod(StatePath().c_str(), 0703);
       },
       "can be written by others (mode 0703)"},
      {"another user's",
       [&] {
         fs::create_directory(StatePath());
         ::chmod(StatePath().c_str(), 0700);
         env_.uid = ::geteuid() + 1;
         EXPECT_EQ(::chown(env_.home.c_str(), env_.uid, static_cast<gid_t>(-1)), 0);
       },
       "belongs to another user"},
  };
  for (const auto& c : cases) {
    fs::remove_all(StatePath());
    env_.uid = ::geteuid();
    c.plant();
    env_.xdg_runtime_dir = Directory();  // a way out that must not be taken
    WorkPlace place;
    std::string why;
    EXPECT_FALSE(OpenStateDirectory(env_, place, why)) << c.name;
    EXPECT_NE(why.find(StatePath() + " " + c.message), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(place.fd, -1) << c.name;
  }
}

TEST_F(StateDirectory, FreshOneUnderTheRuntimeDirectoryWithoutAHome) {
  env_.home = Directory() + "/no-such-home";
  env_.xdg_runtime_dir = Directory() + "/run";
  fs::create_directory(env_.xdg_runtime_dir);
  ::chmod(env_.xdg_runtime_dir.c_str(), 0700);
  std::string path;
  {
    WorkPlace place;
    std::string why;
    ASSERT_TRUE(OpenStateDirectory(env_, place, why)) << why;
    EXPECT_TRUE(place.fresh);
    EXPECT_EQ(place.path.rfind(env_.xdg_runtime_dir + "/velmorin-", 0), 0u) << place.path;
    EXPECT_FALSE(fs::exists(env_.home)) << "a missing home is not made";
    path = place.path;
    WriteBytes(path + "/temp.bat", "echo\r\n");
    RemoveFreshDirectory(place);
  }
  EXPECT_FALSE(fs::exists(path));

  // Neither: one message that names both.
  env_.xdg_runtime_dir.clear();
  WorkPlace none;
  std::string why;
  EXPECT_FALSE(OpenStateDirectory(env_, none, why));
  EXPECT_EQ(why,
            "no private directory for the menu's state: cannot create " + env_.home +
                "/.local/state/velmorin: No such file or directory, and XDG_RUNTIME_DIR is not set")
      << why;
}

TEST_F(StateDirectory, DefinitionLinkedAndRelinked) {
  WorkPlace place;
  std::string why;
  ASSERT_TRUE(OpenStateDirectory(env_, place, why)) << why;
  WriteBytes("one.def", "%One\r\n");
  WriteBytes("two.def", "%Two\r\n");
  ASSERT_TRUE(LinkDefinition(place, Directory() + "/one.def", why)) << why;
  EXPECT_EQ(fs::read_symlink(place.path + "/velmorin.def"), Directory() + "/one.def");
  ASSERT_TRUE(LinkDefinition(place, Directory() + "/two.def", why)) << why;
  EXPECT_EQ(ReadBytes(place.path + "/velmorin.def"), "%Two\r\n");
  EXPECT_TRUE(CheckMenuReadable(Directory() + "/two.def", why));
  EXPECT_FALSE(CheckMenuReadable(Directory() + "/none.def", why));
  EXPECT_EQ(why, "cannot read the menu " + Directory() + "/none.def: No such file or directory");
}

TEST_F(SessionFiles, MenuTheUserCannotRead) {
  WriteBytes("secret.def", "%Secret\r\n");
  ::chmod("secret.def", 0600);
  std::string why;
  const auto result = RunUnprivileged(
      [&] {
        std::string message;
        if (CheckMenuReadable(Directory() + "/secret.def", message)) return 3;
        return message.find("secret.def: Permission denied") != std::string::npos ? 0 : 4;
      },
      why);
  if (!result) VELMORIN_SKIP_UNLESS_CI(why);
  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root for a second user to be shut out");
  EXPECT_EQ(*result, 0);
}

TEST_F(SessionFiles, CurrentDirectoryOthersCanWriteIsRefused) {
  for (const mode_t mode : {0777u, 0775u, 01777u, 0757u}) {
    ::chmod(Directory().c_str(), mode);
    WorkPlace place;
    std::string why;
    EXPECT_FALSE(OpenCurrentDirectory(::geteuid(), place, why)) << std::oct << mode;
    EXPECT_NE(why.find("use --menu " + Directory() + "/velmorin.def"), std::string::npos) << why;
  }
  ::chmod(Directory().c_str(), 0755);
  WorkPlace place;
  std::string why;
  EXPECT_TRUE(OpenCurrentDirectory(::geteuid(), place, why)) << why;
  // Another user's directory is theirs to write into; root's is not.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(Directory().c_str(), 65534, 65534), 0);
    WorkPlace theirs;
    EXPECT_FALSE(OpenCurrentDirectory(0, theirs, why));
    EXPECT_TRUE(OpenCurrentDirectory(65534, theirs, why)) << why;
  }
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
