// SPDX-License-Identifier: MIT
// velmorin-session as a login of a real account, in tmux where a terminal
// matters: the test build's session (whose /etc/velmorin and /dev/log are
// the test's own) is the account's shell, and the account logs in with
// setpriv or su. What it is given besides -l is refused; what runs is the
// administrator's menu, whatever the user's own processes plant in its
// state directory; its environment is built, not inherited; nothing it
// starts outlives it; its files and directories are refused when others
// could change them; and a terminal of root's is warned of.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "session/session.h"
#include "testing/scratch_directory_testing.h"
#include "testing/shared_scratch_testing.h"
#include "testing/system_log_testing.h"
#include "testing/test_requirements_testing.h"
#include "testing/tmux_session_testing.h"
#include "testing/wait_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMenuShown = "MENU 1 OF 1";
constexpr const char* kNotTheMenusItem =
    "velmorin-session: the chosen item does not match the menu; nothing was run.";

constexpr const char* kDesk =
    "%Desk\r\n"
    "*Who\r\n"
    "+id -un >> who.txt\r\n"
    "*Environment\r\n"
    "+env > env.txt\r\n"
    "*Leave one behind\r\n"
    "+setsid nohup sleep 300 >/dev/null 2>&1 &\r\n"  // a command line holds 40 characters
    "+echo $! > away.pid\r\n"
    "*Wait\r\n"
    "+echo $$ > wait.pid; sleep 300\r\n";

// Polls until `done` holds; false after `timeout_ms`.
template <typename Condition>
bool WaitUntil(Condition done, int timeout_ms = 15000) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

bool Gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

struct Result {
  int status;
  std::string err;
};

class LoginEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root for accounts of its own");
    if (!TmuxSession::Available()) VELMORIN_SKIP_UNLESS_CI("tmux is not installed");
    if (std::system("setpriv --version >/dev/null 2>&1 && su --version >/dev/null 2>&1") != 0)
      VELMORIN_SKIP_UNLESS_CI("setpriv or su is not installed");
    ASSERT_EQ(scratch_.Error(), "");
    session_ = scratch_.Program(VELMORIN_SESSION_FOR_TESTS_BINARY);
    ASSERT_NE(scratch_.Program(VELMORIN_BINARY), "") << scratch_.Error();  // beside it
    ASSERT_NE(session_, "") << scratch_.Error();
    etc_ = scratch_.DirectoryOf("etc", 0, 0755);
    Administrators("velmorin.def", kDesk);
    account_ = std::make_unique<TestAccount>(session_, scratch_.Path() + "/home");
    ASSERT_TRUE(account_->Made()) << account_->Error();
    ASSERT_EQ(account_->Error(), "");
    system_log_ = std::make_unique<FakeSystemLog>(scratch_.Path() + "/log");
    ASSERT_TRUE(system_log_->Bound()) << system_log_->Error();
  }

  // A file of the administrator's in the test's /etc/velmorin.
  void Administrators(const std::string& name, const std::string& text, mode_t mode = 0644) {
    const std::string path = etc_ + "/" + name;
    WriteBytes(path, text);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  std::string Home() const { return scratch_.Path() + "/home"; }
  std::string State() const { return Home() + "/.local/state/velmorin"; }
  // The account's state directory, made as the session makes it, with
  // LASTEXEC.DAT saying `position`.
  void SavedPosition(const std::string& position) {
    fs::create_directories(State());
    for (const std::string& dir : {Home() + "/.local", Home() + "/.local/state", State()})
      ASSERT_EQ(::chown(dir.c_str(), account_->Uid(), 65534), 0);
    ASSERT_EQ(::chmod(State().c_str(), 0700), 0);
    const std::string last = State() + "/LASTEXEC.DAT";
    WriteBytes(last, position);
    ASSERT_EQ(::chown(last.c_str(), account_->Uid(), 65534), 0);
  }

  // The account's login as a shell command line: its own identity, the
  // test's paths, `environment` and nothing else, then `program`.
  std::string Login(const std::string& environment = "",
                    const std::string& program_and_arguments = "") const {
    return "setpriv --reuid=" + account_->Name() + " --regid=nogroup --init-groups env -i" +
           " TERM=xterm-256color LANG=C.UTF-8 VELMORIN_TEST_ETC_DIR=" + ShellQuote(etc_) +
           " VELMORIN_TEST_SYSTEM_LOG=" + ShellQuote(system_log_->Path()) + " " + environment +
           " " +
           (program_and_arguments.empty() ? ShellQuote(session_) + " -l" : program_and_arguments);
  }
  // A pane whose terminal is given to the account, as login(1) does, and
  // in which it logs in.
  TmuxOptions Pane(const std::string& environment = "") const {
    TmuxOptions options;
    options.cwd = Home();
    options.command = "sh -c " + ShellQuote("chown " + account_->Name() + " \"$(tty)\" && exec " +
                                            Login(environment));
    return options;
  }
  // Runs a shell command line as root without a terminal, from the home.
  Result Run(const std::string& command) const {
    const std::string err = scratch_.Path() + "/stderr.txt";
    const int status = std::system(("cd " + ShellQuote(Home()) + " && " + command +
                                    " </dev/null >/dev/null 2>" + ShellQuote(err))
                                       .c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWholeFile(err)};
  }

  SharedScratch scratch_;
  std::string session_;
  std::string etc_;
  std::unique_ptr<TestAccount> account_;
  std::unique_ptr<FakeSystemLog> system_log_;
};

