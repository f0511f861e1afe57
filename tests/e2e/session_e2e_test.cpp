// SPDX-License-Identifier: MIT
// velmorin-session end to end: the real binaries in tmux panes and in
// pseudo-terminals of our own, with real users (setpriv, as root) where
// other users matter: a shared menu with private state, refusals, the
// restricted pager, job control, the pause, hangups, the idle logout and the
// audit log.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "session/session.h"
#include "testing/pty_session_testing.h"
#include "testing/scratch_directory_testing.h"
#include "testing/shared_scratch_testing.h"
#include "testing/test_requirements_testing.h"
#include "testing/tmux_session_testing.h"
#include "testing/wait_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPrompt = "Press Enter to return to the menu.";
constexpr const char* kMenuShown = "MENU 1 OF 1";

std::string Session(const std::string& arguments = "") {
  return ShellQuote(VELMORIN_SESSION_BINARY) + (arguments.empty() ? "" : " " + arguments);
}

// Waits until the file `path` holds `text`; false after `timeout_ms`.
bool WaitForFile(const std::string& path, const std::string& text, int timeout_ms = 15000) {
  return WaitUntil([&] { return ReadWholeFile(path) == text; }, timeout_ms);
}

// Waits until the pane shows `text` at least `count` times.
bool WaitForCount(const TmuxSession& session, std::string_view text, int count,
                  int timeout_ms = 15000) {
  return WaitUntil(
      [&] {
        const std::string screen = session.Capture();
        int seen = 0;
        for (std::size_t at = screen.find(text); at != std::string::npos;
             at = screen.find(text, at + text.size()))
          ++seen;
        return seen >= count;
      },
      timeout_ms);
}

// Waits until the file `path` holds something.
bool WaitForContent(const std::string& path, int timeout_ms = 15000) {
  return WaitUntil([&] { return !ReadWholeFile(path).empty(); }, timeout_ms);
}

// Waits until no process of the group `group` is left.
bool GroupGone(pid_t group, int timeout_ms = 15000) {
  return WaitUntil([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }, timeout_ms);
}

// True once a process of the group `group` runs `sleep`.
bool GroupSleeps(pid_t group) {
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string stat = ReadWholeFile(entry.path().string() + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(sleep)") == std::string::npos) continue;
    // After ") S PPID PGRP": the group is the fourth field.
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long parent = 0, process_group = 0;
    fields >> state >> parent >> process_group;
    if (process_group == group) return true;
  }
  return false;
}

// Runs `job` in a child as user and group `uid` with no other groups; gives
// its result, or -1 when the identity could not be taken.
int RunAs(uid_t uid, const std::function<int()>& job) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
      ::_exit(250);
    ::_exit(job());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) != 250 ? WEXITSTATUS(status) : -1;
}

struct Result {
  int status;
  std::string err;
};

// Runs a shell command line without a terminal; its standard error and status.
Result RunWithoutTerminal(const std::string& command) {
  const int status = std::system((command + " </dev/null >/dev/null 2>stderr.txt").c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWholeFile("stderr.txt")};
}

class SessionEndToEnd : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    // Others may not write where velmorin works without --menu.
    ASSERT_EQ(::chmod(Directory().c_str(), 0755), 0);
    if (!TmuxSession::Available()) VELMORIN_SKIP_UNLESS_CI("tmux is not installed");
  }
  TmuxOptions Pane(const std::string& command) const {
    TmuxOptions options;
    options.cwd = Directory();
    options.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "HOME=" + Directory()};
    options.command = command;
    return options;
  }
};

// Without a terminal velmorin ends at once with 1, and so does the session.
TEST_F(SessionEndToEnd, EndsWithVelmorinsOwnStatus) {
  WriteBytes("velmorin.def", "%M\r\n*I\r\n");
  const Result result = RunWithoutTerminal(Session());
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("velmorin"), std::string::npos) << result.err;
  EXPECT_FALSE(ReadBytes("temp.bat").has_value());
}

TEST_F(SessionEndToEnd, ReportsAVelmorinThatCannotBeStarted) {
  SessionOptions options;
  options.velmorin = Directory() + "/no-such-velmorin";
  TextOutput out, err;
  EXPECT_EQ(RunSession(options, out, err), 1);
  EXPECT_EQ(err.Text(),
            "velmorin-session: cannot run " + options.velmorin + ": No such file or directory\n");
}

