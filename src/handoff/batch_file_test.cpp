// SPDX-License-Identifier: MIT
// The batch file: exactly the non-empty command lines of the current item,
// each ending in CR LF, in a file that replaces the old one; failures
// returned with the old file left whole.
#include "handoff/batch_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/scratch_directory_testing.h"
#include "testing/test_requirements_testing.h"

namespace velmorin {
namespace {

using BatchFileTest = ScratchDirectoryTest;

// A catalogue whose menu 2, item 3 has the given command lines (1 to 10),
// every other item holding lines of its own that must not appear.
ProgramState WithCommands(const std::vector<std::string>& lines) {
  ProgramState state;
  // Every item starts with a line naming its position, such as "other 23" for menu 2, item 3, so
  // that a line taken from the wrong item shows in the file's bytes.
  for (int m = 1; m <= MaxMenus; ++m)
    for (int j = 1; j <= MaxItems; ++j)
      state.ItemCommands[m][j][1].Assign("other " + std::to_string(m) + std::to_string(j));
  // Takes "other 23" away again; without this, a case with no lines would still hold one.
  for (int k = 1; k <= MaxCommandLines; ++k) state.ItemCommands[2][3][k].Clear();
  // The vector counts from 0 and the command lines from 1, so `lines` may hold at most
  // MaxCommandLines entries.
  for (std::size_t k = 0; k < lines.size(); ++k) state.ItemCommands[2][3][k + 1].Assign(lines[k]);
  state.CurrentMenu = 2;
  state.CurrentItem = 3;
  return state;
}

TEST_F(BatchFileTest, WritesTheNonEmptyCommandLinesInOrder) {
  const std::string forty = "echo " + std::string(35, 'x');
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::string bytes;
  } cases[] = {
      {"lines 1 and 3 around an empty line 2", {"cd /tmp", "", "ls"}, "cd /tmp\r\nls\r\n"},
      {"a 40-character line gives 42 bytes", {forty}, forty + "\r\n"},
      {"blanks and code page 437 bytes are kept", {"  echo \xcd\xbb  "}, "  echo \xcd\xbb  \r\n"},
      {"all ten lines",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
       "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n"},
      {"only line 10", {"", "", "", "", "", "", "", "", "", "last"}, "last\r\n"},
      {"no command lines", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written afresh for each case. Its 37 bytes outlast most results, so writing over it without
    // cutting it short would leave a tail.
    WriteBytes(kBatchFileName, "an older batch file\r\nwith two lines\r\n");
    ASSERT_TRUE(WriteBatchFile(WithCommands(c.lines)).IsOk());
    EXPECT_EQ(ReadBytes(kBatchFileName), c.bytes);
  }
  EXPECT_EQ(ReadBytes(kBatchFileName)->size(), 0u);  // the last case replaced the old file
}

TEST_F(BatchFileTest, CreatesTheFileWhenThereIsNone) {
  ASSERT_TRUE(WriteBatchFile(WithCommands({"date"})).IsOk());
  EXPECT_EQ(ReadBytes(kBatchFileName), "date\r\n");
}

TEST_F(BatchFileTest, APositionOutsideTheCatalogueGivesAnEmptyFile) {
  ProgramState state = WithCommands({"date"});
  // ForEachBatchLine passes on no line for such a position and still gives true, so the write
  // succeeds with nothing in the file.
  state.CurrentItem = 9;
  ASSERT_TRUE(WriteBatchFile(state).IsOk());
  EXPECT_EQ(ReadBytes(kBatchFileName), "");
}

TEST_F(BatchFileTest, FailuresAreReturned) {
  {
    // A directory holding the name makes the open step fail; it is removed below so that the next
    // block can create a file there.
    ASSERT_EQ(::mkdir(kBatchFileName, 0755), 0);
    FileResult written = WriteBatchFile(WithCommands({"date"}));
    EXPECT_EQ(written.number, 5);
    EXPECT_STREQ(written.where, "temp.bat/open");
    ASSERT_EQ(::rmdir(kBatchFileName), 0);
  }
  {
    // A full disk: the old batch file stays, whole.
    WriteBytes(kBatchFileName, "old\r\n");
    std::string why;
    std::optional<int> number = RunInChild(
        [] {
          // The two lines come to 6 + 26 = 32 bytes. A failure at any step but the write gives
          // 198, which cannot pass for the expected 101.
          FileResult written = WriteBatchFile(WithCommands({"date", "echo more than ten bytes"}));
          return std::string(written.where) == "temp.bat/write" ? written.number : 198;
        },
        why, 10);
    if (!number) VELMORIN_SKIP_UNLESS_CI(why);
    EXPECT_EQ(*number, 101);
    EXPECT_EQ(ReadBytes(kBatchFileName), "old\r\n");
  }
}

TEST_F(BatchFileTest, ALinkUnderTheNameIsReplacedNotFollowed) {
  WriteBytes("elsewhere", "keep\r\n");
  // Following the link would change the bytes of "elsewhere", while /dev/full would fail the write
  // itself.
  for (const char* target : {"elsewhere", "/dev/full"}) {
    SCOPED_TRACE(target);
    ::unlink(kBatchFileName);
    // symlink() refuses an existing name, and the first round leaves a regular file there, hence
    // the unlink before it.
    ASSERT_EQ(::symlink(target, kBatchFileName), 0);
    ASSERT_TRUE(WriteBatchFile(WithCommands({"date"})).IsOk());
    EXPECT_EQ(ReadBytes(kBatchFileName), "date\r\n");
    struct stat info {};
    // stat() would follow a link left in place and report its target; lstat() reports the name
    // itself.
    ASSERT_EQ(::lstat(kBatchFileName, &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
  }
  EXPECT_EQ(ReadBytes("elsewhere"), "keep\r\n");
}

TEST_F(BatchFileTest, AReadOnlyBatchFileIsAccessDenied) {
  WriteBytes(kBatchFileName, "old\r\n");
  // No write bit for anyone, but root passes over mode bits, so the write below runs unprivileged.
  ASSERT_EQ(::chmod(kBatchFileName, 0444), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(kBatchFileName, 65534, 65534), 0);
  }
  std::string why;
  std::optional<int> number =
      RunUnprivileged([] { return WriteBatchFile(WithCommands({"date"})).number; }, why);
  if (!number) VELMORIN_SKIP_UNLESS_CI(why);
  // Renaming over a file needs write permission on the directory alone, so this number shows that
  // the old file's own mode counts too.
  EXPECT_EQ(*number, 5);
  EXPECT_EQ(ReadBytes(kBatchFileName), "old\r\n");
}

}  // namespace
}  // namespace velmorin
