// SPDX-License-Identifier: MIT
// Every way out of a run of the built program in a real terminal (tmux), one
// row each: a normal choice, each kind of file failure, Ctrl-C at the menu
// and at the password prompt, the terminating signals and the terminal closed
// under it, also while a file that waits or never ends is being read. Each
// row checks the terminal settings before and after, the exit
// status, the message left in the shell, and both files: a file the run did
// not reach is left exactly as it was (or absent), never half written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "testing/scratch_directory_testing.h"
#include "testing/scratch_folder_testing.h"
#include "testing/shared_scratch_testing.h"
#include "testing/test_requirements_testing.h"
#include "testing/tmux_session_testing.h"
#include "testing/wait_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

const std::string kBinary = VELMORIN_BINARY;

// Item 2 asks for a password; the others do not.
constexpr const char* kDefinition =
    "%Ways out\r\n"
    "*One\r\n?First\r\n+echo one\r\n"
    "*Two\r\n?Second\r\n^SECRET\r\n+echo two\r\n"
    "*Three\r\n?Third\r\n+echo three\r\n";

// What a row does once the program runs.
enum class Action {
  kNothing,           // the run ends by itself, before the menu
  kChooseThird,       // Down, Down, Enter
  kChooseFirst,       // Enter on the item the run starts on
  kCtrlCAtMenu,       // Ctrl-C typed at the menu
  kCtrlCAtPassword,   // Ctrl-C typed at the password prompt of item 2
  kSignalAtMenu,      // `signal` sent to the process at the menu
  kSignalAtPassword,  // `signal` sent at the password prompt
  kClosePane,         // the terminal closed under the menu
  // While the run reads `reading` (before the menu): `signal` sent, or the
  // terminal closed.
  kSignalWhileReading,
  kClosePaneWhileReading,
};

// A file before the run and after it: nullopt means absent. `directory` makes
// it a directory, `link` a symbolic link to that path and `fifo` a FIFO.
struct FileSpec {
  std::optional<std::string> content;
  bool directory = false;
  const char* link = nullptr;
  bool fifo = false;
};

struct WayOut {
  const char* name;
  bool definition;  // velmorin.def is there
  FileSpec last_before;
  FileSpec batch_before;
  bool read_only_last = false;  // LASTEXEC.DAT mode 0444, run as user 65534
  Action action;
  int signal = 0;
  int status;
  const char* message;  // what the pane shows afterwards ("" for nothing)
  FileSpec last_after;
  FileSpec batch_after;
  // velmorin.def as something other than the usual definition, when given.
  std::optional<FileSpec> definition_as = std::nullopt;
  bool writer_holds_fifo = false;  // the test keeps velmorin.def's FIFO open for writing
  const char* reading = nullptr;   // what the run has open while it reads
  const char* error_output = "";   // what velmorin writes on standard error
};

void PrintTo(const WayOut& row, std::ostream* out) {
  *out << row.name;
}

const FileSpec kAbsent{};
FileSpec Content(const char* text) {
  return FileSpec{std::string(text)};
}
const FileSpec kOldLast = Content("1\r\n3\r\n");
const FileSpec kOldBatch = Content("echo old\r\n");
const FileSpec kFifo{std::nullopt, false, nullptr, true};
const FileSpec kDevZero{std::nullopt, false, "/dev/zero"};

