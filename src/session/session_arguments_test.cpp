// SPDX-License-Identifier: MIT
// The command line: options (the idle logout's among them), --help and
// mistakes; what is refused (-c, a command over ssh, and in a login anything
// but -l) and the audit line a refusal leaves; a login's defaults and its
// settings file; and which file is this program, for a login by the
// account's own shell.
#include "session/session_arguments.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/scratch_directory_testing.h"
#include "testing/system_log_testing.h"
#include "testing/test_requirements_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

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
  std::optional<int> status;  // nothing: the session goes on
  SessionOptions options;
  std::string out, err;
};

// The paths a login of these tests takes: nothing there unless a test puts
// it there.
LoginPaths NoWhere() {
  LoginPaths paths;
  paths.config = "/nonexistent/velmorin/session.conf";
  paths.menu = "/nonexistent/velmorin/velmorin.def";
  paths.system_log = "/nonexistent/log";
  return paths;
}

Parsed Parse(const std::vector<std::string>& arguments, bool login = false,
             const LoginPaths& paths = NoWhere()) {
  Parsed parsed;
  parsed.options.login = login;
  parsed.options.paths = paths;
  TextOutput out, err;
  parsed.status = ParseSessionArguments(arguments, parsed.options, out, err);
  parsed.out = out.Text();
  parsed.err = err.Text();
  return parsed;
}