// What su, setpriv or the user add to a login is refused as a command is,
// with nothing of it run, and logged: a login by -l, by a name "-...", and
// by the account's shell being the session (su without "-").
TEST_F(LoginEndToEnd, TakesNoArgumentButL) {
  WriteBytes(scratch_.Path() + "/bin/escape.sh", "#!/bin/sh\ntouch " + Home() + "/escaped\n");
  ASSERT_EQ(::chmod((scratch_.Path() + "/bin/escape.sh").c_str(), 0755), 0);
  const std::string escape = ShellQuote(scratch_.Path() + "/bin/escape.sh");
  const std::string seam = "-w VELMORIN_TEST_ETC_DIR,VELMORIN_TEST_SYSTEM_LOG ";
  const std::string paths = "VELMORIN_TEST_ETC_DIR=" + ShellQuote(etc_) +
                            " VELMORIN_TEST_SYSTEM_LOG=" + ShellQuote(system_log_->Path()) + " ";
  const std::string commands[] = {
      Login("", ShellQuote(session_) + " -l --velmorin " + escape),
      Login("", "bash -c " + ShellQuote("exec -a -velmorin-session " + ShellQuote(session_) +
                                        " --velmorin " + escape)),
      paths + "su " + account_->Name() + " -- --velmorin " + escape,
      paths + "su " + account_->Name() + " -- --menu " + escape + " --idle-logout 0",
      paths + "su " + seam + "- " + account_->Name() + " -- --velmorin " + escape,
      paths + "su " + account_->Name() + " -c " + escape,
  };
  for (const std::string& command : commands) {
    const Result result = Run(command);
    EXPECT_EQ(result.status, 1) << command;
    EXPECT_EQ(result.err, std::string(kOnlyAMenu) + "\n") << command;
    EXPECT_FALSE(fs::exists(Home() + "/escaped")) << command;
  }
  EXPECT_TRUE(system_log_->WaitFor("refused user=" + account_->Name()));
  system_log_->Received();
  int refusals = 0;
  for (const std::string& message : system_log_->All())
    refusals += message.find("]: refused user=" + account_->Name()) != std::string::npos;
  EXPECT_EQ(refusals, 6);
}