const WayOut kWaysOut[] = {
    {"NormalChoice", true, kAbsent, kOldBatch, false, Action::kChooseThird, 0, 0, "",
     Content("1\r\n3\r\n"), Content("echo three\r\n")},
    {"MissingDefinition", false, kOldLast, kOldBatch, false, Action::kNothing, 0, 2,
     "Runtime error 002 at velmorin.def/open.", kOldLast, kOldBatch},
    {"InvalidLastSelection", true, Content("7x\r\n1\r\n"), kAbsent, false, Action::kNothing, 0, 106,
     "Runtime error 106 at LASTEXEC.DAT/read.", Content("7x\r\n1\r\n"), kAbsent},
    // A link under the name is replaced, never written through.
    {"BatchFileLinkedToDevFull", true, kAbsent, FileSpec{std::nullopt, false, "/dev/full"}, false,
     Action::kChooseFirst, 0, 0, "", Content("1\r\n1\r\n"), Content("echo one\r\n")},
    {"ReadOnlyLastSelectionUnprivileged", true, kOldLast, kOldBatch, true, Action::kChooseFirst, 0,
     5, "Runtime error 005 at LASTEXEC.DAT/open.", kOldLast, Content("echo three\r\n")},
    {"BatchFileIsADirectory", true, kOldLast, FileSpec{std::nullopt, true}, false,
     Action::kChooseFirst, 0, 5, "Runtime error 005 at temp.bat/open.", kOldLast,
     FileSpec{std::nullopt, true}},
    {"CtrlCAtTheMenu", true, kOldLast, kOldBatch, false, Action::kCtrlCAtMenu, 0, 255, "^C",
     kOldLast, kOldBatch},
    {"CtrlCAtThePasswordPrompt", true, kAbsent, kAbsent, false, Action::kCtrlCAtPassword, 0, 255,
     "^C", kAbsent, kAbsent},
    {"SigintAtTheMenu", true, kOldLast, kOldBatch, false, Action::kSignalAtMenu, SIGINT, 255, "^C",
     kOldLast, kOldBatch},
    {"SigtermAtThePasswordPrompt", true, kOldLast, kOldBatch, false, Action::kSignalAtPassword,
     SIGTERM, 128 + SIGTERM, "", kOldLast, kOldBatch},
    {"SighupAtTheMenu", true, kOldLast, kOldBatch, false, Action::kSignalAtMenu, SIGHUP,
     128 + SIGHUP, "", kOldLast, kOldBatch},
    {"SigquitAtThePasswordPrompt", true, kAbsent, kAbsent, false, Action::kSignalAtPassword,
     SIGQUIT, 128 + SIGQUIT, "", kAbsent, kAbsent},
    {"TerminalClosed", true, kOldLast, kOldBatch, false, Action::kClosePane, 0, 128 + SIGHUP, "",
     kOldLast, kOldBatch},
    // Files that wait or never end.
    {"DefinitionFifoWithoutWriterReadsAsEmpty", true, kAbsent, kOldBatch, false,
     Action::kChooseFirst, 0, 0, "", Content("1\r\n1\r\n"), Content(""), kFifo, false, nullptr,
     "velmorin: no menu was loaded from velmorin.def; velmorin-check tells why\n"},
    {"SigtermWhileTheDefinitionFifoWaits", true, kOldLast, kOldBatch, false,
     Action::kSignalWhileReading, SIGTERM, 128 + SIGTERM, "", kOldLast, kOldBatch, kFifo, true,
     "velmorin.def"},
    {"SigtermWhileReadingTheDefinitionFromDevZero", true, kOldLast, kOldBatch, false,
     Action::kSignalWhileReading, SIGTERM, 128 + SIGTERM, "", kOldLast, kOldBatch, kDevZero, false,
     "/dev/zero"},
    {"SigintWhileReadingTheDefinitionFromDevZero", true, kOldLast, kOldBatch, false,
     Action::kSignalWhileReading, SIGINT, 255, "^C", kOldLast, kOldBatch, kDevZero, false,
     "/dev/zero"},
    {"SighupWhileReadingTheLastSelectionFromDevZero", true, kDevZero, kOldBatch, false,
     Action::kSignalWhileReading, SIGHUP, 128 + SIGHUP, "", kDevZero, kOldBatch, std::nullopt,
     false, "/dev/zero"},
    {"TerminalClosedWhileReadingDevZero", true, kOldLast, kOldBatch, false,
     Action::kClosePaneWhileReading, 0, 128 + SIGHUP, "", kOldLast, kOldBatch, kDevZero, false,
     "/dev/zero"},
    // A FIFO without a reader under temp.bat is replaced, so it cannot block.
    {"BatchFileIsAFifoWithoutReader", true, kAbsent, kFifo, false, Action::kChooseFirst, 0, 0, "",
     Content("1\r\n1\r\n"), Content("echo one\r\n")},
    // A last-selection file that cannot be read: no last selection at start,
    // its error when it is rewritten, after the batch file.
    {"UnreadableLastSelection", true, FileSpec{std::nullopt, true}, kOldBatch, false,
     Action::kChooseFirst, 0, 5, "Runtime error 005 at LASTEXEC.DAT/open.",
     FileSpec{std::nullopt, true}, Content("echo one\r\n")},
};

