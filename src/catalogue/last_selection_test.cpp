// SPDX-License-Identifier: MIT
// LASTEXEC.DAT and ReadInteger: what numbers are accepted, where reading
// stops, what a bad file does, and the exact bytes written.
#include "catalogue/last_selection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "testing/scratch_directory_testing.h"
#include "testing/test_requirements_testing.h"

namespace velmorin {
namespace {

using LastSelectionTest = ScratchDirectoryTest;

// Runs tables of inputs through ReadInteger in memory, then puts real LASTEXEC.DAT files in a
// scratch directory and drives ReadLastSelection and WriteLastSelection over them. Cases that
// depend on permissions or on a failing write run through helpers that give back an optional int,
// so each lambda folds its outcome into one number, with values of 100 or more for an unexpected
// step. An empty optional means there was no outcome, and the test then passes the reason in `why`
// to the skip macro.
constexpr int64_t kInvalid = INT64_MIN;  // a number that must fail with 106
constexpr int kFails = -1;               // a file that must fail with 106

// For an invalid number `next` is not compared, so the -1 in those rows is only a filler.
struct IntegerCase {
  std::string bytes;
  int64_t value;  // kInvalid: error 106
  int next;       // the character left next after the number (-1: none)
};

// The limits differ by notation. Decimal digits are checked against 2147483647 before the sign is
// applied, so -2147483648 fails although it fits in 32 bits, while $80000000 passes as a bit
// pattern and becomes INT32_MIN. Characters past the 32nd are consumed but dropped: 32 zeros and a
// 7 give 0 with nothing left to read.
TEST(ReadIntegerTest, AcceptsSignedDecimalAndHexadecimal) {
  const std::vector<IntegerCase> cases = {
      {"3\r\n", 3, '\r'},
      {"007 word", 7, ' '},
      {"+5", 5, -1},
      {"-3\t", -3, '\t'},
      {std::string(" \t\r\n\r\n\x01\0 42", 11), 42, -1},
      {"2147483647", 2147483647, -1},
      {"-2147483647", -2147483647, -1},
      {"$1F", 31, -1},
      {"$ff\n", 255, '\n'},
      {"+$10", 16, -1},
      {"$7FFFFFFF", 2147483647, -1},
      {"$FFFFFFFF", -1, -1},  // hexadecimal gives the 32-bit pattern
      {"$80000000", INT32_MIN, -1},
      {"-$1", -1, -1},
      {"$00000000000000000000000000000FF", 255, -1},  // 32 characters
      {"12\x1a"
       "34",
       12, 26},
      {std::string(32, '0') + "7", 0, -1},  // only 32 characters count
      {"", 0, -1},                          // nothing before the end: 0, no failure
      {"  \r\n  ", 0, -1},
      {"\x1a"
       "5",
       0, 26},  // a 26 first: 0, and the 26 stays
      {"  \x1a 5", 0, 26},
      {"2147483648", kInvalid, -1},
      {"-2147483648", kInvalid, -1},
      {"99999999999999999999", kInvalid, -1},
      {"$100000000", kInvalid, -1},
      {std::string(33, '1'), kInvalid, -1},
      {"abc", kInvalid, -1},
      {"12a", kInvalid, -1},
      {"1.5", kInvalid, -1},
      {"+", kInvalid, -1},
      {"-", kInvalid, -1},
      {"$", kInvalid, -1},
      {"-$", kInvalid, -1},
      {"$G", kInvalid, -1},
      {"+-1", kInvalid, -1},
      {"$-1", kInvalid, -1},
      {"0x10", kInvalid, -1},
      {"\xff", kInvalid, -1},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    TextFile file;
    ASSERT_TRUE(file.OpenMemory(c.bytes.data(), c.bytes.size(), kLastSelectionFileName).IsOk());
    FileResult result;
    int32_t value = ReadInteger(file, result);
    // INT64_MIN lies outside the 32-bit range, so the marker cannot be confused with an expected
    // value, INT32_MIN included.
    if (c.value == kInvalid) {
      EXPECT_EQ(result.number, 106);
      EXPECT_STREQ(result.where, "LASTEXEC.DAT/read");
      EXPECT_EQ(value, 0);
    } else {
      EXPECT_TRUE(result.IsOk()) << result.number;
      EXPECT_EQ(value, c.value);
      // ReadInteger only peeks at the character that ends a number. ReadLastSelection relies on
      // this: its SkipLine must still find the line end that belongs to the number just read.
      EXPECT_EQ(file.PeekChar(), c.next);
    }
  }
}

// The bad token "x" is consumed before the error is reported, so the second call starts at the
// blank and reaches 4. Passing the same `result` twice shows that ReadInteger resets it on entry.
TEST(ReadIntegerTest, ASuccessClearsAnEarlierFailure) {
  const std::string bytes = "x 4";
  TextFile file;
  ASSERT_TRUE(file.OpenMemory(bytes.data(), bytes.size(), "f").IsOk());
  FileResult result;
  ReadInteger(file, result);
  EXPECT_EQ(result.number, 106);
  EXPECT_STREQ(result.where, "f/read");
  EXPECT_EQ(ReadInteger(file, result), 4);
  EXPECT_TRUE(result.IsOk());
}

// `item` has no meaning when `menu` is kFails.
struct SelectionCase {
  const char* name;
  std::string bytes;
  int menu;  // kFails: error 106
  int item;
};

// After each number the rest of its line is skipped. In "3 4" the 4 goes with the first line, the
// second read meets the end and gives 0, and 0 becomes position 1. In "3\n4\r\n" the LF ends no
// line, so the 4 is lost in the same way. Valid numbers outside 1 to 8, such as $a (10), also
// become 1 and are no error.
TEST_F(LastSelectionTest, ReadsTheSavedMenuAndItem) {
  const std::vector<SelectionCase> cases = {
      {"two lines", "3\r\n2\r\n", 3, 2},
      {"leading zeros, a word after, a sign", "007 word\r\n+5", 7, 5},
      {"blanks, tabs and empty lines first", " \t\r\n\r\n  4\r\n\r\n\t6\r\n", 4, 6},
      {"hexadecimal", "$3\r\n$a\r\n", 3, 1},
      {"hexadecimal beyond 8", "$1F\r\n$ff\r\n", 1, 1},
      {"CR alone", "5\r4\r", 5, 4},
      {"LF is no line end", "3\n4\r\n", 3, 1},
      {"both numbers on one line", "3 4\r\n", 3, 1},
      {"negative", "-3\r\n2\r\n", 1, 2},
      {"the largest number", "2147483647\r\n2\r\n", 1, 2},
      {"zero and nine", "0\r\n9\r\n", 1, 1},
      {"the edges", "8\r\n1\r\n", 8, 1},
      {"empty file", "", 1, 1},
      {"only one number", "6\r\n", 6, 1},
      {"26 before the number",
       "\x1a"
       "3\r\n4\r\n",
       1, 1},
      {"26 between the numbers",
       "3\r\n\x1a"
       "4\r\n",
       3, 1},
      {"more lines after", "2\r\n5\r\n7\r\nrubbish", 2, 5},
      {"only 32 characters count", std::string(32, '0') + "7\r\n2", 1, 2},
      {"too large", "2147483648\r\n2\r\n", kFails, 0},
      {"a word", "abc", kFails, 0},
      {"a bad item", "3\r\nabc\r\n", kFails, 0},
      {"33 ones", std::string(33, '1') + "\r\n1", kFails, 0},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(kLastSelectionFileName, c.bytes);
    ProgramState state;
    // Starting from 7 shows that an expected 1 was set by the reader and not left over.
    state.CurrentMenu = 7;
    state.CurrentItem = 7;
    FileResult read = ReadLastSelection(state);
    if (c.menu == kFails) {
      EXPECT_EQ(read.number, 106);
      EXPECT_STREQ(read.where, "LASTEXEC.DAT/read");
      EXPECT_EQ(ReadBytes(kLastSelectionFileName), c.bytes);  // left as it was
    } else {
      ASSERT_TRUE(read.IsOk()) << read.number << " " << read.where;
      EXPECT_EQ(state.CurrentMenu, c.menu);
      EXPECT_EQ(state.CurrentItem, c.item);
    }
  }
}

TEST_F(LastSelectionTest, NoFileMeansTheFirstItemAndLeavesNoTrace) {
  ProgramState state;
  state.CurrentMenu = 5;
  state.CurrentItem = 5;
  EXPECT_TRUE(ReadLastSelection(state).IsOk());
  EXPECT_EQ(state.CurrentMenu, 1);
  EXPECT_EQ(state.CurrentItem, 1);
  // Looking for the last selection must not create the file.
  EXPECT_FALSE(ReadBytes(kLastSelectionFileName).has_value());
}

TEST_F(LastSelectionTest, AFileThatCannotBeOpenedMeansTheFirstItem) {
  WriteBytes(kLastSelectionFileName, "3\r\n4\r\n");
  // Write permission alone makes opening for reading fail, but root is not held back by mode bits,
  // hence the unprivileged run below.
  ASSERT_EQ(::chmod(kLastSelectionFileName, 0200), 0);
  std::string why;
  std::optional<int> outcome = RunUnprivileged(
      [] {
        ProgramState state;
        state.CurrentMenu = 5;
        if (!ReadLastSelection(state).IsOk()) return 100;
        // Menu and item become two decimal digits: 1 and 1 give 11, whereas the saved 3 and 4
        // would give 34. Positions up to 8 stay below 100, the code for a failed read.
        return state.CurrentMenu * 10 + state.CurrentItem;
      },
      why);
  if (!outcome) VELMORIN_SKIP_UNLESS_CI(why);
  EXPECT_EQ(*outcome, 11);
}

TEST_F(LastSelectionTest, AFileThatCannotBeReadMeansTheFirstItemUntilItIsRewritten) {
  // A directory opens but cannot be read.
  ASSERT_EQ(::mkdir(kLastSelectionFileName, 0755), 0);
  ProgramState state;
  state.CurrentMenu = 4;
  state.CurrentItem = 6;
  EXPECT_TRUE(ReadLastSelection(state).IsOk());
  EXPECT_EQ(state.CurrentMenu, 1);
  EXPECT_EQ(state.CurrentItem, 1);
  TextFile file;
  // The same obstacle that reading passes over in silence is reported here, by Replace, before any
  // line is written.
  FileResult written = WriteLastSelection(file, state);
  EXPECT_EQ(written.number, 5);
  EXPECT_STREQ(written.where, "LASTEXEC.DAT/open");
}

TEST_F(LastSelectionTest, HugeAndBinaryFiles) {
  // 10 MB of blanks and line ends before the numbers.
  std::string blanks;
  while (blanks.size() < 10'000'000) blanks += " \t\r\n";
  WriteBytes(kLastSelectionFileName, blanks + "3\r\n" + blanks + "4\r\n");
  ProgramState state;
  ASSERT_TRUE(ReadLastSelection(state).IsOk());
  EXPECT_EQ(state.CurrentMenu, 3);
  EXPECT_EQ(state.CurrentItem, 4);

  // A 10 MB number.
  // NOLINTNEXTLINE(bugprone-string-constructor): the size is the point
  WriteBytes(kLastSelectionFileName, std::string(10'000'000, '1'));
  // Only the first 32 ones are kept, and the eleventh already takes the value past 2147483647.
  EXPECT_EQ(ReadLastSelection(state).number, 106);

  // Random bytes: either two positions within 1 to 8, or error 106.
  std::mt19937 random(7);
  // The fixed seed gives the same 200 inputs on every run, each 0 to 63 bytes long.
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    const std::size_t length = random() % 64;
    for (std::size_t i = 0; i < length; ++i) {
      const char digits_and_blanks[] = "0123456789$+- \r\n\x1a";
      // About half the bytes are arbitrary and the others come from the characters a number file
      // uses, so that valid numbers turn up too. The - 1 leaves out the string's closing NUL.
      bytes += random() % 2 ? static_cast<char>(random() % 256)
                            : digits_and_blanks[random() % (sizeof digits_and_blanks - 1)];
    }
    WriteBytes(kLastSelectionFileName, bytes);
    ProgramState fuzzed;
    FileResult read = ReadLastSelection(fuzzed);
    if (read.IsOk()) {
      EXPECT_TRUE(fuzzed.CurrentMenu >= 1 && fuzzed.CurrentMenu <= 8);
      EXPECT_TRUE(fuzzed.CurrentItem >= 1 && fuzzed.CurrentItem <= 8);
    } else {
      EXPECT_EQ(read.number, 106) << testing::PrintToString(bytes);
    }
  }
}

TEST_F(LastSelectionTest, WritesTwoDecimalLines) {
  // Older content longer than the new six bytes would show through if the file were overwritten
  // without being cut.
  WriteBytes(kLastSelectionFileName, "a much longer older content\r\n");
  const struct {
    int menu, item;
    std::string bytes;
  } cases[] = {{2, 5, "2\r\n5\r\n"}, {8, 1, "8\r\n1\r\n"}, {1, 8, "1\r\n8\r\n"}};
  for (const auto& c : cases) {
    ProgramState state;
    state.CurrentMenu = static_cast<int8_t>(c.menu);
    state.CurrentItem = static_cast<int8_t>(c.item);
    TextFile file;
    ASSERT_TRUE(WriteLastSelection(file, state).IsOk());
    // The bytes are compared only after Close, because that is when the new file takes the old
    // one's place.
    ASSERT_TRUE(file.Close().IsOk());
    EXPECT_EQ(ReadBytes(kLastSelectionFileName), c.bytes);

    ProgramState back;
    ASSERT_TRUE(ReadLastSelection(back).IsOk());
    EXPECT_EQ(back.CurrentMenu, c.menu);
    EXPECT_EQ(back.CurrentItem, c.item);
  }
}

TEST_F(LastSelectionTest, AReadOnlyFileIsReadButCannotBeRewritten) {
  WriteBytes(kLastSelectionFileName, "3\r\n2\r\n");
  // Everyone may read the file and nobody but root may write it, so reading succeeds and the
  // rewrite has to fail.
  ASSERT_EQ(::chmod(kLastSelectionFileName, 0444), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(kLastSelectionFileName, 65534, 65534), 0);
  }
  std::string why;
  std::optional<int> outcome = RunUnprivileged(
      [] {
        ProgramState state;
        if (!ReadLastSelection(state).IsOk() || state.CurrentMenu != 3 || state.CurrentItem != 2)
          return 100;
        state.CurrentMenu = 1;
        TextFile file;
        FileResult written = WriteLastSelection(file, state);
        // `where` is turned into a string so that its text is compared and not its address.
        if (std::string(written.where) != "LASTEXEC.DAT/open") return 101;
        return written.number;
      },
      why);
  if (!outcome) VELMORIN_SKIP_UNLESS_CI(why);
  EXPECT_EQ(*outcome, 5);
  EXPECT_EQ(ReadBytes(kLastSelectionFileName), "3\r\n2\r\n");
}

TEST_F(LastSelectionTest, AFullDiskIsReportedWhenTheFileIsClosed) {
  WriteBytes(kLastSelectionFileName, "3\r\n2\r\n");
  std::string why;
  std::optional<int> number = RunInChild(
      [] {
        ProgramState state;
        TextFile file;
        // Writing the lines succeeds even though they cannot be stored, so a caller that ignored
        // the result of Close would miss the error.
        if (!WriteLastSelection(file, state).IsOk()) return 197;  // the lines wait in the buffer
        FileResult closed = file.Close();
        return std::string(closed.where) == "LASTEXEC.DAT/write" ? closed.number : 198;
      },
      why, 3);
  if (!number) VELMORIN_SKIP_UNLESS_CI(why);
  EXPECT_EQ(*number, 101);
  // A failed close must leave the previous selection whole.
  EXPECT_EQ(ReadBytes(kLastSelectionFileName), "3\r\n2\r\n");
}

}  // namespace
}  // namespace velmorin