// The menu, its link made anew, the user's own choice and an audit line
// naming the menu file; then the user's own processes plant a definition
// and a temp.bat at the worst moment, and neither runs. The moment is held
// open by a velmorin that waits at a gate of the test's before it starts
// (the link is made by then) or before it ends (temp.bat is written by
// then), so that what a fast enough process could do, the test does.
class PlantedFiles : public LoginEndToEnd {
 protected:
  void SetUp() override {
    LoginEndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string bin = scratch_.Path() + "/bin";
    fs::rename(bin + "/velmorin", bin + "/velmorin.real");
    WriteBytes(bin + "/velmorin",
               "#!/bin/sh\n"
               "cd \"$HOME\"\n"
               "Gate() { [ -e \"$1.hold\" ] || return 0; touch \"$1.held\"\n"
               "  while [ ! -e \"$1.go\" ]; do sleep 0.02; done\n"
               "  rm -f \"$1.hold\" \"$1.held\" \"$1.go\"; }\n"
               "Gate before\n"
               "cd - >/dev/null\n" +
                   bin +
                   "/velmorin.real \"$@\"\n"
                   "status=$?\n"
                   "cd \"$HOME\"; Gate after\n"
                   "exit $status\n");
    ASSERT_EQ(::chmod((bin + "/velmorin").c_str(), 0755), 0);
  }
  // The next velmorin waits at the gate `name` ("before" or "after") once
  // it reaches it, until Open(name).
  void Hold(const std::string& name) { Touch(name + ".hold"); }
  bool Held(const std::string& name) const {
    return WaitUntil([&] { return fs::exists(Home() + "/" + name + ".held"); });
  }
  void Open(const std::string& name) { Touch(name + ".go"); }
  void Touch(const std::string& name) {
    const std::string path = Home() + "/" + name;
    WriteBytes(path, "");
    ASSERT_EQ(::chown(path.c_str(), account_->Uid(), 65534), 0);
  }
  // As the account: renames its own `planted` (a link target, or text)
  // over `name` in the state directory, as a hostile user's sftp or item
  // could; true when it did.
  bool Plant(const std::string& name, const std::string& planted, bool as_link) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setresgid(65534, 65534, 65534) != 0 ||
          ::setresuid(account_->Uid(), account_->Uid(), account_->Uid()) != 0)
        ::_exit(2);
      const std::string fresh = State() + "/.planted";
      if (as_link) {
        if (::symlink(planted.c_str(), fresh.c_str()) != 0) ::_exit(3);
      } else {
        const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::write(fd, planted.data(), planted.size()) < 0) ::_exit(4);
        ::close(fd);
      }
      ::_exit(::rename(fresh.c_str(), (State() + "/" + name).c_str()) == 0 ? 0 : 5);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

TEST_F(PlantedFiles, ReplacedDefinitionLinkRunsNothing) {
  const std::string planted = Home() + "/planted.def";
  WriteBytes(planted, "%Planted\r\n*Shell\r\n+touch PLANTED\r\n");
  TmuxSession session(Pane());
  ASSERT_TRUE(session.StartedShowing(kMenuShown));
  EXPECT_EQ(fs::read_symlink(State() + "/velmorin.def"), etc_ + "/velmorin.def");
  Hold("before");
  session.SendKeys({"Enter"});  // Who, from the administrator's menu
  ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(Home() + "/who.txt") != ""; }));
  // The next round has made its link and read the menu; velmorin waits.
  ASSERT_TRUE(Held("before"));
  ASSERT_TRUE(Plant("velmorin.def", planted, true));
  Open("before");
  ASSERT_TRUE(session.WaitForText("Planted")) << session.Capture();  // velmorin read it
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForText(kNotTheMenusItem)) << session.Capture();
  // The next round links the administrator's menu again.
  ASSERT_TRUE(session.WaitForText("Desk", 10000)) << session.Capture();
  EXPECT_EQ(fs::read_symlink(State() + "/velmorin.def"), etc_ + "/velmorin.def");
  session.SendKeys({"C-c"});
  ASSERT_TRUE(session.WaitForExit()) << session.Capture();
  EXPECT_FALSE(fs::exists(Home() + "/PLANTED"));
  EXPECT_EQ(ReadWholeFile(Home() + "/who.txt"), account_->Name() + "\n");
  const std::string who = "user=" + account_->Name();
  EXPECT_TRUE(system_log_->WaitFor("choice " + who)) << system_log_->All().size();
  EXPECT_TRUE(system_log_->WaitFor("label=\"Who\" lines=1 file=\"" + etc_ + "/velmorin.def\""));
  EXPECT_TRUE(system_log_->WaitFor("refused " + who + " tty=" + session.Display("#{pane_tty}") +
                                   " menu=1 item=1 label=\"Who\""))
      << "the label is the administrator's, not the planted one";
}

TEST_F(PlantedFiles, BatchFileRewrittenAfterTheChoiceRunsNothing) {
  TmuxSession session(Pane());
  ASSERT_TRUE(session.StartedShowing(kMenuShown));
  Hold("after");
  session.SendKeys({"Enter"});
  // velmorin has written temp.bat and LASTEXEC.DAT, and waits to end.
  ASSERT_TRUE(Held("after"));
  EXPECT_EQ(ReadWholeFile(State() + "/temp.bat"), "id -un >> who.txt\r\n");
  ASSERT_TRUE(Plant("temp.bat", "touch PLANTED\r\n", false));
  Open("after");
  ASSERT_TRUE(session.WaitForText(kNotTheMenusItem)) << session.Capture();
  // A key ends the notice before its 3 seconds.
  const auto shown = std::chrono::steady_clock::now();
  session.SendKeys({"Space"});
  ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
  EXPECT_LT(std::chrono::steady_clock::now() - shown, std::chrono::milliseconds(2500));
  session.SendKeys({"Enter"});  // the same item again, nothing planted now: it runs
  ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(Home() + "/who.txt") != ""; }));
  ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
  session.SendKeys({"C-c"});
  ASSERT_TRUE(session.WaitForExit()) << session.Capture();
  EXPECT_FALSE(fs::exists(Home() + "/PLANTED"));
  EXPECT_EQ(ReadWholeFile(Home() + "/who.txt"), account_->Name() + "\n");
  EXPECT_TRUE(system_log_->WaitFor("what=\"temp.bat does not hold the item's command lines\""));
}