// Polls until process `pid` has `target` open; false after `timeout_ms`.
bool WaitForOpenFile(int pid, const std::string& target, int timeout_ms = 15000) {
  const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
  return WaitUntil(
      [&] {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(descriptors, error)) {
          std::error_code link_error;
          if (fs::read_symlink(entry.path(), link_error) == target) return true;
        }
        return false;
      },
      timeout_ms);
}

class WaysOutEndToEnd : public ::testing::TestWithParam<WayOut> {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) VELMORIN_SKIP_UNLESS_CI("tmux is not installed");
  }

  std::string PathOf(const char* name) const { return scratch_ + "/" + name; }

  void Put(const char* name, const FileSpec& wanted) const {
    const std::string path = PathOf(name);
    if (wanted.directory) {
      ASSERT_TRUE(fs::create_directory(path));
    } else if (wanted.fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    } else if (wanted.link != nullptr) {
      ASSERT_EQ(symlink(wanted.link, path.c_str()), 0);
    } else if (wanted.content) {
      WriteBytes(path, *wanted.content);
    }
  }

  void ExpectFile(const char* name, const FileSpec& wanted) const {
    SCOPED_TRACE(name);
    const std::string path = PathOf(name);
    const fs::file_status status = fs::symlink_status(path);
    if (wanted.directory) {
      EXPECT_TRUE(fs::is_directory(status));
      EXPECT_TRUE(fs::is_empty(path));
    } else if (wanted.fifo) {
      EXPECT_TRUE(fs::is_fifo(status));
    } else if (wanted.link != nullptr) {
      ASSERT_TRUE(fs::is_symlink(status));
      EXPECT_EQ(fs::read_symlink(path), wanted.link);
    } else if (wanted.content) {
      ASSERT_TRUE(fs::is_regular_file(status));
      EXPECT_EQ(ReadWholeFile(path), *wanted.content);
    } else {
      EXPECT_FALSE(fs::exists(status)) << "the run wrote " << path;
    }
  }

  ScratchFolder folder_{"velmorin-waysout"};
  const std::string scratch_ = folder_.Path();
};

// The password prompt's label, on the status row.
constexpr const char* kPrompt = "ENTER PASSWORD";

