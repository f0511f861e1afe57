// SPDX-License-Identifier: MIT
// session.conf: its settings, the line of a mistake, the idle times and
// whether an idle logout ends the commands, the children's PATH and kept
// names, menus per group, and the file itself.
#include "session/session_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/scratch_directory_testing.h"
#include "testing/test_requirements_testing.h"

namespace velmorin {
namespace {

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
  TextOutput err;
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
      << err.Text();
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
    TextOutput why;
    EXPECT_FALSE(ApplySessionConfig(m.text, "session.conf", ignored, why)) << m.text;
    EXPECT_NE(why.Text().find(m.message), std::string::npos) << why.Text();
  }
}

// The settings of a login's children and menus: a PATH of absolute
// directories, names kept from the login (never a loader's), menus per
// group in file order, and a log that must be written.
TEST(SessionConfig, ChildrenAndGroups) {
  SessionOptions options;
  TextOutput err;
  ASSERT_TRUE(
      ApplySessionConfig("path = /opt/desk/bin:/usr/bin:/bin\n"
                         "keep_env = PGHOST, PGPORT\n"
                         "keep_env = LESSCHARSET\n"
                         "menu.desk = /etc/velmorin/desk.def\n"
                         "menu = /etc/velmorin/velmorin.def\n"
                         "menu.admins = /etc/velmorin/admin.def\n"
                         "log_required = yes\n",
                         "session.conf", options, err))
      << err.Text();
  EXPECT_EQ(options.path, "/opt/desk/bin:/usr/bin:/bin");
  EXPECT_EQ(options.keep_env, (std::vector<std::string>{"PGHOST", "PGPORT", "LESSCHARSET"}));
  ASSERT_EQ(options.group_menus.size(), 2u);
  EXPECT_EQ(options.group_menus[0].group, "desk");
  EXPECT_EQ(options.group_menus[0].menu, "/etc/velmorin/desk.def");
  EXPECT_EQ(options.group_menus[1].group, "admins");
  EXPECT_EQ(options.group_menus[1].menu, "/etc/velmorin/admin.def");
  EXPECT_EQ(options.menu, "/etc/velmorin/velmorin.def");
  EXPECT_TRUE(options.log_required);

  const struct {
    const char* text;
    const char* message;
  } mistakes[] = {
      {"path = /usr/bin:bin\n", "session.conf:1: path is absolute directories separated by ':'"},
      {"path = /usr/bin::/bin\n", "session.conf:1: path is absolute directories separated by ':'"},
      {"path = /usr/bin:\n", "session.conf:1: path is absolute directories separated by ':'"},
      {"path =\n", "session.conf:1: path is absolute directories separated by ':'"},
      {"keep_env = PGHOST LD_PRELOAD\n",
       "session.conf:1: LD_PRELOAD decides what code a program loads; it is never kept"},
      {"keep_env = LD_LIBRARY_PATH\n", "LD_LIBRARY_PATH decides what code a program loads"},
      {"keep_env = MALLOC_CHECK_\n", "MALLOC_CHECK_ decides what code a program loads"},
      {"keep_env = GCONV_PATH\n", "GCONV_PATH decides what code a program loads"},
      {"keep_env = LOCPATH\n", "LOCPATH decides what code a program loads"},
      {"keep_env = VELMORIN_IDLE_LOGOUT\n", "VELMORIN_IDLE_LOGOUT is the session's own"},
      {"keep_env = PG-HOST\n", "\"PG-HOST\" is not a variable name"},
      {"keep_env = 9LIVES\n", "\"9LIVES\" is not a variable name"},
      {"menu. = /etc/velmorin/x.def\n", "session.conf:1: unknown setting \"menu.\""},
      {"menu.desk = desk.def\n", "session.conf:1: menu.desk needs an absolute path"},
      {"log_required = sometimes\n", "session.conf:1: log_required is yes or no"},
  };
  for (const auto& m : mistakes) {
    SessionOptions ignored;
    TextOutput why;
    EXPECT_FALSE(ApplySessionConfig(m.text, "session.conf", ignored, why)) << m.text;
    EXPECT_NE(why.Text().find(m.message), std::string::npos) << why.Text();
  }
}