// --help, --version and a setup report that cannot all be written (a full
// disk, /dev/full) say so and do not end as if they had been: 1, or 2 for
// the report, whose status would otherwise be 1 for its finding.
using SessionOutput = ScratchDirectoryTest;
TEST_F(SessionOutput, AnAnswerThatCannotBeWrittenIsNamed) {
  ASSERT_EQ(::mkdir("etc", 0755), 0);
  ASSERT_EQ(::mkdir("etc/velmorin", 0755), 0);
  WriteBytes("etc/velmorin/session.conf", "bogus = 1\n");
  const std::string check = "--check-setup --root " + ShellQuote(Directory());
  const struct {
    std::string arguments;
    const char* target;
    int status;
  } cases[] = {
      {"--help", "/dev/full", 1},    {"--help", "/dev/null", 0}, {"--version", "/dev/full", 1},
      {"--version", "/dev/null", 0}, {check, "/dev/full", 2},    {check, "/dev/null", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments + " > " + c.target);
    const int status =
        std::system((Session(c.arguments) + " >" + c.target + " 2>stderr.txt </dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    const bool full = std::string(c.target) == "/dev/full";
    EXPECT_EQ(ReadWholeFile("stderr.txt"),
              full ? "velmorin-session: cannot write the output: No space left on device\n" : "");
  }
}

constexpr const char* kRounds =
    "%Rounds\r\n"
    "*First\r\n"
    "+echo first >> rounds.txt\r\n"
    "+echo ROUND ONE \xCD\xCD DONE\r\n"
    "*Second\r\n"
    "+echo second >> rounds.txt\r\n"
    "+printf 'ROUND %s DONE\\n' TWO\r\n"
    "*Long\r\n"
    "+echo SLEEPING\r\n"
    "+sleep 60\r\n"
    "+echo never >> rounds.txt\r\n";

TEST_F(SessionEndToEnd, TwoRoundsThenCtrlC) {
  WriteBytes("velmorin.def", kRounds);
  TmuxSession session(Pane(Session("--pause")));
  ASSERT_TRUE(session.StartedShowing(kMenuShown));

  // Round one: item 1, its output stays readable until Enter.
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForText(kPrompt)) << session.Capture();
  EXPECT_NE(session.Capture().find("ROUND ONE ══ DONE"), std::string::npos) << session.Capture();
  EXPECT_EQ(ReadWholeFile(Directory() + "/rounds.txt"), "first\n");
  session.SendKeys({"Enter"});

  // Round two: the menu is back; item 2.
  ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
  session.SendKeys({"Down", "Enter"});
  ASSERT_TRUE(session.WaitForText("ROUND TWO DONE")) << session.Capture();
  ASSERT_TRUE(session.WaitForText(kPrompt)) << session.Capture();
  EXPECT_EQ(ReadWholeFile(Directory() + "/rounds.txt"), "first\nsecond\n");
  EXPECT_EQ(ReadWholeFile(Directory() + "/LASTEXEC.DAT"), "1\r\n2\r\n");
  session.SendKeys({"Enter"});

  // Ctrl-C stops a running command, not the session: the menu comes back.
  ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
  session.SendKeys({"Down", "Enter"});
  ASSERT_TRUE(session.WaitForText("SLEEPING")) << session.Capture();
  session.SendKeys({"C-c"});
  ASSERT_TRUE(session.WaitForText("The commands ended with status 130.")) << session.Capture();
  ASSERT_TRUE(session.WaitForText(kPrompt)) << session.Capture();
  session.SendKeys({"Enter"});

  // Ctrl-C in the menu ends velmorin with 255, and the session with it.
  ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
  session.SendKeys({"C-c"});
  ASSERT_TRUE(session.WaitForExit()) << session.Capture();
  EXPECT_EQ(session.ExitStatus(), 255);
  EXPECT_EQ(ReadWholeFile(Directory() + "/rounds.txt"), "first\nsecond\n");
  EXPECT_EQ(session.SttyAfter(), session.SttyBefore());
}

TEST_F(SessionEndToEnd, RefusesADirectoryOthersCanWrite) {
  WriteBytes("velmorin.def", kRounds);
  ASSERT_EQ(::chmod(Directory().c_str(), 01777), 0);
  const Result result = RunWithoutTerminal(Session());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "velmorin-session: others can write to " + Directory() +
                            ", and so to its temp.bat; use --menu " + Directory() +
                            "/velmorin.def to keep each user's files in a private directory\n");
}