TEST_P(WaysOutEndToEnd, LeavesTerminalFilesAndStatusAsItsRowSays) {
  const WayOut& row = GetParam();
  if (row.definition) Put("velmorin.def", row.definition_as.value_or(Content(kDefinition)));
  Put("LASTEXEC.DAT", row.last_before);
  Put("temp.bat", row.batch_before);
  // A writer that holds the FIFO open and never writes makes the read wait.
  struct Holder {
    int fd = -1;
    ~Holder() {
      if (fd >= 0) close(fd);
    }
  } holder;
  if (row.writer_holds_fifo) {
    holder.fd = open(PathOf("velmorin.def").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder.fd, 0);
  }

  TmuxOptions options;
  options.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  options.cwd = scratch_;
  options.outlive_hangup =
      row.action == Action::kClosePane || row.action == Action::kClosePaneWhileReading;
  std::string run = ShellQuote(kBinary);
  if (row.read_only_last) {
    // An unprivileged user who may write temp.bat but not LASTEXEC.DAT.
    if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null") != 0)
      VELMORIN_SKIP_UNLESS_CI("cannot run a command as user 65534 here");
    ASSERT_EQ(chmod(scratch_.c_str(), 0777), 0);
    ASSERT_EQ(chmod(PathOf("LASTEXEC.DAT").c_str(), 0444), 0);
    ASSERT_EQ(chmod(PathOf("temp.bat").c_str(), 0666), 0);
    ASSERT_EQ(chmod(PathOf("velmorin.def").c_str(), 0444), 0);
    run = "setpriv --reuid=65534 --regid=65534 --clear-groups " +
          ShellQuote(ProgramForEveryone(kBinary));
  }
  options.command = run + " 2> " + ShellQuote(scratch_ + "/stderr");

  TmuxSession session(options);
  ASSERT_EQ(session.Error(), "");
  const int pid = session.Pid();
  ASSERT_GT(pid, 0);

  // Anything but a failure at start or a way out while reading waits for
  // the whole picture first.
  if (row.reading != nullptr) {
    const std::string target = *row.reading == '/' ? row.reading : PathOf(row.reading);
    ASSERT_TRUE(WaitForOpenFile(pid, target)) << "never opened " << target;
  } else if (row.action != Action::kNothing) {
    ASSERT_TRUE(session.WaitForText("╚")) << session.Capture();
    ASSERT_TRUE(session.WaitForText("MENU 1 OF ")) << session.Capture();
  }
  switch (row.action) {
    case Action::kNothing:
      break;
    case Action::kChooseThird:
      session.SendKeys({"Down", "Down", "Enter"});
      break;
    case Action::kChooseFirst:
      session.SendKeys({"Enter"});
      break;
    case Action::kCtrlCAtMenu:
      session.SendKeys({"C-c"});
      break;
    case Action::kCtrlCAtPassword:
    case Action::kSignalAtPassword:
      session.SendText("2");  // item 2, whichever the run started on
      session.SendKeys({"Enter"});
      ASSERT_TRUE(session.WaitForText(kPrompt)) << session.Capture();
      session.SendText("SEC");  // half a password typed
      ASSERT_TRUE(session.WaitForText("***")) << session.Capture();
      if (row.action == Action::kCtrlCAtPassword)
        session.SendKeys({"C-c"});
      else
        ASSERT_EQ(kill(pid, row.signal), 0);
      break;
    case Action::kSignalAtMenu:
    case Action::kSignalWhileReading:
      ASSERT_EQ(kill(pid, row.signal), 0);
      break;
    case Action::kClosePane:
    case Action::kClosePaneWhileReading:
      session.ClosePane();
      break;
  }

  ASSERT_TRUE(session.WaitForExit(30000)) << session.Capture();
  EXPECT_EQ(session.ExitStatus(), row.status);
  EXPECT_EQ(ReadWholeFile(scratch_ + "/stderr"), row.error_output);
  // The process is gone, not left spinning on a dead terminal.
  EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH);
  if (!options.outlive_hangup) {
    // A closed terminal has no settings left to compare.
    EXPECT_FALSE(session.SttyBefore().empty());
    EXPECT_EQ(session.SttyAfter(), session.SttyBefore());
    EXPECT_EQ(session.Display("#{alternate_on} #{keypad_flag} #{keypad_cursor_flag}"), "0 0 0");
    const std::string pane = session.Capture();
    if (*row.message != '\0') {
      EXPECT_NE(pane.find(row.message), std::string::npos) << pane;
    } else {
      EXPECT_EQ(pane.find("Runtime error"), std::string::npos) << pane;
      EXPECT_EQ(pane.find("^C"), std::string::npos) << pane;
    }
    // The shell's screen is back: no frame is left on it.
    EXPECT_EQ(pane.find("╔"), std::string::npos) << pane;
  }
  ExpectFile("LASTEXEC.DAT", row.last_after);
  ExpectFile("temp.bat", row.batch_after);
}

INSTANTIATE_TEST_SUITE_P(Rows, WaysOutEndToEnd, ::testing::ValuesIn(kWaysOut),
                         [](const ::testing::TestParamInfo<WayOut>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace velmorin
