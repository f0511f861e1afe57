// SPDX-License-Identifier: MIT
// velmorin-check as the administrator meets it: --fix on real files in a
// scratch directory, the exit statuses and the listing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "check/check_testing.h"
#include "testing/scratch_directory_testing.h"
#include "testing/test_requirements_testing.h"

namespace velmorin {
namespace {

using CheckToolTest = ScratchDirectoryTest;

// One row of the --fix table: the bytes of velmorin.def before and after the run, and the
// diagnostics expected on `err`, in order. `notes` leaves out the closing "rewritten" line, which
// the loop appends to each row, so a row whose file needs no change does not belong here.
struct FixCase {
  const char* name;
  std::string before;
  std::string after;
  std::vector<std::string> notes;
};

TEST_F(CheckToolTest, FixRewritesAndKeepsTheOriginal) {
  const FixCase cases[] = {
      {"utf8 and LF",
       "%Caf\xC3\xA9\n*Th\xC3\xA9 menu\n+ls\n",
       "%Caf\x82\r\n*Th\x82 menu\r\n+ls\r\n",
       {"velmorin.def:1: note: turned UTF-8 text into code page 437",
        "velmorin.def:1: note: ended 3 lines with CR LF instead of a CR or an LF alone",
        "velmorin.def:2: note: turned UTF-8 text into code page 437"}},
      {"the administrator's file",
       "%Main\n*One\n^secret\n\n*Two\n+ls\n",
       "%Main\r\n*One\r\n^SECRET\r\n*Two\r\n+ls\r\n",
       {"velmorin.def:1: note: ended 6 lines with CR LF instead of a CR or an LF alone",
        "velmorin.def:3: note: wrote the password in capitals",
        "velmorin.def:4: note: removed an empty line that made the line after it lost"}},
      {"odd run of three, even run kept, CR alone",
       "%M\r\n*I\r\n\r\n\r\n\r\n+a\r\n\r\n\r\n+b\r+c\r\n",
       "%M\r\n*I\r\n\r\n\r\n+a\r\n\r\n\r\n+b\r\n+c\r\n",
       {"velmorin.def:5: note: removed an empty line that made the line after it lost",
        "velmorin.def:9: note: ended 1 line with CR LF instead of a CR or an LF alone"}},
      {"byte order mark",
       "\xEF\xBB\xBF%M\r\n*I\r\n",
       "%M\r\n*I\r\n",
       {"velmorin.def:1: note: removed the UTF-8 byte order mark"}},
  };
  for (const FixCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the second row would find the first row's backup, and its own would get a
    // numbered name instead of the velmorin.def.orig expected below. In the first round there is
    // nothing to remove, so the result is ignored.
    std::remove("velmorin.def.orig");
    WriteBytes("velmorin.def", c.before);
    // The mode is set outright, so the umask has no say in it; both the rewritten file and the
    // backup must carry it afterwards.
    ASSERT_EQ(::chmod("velmorin.def", 0640), 0);
    const CheckRun run = RunCheck({"--fix", "--quiet"});
    std::vector<std::string> expected = c.notes;
    expected.push_back("velmorin.def: rewritten; the original is kept as velmorin.def.orig");
    EXPECT_EQ(run.err_lines, expected);
    // Notes alone do not raise the status: each row puts lines on `err` and still ends with 0.
    EXPECT_EQ(run.status, 0) << "the fixed file still has warnings";
    EXPECT_EQ(ReadBytes("velmorin.def"), c.after);
    EXPECT_EQ(ReadBytes("velmorin.def.orig"), c.before);
    struct stat info {};
    ASSERT_EQ(::stat("velmorin.def", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    ASSERT_EQ(::stat("velmorin.def.orig", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
  }
}

TEST_F(CheckToolTest, FixWritesCharactersWithoutACodePage437FormInTheirPlainForm) {
  // The literal is broken before the "a" because a hex escape takes in every hex digit that
  // follows: \x98a would be read as a single value too large for a char.
  const std::string before =
      "%Menu \xE2\x80\x94 caf\xC3\xA9\n*Euro\n+echo 5 \xE2\x82\xAC\n+echo \xE2\x86\x92 "
      "\xE2\x80\x98"
      "a\xE2\x80\x99\xE2\x80\xA6\xC2\xA0!\n";
  WriteBytes("velmorin.def", before);
  const CheckRun run = RunCheck({"--fix", "--quiet"});
  const std::vector<std::string> expected = {
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one message on two lines
      "velmorin.def:1: warning: \"\xE2\x80\x94\" (U+2014) has no code page 437 form: written as "
      "\"-\"",
      "velmorin.def:1: note: turned UTF-8 text into code page 437",
      "velmorin.def:1: note: ended 4 lines with CR LF instead of a CR or an LF alone",
      "velmorin.def:3: warning: \"\xE2\x82\xAC\" (U+20AC) has no code page 437 form: written as "
      "\"?\"",
      "velmorin.def:4: warning: \"\xE2\x86\x92\" (U+2192) is code page 437 code 26, which ends "
      "the file: written as \"->\"",
      "velmorin.def:4: warning: \"\xE2\x80\x98\" (U+2018) has no code page 437 form: written as "
      "\"'\"",
      "velmorin.def:4: warning: \"\xE2\x80\x99\" (U+2019) has no code page 437 form: written as "
      "\"'\"",
      "velmorin.def:4: warning: \"\xE2\x80\xA6\" (U+2026) has no code page 437 form: written as "
      "\"...\"",
      "velmorin.def:4: warning: \"\xC2\xA0\" (U+00A0) is code page 437 code 255, which is no "
      "blank to a shell: written as \" \"",
      "velmorin.def: rewritten; the original is kept as velmorin.def.orig"};
  EXPECT_EQ(run.err_lines, expected);
  EXPECT_EQ(run.status, 1) << "what was written otherwise than typed is a warning";
  EXPECT_EQ(ReadBytes("velmorin.def"),
            "%Menu - caf\x82\r\n*Euro\r\n+echo 5 ?\r\n+echo -> 'a'... !\r\n");
  EXPECT_EQ(ReadBytes("velmorin.def.orig"), before);
}

// With .orig and .orig.1 taken, the backup becomes .orig.2 and the older two keep their bytes. The
// second run then works on the output of the first and must find nothing left to change, which
// shows that a fix is stable.
TEST_F(CheckToolTest, FixKeepsEveryBackupAndASecondFixChangesNothing) {
  WriteBytes("velmorin.def.orig", "the first original\r\n");
  WriteBytes("velmorin.def.orig.1", "the second original\r\n");
  const std::string before = "%M\n*I\n^pw\n";
  WriteBytes("velmorin.def", before);
  CheckRun run = RunCheck({"--fix", "--quiet"});
  EXPECT_EQ(run.status, 0);
  // An ASSERT rather than an EXPECT: back() on an empty vector is undefined, so the test has to
  // stop here.
  ASSERT_FALSE(run.err_lines.empty());
  EXPECT_EQ(run.err_lines.back(),
            "velmorin.def: rewritten; the original is kept as velmorin.def.orig.2");
  EXPECT_EQ(ReadBytes("velmorin.def"), "%M\r\n*I\r\n^PW\r\n");
  EXPECT_EQ(ReadBytes("velmorin.def.orig"), "the first original\r\n");
  EXPECT_EQ(ReadBytes("velmorin.def.orig.1"), "the second original\r\n");
  EXPECT_EQ(ReadBytes("velmorin.def.orig.2"), before);

  run = RunCheck({"--fix", "--quiet"});
  EXPECT_EQ(run.err_lines, std::vector<std::string>{"velmorin.def: nothing to fix"});
  EXPECT_EQ(run.status, 0);
  // An optional without a value stands for a file that is not there, so this shows that the second
  // run made no backup.
  EXPECT_FALSE(ReadBytes("velmorin.def.orig.3").has_value());
  EXPECT_EQ(ReadBytes("velmorin.def"), "%M\r\n*I\r\n^PW\r\n");
}

// The rewrite has to go through the link: the target gets the new bytes, the backup lands beside
// the target and not beside the link, and both keep the target's mode and owner. The closing
// message names the definition as it was given but the backup by its resolved path.
TEST_F(CheckToolTest, FixKeepsOwnerModeAndASymlink) {
  ASSERT_EQ(::mkdir("shared", 0755), 0);
  WriteBytes("shared/menu.def", "%M\n*I\n");
  // Mode 0604 gives others a right the group lacks, which a usual umask does not produce, so a
  // file merely created anew would not match it by chance.
  ASSERT_EQ(::chmod("shared/menu.def", 0604), 0);
  // Only root may give a file to another owner, so the ownership checks run only then; the mode is
  // checked for any user.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown("shared/menu.def", 65534, 65534), 0);
  }
  ASSERT_EQ(::symlink("shared/menu.def", "velmorin.def"), 0);
  const CheckRun run = RunCheck({"--fix", "-q"});
  EXPECT_EQ(run.status, 0);
  ASSERT_FALSE(run.err_lines.empty());
  EXPECT_EQ(run.err_lines.back(),
            "velmorin.def: rewritten; the original is kept as shared/menu.def.orig");
  struct stat info {};
  // lstat looks at the link itself. stat would follow it and report the regular file behind it, so
  // S_ISLNK could not hold.
  ASSERT_EQ(::lstat("velmorin.def", &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
  EXPECT_EQ(ReadBytes("shared/menu.def"), "%M\r\n*I\r\n");
  EXPECT_EQ(ReadBytes("shared/menu.def.orig"), "%M\n*I\n");
  for (const char* name : {"shared/menu.def", "shared/menu.def.orig"}) {
    ASSERT_EQ(::stat(name, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0604u) << name;
    if (root) {
      EXPECT_EQ(info.st_uid, 65534u) << name;
      EXPECT_EQ(info.st_gid, 65534u) << name;
    }
  }
}

// The names in the current directory, sorted.
std::vector<std::string> Entries() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    names.push_back(entry.path().filename().string());
  // directory_iterator promises no order, so the names are sorted to make the comparison with a
  // fixed list hold.
  std::sort(names.begin(), names.end());
  return names;
}

// A clean file, however often fixed, leaves the directory as it was: no
// backup, no lock file, no file at all.
TEST_F(CheckToolTest, FixOnACleanFileWritesNothing) {
  WriteBytes("velmorin.def", "%M\r\n*I\r\n");
  for (int round = 0; round < 3; ++round) {
    const CheckRun run = RunCheck({"--fix", "-q"});
    EXPECT_EQ(run.err_lines, std::vector<std::string>{"velmorin.def: nothing to fix"});
    EXPECT_EQ(run.status, 0);
  }
  // The whole listing is compared, so a leftover under any name fails the test, not just one that
  // looks like a backup.
  EXPECT_EQ(Entries(), std::vector<std::string>{"velmorin.def"});
}

// The next backup is one after the highest of those there, found in one
// read of the directory; names that only look like backups do not count.
TEST_F(CheckToolTest, FixTakesTheBackupAfterTheHighest) {
  // The highest real number is 5, so the next is 6, and the gap from 2 to 4 is not filled. The
  // last three names are decoys: counting "07" would lead to 8, and reading "9a" as 9 would lead
  // to 10.
  for (const char* name : {"velmorin.def.orig", "velmorin.def.orig.1", "velmorin.def.orig.5",
                           "velmorin.def.orig.x", "velmorin.def.orig.07", "velmorin.def.orig.9a"})
    WriteBytes(name, "an earlier original\r\n");
  WriteBytes("velmorin.def", "%M\n*I\n");
  const CheckRun run = RunCheck({"--fix", "--quiet"});
  EXPECT_EQ(run.status, 0);
  ASSERT_FALSE(run.err_lines.empty());
  EXPECT_EQ(run.err_lines.back(),
            "velmorin.def: rewritten; the original is kept as velmorin.def.orig.6");
  EXPECT_EQ(ReadBytes("velmorin.def.orig.6"), "%M\n*I\n");
  EXPECT_EQ(ReadBytes("velmorin.def.orig.5"), "an earlier original\r\n");
}

// A backup whose temporary name cannot be removed (the disk fails its
// removal, where the file system has no unnamed files and the backup takes
// a private name first) ends --fix with 2: the definition is left as it
// was and the backup taken back.
TEST_F(CheckToolTest, FixWhoseTemporaryNameCannotBeRemovedEndsWithTwo) {
  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root to hide /proc");
  const std::string before = "%M\n*I\n";
  WriteBytes("velmorin.def", before);
  std::string why;
  // The outcome comes back as a number: 0 as expected, 1 a wrong status, 2 a wrong message, 9 no
  // filter could be set. No value at all means the body could not be run, with the reason in
  // `why`.
  const std::optional<int> result = RunWithoutProc(
      [] {
        // The filter has to be in place before the run, since it acts only on system calls made
        // after it is set.
        if (!FailEveryUnlink()) return 9;
        const CheckRun run = RunCheck({"--fix", "--quiet"});
        if (run.status != 2) return 1;
        if (run.err_lines.empty() ||
            run.err_lines.back().find("the temporary name of the backup velmorin.def.orig cannot "
                                      "be removed") == std::string::npos ||
            run.err_lines.back().find("velmorin.def is as it was") == std::string::npos)
          return 2;
        return 0;
      },
      why);
  // The missing value is dealt with first, as the lines below dereference `result`; 9 comes next,
  // so that a system without the filter is not taken for a wrong outcome.
  if (!result) VELMORIN_SKIP_UNLESS_CI(why);
  if (*result == 9) VELMORIN_SKIP_UNLESS_CI("cannot set a seccomp filter here");
  EXPECT_EQ(*result, 0);
  EXPECT_EQ(ReadBytes("velmorin.def"), before);
}

// Shortening a label is left to the administrator: 45 characters against a limit of 40 leaves five
// to drop, which the warning quotes. The line ends are still converted, so the file is rewritten
// with the label at full length and the status is 1.
TEST_F(CheckToolTest, FixLeavesWhatNeedsJudgementAsAWarning) {
  WriteBytes("velmorin.def", "%M\n*" + std::string(45, 'x') + "\n");
  const CheckRun run = RunCheck({"--fix", "-q"});
  EXPECT_EQ(run.status, 1);
  ASSERT_FALSE(run.err_lines.empty());
  EXPECT_EQ(run.err_lines.back(),
            "velmorin.def:2: warning: the item label is 45 characters long: velmorin keeps the "
            "first 40 and drops \"xxxxx\"");
  EXPECT_EQ(ReadBytes("velmorin.def"), "%M\r\n*" + std::string(45, 'x') + "\r\n");
}

TEST_F(CheckToolTest, ExitStatuses) {
  WriteBytes("clean.def", "%M\r\n*I\r\n");
  WriteBytes("warned.def", "%M\r\n *I\r\n");
  ASSERT_EQ(::mkdir("folder.def", 0755), 0);
  // The scratch directory holds no velmorin.def here, and the row without arguments relies on
  // that: it shows the default name by failing to read it. The --color row names a readable file,
  // so the missing --preview is the only thing wrong.
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string first_err;  // "" for none
  } cases[] = {
      {{"clean.def"}, 0, ""},
      {{"warned.def"},
       1,
       "warned.def:2: warning: the line starts with a blank, which is no line code: velmorin "
       "ignores the whole line"},
      {{}, 2, "velmorin-check: cannot read velmorin.def: No such file or directory"},
      {{"missing.def"}, 2, "velmorin-check: cannot read missing.def: No such file or directory"},
      {{"folder.def"}, 2, "velmorin-check: cannot read folder.def: Is a directory"},
      {{"--frobnicate"}, 2, "velmorin-check: unknown option --frobnicate (see --help)"},
      {{"clean.def", "warned.def"}, 2, "velmorin-check: one file at a time (see --help)"},
      {{"--color", "clean.def"}, 2, "velmorin-check: --color goes with --preview (see --help)"},
      {{"--svg"}, 2, "velmorin-check: --svg needs a directory (see --help)"},
      {{"--help"}, 0, ""},
      {{"--version"}, 0, ""},
  };
  for (const auto& c : cases) {
    const CheckRun run = RunCheck(c.arguments);
    const std::string shown = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(run.status, c.status) << shown;
    // No lines on `err` count as "", so a row with an empty `first_err` also requires that nothing
    // is reported. For the others only the first line is compared.
    EXPECT_EQ(run.err_lines.empty() ? "" : run.err_lines[0], c.first_err) << shown;
  }
  EXPECT_EQ(RunCheck({"--version"}).out, "velmorin-check 1.0.0\n");
  EXPECT_NE(RunCheck({"--help"}).out.find("Usage: velmorin-check [OPTION]... [FILE]"),
            std::string::npos);
}

TEST_F(CheckToolTest, ListsWhatVelmorinLoadsWithoutThePasswords) {
  const CheckRun run = RunCheckOn(
      "%  Tools\r\n* Editor\r\n?Edit \x82t\x82\r\n^SECRET\r\n+edit\r\n+\r\n+vi\r\n*Empty\r\n"
      "%Second\r\n",
      {});
  EXPECT_EQ(run.out,
            "velmorin.def: 2 menus\n"
            "menu 1: \"Tools\" (line 1)\n"
            "  item 1: \" Editor\" (line 2)\n"
            "    description: \"Edit \xC3\xA9t\xC3\xA9\"\n"
            "    password: set\n"
            "    command: edit\n"
            "    command: vi\n"
            "  item 2: \"Empty\" (line 8)\n"
            "    no description\n"
            "    no password\n"
            "    no commands (an empty temp.bat)\n"
            "menu 2: \"Second\" (line 9)\n");
  EXPECT_EQ(run.out.find("SECRET"), std::string::npos);
  EXPECT_EQ(run.status, 0);
}

TEST_F(CheckToolTest, AnLfFileIsListedAsItWillBeOnceConverted) {
  const CheckRun run = RunCheckOn("%Caf\xC3\xA9\n\n*Th\xC3\xA9 \xE2\x80\x94 menu\n+ls\n", {});
  EXPECT_EQ(run.out,
            "velmorin.def: 1 menu\n"
            "menu 1: \"Caf\xC3\xA9\" (line 1)\n"
            "  item 1: \"Th\xC3\xA9 - menu\" (line 3)\n"
            "    no description\n"
            "    no password\n"
            "    command: ls\n");
  // The parentheses are needed because EXPECT_EQ is a macro: braces do not shield commas from the
  // preprocessor, which would split the list into extra arguments.
  EXPECT_EQ(run.err_lines,
            (std::vector<std::string>{
                "velmorin.def:1: warning: UTF-8 text with LF line ends: velmorin reads it as one "
                "line; velmorin-check --fix or --edit converts it",
                "velmorin.def:3: warning: \"\xE2\x80\x94\" (U+2014) has no code page 437 form: "
                "written as \"-\""}));
  EXPECT_EQ(run.status, 1);
}

TEST_F(CheckToolTest, FilesThatNeverEndOrNeverOpenAreAMessage) {
  ASSERT_EQ(::mkfifo("fifo.def", 0600), 0);  // no writer: read as empty, never waited on
  EXPECT_EQ(RunCheck({"-q", "fifo.def"}).err_lines,
            std::vector<std::string>{"fifo.def:1: warning: velmorin loads no menu from this file"});
  const CheckRun zero = RunCheck({"/dev/zero"});
  EXPECT_EQ(zero.status, 2);
  EXPECT_EQ(zero.err_lines,
            std::vector<std::string>{"velmorin-check: cannot read /dev/zero: not a regular file"});
  // The same endless device again, now behind the default name and with --fix, which must give up
  // with 2 as well.
  ASSERT_EQ(::symlink("/dev/zero", "velmorin.def"), 0);
  EXPECT_EQ(RunCheck({"--fix"}).status, 2);

  // Larger than a rewrite takes: checked as a stream, never rewritten.
  std::string big = "%M\r\n*I\r\n";
  while (big.size() <= std::size_t{1024} * 1024) big += ".comment line\r\n";
  // The only faulty line is the last one, so a warning about it proves that the check read the
  // whole file. The loop stops at 1048583 bytes, just past 1048576, after 69905 comment lines of
  // 15 bytes each; this line is therefore number 69908.
  big += " x\r\n";
  WriteBytes("big.def", big);
  const CheckRun checked = RunCheck({"-q", "big.def"});
  EXPECT_EQ(checked.status, 1);
  ASSERT_EQ(checked.err_lines.size(), 1u);
  // Each line of `big` ends with CR LF, so the count of LFs is also the number of the last line.
  const auto last_line = std::count(big.begin(), big.end(), '\n');
  EXPECT_NE(checked.err_lines[0].find(":" + std::to_string(last_line) +
                                      ": warning: the line starts with a blank"),
            std::string::npos)
      << checked.err_lines[0];
  const CheckRun fixed = RunCheck({"--fix", "big.def"});
  EXPECT_EQ(fixed.status, 2);
  EXPECT_EQ(fixed.err_lines,
            std::vector<std::string>{"velmorin-check: big.def is larger than 1048576 bytes, far "
                                     "beyond any menu: --fix leaves it as it is"});
  // A refused rewrite must leave the bytes exactly as they were.
  EXPECT_EQ(ReadBytes("big.def"), big);
}

}  // namespace
}  // namespace velmorin