// What ssh, scp and su send is refused, as a login shell and under
// ForceCommand, and nothing of it runs.
TEST_F(SessionEndToEnd, CommandsAreRefused) {
  const std::string login = "exec -a -velmorin-session " + ShellQuote(VELMORIN_SESSION_BINARY);
  const std::string commands[] = {
      "bash -c " + ShellQuote(login + " -c 'touch ran'"),
      Session("-c 'touch ran'"),
      "SSH_ORIGINAL_COMMAND='touch ran' " + Session("-l"),
      "SSH_ORIGINAL_COMMAND='touch ran' " + Session("--menu velmorin.def"),
  };
  for (const std::string& command : commands) {
    const Result result = RunWithoutTerminal(command);
    EXPECT_EQ(result.status, 1) << command;
    EXPECT_EQ(result.err, "this account offers only a menu\n") << command;
    EXPECT_FALSE(fs::exists("ran")) << command;
  }
}

// Two users on one shared menu, each in their own directory.
class SharedMenu : public SessionEndToEnd {
 protected:
  static constexpr uid_t kUserA = 64101;
  static constexpr uid_t kUserB = 64102;

  void SetUp() override {
    SessionEndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root to run as two users");
    if (std::system("setpriv --version >/dev/null 2>&1") != 0)
      VELMORIN_SKIP_UNLESS_CI("setpriv is not installed");
    fs::create_directory(Directory() + "/menu");
    WriteBytes(Directory() + "/menu/velmorin.def",
               "%Shared\r\n"
               "*One\r\n"
               "+echo one $(id -u) >> choices.txt\r\n"
               "*Two\r\n"
               "+echo two $(id -u) >> choices.txt\r\n"
               "*Three\r\n"
               "+echo three $(id -u) >> choices.txt\r\n");
    for (uid_t uid : {kUserA, kUserB}) {
      const std::string home = Home(uid);
      fs::create_directory(home);
      ASSERT_EQ(::chown(home.c_str(), uid, uid), 0);
      ASSERT_EQ(::chmod(home.c_str(), 0700), 0);
    }
  }
  std::string Home(uid_t uid) const { return Directory() + "/home-" + std::to_string(uid); }
  std::string State(uid_t uid) const { return Home(uid) + "/.local/state/velmorin"; }

  // A pane where `uid` runs the session on the shared menu from their home:
  // copies of the programs that the user can reach, wherever the build is.
  TmuxOptions PaneAs(uid_t uid, const std::string& arguments = "") const {
    ProgramForEveryone(VELMORIN_BINARY);  // beside the session
    TmuxOptions options = Pane(
        "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) +
        " --clear-groups env -u XDG_RUNTIME_DIR -u XDG_STATE_HOME HOME=" + ShellQuote(Home(uid)) +
        " " + ShellQuote(ProgramForEveryone(VELMORIN_SESSION_BINARY)) + " --menu " +
        ShellQuote(Directory() + "/menu/velmorin.def") +
        (arguments.empty() ? "" : " " + arguments));
    options.cwd = Home(uid);
    return options;
  }

  // `uid` chooses with `keys`, waits for the command and leaves with Ctrl-C.
  void Choose(uid_t uid, std::initializer_list<std::string_view> keys, const std::string& after) {
    TmuxSession session(PaneAs(uid));
    ASSERT_TRUE(session.StartedShowing(kMenuShown));
    session.SendKeys(keys);
    ASSERT_TRUE(WaitForFile(Home(uid) + "/choices.txt", after)) << session.Capture();
    ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
    session.SendKeys({"C-c"});
    ASSERT_TRUE(session.WaitForExit()) << session.Capture();
    EXPECT_EQ(session.ExitStatus(), 255);
  }
};

