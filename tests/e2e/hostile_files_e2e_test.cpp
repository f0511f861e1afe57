// SPDX-License-Identifier: MIT
// Hostile and damaged files given to the whole program in a pseudo-terminal:
// a velmorin.def that is a directory, empty, megabytes of random bytes, one
// huge line, NUL bytes, only CRs, a leading Ctrl-Z; a LASTEXEC.DAT that is
// huge, binary, negative, hexadecimal or beyond 32 bits. Each row checks the
// exit status, the message, both files, and that the run needed no more
// memory than a run on a small file (for the runs that reach the menu) and
// ended well within its deadline.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>

#include "catalogue/definition_reader.h"
#include "catalogue/program_state.h"
#include "testing/pty_session_testing.h"
#include "testing/scratch_directory_testing.h"
#include "testing/scratch_folder_testing.h"
#include "testing/test_requirements_testing.h"

namespace velmorin {

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Menus 1 to 3 of three items each; item j of menu m runs "echo mMiJ".
std::string ThreeMenus() {
  std::string text;
  for (int m = 1; m <= 3; ++m) {
    text += "%Menu " + std::to_string(m) + "\r\n";
    for (int j = 1; j <= 3; ++j)
      text += "*Item " + std::to_string(j) + "\r\n+echo m" + std::to_string(m) + "i" +
              std::to_string(j) + "\r\n";
  }
  return text;
}

std::string RandomBytes(std::size_t size, bool without_ctrl_z) {
  std::mt19937 random(20261222);
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    unsigned value = random() & 0xFF;
    if (without_ctrl_z && value == 26) value = 27;
    byte = static_cast<char>(value);
  }
  return bytes;
}

constexpr std::size_t kMegabyte = 1 << 20;

// What velmorin.def is for a row: bytes, or a directory.
struct DefinitionSpec {
  std::function<std::string()> bytes;
  bool directory = false;
};

struct HostileRow {
  const char* name;
  DefinitionSpec definition;
  std::optional<std::string> last_selection;  // LASTEXEC.DAT before the run
  bool reaches_menu;                          // else the run ends at start
  int status;
  const char* message;  // on the terminal after the run; "" for none
  // temp.bat afterwards; nullopt: absent. kFromReader: what the program's
  // own reader gives for the item the run starts on.
  std::optional<std::string> batch;
  std::optional<std::string> last_after;
};

void PrintTo(const HostileRow& row, std::ostream* out) {
  *out << row.name;
}

const std::string kFromReader = "(as read)";
const DefinitionSpec kThreeMenus{ThreeMenus};
const char* const kNoMessage = "";

