// velmorin-session: the batch file turned into a shell script, the status
// it ends with, and two rounds of the real loop in tmux.
#include "session/session.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "catalogue/scratch_directory_testing.h"
#include "console/test_requirements_testing.h"
#include "console/tmux_session_testing.h"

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

TEST(SessionArguments, HelpVersionAndRefusal) {
  const struct {
    std::vector<std::string> arguments;
    int status;
    bool pause;
    std::string velmorin;
  } cases[] = {
      {{}, -1, false, ""},
      {{"--pause"}, -1, true, ""},
      {{"--velmorin", "/opt/v/velmorin", "--pause"}, -1, true, "/opt/v/velmorin"},
      {{"--help"}, 0, false, ""},
      {{"--version"}, 0, false, ""},
      {{"--velmorin"}, 1, false, ""},
      {{"menu.def"}, 1, false, ""},
  };
  for (const auto& c : cases) {
    SessionOptions options;
    std::ostringstream out, err;
    EXPECT_EQ(ParseSessionArguments(c.arguments, options, out, err), c.status);
    if (c.status < 0) {
      EXPECT_EQ(options.pause, c.pause);
      EXPECT_EQ(options.velmorin, c.velmorin);
    }
    EXPECT_EQ(err.str().empty(), c.status != 1);
  }
}

using SessionRun = ScratchDirectoryTest;

// Without a terminal velmorin ends at once with 1, and so does the session.
TEST_F(SessionRun, EndsWithVelmorinsOwnStatus) {
  WriteBytes("velmorin.def", "%M\r\n*I\r\n");
  const std::string command =
      std::string(VELMORIN_SESSION_BINARY) + " </dev/null >/dev/null 2>stderr";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(ReadBytes("temp.bat").has_value());
}

TEST_F(SessionRun, ReportsAVelmorinThatCannotBeStarted) {
  SessionOptions options;
  options.velmorin = Directory() + "/no-such-velmorin";
  std::ostringstream out, err;
  EXPECT_EQ(RunSession(options, out, err), 1);
  EXPECT_EQ(err.str(),
            "velmorin-session: cannot run " + options.velmorin + ": No such file or directory\n");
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

class SessionEndToEnd : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    if (!TmuxSession::Available()) VELMORIN_SKIP_UNLESS_CI("tmux is not installed");
  }
};

TEST_F(SessionEndToEnd, TwoRoundsThenCtrlC) {
  WriteBytes("velmorin.def", kRounds);
  TmuxOptions options;
  options.cwd = Directory();
  options.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  options.command = ShellQuote(VELMORIN_SESSION_BINARY) + " --pause";
  TmuxSession session(options);
  ASSERT_EQ(session.Error(), "");
  const char* kPrompt = "Press Enter to return to the menu.";

  // Round one: item 1, its output stays readable until Enter.
  ASSERT_TRUE(session.WaitForText("MENU 1 OF 1")) << session.Capture();
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForText(kPrompt)) << session.Capture();
  EXPECT_NE(session.Capture().find("ROUND ONE ══ DONE"), std::string::npos) << session.Capture();
  EXPECT_EQ(ReadWholeFile(Directory() + "/rounds.txt"), "first\n");
  session.SendKeys({"Enter"});

  // Round two: the menu is back; item 2.
  ASSERT_TRUE(session.WaitForText("MENU 1 OF 1")) << session.Capture();
  session.SendKeys({"Down", "Enter"});
  ASSERT_TRUE(session.WaitForText("ROUND TWO DONE")) << session.Capture();
  ASSERT_TRUE(session.WaitForText(kPrompt)) << session.Capture();
  EXPECT_EQ(ReadWholeFile(Directory() + "/rounds.txt"), "first\nsecond\n");
  EXPECT_EQ(ReadWholeFile(Directory() + "/LASTEXEC.DAT"), "1\r\n2\r\n");
  session.SendKeys({"Enter"});

  // Ctrl-C stops a running command, not the session: the menu comes back.
  ASSERT_TRUE(session.WaitForText("MENU 1 OF 1")) << session.Capture();
  session.SendKeys({"Down", "Enter"});
  ASSERT_TRUE(session.WaitForText("SLEEPING")) << session.Capture();
  session.SendKeys({"C-c"});
  ASSERT_TRUE(session.WaitForText(kPrompt)) << session.Capture();
  session.SendKeys({"Enter"});

  // Ctrl-C in the menu ends velmorin with 255, and the session with it.
  ASSERT_TRUE(session.WaitForText("MENU 1 OF 1")) << session.Capture();
  session.SendKeys({"C-c"});
  ASSERT_TRUE(session.WaitForExit()) << session.Capture();
  EXPECT_EQ(session.ExitStatus(), 255);
  EXPECT_EQ(ReadWholeFile(Directory() + "/rounds.txt"), "first\nsecond\n");
  EXPECT_EQ(session.SttyAfter(), session.SttyBefore());
}

}  // namespace
}  // namespace velmorin