// What the login brought along reaches no item; what the administrator
// keeps does.
TEST_F(LoginEndToEnd, EnvironmentIsBuiltNotInherited) {
  Administrators("session.conf", "keep_env = KEPT\npath = /usr/bin:/bin\n");
  TmuxSession session(
      Pane("PATH=/tmp/evil:/usr/bin HOME=/tmp MANOPT=-H LESSOPEN=\\|/tmp/x USER=root "
           "LC_ALL=/tmp/locale SECRET_FROM_PAM=1 KEPT=yes VELMORIN_IDLE_LOGOUT=1"));
  ASSERT_TRUE(session.StartedShowing(kMenuShown));
  session.SendKeys({"Down", "Enter"});
  ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(Home() + "/env.txt") != ""; }));
  ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
  session.SendKeys({"C-c"});
  ASSERT_TRUE(session.WaitForExit()) << session.Capture();
  const std::string env = "\n" + ReadWholeFile(Home() + "/env.txt");
  for (const std::string& line : std::vector<std::string>{
           "PATH=/usr/bin:/bin", "HOME=" + Home(), "USER=" + account_->Name(),
           "LOGNAME=" + account_->Name(), "TERM=xterm-256color", "LANG=C.UTF-8", "KEPT=yes",
           "SHELL=/usr/sbin/nologin", "LESSSECURE=1"})
    EXPECT_NE(env.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << env;
  for (const char* name :
       {"MANOPT=", "LESSOPEN=", "LC_ALL=", "SECRET_FROM_PAM=", "VELMORIN_", "/tmp/evil"})
    EXPECT_EQ(env.find(name), std::string::npos) << name << " in\n" << env;
}

TEST_F(LoginEndToEnd, LoaderVariableStopsTheLogin) {
  const Result result = Run(Login("LD_PRELOAD=/nonexistent/hook.so"));
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("velmorin-session: LD_PRELOAD came with the login and has run inside "
                            "the session already, so it does not start;"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(system_log_->WaitFor("what=\"LD_PRELOAD in the login's environment\""));
  EXPECT_FALSE(fs::exists(Home() + "/.local")) << "nothing made for a login that does not start";
}

// A process the item leaves behind, detached and deaf to hangups, is
// ended with the session, however the session ends: Ctrl-C in the menu, or
// a hangup while a command runs.
TEST_F(LoginEndToEnd, NothingOutlivesTheSession) {
  for (const bool by_hangup : {false, true}) {
    fs::remove(Home() + "/away.pid");
    TmuxSession session(Pane());
    ASSERT_TRUE(session.StartedShowing(kMenuShown));
    session.SendKeys({"3", "Enter"});  // a digit picks the item, wherever the bar stood
    ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(Home() + "/away.pid") != ""; }))
        << session.Capture();
    const pid_t away = std::atoi(ReadWholeFile(Home() + "/away.pid").c_str());
    ASSERT_GT(away, 0);
    ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
    EXPECT_FALSE(Gone(away)) << "it lives while the session does";
    if (by_hangup) {
      session.SendKeys({"4", "Enter"});  // Wait: a command running when the terminal goes
      ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(Home() + "/wait.pid") != ""; }));
      // What a login shell is sent when its terminal goes.
      ASSERT_EQ(::kill(session.Pid(), SIGHUP), 0);
    } else {
      session.SendKeys({"C-c"});
    }
    ASSERT_TRUE(session.WaitForExit()) << session.Capture();
    EXPECT_TRUE(WaitUntil([&] { return Gone(away); }, 5000)) << "by hangup: " << by_hangup;
    if (by_hangup) {
      const pid_t waiting = std::atoi(ReadWholeFile(Home() + "/wait.pid").c_str());
      EXPECT_TRUE(WaitUntil([&] { return Gone(waiting); }, 5000));
    }
    if (!Gone(away)) ::kill(away, SIGKILL);
  }
}