// velmorin's mouse and cursor, for everyone and per group: the first line
// of a group the user belongs to wins, else the last line for everyone.
TEST(SessionConfig, MouseAndCursorForEveryoneAndForGroups) {
  SessionOptions options;
  TextOutput err;
  ASSERT_TRUE(
      ApplySessionConfig("mouse = yes\n"
                         "mouse.desk = no\n"
                         "mouse.kiosk = yes\n"
                         "cursor.readers = item\n"
                         "cursor = normal\n",
                         "session.conf", options, err))
      << err.Text();
  const auto in = [](std::initializer_list<const char*> groups) {
    return [groups](const std::string& name) {
      for (const char* g : groups)
        if (name == g) return true;
      return false;
    };
  };
  EXPECT_EQ(ResolvedAccess(options.mouse_settings, in({})), true);
  EXPECT_EQ(ResolvedAccess(options.mouse_settings, in({"desk"})), false);
  EXPECT_EQ(ResolvedAccess(options.mouse_settings, in({"kiosk", "desk"})), false)
      << "the first group's line in the file wins";
  EXPECT_EQ(ResolvedAccess(options.cursor_settings, in({"readers"})), true);
  EXPECT_EQ(ResolvedAccess(options.cursor_settings, in({"staff"})), false);
  EXPECT_EQ(ResolvedAccess({}, in({"readers"})), std::nullopt) << "nothing said";
  SessionOptions later;
  ASSERT_TRUE(ApplySessionConfig("mouse = yes\nmouse = off\n", "session.conf", later, err));
  EXPECT_EQ(ResolvedAccess(later.mouse_settings, in({})), false) << "the last line for everyone";

  const struct {
    const char* text;
    const char* message;
  } mistakes[] = {
      {"mouse = 1\n", "session.conf:1: mouse is yes or no"},
      {"mouse.desk = item\n", "session.conf:1: mouse is yes or no"},
      {"cursor = yes\n", "session.conf:1: cursor is item or normal"},
      {"cursor.desk = block\n", "session.conf:1: cursor is item or normal"},
      {"mouse. = yes\n", "session.conf:1: unknown setting \"mouse.\""},
      {"mousewheel = yes\n", "session.conf:1: unknown setting \"mousewheel\""},
      {"cursors = item\n", "session.conf:1: unknown setting \"cursors\""},
  };
  for (const auto& m : mistakes) {
    SessionOptions ignored;
    TextOutput why;
    EXPECT_FALSE(ApplySessionConfig(m.text, "session.conf", ignored, why)) << m.text;
    EXPECT_NE(why.Text().find(m.message), std::string::npos) << why.Text();
  }
}

using SessionFiles = ScratchDirectoryTest;

// The settings file is an administrator's: missing is no settings in a
// login only; one that others can write, or with a directory above that
// they can, is refused; in a login only root's is taken, outside one the
// user's own as well.
TEST_F(SessionFiles, ConfigFileAsAnAdministratorsFile) {
  ASSERT_EQ(::chmod(Directory().c_str(), 0755), 0);
  const std::string conf = Directory() + "/mine.conf";
  SessionOptions options;
  TextOutput err;
  EXPECT_TRUE(ReadSessionConfig(Directory() + "/none.conf", true, options, err));
  EXPECT_FALSE(ReadSessionConfig(Directory() + "/none.conf", false, options, err));
  EXPECT_EQ(err.Text(), "velmorin-session: cannot read the settings " + Directory() +
                            "/none.conf: No such file or directory\n");
  WriteBytes("mine.conf", "idle_timeout = 1h\n");
  ::chmod("mine.conf", 0644);
  EXPECT_TRUE(ReadSessionConfig(conf, false, options, err));
  EXPECT_EQ(options.idle_seconds, 3600);

  const struct {
    mode_t file, directory;
    std::string message;
  } refused[] = {
      {0666, 0755,
       "the settings " + conf + " can be written by group or others (mode 0666); chmod go-w " +
           conf},
      {0644, 0775,
       "the settings " + conf + " cannot be trusted: " + Directory() +
           " can be written by group or others (mode 0775); chmod go-w " + Directory()},
  };
  for (const auto& c : refused) {
    ::chmod("mine.conf", c.file);
    ::chmod(Directory().c_str(), c.directory);
    for (const bool login : {false, true}) {
      TextOutput why;
      EXPECT_FALSE(ReadSessionConfig(conf, login, options, why)) << c.message;
      EXPECT_EQ(why.Text(), "velmorin-session: " + c.message + "\n");
    }
  }
  ::chmod("mine.conf", 0644);
  ::chmod(Directory().c_str(), 0755);
  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root for a file of another user's");
  // The user's own file: taken outside a login, refused in one.
  ASSERT_EQ(::chown("mine.conf", 65534, 65534), 0);
  std::string message;
  const auto result = RunUnprivileged(
      [&] {
        SessionOptions mine;
        TextOutput ignored, why;
        if (!ReadSessionConfig(conf, false, mine, ignored) || mine.idle_seconds != 3600) return 1;
        if (ReadSessionConfig(conf, true, mine, why)) return 2;
        return why.Text() == "velmorin-session: the settings " + conf +
                                 " belongs to nobody; a login takes only root's: chown root " +
                                 conf + "\n"
                   ? 0
                   : 3;
      },
      message);
  ASSERT_TRUE(result.has_value()) << message;
  EXPECT_EQ(*result, 0);
}

// idle_logout_commands in session.conf: yes, no, and nothing else.
TEST(SessionConfig, IdleLogoutCommandsIsYesOrNo) {
  const struct {
    const char* text;
    bool valid;
    bool commands;
  } settings[] = {
      {"idle_logout_commands = yes\n", true, true},
      {"idle_logout_commands = no\n", true, false},
      {"idle_logout_commands = sometimes\n", false, false},
  };
  for (const auto& c : settings) {
    SessionOptions options;
    TextOutput err;
    EXPECT_EQ(ApplySessionConfig(c.text, "session.conf", options, err), c.valid) << c.text;
    EXPECT_EQ(options.idle_logout_commands, c.commands) << c.text;
    if (!c.valid) {
      EXPECT_NE(err.Text().find("session.conf:1: idle_logout_commands is yes or no"),
                std::string::npos)
          << err.Text();
    }
  }
}

}  // namespace
}  // namespace velmorin