TEST_F(SharedMenu, TwoUsersKeepTheirOwnChoice) {
  Choose(kUserA, {"Down", "Enter"}, "two 64101\n");
  Choose(kUserB, {"Down", "Down", "Enter"}, "three 64102\n");
  // Enter alone runs each user's own last choice again.
  Choose(kUserA, {"Enter"}, "two 64101\ntwo 64101\n");
  Choose(kUserB, {"Enter"}, "three 64102\nthree 64102\n");

  EXPECT_EQ(ReadWholeFile(State(kUserA) + "/LASTEXEC.DAT"), "1\r\n2\r\n");
  EXPECT_EQ(ReadWholeFile(State(kUserB) + "/LASTEXEC.DAT"), "1\r\n3\r\n");
  EXPECT_FALSE(fs::exists(Directory() + "/menu/temp.bat"));
  for (uid_t uid : {kUserA, kUserB}) {
    struct stat info {};
    ASSERT_EQ(::stat(State(uid).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, uid);
    for (const char* name : {"LASTEXEC.DAT", "temp.bat"}) {
      ASSERT_EQ(::stat((State(uid) + "/" + name).c_str(), &info), 0) << name;
      EXPECT_EQ(info.st_mode & 077, 0u) << name;
    }
    EXPECT_EQ(fs::read_symlink(State(uid) + "/velmorin.def"), Directory() + "/menu/velmorin.def");
  }
  // Neither can write, replace or even read the other's files.
  const auto shut_out = [this](uid_t other) {
    return [this, other] {
      const std::string state = State(other);
      int opened = ::open((state + "/temp.bat").c_str(), O_WRONLY);
      if (opened >= 0 || errno != EACCES) return 1;
      opened = ::open((state + "/new.bat").c_str(), O_WRONLY | O_CREAT, 0600);
      if (opened >= 0 || errno != EACCES) return 2;
      opened = ::open((state + "/LASTEXEC.DAT").c_str(), O_RDONLY);
      if (opened >= 0 || errno != EACCES) return 3;
      return 0;
    };
  };
  EXPECT_EQ(RunAs(kUserB, shut_out(kUserA)), 0);
  EXPECT_EQ(RunAs(kUserA, shut_out(kUserB)), 0);
}

TEST_F(SharedMenu, PlantedOrOpenStateDirectoryIsRefused) {
  const std::string state = State(kUserA);
  const std::string trap = Directory() + "/trap";
  fs::create_directories(trap);
  ASSERT_EQ(::chown(trap.c_str(), kUserB, kUserB), 0);
  const struct {
    const char* name;
    std::function<void()> plant;
    std::string message;
  } cases[] = {
      {"symlink to another user's directory", [&] { fs::create_directory_symlink(trap, state); },
       state + " is a symbolic link; it must be a directory of your own"},
      {"group writable",
       [&] {
         fs::create_directory(state);
         ::chmod(state.c_str(), 0770);
         EXPECT_EQ(::chown(state.c_str(), kUserA, kUserA), 0);
       },
       state + " can be written by others (mode 0770); make it private with chmod 700"},
  };
  for (const auto& c : cases) {
    fs::remove_all(Home(kUserA) + "/.local");
    fs::create_directories(Home(kUserA) + "/.local/state");
    for (const std::string& dir : {Home(kUserA) + "/.local", Home(kUserA) + "/.local/state"})
      ASSERT_EQ(::chown(dir.c_str(), kUserA, kUserA), 0);
    c.plant();
    TmuxOptions options = PaneAs(kUserA);
    options.command += " 2>" + ShellQuote(Directory() + "/stderr.txt");
    TmuxSession session(options);
    ASSERT_TRUE(session.WaitForExit()) << c.name << session.Capture();
    EXPECT_EQ(session.ExitStatus(), 1) << c.name;
    EXPECT_EQ(ReadWholeFile(Directory() + "/stderr.txt"), "velmorin-session: " + c.message + "\n")
        << c.name;
    EXPECT_TRUE(fs::is_empty(trap)) << c.name;
  }
}

// In restricted mode less refuses ! and the commands see no shell in SHELL;
// without it, the same ! runs a command.
TEST_F(SessionEndToEnd, RestrictedPagerRefusesAShell) {
  if (std::system("command -v less >/dev/null 2>&1") != 0)
    VELMORIN_SKIP_UNLESS_CI("less is not installed");
  WriteBytes("velmorin.def",
             "%Pager\r\n"
             "*Read\r\n"
             "+less notes.txt\r\n"
             "*Shell\r\n"
             "+echo SHELL=$SHELL\r\n");
  WriteBytes("notes.txt", "NOTES FOR THE DESK\n");
  for (const bool restricted : {true, false}) {
    fs::remove("escaped.txt");
    fs::remove("LASTEXEC.DAT");
    TmuxSession session(Pane(Session(restricted ? "--restricted --pause" : "--pause")));
    ASSERT_TRUE(session.StartedShowing(kMenuShown));
    session.SendKeys({"Enter"});
    ASSERT_TRUE(session.WaitForText("NOTES FOR THE DESK")) << session.Capture();
    session.SendText("!");
    if (restricted) {
      ASSERT_TRUE(session.WaitForText("Command not available")) << session.Capture();
    } else {
      session.SendText("touch escaped.txt");
      session.SendKeys({"Enter"});
      ASSERT_TRUE(WaitForFile(Directory() + "/escaped.txt", "")) << session.Capture();
      ASSERT_TRUE(session.WaitForText("done")) << session.Capture();  // "!done  (press RETURN)"
    }
    session.SendKeys({"Enter"});
    session.SendKeys({"q"});
    ASSERT_TRUE(session.WaitForText(kPrompt)) << session.Capture();
    EXPECT_EQ(fs::exists(Directory() + "/escaped.txt"), !restricted);
    session.SendKeys({"Enter"});
    ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
    session.SendKeys({"Down", "Enter"});
    ASSERT_TRUE(session.WaitForText("SHELL=")) << session.Capture();
    ASSERT_TRUE(WaitForCount(session, kPrompt, 2)) << session.Capture();
    if (restricted) {
      // The shell's page comes back with the last round's prompt on it: wait
      // for this round's own output.
      ASSERT_TRUE(session.WaitForText("nologin")) << session.Capture();
      EXPECT_NE(session.Capture().find("SHELL=/"), std::string::npos) << session.Capture();
    }
    session.SendKeys({"C-d"});
    ASSERT_TRUE(session.WaitForExit()) << session.Capture();
    EXPECT_EQ(session.ExitStatus(), 0);
  }
}

constexpr const char* kJobs =
    "%Jobs\r\n"
    "*Sleep\r\n"
    "+echo SLEEPING\r\n"
    "+sleep 2\r\n"
    "+echo AWAKE\r\n"
    "*Stops itself\r\n"
    "+sh -c 'kill -TSTP $$'\r\n"
    "+echo BACK\r\n"
    "*Keeps stopping\r\n"
    "+sh -c 'while :;do kill -STOP $$;done'\r\n"
    "+echo NEVER\r\n"
    "*Raw\r\n"
    "+stty raw -echo\r\n"
    "+printf '\\033[?1049hFULL SCREEN'\r\n"
    "*Fails\r\n"
    "+exit 3\r\n";

// Ctrl-Z in a command, and a command that stops itself, never leave the
// session waiting for a stopped job; one that stops again and again is ended.
TEST_F(SessionEndToEnd, StoppedCommandsAreContinued) {
  WriteBytes("velmorin.def", kJobs);
  TmuxSession session(Pane(Session("--pause")));
  ASSERT_TRUE(session.StartedShowing(kMenuShown));
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForText("SLEEPING")) << session.Capture();
  session.SendKeys({"C-z"});
  ASSERT_TRUE(session.WaitForText("AWAKE")) << session.Capture();
  ASSERT_TRUE(session.WaitForText(kPrompt)) << session.Capture();
  session.SendKeys({"Enter"});

  ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
  session.SendKeys({"Down", "Enter"});
  ASSERT_TRUE(session.WaitForText("BACK")) << session.Capture();
  ASSERT_TRUE(session.WaitForText(kPrompt)) << session.Capture();
  session.SendKeys({"Enter"});

  ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
  session.SendKeys({"Down", "Enter"});
  ASSERT_TRUE(session.WaitForText("stopped itself again and again, and was ended"))
      << session.Capture();
  // The whole job is ended, as its group: the line after it does not run.
  ASSERT_TRUE(session.WaitForText("The commands ended with status 129.")) << session.Capture();
  EXPECT_EQ(session.Capture().find("NEVER"), std::string::npos);
  ASSERT_TRUE(session.WaitForText(kPrompt)) << session.Capture();
  session.SendKeys({"C-d"});
  ASSERT_TRUE(session.WaitForExit()) << session.Capture();
  EXPECT_EQ(session.ExitStatus(), 0);
}