// A system log that is not there is said once; with log_required a choice
// it cannot log runs nothing, and without it the choice runs.
TEST_F(LoginEndToEnd, NoCommandWithoutTheLogWhenRequired) {
  system_log_->Close();
  for (const bool required : {true, false}) {
    Administrators("session.conf", required ? "log_required = yes\n" : "");
    fs::remove(Home() + "/who.txt");
    TmuxSession session(Pane());
    ASSERT_TRUE(session.StartedShowing(kMenuShown));
    session.SendKeys({"Enter"});
    if (required) {
      ASSERT_TRUE(session.WaitForText(
          "velmorin-session: the audit log cannot be written; nothing was run."))
          << session.Capture();
      ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
    } else {
      ASSERT_TRUE(WaitUntil([&] { return fs::exists(Home() + "/who.txt"); }));
      ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
    }
    session.SendKeys({"C-c"});
    ASSERT_TRUE(session.WaitForExit()) << session.Capture();
    EXPECT_EQ(fs::exists(Home() + "/who.txt"), !required);
    std::string screen = session.Capture();
    const std::string said = "cannot reach the system log at " + system_log_->Path();
    std::size_t times = 0;
    for (std::size_t at = screen.find(said); at != std::string::npos;
         at = screen.find(said, at + 1))
      ++times;
    EXPECT_EQ(times, 1u) << screen;
  }
}

// Files and directories that others could change are refused, each with a
// message that names it and the fix, before any menu.
TEST_F(LoginEndToEnd, RefusesWhatOthersCouldChange) {
  const std::string link = Home() + "/state-link";
  const std::string menu = etc_ + "/velmorin.def";
  const std::string conf = etc_ + "/session.conf";
  const struct {
    const char* name;
    std::function<void()> plant;
    std::string environment;
    std::string message;
  } cases[] = {
      {"a symlinked XDG_STATE_HOME",
       [&] {
         fs::create_directory(Home() + "/elsewhere");
         fs::create_directory_symlink(Home() + "/elsewhere", link);
         ASSERT_EQ(::lchown(link.c_str(), account_->Uid(), 65534), 0);
       },
       "XDG_STATE_HOME=" + link,
       link + " is a symbolic link of " + account_->Name() +
           "'s; only root's links are followed (XDG_STATE_HOME is " + link + ")"},
      {"a group-writable menu", [&] { ASSERT_EQ(::chmod(menu.c_str(), 0664), 0); }, "",
       "the menu " + menu + " can be written by group or others (mode 0664); chmod go-w " + menu},
      {"the user's own session.conf",
       [&] {
         Administrators("session.conf", "pause = yes\n");
         ASSERT_EQ(::chown(conf.c_str(), account_->Uid(), 65534), 0);
       },
       "",
       "the settings " + conf + " belongs to " + account_->Name() +
           "; a login takes only root's: chown root " + conf},
      {"an open directory above the settings", [&] { ASSERT_EQ(::chmod(etc_.c_str(), 0777), 0); },
       "",
       "the settings " + conf + " cannot be trusted: " + etc_ +
           " can be written by group or others (mode 0777); chmod go-w " + etc_},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(menu.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(etc_.c_str(), 0755), 0);
    fs::remove(conf);
    c.plant();
    const Result result = Run(Login(c.environment));
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.err, "velmorin-session: " + c.message + "\n") << c.name;
    EXPECT_FALSE(fs::exists(Home() + "/elsewhere/velmorin")) << c.name;
  }
}