TEST(SessionArguments, OptionsHelpAndBadArguments) {
  ScopedVariable no_ssh("SSH_ORIGINAL_COMMAND", nullptr);
  const struct {
    std::vector<std::string> arguments;
    std::optional<int> status;  // nothing: the session goes on
    PauseMode pause;
    std::string menu;
    int idle_seconds;
  } cases[] = {
      {{}, std::nullopt, PauseMode::kNever, "", 0},
      {{"--pause"}, std::nullopt, PauseMode::kAlways, "", 0},
      {{"--pause-on-error"}, std::nullopt, PauseMode::kOnError, "", 0},
      {{"--menu", "/srv/menu/velmorin.def", "--idle-logout", "90s"},
       std::nullopt,
       PauseMode::kNever,
       "/srv/menu/velmorin.def",
       90},
      {{"--idle-logout", "15"}, std::nullopt, PauseMode::kNever, "", 900},
      {{"--help"}, 0, PauseMode::kNever, "", 0},
      {{"--version"}, 0, PauseMode::kNever, "", 0},
      {{"--velmorin"}, 1, PauseMode::kNever, "", 0},
      {{"--idle-logout", "soon"}, 1, PauseMode::kNever, "", 0},
      {{"menu.def"}, 1, PauseMode::kNever, "", 0},
  };
  for (const auto& c : cases) {
    const Parsed parsed = Parse(c.arguments);
    EXPECT_EQ(parsed.status, c.status) << c.arguments.front();
    if (!c.status) {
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
      // A login takes -l and nothing else: what su and sshd pass on, and
      // whatever a user would point the session at.
      {{"--velmorin", "/bin/bash"}, nullptr, true},
      {{"-l", "--velmorin", "/bin/bash"}, nullptr, false},
      {{"--menu", "/home/desk1/own.def"}, nullptr, true},
      {{"-l", "--idle-logout", "0"}, nullptr, false},
      {{"-l", "--config", "/tmp/mine.conf"}, nullptr, false},
      {{"--help"}, nullptr, true},
      {{"-l", "-l", "x"}, nullptr, false},
      {{""}, nullptr, true},
  };
  for (const auto& c : cases) {
    ScopedVariable ssh("SSH_ORIGINAL_COMMAND", c.ssh_command);
    const Parsed parsed = Parse(c.arguments, c.login);
    EXPECT_EQ(parsed.status, 1) << c.arguments.size();
    EXPECT_EQ(parsed.err, std::string(kOnlyAMenu) + "\n");
    EXPECT_EQ(parsed.out, "");
  }
}

// A login takes its defaults and then its settings file, an
// administrator's: one others could write is refused.
TEST(SessionArguments, LoginDefaultsAndItsSettingsFile) {
  ScopedVariable no_ssh("SSH_ORIGINAL_COMMAND", nullptr);
  const Parsed login = Parse({}, true);
  EXPECT_EQ(login.status, std::nullopt) << login.err;
  EXPECT_EQ(login.options.menu, NoWhere().menu);
  EXPECT_TRUE(login.options.restricted);
  EXPECT_TRUE(login.options.log);
  EXPECT_EQ(Parse({"-l"}).status, std::nullopt);

  ScratchFolder etc("velmorin-etc");
  ASSERT_EQ(::chmod(etc.Path().c_str(), 0755), 0);
  LoginPaths paths = NoWhere();
  paths.config = etc.Path() + "/session.conf";
  WriteBytes(paths.config, "menu = /srv/desk.def\nidle_timeout = 5m\nrestricted = no\n");
  ASSERT_EQ(::chmod(paths.config.c_str(), 0644), 0);
  const Parsed configured = Parse({"-l"}, false, paths);
  EXPECT_EQ(configured.status, std::nullopt) << configured.err;
  EXPECT_EQ(configured.options.menu, "/srv/desk.def");
  EXPECT_EQ(configured.options.idle_seconds, 300);
  EXPECT_FALSE(configured.options.restricted);
  ASSERT_EQ(::chmod(paths.config.c_str(), 0664), 0);
  const Parsed open = Parse({}, true, paths);
  EXPECT_EQ(open.status, 1);
  EXPECT_EQ(open.err, "velmorin-session: the settings " + paths.config +
                          " can be written by group or others (mode 0664); chmod go-w " +
                          paths.config + "\n");
}

// Every refusal of a login leaves an audit line naming what was asked.
TEST(SessionArguments, RefusalIsLogged) {
  ScratchFolder folder("velmorin-log");
  LoginPaths paths = NoWhere();
  paths.system_log = folder.Path() + "/log";
  FakeSystemLog system_log(paths.system_log);
  ASSERT_TRUE(system_log.Bound()) << system_log.Error();
  {
    ScopedVariable no_ssh("SSH_ORIGINAL_COMMAND", nullptr);
    EXPECT_EQ(Parse({"--velmorin", "/bin/bash"}, true, paths).status, 1);
    EXPECT_EQ(Parse({"-c", "id"}, false, paths).status, 1);  // not a login, no --log: not logged
    EXPECT_EQ(Parse({"--log", "-c", "id"}, false, paths).status, 1);
  }
  ScopedVariable ssh("SSH_ORIGINAL_COMMAND", "scp -t /tmp\n");
  EXPECT_EQ(Parse({"-l"}, false, paths).status, 1);
  const std::vector<std::string> received = system_log.Received();
  ASSERT_EQ(received.size(), 3u);
  const char* what[] = {"what=\"the arguments --velmorin /bin/bash\"",
                        "what=\"the arguments --log -c id\"",
                        "what=\"the command scp -t /tmp\\x0a\""};
  for (std::size_t i = 0; i < received.size(); ++i) {
    EXPECT_NE(received[i].find("]: refused user="), std::string::npos) << received[i];
    EXPECT_NE(received[i].find(what[i]), std::string::npos) << received[i];
  }
}

// The account's shell is this program by any path to the same file.
TEST(SessionArguments, SameProgramByAnyPath) {
  ScratchFolder folder("velmorin-shell");
  const std::string self = folder.Path() + "/velmorin-session";
  WriteBytes(self, "#!/bin/sh\n");
  WriteBytes(folder.Path() + "/other", "#!/bin/sh\n");
  fs::create_symlink(self, folder.Path() + "/link");
  fs::create_hard_link(self, folder.Path() + "/hard");
  EXPECT_TRUE(IsSameProgram(self, self));
  EXPECT_TRUE(IsSameProgram(folder.Path() + "/link", self));
  EXPECT_TRUE(IsSameProgram(folder.Path() + "/hard", self));
  EXPECT_FALSE(IsSameProgram(folder.Path() + "/other", self));
  EXPECT_FALSE(IsSameProgram("/bin/bash", self));
  EXPECT_FALSE(IsSameProgram(folder.Path() + "/none", self));
}

// --help and --version written where nothing can be written end with 1
// and say so, rather than as if they had been answered.
TEST(SessionArguments, AnAnswerThatCannotBeWrittenEndsWithOne) {
  for (const char* argument : {"--help", "--version"}) {
    SCOPED_TRACE(argument);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> full(std::fopen("/dev/full", "w"), std::fclose);
    ASSERT_NE(full, nullptr);
    SessionOptions options;
    TextOutput out(full.get());
    TextOutput err;
    EXPECT_EQ(ParseSessionArguments({argument}, options, out, err), 1);
    EXPECT_EQ(err.Text(), "velmorin-session: cannot write the output: No space left on device\n");
  }
}

// --idle-logout and --idle-logout-commands: the commands are ended only when asked.
TEST(SessionArguments, IdleLogoutEndsTheCommandsOnlyWhenAsked) {
  {
    SessionOptions options;
    TextOutput out, err;
    EXPECT_EQ(ParseSessionArguments({"--idle-logout", "90s"}, options, out, err), std::nullopt);
    EXPECT_EQ(options.idle_seconds, 90);
    EXPECT_FALSE(options.idle_logout_commands);
  }
  {
    SessionOptions options;
    TextOutput out, err;
    EXPECT_EQ(
        ParseSessionArguments({"--idle-logout-commands", "--idle-logout", "5m"}, options, out, err),
        std::nullopt);
    EXPECT_TRUE(options.idle_logout_commands);
    EXPECT_EQ(options.idle_seconds, 300);
  }
}

}  // namespace
}  // namespace velmorin