// The pause: Ctrl-C and Ctrl-\ go back to the menu, a terminal left raw and
// on the alternate screen is put right, --pause-on-error shows the status,
// the end of input ends the session, and nothing dumps core.
TEST_F(SessionEndToEnd, PauseLikeAShell) {
  WriteBytes("velmorin.def", kJobs);
  TmuxSession session(Pane(Session("--pause")));
  ASSERT_TRUE(session.StartedShowing(kMenuShown));
  // Ctrl-C and Ctrl-\ are sent only once the pause has printed its prompt
  // anew: the earlier prompts stay on the screen.
  int prompts = 0;
  const auto pause_reached = [&] { return WaitForCount(session, kPrompt, ++prompts); };
  session.SendKeys({"Up", "Up", "Enter"});  // Raw: wraps round to item 4
  ASSERT_TRUE(pause_reached()) << session.Capture();
  EXPECT_EQ(session.Display("#{alternate_on}"), "0");
  session.SendKeys({"Enter"});  // CR, which the restored modes turn into a line end
  ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
  session.SendKeys({"Down", "Enter"});
  ASSERT_TRUE(session.WaitForText("The commands ended with status 3.")) << session.Capture();
  ASSERT_TRUE(pause_reached()) << session.Capture();
  session.SendKeys({"C-c"});
  ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
  session.SendKeys({"Enter"});
  ASSERT_TRUE(pause_reached()) << session.Capture();
  session.SendKeys({"C-\\"});
  ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
  session.SendKeys({"Enter"});
  ASSERT_TRUE(pause_reached()) << session.Capture();
  session.SendKeys({"C-d"});
  ASSERT_TRUE(session.WaitForExit()) << session.Capture();
  EXPECT_EQ(session.ExitStatus(), 0);
  EXPECT_EQ(session.SttyAfter(), session.SttyBefore());
  // Neither Ctrl-\ reached a command: each round ended with 3, not 131.
  EXPECT_EQ(session.Capture().find("status 131"), std::string::npos) << session.Capture();
  for (const auto& entry : fs::directory_iterator(Directory()))
    EXPECT_EQ(entry.path().filename().string().find("core"), std::string::npos) << entry.path();
}