// A menu per group: the first line of session.conf whose group the account
// is in, named in the audit lines. A saved position beyond that menu is
// moved inside it before the menu shows, and logged once per session.
TEST_F(LoginEndToEnd, GroupsMenuAndASavedPositionBeyondIt) {
  Administrators("small.def",
                 "%Small\r\n*Who\r\n+id -un >> who.txt\r\n*Beyond again\r\n+sh beyond.sh\r\n");
  Administrators("other.def", "%Other\r\n*Wrong\r\n+touch WRONG\r\n");
  Administrators("session.conf", "menu.no-such-group-here = " + etc_ + "/other.def\n" +
                                     "menu = " + etc_ + "/other.def\n" + "menu.nogroup = " + etc_ +
                                     "/small.def\n" + "menu.root = " + etc_ + "/other.def\n");
  // The last choice, made in a bigger menu; and an item that saves one
  // beyond the menu again.
  const std::string last = State() + "/LASTEXEC.DAT";
  ASSERT_NO_FATAL_FAILURE(SavedPosition("2\r\n3\r\n"));
  WriteBytes(Home() + "/beyond.sh", "printf '4\\r\\n1\\r\\n' > " + last + "; touch beyond.ran\n");

  TmuxSession session(Pane());
  ASSERT_TRUE(session.StartedShowing(kMenuShown));
  EXPECT_NE(session.Capture().find("Small"), std::string::npos) << session.Capture();
  EXPECT_EQ(ReadWholeFile(last), "1\r\n1\r\n");
  session.SendKeys({"2", "Enter"});
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(Home() + "/beyond.ran"); }));
  ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(last) == "1\r\n1\r\n"; }))
      << "moved again at the next round: " << ReadWholeFile(last);
  ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
  session.SendKeys({"Enter"});
  ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(Home() + "/who.txt") != ""; }));
  ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
  session.SendKeys({"C-c"});
  ASSERT_TRUE(session.WaitForExit()) << session.Capture();
  EXPECT_FALSE(fs::exists(Home() + "/WRONG"));

  const std::string file = " file=\"" + etc_ + "/small.def\"";
  ASSERT_TRUE(system_log_->WaitFor("label=\"Who\" lines=1" + file));
  int moved = 0;
  for (const std::string& message : system_log_->All()) {
    if (message.find("]: moved ") == std::string::npos) continue;
    ++moved;
    EXPECT_NE(message.find(" menu=2 item=3 to_menu=1 to_item=1" + file), std::string::npos)
        << message;
  }
  EXPECT_EQ(moved, 1);
}

// The session moves a saved position under the same directory lock that
// velmorin takes for the pair of files of a choice: while another writer
// holds it, LASTEXEC.DAT stays as it is and no menu shows.
TEST_F(LoginEndToEnd, MovesASavedPositionUnderThePairsLock) {
  const std::string last = State() + "/LASTEXEC.DAT";
  ASSERT_NO_FATAL_FAILURE(SavedPosition("5\r\n1\r\n"));  // the shared menu has one menu

  const int held = ::open(State().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  TmuxSession session(Pane());
  ASSERT_EQ(session.Error(), "");
  EXPECT_TRUE(HoldsFor([&] { return ReadWholeFile(last) == "5\r\n1\r\n"; }, 1500));
  EXPECT_EQ(session.Capture().find(kMenuShown), std::string::npos) << session.Capture();
  ::close(held);
  ASSERT_TRUE(session.WaitForText(kMenuShown)) << session.Capture();
  EXPECT_EQ(ReadWholeFile(last), "1\r\n1\r\n");
  session.SendKeys({"C-c"});
  ASSERT_TRUE(session.WaitForExit()) << session.Capture();
}

// su - shares root's terminal with the account: the session says so, and
// names su --pty, which gives the account a terminal of its own.
TEST_F(LoginEndToEnd, WarnsOfATerminalOfAnotherUser) {
  const std::string warning = "velmorin-session: the terminal ";
  const std::string paths = "VELMORIN_TEST_ETC_DIR=" + ShellQuote(etc_) +
                            " VELMORIN_TEST_SYSTEM_LOG=" + ShellQuote(system_log_->Path()) + " ";
  for (const bool pty : {false, true}) {
    TmuxOptions options;
    options.cwd = Home();
    options.command = "sh -c " + ShellQuote(paths + "exec su " + (pty ? "--pty " : "") +
                                            "-w VELMORIN_TEST_ETC_DIR,VELMORIN_TEST_SYSTEM_LOG - " +
                                            account_->Name());
    // The warning is longer than a line: read the screen as one text.
    TmuxSession session(options);
    ASSERT_TRUE(session.StartedShowing(kMenuShown));
    session.SendKeys({"C-c"});
    ASSERT_TRUE(session.WaitForExit()) << session.Capture();
    // Lines broken at a blank lose it in the capture: compare without blanks.
    const auto squeezed = [](std::string text) {
      text.erase(
          std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == ' '; }),
          text.end());
      return text;
    };
    const std::string screen = squeezed(session.Capture());
    EXPECT_EQ(screen.find(squeezed(warning)) != std::string::npos, !pty) << screen;
    if (!pty) {
      EXPECT_NE(
          screen.find(squeezed("belongs to root, not to " + account_->Name() + ": use su --pty")),
          std::string::npos)
          << screen;
    }
  }
}

}  // namespace
}  // namespace velmorin
