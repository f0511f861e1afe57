// SPDX-License-Identifier: MIT
// TextFile: the reading primitives on awkward bytes, byte-exact writing, and
// the error numbers of real failures.
#include "catalogue/text_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/scratch_directory_testing.h"
#include "testing/test_requirements_testing.h"

namespace velmorin {
namespace {

using TextFileTest = ScratchDirectoryTest;

// Splits the file into lines the way the definition reader walks it: the
// characters up to the line end, then SkipLine, until AtEndOfFile.
std::vector<std::string> LinesOf(TextFile& file) {
  std::vector<std::string> lines;
  // AtEndOfFile is also true before a 26, so bytes behind one never reach the result. A last line
  // without a CR is still kept, because AtEndOfLine turns true at the end too and SkipLine then
  // has nothing to pass.
  while (!file.AtEndOfFile()) {
    std::string line;
    while (!file.AtEndOfLine()) line += static_cast<char>(file.ReadChar());
    file.SkipLine();
    lines.push_back(line);
  }
  return lines;
}

// `bytes` is a std::string rather than a C string so that a case can hold NUL bytes; `lines` holds
// the expected text without its line ends.
struct LinesCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

const std::vector<LinesCase>& LinesCases() {
  // Literals are split after \x1a where a hex digit follows, since "\x1aef" would be read as a
  // single escape. Cases with NUL give their length, or the string would stop at the first one.
  static const std::vector<LinesCase> cases = {
      {"empty file", "", {}},
      {"CR LF lines", "ab\r\ncd\r\n", {"ab", "cd"}},
      {"last line without end", "ab\r\ncd", {"ab", "cd"}},
      {"CR alone ends a line", "ab\rcd\r", {"ab", "cd"}},
      {"LF alone is ordinary", "ab\ncd\n", {"ab\ncd\n"}},
      {"LF CR is LF then a line end", "ab\n\rcd", {"ab\n", "cd"}},
      {"only one LF after a CR is skipped", "ab\r\n\ncd", {"ab", "\ncd"}},
      {"CR CR LF is an empty line", "ab\r\r\ncd", {"ab", "", "cd"}},
      {"empty lines", "\r\n\r\nx", {"", "", "x"}},
      {"26 ends the text",
       "ab\r\ncd\x1a"
       "ef\r\ngh",
       {"ab", "cd"}},
      {"26 at the start",
       "\x1a"
       "ab",
       {}},
      {"26 right after a CR", "ab\r\x1a\ncd", {"ab"}},
      {"26 after the last line end", "ab\r\n\x1a", {"ab"}},
      {"NUL bytes are characters",
       std::string("a\0b\r\n\0", 6),
       {std::string("a\0b", 3), std::string("\0", 1)}},
      {"high bytes", "\xc9\xcd\xbb\r\n\xff", {"\xc9\xcd\xbb", "\xff"}},
  };
  return cases;
}

TEST_F(TextFileTest, LinesFromADiskFileAndFromMemoryAgree) {
  for (const LinesCase& c : LinesCases()) {
    SCOPED_TRACE(c.name);
    WriteBytes("case.txt", c.bytes);
    TextFile on_disk;
    ASSERT_TRUE(on_disk.OpenForReading("case.txt").IsOk());
    EXPECT_EQ(LinesOf(on_disk), c.lines);
    // Neither running out of bytes nor stopping at a 26 counts as a read error.
    EXPECT_TRUE(on_disk.Error().IsOk());
    EXPECT_TRUE(on_disk.Close().IsOk());

    TextFile in_memory;
    ASSERT_TRUE(in_memory.OpenMemory(c.bytes.data(), c.bytes.size(), "case.txt").IsOk());
    EXPECT_EQ(LinesOf(in_memory), c.lines);
  }
}

TEST_F(TextFileTest, LineEndsThatStraddleTheBuffer) {
  // The buffer holds 4096 bytes: put the CR, its LF and a 26 on either side of
  // a refill.
  for (std::size_t length : {4093u, 4094u, 4095u, 4096u, 4097u, 8190u, 8191u, 8192u}) {
    SCOPED_TRACE(length);
    const std::string first(length, 'x');
    std::string bytes = first;
    // Only one LF goes with the CR, so the second line is "\nY". The 26 after the last CR ends the
    // text, and the "\nZ" behind it must not become a line.
    WriteBytes("edge.txt", bytes.append("\r\n\nY\r\n").append(first).append("\r\x1a\nZ"));
    TextFile file;
    ASSERT_TRUE(file.OpenForReading("edge.txt").IsOk());
    EXPECT_EQ(LinesOf(file), (std::vector<std::string>{first, "\nY", first}));
    // ReadChar gives 26 both for a real 26 and when nothing is left, so this check alone proves
    // little; the LF read next shows that the real one was still waiting.
    EXPECT_EQ(file.ReadChar(), kCtrlZ);  // stopped before the 26, not past it
    EXPECT_EQ(file.ReadChar(), '\n');
  }
}

TEST_F(TextFileTest, ReadCharPassesEverythingAndGives26AtTheEnd) {
  const std::string bytes = "\x1a\r\n\t";
  TextFile file;
  ASSERT_TRUE(file.OpenMemory(bytes.data(), bytes.size(), "m").IsOk());
  EXPECT_TRUE(file.AtEndOfFile());  // a 26 is next
  EXPECT_TRUE(file.AtEndOfLine());
  EXPECT_EQ(file.ReadChar(), 26);  // but ReadChar moves past it
  EXPECT_FALSE(file.AtEndOfFile());
  EXPECT_TRUE(file.AtEndOfLine());  // CR
  EXPECT_EQ(file.ReadChar(), 13);
  EXPECT_FALSE(file.AtEndOfLine());  // LF is no line end
  EXPECT_EQ(file.PeekChar(), 10);
  EXPECT_EQ(file.ReadChar(), 10);
  EXPECT_EQ(file.ReadChar(), 9);
  EXPECT_TRUE(file.AtEndOfFile());
  // PeekChar tells the two cases apart: -1 means no byte is left, where ReadChar would give 26.
  EXPECT_EQ(file.PeekChar(), -1);
  EXPECT_EQ(file.ReadChar(), 26);  // none left: 26, nothing moves
  EXPECT_EQ(file.ReadChar(), 26);
  file.SkipLine();
  EXPECT_TRUE(file.AtEndOfFile());
  EXPECT_TRUE(file.Error().IsOk());
}

TEST_F(TextFileTest, SkipLineStopsAtA26AndAtTheEnd) {
  const std::string bytes =
      "ab\x1a"
      "cd\r\nef";
  TextFile file;
  ASSERT_TRUE(file.OpenMemory(bytes.data(), bytes.size(), "m").IsOk());
  // Passes "ab" and stops in front of the 26, so repeating the call would not get any further.
  // Only ReadChar moves over it, after which the next SkipLine drops "cd" with its CR LF.
  file.SkipLine();
  EXPECT_EQ(file.ReadChar(), 26);
  file.SkipLine();
  EXPECT_EQ(file.ReadChar(), 'e');
  file.SkipLine();
  EXPECT_TRUE(file.AtEndOfFile());
}

TEST_F(TextFileTest, WritesLinesAndBytesByteForByte) {
  TextFile file;
  ASSERT_TRUE(file.Replace("out.txt").IsOk());
  EXPECT_TRUE(file.WriteLine("echo hi").IsOk());
  EXPECT_TRUE(file.WriteLine("").IsOk());
  // The explicit length of 6 keeps the NUL and what follows it. A 26 or CR inside a line is
  // written as it is, although reading the file back would stop or split there.
  EXPECT_TRUE(file.WriteLine(std::string(" \0\x1a\r\xff ", 6)).IsOk());
  EXPECT_TRUE(file.Write("raw\n\r").IsOk());
  EXPECT_TRUE(file.Write("").IsOk());
  EXPECT_TRUE(file.Close().IsOk());
  // 24 is 7 + 2 for the first line, 2 for the empty one, 6 + 2 for the third and 5 for the raw
  // bytes, to which Write adds no line end.
  EXPECT_EQ(ReadBytes("out.txt"), std::string("echo hi\r\n\r\n \0\x1a\r\xff \r\nraw\n\r", 24));
  EXPECT_TRUE(file.Close().IsOk());  // closing again does nothing
}

TEST_F(TextFileTest, WritesMoreThanOneBufferAndTruncatesAnOlderFile) {
  // The new text comes to 10868 bytes, far fewer than these 100000, so any old bytes left behind
  // would show up in the comparison.
  WriteBytes("out.txt", std::string(100000, 'o'));
  std::string expected;
  TextFile file;
  ASSERT_TRUE(file.Replace("out.txt").IsOk());
  for (std::size_t i = 0; i < 500; ++i) {
    // Lengths run from 0 to 40 and letters from a to z on different cycles, so a line lost or
    // written twice changes the text.
    std::string line(i % 41, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(file.WriteLine(line).IsOk());
    expected += line + "\r\n";
  }
  EXPECT_TRUE(file.Close().IsOk());
  EXPECT_EQ(ReadBytes("out.txt"), expected);
}

TEST_F(TextFileTest, DescriptorsAreClosedOnExec) {
  WriteBytes("in.txt", "x");
  TextFile reading;
  ASSERT_TRUE(reading.OpenForReading("in.txt").IsOk());
  TextFile writing;
  ASSERT_TRUE(writing.Replace("out.txt").IsOk());
  // Both files must still be open during the scan, since it finds descriptors through their links
  // in /proc/self/fd.
  int checked = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink adds no terminator, hence the byte held back for it. It fails for numbers that are
    // not open, and those are passed over.
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    const std::string path = target;
    // The file read, the directory written in and the new file in it.
    if (path.rfind(Directory(), 0) != 0) continue;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << path;
    ++checked;
  }
  // Without the exact count, a scan that matched nothing would pass.
  EXPECT_EQ(checked, 3);
}

TEST(ErrorNumberForTest, MapsErrnoToTheRunsErrorNumbers) {
  // EIO, ELOOP and ENAMETOOLONG have no number of their own here and come back as the errno
  // itself.
  const struct {
    int errno_value;
    int number;
  } cases[] = {
      {ENOENT, 2},   {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4},    {EACCES, 5},
      {EPERM, 5},    {EROFS, 5},   {EISDIR, 5}, {ETXTBSY, 5},   {ENOSPC, 101},
      {EDQUOT, 101}, {EFBIG, 101}, {EIO, EIO},  {ELOOP, ELOOP}, {ENAMETOOLONG, ENAMETOOLONG},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorNumberFor(c.errno_value), c.number) << c.errno_value;
}

TEST(FileResultTest, FailureNamesFileAndOperation) {
  FileResult r = FileResult::Failure(101, "temp.bat", "write");
  EXPECT_FALSE(r.IsOk());
  EXPECT_EQ(r.number, 101);
  EXPECT_STREQ(r.where, "temp.bat/write");
  // A long name is cut, never written past the end.
  const std::string long_name(100, 'n');
  FileResult cut = FileResult::Failure(2, long_name.c_str(), "open");
  // `where` is a fixed array: a cut text fills it up to the terminator, and with 100 characters of
  // name the operation no longer fits.
  EXPECT_EQ(std::strlen(cut.where), sizeof cut.where - 1);
  EXPECT_TRUE(FileResult{}.IsOk());
}

TEST_F(TextFileTest, OpeningFailuresGiveTheirNumbers) {
  // A regular file used as a folder makes the open fail with ENOTDIR, which is number 3.
  WriteBytes("plain", "x");
  const struct {
    const char* name;
    int number;
    const char* where;
  } cases[] = {
      {"missing.txt", 2, "missing.txt/open"},
      {"plain/inside", 3, "plain/inside/open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextFile reading;
    FileResult opened = reading.OpenForReading(c.name);
    EXPECT_EQ(opened.number, c.number);
    EXPECT_STREQ(opened.where, c.where);
    EXPECT_FALSE(reading.IsOpen());
    TextFile writing;
    // Replace creates missing.txt and so succeeds, which is why the 'm' case expects 0. It has to
    // come after the reading attempt, which needs the file to be absent.
    EXPECT_EQ(writing.Replace(c.name).number, c.name[0] == 'm' ? 0 : c.number);
  }
}

TEST_F(TextFileTest, ReadingADirectoryFailsAtTheFirstRead) {
  ASSERT_EQ(::mkdir("folder", 0755), 0);
  TextFile file;
  ASSERT_TRUE(file.OpenForReading("folder").IsOk());  // Linux opens a directory for reading
  EXPECT_TRUE(file.AtEndOfFile());                    // the failed read ends the file
  // To the reading loop a failed read looks like an ordinary end, so a caller has to ask Error to
  // tell them apart. The 5 comes from EISDIR.
  EXPECT_EQ(file.Error().number, 5);
  EXPECT_STREQ(file.Error().where, "folder/read");
  EXPECT_EQ(file.ReadChar(), kCtrlZ);
  EXPECT_EQ(file.Error().number, 5);  // kept
  EXPECT_TRUE(file.Close().IsOk());   // the close itself succeeded

  TextFile writing;
  FileResult created = writing.Replace("folder");
  EXPECT_EQ(created.number, 5);
  EXPECT_STREQ(created.where, "folder/open");
}

TEST_F(TextFileTest, WritingAFileOpenedForReadingIsNoSuccess) {
  WriteBytes("in.txt", "x");
  TextFile file;
  ASSERT_TRUE(file.OpenForReading("in.txt").IsOk());
  EXPECT_FALSE(file.WriteLine("y").IsOk());
  EXPECT_EQ(ReadBytes("in.txt"), "x");
}

TEST_F(TextFileTest, CreatingAReadOnlyFileIsAccessDenied) {
  WriteBytes("locked.txt", "old");
  // Root ignores the permission bits, so the mode alone would not make Replace fail; the attempt
  // therefore runs through RunUnprivileged.
  ASSERT_EQ(::chmod("locked.txt", 0444), 0);
  // As root, make it the unprivileged user's own read-only file.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown("locked.txt", 65534, 65534), 0);
  }
  std::string why;
  std::optional<int> number = RunUnprivileged(
      [] {
        TextFile file;
        return file.Replace("locked.txt").number;
      },
      why);
  if (!number) VELMORIN_SKIP_UNLESS_CI(why);
  EXPECT_EQ(*number, 5);
  // A refused Replace must leave the old content alone.
  EXPECT_EQ(ReadBytes("locked.txt"), "old");
}

TEST_F(TextFileTest, TooManyOpenFilesIsError4) {
  WriteBytes("in.txt", "x");
  std::string why;
  std::optional<int> number = RunUnprivileged(
      [] {
        struct rlimit limit {
          16, 16
        };
        // 198 stands apart from the expected 4, so a limit that could not be set is not taken for
        // the result under test.
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 198;
        // 32 files against a limit of 16 descriptors: an open must fail before the loop ends, as
        // the earlier files stay open in the array. Reaching the end gives 0 and fails the test.
        static TextFile files[32];
        for (TextFile& file : files) {
          FileResult opened = file.OpenForReading("in.txt");
          if (!opened.IsOk()) return opened.number;
        }
        return 0;
      },
      why);
  if (!number) VELMORIN_SKIP_UNLESS_CI(why);
  EXPECT_EQ(*number, 4);
}

}  // namespace
}  // namespace velmorin