TEST_F(SessionEndToEnd, PauseOnErrorOnly) {
  WriteBytes("velmorin.def", kJobs);
  WriteBytes("LASTEXEC.DAT", "1\r\n5\r\n");
  TmuxSession session(Pane(Session("--pause-on-error")));
  ASSERT_TRUE(session.StartedShowing(kMenuShown));
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForText("The commands ended with status 3.")) << session.Capture();
  ASSERT_TRUE(session.WaitForText(kPrompt)) << session.Capture();
  session.SendKeys({"Enter"});
  // Sleep ends with 0: straight back to the menu, no prompt.
  ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
  session.SendKeys({"Home", "Enter"});
  ASSERT_TRUE(WaitForFile(Directory() + "/LASTEXEC.DAT", "1\r\n1\r\n")) << session.Capture();
  // The menu stays on the page until velmorin has left it: wait for it to go
  // and come back, so that the Ctrl-C goes to the next menu and not to sleep.
  ASSERT_TRUE(session.WaitForTextGone(kMenuShown)) << session.Capture();
  ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
  session.SendKeys({"C-c"});
  ASSERT_TRUE(session.WaitForExit()) << session.Capture();
  const std::string screen = session.Capture();
  ASSERT_NE(screen.find("AWAKE"), std::string::npos) << screen;
  EXPECT_EQ(screen.find(kPrompt, screen.find("AWAKE")), std::string::npos) << screen;
}