const HostileRow kRows[] = {
    // velmorin.def
    {"DefinitionIsADirectory",
     {nullptr, true},
     std::nullopt,
     false,
     5,
     "Runtime error 005 at velmorin.def/read.",
     std::nullopt,
     std::nullopt},
    {"EmptyDefinition",
     {[] { return std::string(); }},
     std::nullopt,
     true,
     0,
     kNoMessage,
     "",
     "1\r\n1\r\n"},
    {"TenMegabytesOfRandomBytes",
     {[] { return RandomBytes(10 * kMegabyte, true); }},
     std::nullopt,
     true,
     0,
     kNoMessage,
     kFromReader,
     "1\r\n1\r\n"},
    {"TenMegabytesOfRandomBytesWithCtrlZ",
     {[] { return RandomBytes(10 * kMegabyte, false); }},
     std::nullopt,
     true,
     0,
     kNoMessage,
     kFromReader,
     "1\r\n1\r\n"},
    {"SingleMegabyteLine",
     {[] { return "*" + std::string(kMegabyte, 'x'); }},
     std::nullopt,
     true,
     0,
     kNoMessage,
     "",
     "1\r\n1\r\n"},
    {"SingleMegabyteLineThenItems",
     {[] { return "%" + std::string(kMegabyte, 'T') + "\r\n*Item\r\n+echo after\r\n"; }},
     std::nullopt,
     true,
     0,
     kNoMessage,
     "echo after\r\n",
     "1\r\n1\r\n"},
    {"NulBytes",
     {[] { return "%\0Menu\0\r\n*\0Item\r\n+echo \0nul\r\n\0\0\0\r\n"s; }},
     std::nullopt,
     true,
     0,
     kNoMessage,
     "echo \0nul\r\n"s,
     "1\r\n1\r\n"},
    {"OnlyCarriageReturns",
     {[] { return std::string(kMegabyte, '\r'); }},
     std::nullopt,
     true,
     0,
     kNoMessage,
     "",
     "1\r\n1\r\n"},
    {"CtrlZAsFirstByte",
     {[] { return "\x1a" + ThreeMenus(); }},
     std::nullopt,
     true,
     0,
     kNoMessage,
     "",
     "1\r\n1\r\n"},
    // LASTEXEC.DAT
    {"HugeLastSelection", kThreeMenus, std::string(16 * kMegabyte, ' ') + "2\r\n3\r\n", true, 0,
     kNoMessage, "echo m2i3\r\n", "2\r\n3\r\n"},
    {"HugeNumberInLastSelection", kThreeMenus, std::string(16 * kMegabyte, '9'), false, 106,
     "Runtime error 106 at LASTEXEC.DAT/read.", std::nullopt, std::string(16 * kMegabyte, '9')},
    {"BinaryLastSelection", kThreeMenus, "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, false, 106,
     "Runtime error 106 at LASTEXEC.DAT/read.", std::nullopt, "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s},
    {"NegativeLastSelection", kThreeMenus, "-2\r\n-3\r\n", true, 0, kNoMessage, "echo m1i1\r\n",
     "1\r\n1\r\n"},
    {"HexadecimalLastSelection", kThreeMenus, "$2\r\n$03\r\n", true, 0, kNoMessage, "echo m2i3\r\n",
     "2\r\n3\r\n"},
    {"HexadecimalBeyond32Bits", kThreeMenus, "$100000002\r\n3\r\n", false, 106,
     "Runtime error 106 at LASTEXEC.DAT/read.", std::nullopt, "$100000002\r\n3\r\n"},
    {"DecimalBeyond32Bits", kThreeMenus, "4294967298\r\n3\r\n", false, 106,
     "Runtime error 106 at LASTEXEC.DAT/read.", std::nullopt, "4294967298\r\n3\r\n"},
    {"LargestDecimal", kThreeMenus, "2147483647\r\n2\r\n", true, 0, kNoMessage, "echo m1i2\r\n",
     "1\r\n2\r\n"},
};

class HostileFilesEndToEnd : public ::testing::TestWithParam<HostileRow> {
 protected:
  std::string PathOf(const char* name) const { return scratch_ + "/" + name; }
  std::optional<std::string> Read(const char* name) const {
    if (!fs::is_regular_file(PathOf(name))) return std::nullopt;
    return ReadBytes(PathOf(name));
  }

  // Large contents are compared without printing them.
  void ExpectFile(const char* name, const std::optional<std::string>& expected) const {
    const std::optional<std::string> actual = Read(name);
    if (!expected || !actual || expected->size() > 200 || actual->size() > 200) {
      EXPECT_EQ(actual.has_value(), expected.has_value()) << name;
      if (actual && expected) {
        EXPECT_TRUE(*actual == *expected)
            << name << ": " << actual->size() << " bytes, expected " << expected->size();
      }
    } else {
      EXPECT_EQ(*actual, *expected) << name;
    }
  }

  // The program's own reader on the row's velmorin.def: the batch file that
  // item 1 of menu 1 gives.
  std::string BatchFromReader() const {
    static ProgramState state;
    const fs::path saved = fs::current_path();
    fs::current_path(scratch_);
    FileResult read = LoadMenuDefinition(state);
    fs::current_path(saved);
    EXPECT_TRUE(read.IsOk()) << read.where;
    std::string batch;
    for (int k = 1; k <= MaxCommandLines; ++k)
      if (!state.ItemCommands[1][1][k].IsEmpty())
        batch += std::string(state.ItemCommands[1][1][k].View()) + "\r\n";
    return batch;
  }

  PtyOptions Options() const {
    PtyOptions options;
    options.program = VELMORIN_BINARY;
    options.cwd = scratch_;
    options.env = {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    return options;
  }

  // Runs the program to its end: Enter once the menu is up, if it comes.
  // Gives the peak memory in kilobytes up to the menu, all files read by
  // then (-1 for a run that ends at start).
  long RunOnce(bool reaches_menu, int status, const char* message) {
    const auto start = std::chrono::steady_clock::now();
    PtySession session(Options());
    EXPECT_EQ(session.Error(), "");
    long peak_kb = -1;
    if (reaches_menu) {
      EXPECT_TRUE(session.ReadUntil("\xe2\x95\x9d", 30000)) << session.Output();  // ╝
      peak_kb = session.PeakResidentKb();
      EXPECT_GT(peak_kb, 0);
      session.Type("\r");
    }
    EXPECT_TRUE(session.WaitForExit(60000));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 30.0) << "the run took too long";
    EXPECT_EQ(session.ExitStatus(), status) << session.Output();
    if (*message != '\0') {
      EXPECT_NE(session.Output().find(message), std::string::npos) << session.Output();
    } else {
      EXPECT_EQ(session.Output().find("Runtime error"), std::string::npos) << session.Output();
    }
    return peak_kb;
  }

  ScratchFolder folder_{"velmorin-hostile"};
  const std::string scratch_ = folder_.Path();
};

TEST_P(HostileFilesEndToEnd, GivesTheResultItsRowNamesInBoundedMemory) {
  const HostileRow& row = GetParam();

  // A run on a small file first, for the memory the program needs anyway.
  WriteBytes(PathOf("velmorin.def"), ThreeMenus());
  const long small_kb = RunOnce(true, 0, kNoMessage);
  fs::remove(PathOf("velmorin.def"));
  fs::remove(PathOf("temp.bat"));
  fs::remove(PathOf("LASTEXEC.DAT"));

  if (row.definition.directory)
    ASSERT_TRUE(fs::create_directory(PathOf("velmorin.def")));
  else
    WriteBytes(PathOf("velmorin.def"), row.definition.bytes());
  if (row.last_selection) WriteBytes(PathOf("LASTEXEC.DAT"), *row.last_selection);
  std::optional<std::string> expected_batch = row.batch;
  if (expected_batch == kFromReader) expected_batch = BatchFromReader();

  const long kb = RunOnce(row.reaches_menu, row.status, row.message);
  // A reader that kept the file, or grew with it, would need megabytes more.
  // (A run that ends at start is bounded by its deadline only.) Under the
  // address sanitizer the shadow memory swamps the figure, so only the
  // ordinary build checks it.
  if (row.reaches_menu && !kSanitizedBuild) {
    EXPECT_LT(kb, small_kb + 2048) << "small file: " << small_kb << " kB";
  }

  ExpectFile("temp.bat", expected_batch);
  ExpectFile("LASTEXEC.DAT", row.last_after);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileFilesEndToEnd, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<HostileRow>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace velmorin