// A hangup, SIGTERM or SIGINT to the session while a command runs ends the
// command's whole process group, even one that ignores SIGHUP, and then the
// session; a command detached with setsid is left alone.
TEST_F(SessionEndToEnd, SignalToTheSessionLeavesNoProcess) {
  WriteBytes("velmorin.def",
             "%Long\r\n"
             "*Sleep\r\n"
             "+echo $$ > cmd.pid\r\n"
             "+sleep 100\r\n"
             "*Deaf\r\n"
             "+trap '' HUP\r\n"
             "+echo $$ > cmd.pid\r\n"
             "+sleep 100 & sleep 100\r\n"
             "*Detached\r\n"
             "+setsid sleep 100 & echo $! > away.pid\r\n"
             "+echo $$ > cmd.pid; sleep 100\r\n");
  WriteBytes("session.sh", "#!/bin/sh\nexec " + Session("--pause") + "\n");
  ::chmod("session.sh", 0755);
  const struct {
    int signal;
    const char* keys;
  } cases[] = {
      {SIGHUP, "\r"}, {SIGTERM, "\x1b[B\r"}, {SIGINT, "\x1b[B\x1b[B\r"}, {SIGHUP, "\x1b[B\r"}};
  for (const auto& c : cases) {
    fs::remove("cmd.pid");
    fs::remove("LASTEXEC.DAT");
    PtyOptions options;
    options.program = Directory() + "/session.sh";
    options.cwd = Directory();
    options.env = {"PATH=/usr/bin:/bin", "TERM=xterm", "HOME=" + Directory(), "LANG=C.UTF-8"};
    PtySession pty(options);
    ASSERT_TRUE(pty.StartedShowing(kMenuShown));
    pty.Type(c.keys);
    ASSERT_TRUE(WaitForContent("cmd.pid")) << pty.Output();
    const pid_t group = std::atoi(ReadWholeFile("cmd.pid").c_str());
    ASSERT_GT(group, 0) << pty.Output();
    // The shell reads the commands from a descriptor: ps shows none of them.
    const std::string shown = ReadWholeFile("/proc/" + std::to_string(group) + "/cmdline");
    EXPECT_EQ(shown.rfind(std::string("/bin/sh") + '\0' + "/dev/fd/", 0), 0u) << shown;
    EXPECT_EQ(shown.find("sleep"), std::string::npos) << shown;
    ASSERT_TRUE(WaitUntil([&] { return GroupSleeps(group); })) << "the command never ran";
    pty.Signal(c.signal);
    ASSERT_TRUE(pty.WaitForExit()) << pty.Output();
    EXPECT_EQ(pty.ExitStatus(), 128 + c.signal) << c.signal;
    EXPECT_TRUE(GroupGone(group)) << "signal " << c.signal << ", keys " << c.keys;
    if (fs::exists("away.pid")) {
      const pid_t away = std::atoi(ReadWholeFile("away.pid").c_str());
      EXPECT_EQ(::kill(away, 0), 0) << "the detached command was ended";
      ::kill(away, SIGKILL);
      fs::remove("away.pid");
    }
  }
}

// A hangup at the pause ends the session at once; so does the end of input.
TEST_F(SessionEndToEnd, HangupAtThePause) {
  WriteBytes("velmorin.def", "%P\r\n*Echo\r\n+echo ECHOED\r\n");
  WriteBytes("session.sh", "#!/bin/sh\nexec " + Session("--pause") + "\n");
  ::chmod("session.sh", 0755);
  PtyOptions options;
  options.program = Directory() + "/session.sh";
  options.cwd = Directory();
  options.env = {"PATH=/usr/bin:/bin", "TERM=xterm", "HOME=" + Directory()};
  PtySession pty(options);
  ASSERT_TRUE(pty.StartedShowing(kMenuShown));
  pty.Type("\r");
  ASSERT_TRUE(pty.ReadUntil(kPrompt)) << pty.Output();
  pty.Signal(SIGHUP);
  ASSERT_TRUE(pty.WaitForExit(5000)) << pty.Output();
  EXPECT_EQ(pty.ExitStatus(), 128 + SIGHUP);
}

// Closing the pane under a full-screen command ends it and the session.
TEST_F(SessionEndToEnd, ClosedTerminalEndsTheCommand) {
  if (std::system("command -v top >/dev/null 2>&1") != 0)
    VELMORIN_SKIP_UNLESS_CI("top is not installed");
  WriteBytes("velmorin.def", "%Top\r\n*Top\r\n+echo $$ > cmd.pid\r\n+top\r\n");
  TmuxOptions options = Pane(Session());
  options.outlive_hangup = true;
  TmuxSession session(options);
  ASSERT_TRUE(session.StartedShowing(kMenuShown));
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForText("Tasks:")) << session.Capture();
  ASSERT_TRUE(WaitForContent(Directory() + "/cmd.pid"));
  const pid_t group = std::atoi(ReadWholeFile(Directory() + "/cmd.pid").c_str());
  ASSERT_GT(group, 0);
  session.ClosePane();
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_TRUE(GroupGone(group));
  EXPECT_EQ(::kill(session.Pid(), 0), -1);
}

// With a short idle time the menu ends itself; a longer command is not
// interrupted, and the idle time counts again from the menu's return.
TEST_F(SessionEndToEnd, IdleLogout) {
  WriteBytes("velmorin.def", "%Idle\r\n*Long\r\n+sleep 4\r\n+echo NOT INTERRUPTED\r\n");
  TmuxSession session(Pane(Session("--idle-logout 2s")));
  ASSERT_TRUE(session.StartedShowing(kMenuShown));
  session.SendKeys({"Enter"});
  const auto chosen = std::chrono::steady_clock::now();
  ASSERT_TRUE(session.WaitForExit(30000)) << session.Capture();
  const auto took = std::chrono::steady_clock::now() - chosen;
  EXPECT_EQ(session.ExitStatus(), 0);
  EXPECT_NE(session.Capture().find("NOT INTERRUPTED"), std::string::npos) << session.Capture();
  EXPECT_NE(session.Capture().find("velmorin-session: no key for 2 seconds; logged out."),
            std::string::npos)
      << session.Capture();
  EXPECT_GE(took, std::chrono::seconds(6));  // 4 s of command, then 2 s of menu at least
  EXPECT_EQ(session.SttyAfter(), session.SttyBefore());
}

// Left at the pause, the session ends just as it does in the menu.
TEST_F(SessionEndToEnd, IdleLogoutAtThePause) {
  WriteBytes("velmorin.def", "%Idle\r\n*Echo\r\n+echo ECHOED\r\n");
  TmuxSession session(Pane(Session("--pause --idle-logout 2s")));
  ASSERT_TRUE(session.StartedShowing(kMenuShown));
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForText(kPrompt)) << session.Capture();
  ASSERT_TRUE(session.WaitForExit(30000)) << session.Capture();
  EXPECT_EQ(session.ExitStatus(), 0);
  EXPECT_NE(session.Capture().find("velmorin-session: no key for 2 seconds; logged out."),
            std::string::npos)
      << session.Capture();
}

// The audit lines: who, where, which item, its label escaped, the number of
// command lines and their status; the password never, the commands only
// when asked.
TEST_F(SessionEndToEnd, AuditLinesInTheLogFile) {
  WriteBytes("velmorin.def",
             "%Audit\r\n"
             "*Say \"hi\" \x1b[31m\xCD\r\n"
             "+echo HELLO\r\n"
             "+false\r\n"
             "*Locked\r\n"
             "^SECRET\r\n"
             "+echo UNLOCKED\r\n");
  for (const bool commands : {false, true}) {
    fs::remove("audit.log");
    TmuxSession session(
        Pane(Session(std::string("--log-file audit.log") + (commands ? " --log-commands" : ""))));
    ASSERT_TRUE(session.StartedShowing(kMenuShown));
    session.SendKeys({"Home", "Enter"});
    ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
    session.SendKeys({"Down", "Enter"});
    session.SendText("secret");
    session.SendKeys({"Enter"});
    WaitUntil([] { return ReadWholeFile("audit.log").find("item=2 status") != std::string::npos; });
    ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
    session.SendKeys({"C-c"});
    ASSERT_TRUE(session.WaitForExit()) << session.Capture();

    const std::string log = ReadWholeFile("audit.log");
    const std::string who = "user=root tty=" + session.Display("#{pane_tty}");
    const std::string file = " file=\"" + Directory() + "/velmorin.def\"";
    std::vector<std::string> expected = {
        "choice " + who + " menu=1 item=1 label=\"Say \\\"hi\\\" \\x1b[31m═\" lines=2"};
    expected.back() += file;
    if (commands) {
      expected.push_back("command " + who + " menu=1 item=1 line=1 text=\"echo HELLO\"");
      expected.push_back("command " + who + " menu=1 item=1 line=2 text=\"false\"");
    }
    expected.push_back("end " + who + " menu=1 item=1 status=1");
    expected.push_back("choice " + who + " menu=1 item=2 label=\"Locked\" lines=1");
    expected.back() += file;
    if (commands)
      expected.push_back("command " + who + " menu=1 item=2 line=1 text=\"echo UNLOCKED\"");
    expected.push_back("end " + who + " menu=1 item=2 status=0");
    std::istringstream lines(log);
    std::string line;
    for (const std::string& want : expected) {
      ASSERT_TRUE(std::getline(lines, line)) << log;
      const std::size_t at = line.find("]: ");
      ASSERT_NE(at, std::string::npos) << line;
      EXPECT_EQ(line.substr(at + 3), want);
    }
    EXPECT_FALSE(std::getline(lines, line)) << log;
    EXPECT_EQ(log.find("SECRET"), std::string::npos);
    EXPECT_EQ(log.find("secret"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat("audit.log", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

}  // namespace
}  // namespace velmorin
