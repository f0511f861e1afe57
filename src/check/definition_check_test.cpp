// SPDX-License-Identifier: MIT
// The findings of velmorin-check, one table row per trap of the format: the
// bytes of a small definition file and every warning line it must give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/check_testing.h"
#include "check/definition_check.h"
#include "testing/scratch_directory_testing.h"

namespace velmorin {
namespace {

// Runs velmorin-check over small definition files held as strings and compares its whole output
// and exit status with what is expected. Each row of a table pairs the bytes of one file with its
// complete list of warnings. GoogleTest turns the rows into separate tests of one body, which
// hands a row's bytes to RunCheckOn and checks the result, so a new trap needs a new row and no
// new code. Many rows share two line-building helpers and a two-line starting menu, and the
// expected line numbers depend on these. Printable has a direct test of its own at the end.
struct FindingCase {
  // Becomes the last part of the GoogleTest name, so it must be unique in the table and hold only
  // letters, digits and underscores; GoogleTest stops the program on any other name.
  const char* name;
  // The file exactly as the check gets it, line ends included. A hex escape in a C++ literal takes
  // in every hex digit that follows, so after a byte such as \x1a the next character must not be
  // 0-9, a-f or A-F, or the literal must be split. A plain literal turned into a std::string also
  // stops at its first zero byte.
  std::string bytes;
  // Whole lines of the error output, from the file name to the last word. A long message is
  // written as neighbouring literals, which the compiler joins; the comma alone ends a message, so
  // a forgotten one melts two expected warnings into one and the row fails.
  std::vector<std::string> warnings;  // in the order given
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FindingCase. Without it a failing row would be described by a dump of the struct's raw memory
// instead of its name.
[[maybe_unused]] void PrintTo(const FindingCase& c, std::ostream* out) {
  *out << c.name;
}

const std::string kMenu = "%Main\r\n*Item\r\n";

std::string Repeat(const std::string& line, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += line;
  return out;
}

std::string Menus(int count) {
  std::string out;
  // Counts from 1 so that the number in a title is the menu's place in the file.
  for (int m = 1; m <= count; ++m) out += "%Menu " + std::to_string(m) + "\r\n*Item\r\n";
  return out;
}

const std::vector<FindingCase>& FindingCases() {
  static const std::vector<FindingCase> cases = {
      {"CleanFile",
       "%Main\r\n*Mail\r\n?Read mail\r\n^SECRET\r\n+mutt\r\n.note\r\n\r\n\r\n*Two\r\n\x1a",
       {}},
      // UTF-8 text with LF line ends is judged as it will be once converted,
      // where empty lines are dropped, so none loses the line after it.
      {"LfOnlyWithEmptyLineAndSmallPassword",
       "%Main\n*One\n^secret\n\n*Two\n+ls\n",
       {"velmorin.def:1: warning: UTF-8 text with LF line ends: velmorin reads it as one line; "
        "velmorin-check --fix or --edit converts it",
        "velmorin.def:3: warning: the password holds small letters, but typed keys are "
        "upper-cased, so it can never be typed: write it in capitals"}},
      {"LfOnlyThatLoadsNothing",
       ".comment\n%Main\n*One\n",
       {"velmorin.def:1: warning: UTF-8 text with LF line ends: velmorin reads it as one line; "
        "velmorin-check --fix or --edit converts it",
        "velmorin.def:1: warning: velmorin loads no menu from this file"}},
      {"LfOnlyWithCharactersWithoutAForm",
       "%Caf\xC3\xA9 \xE2\x80\x94 bar\n\n\n*\xE2\x80\x9CQuoted\xE2\x80\x9D\n+echo\t\xE2\x82\xAC\n"
       " *ignored\n",
       // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one message on two lines
       {"velmorin.def:1: warning: UTF-8 text with LF line ends: velmorin reads it as one line; "
        "velmorin-check --fix or --edit converts it",
        "velmorin.def:1: warning: \"\xE2\x80\x94\" (U+2014) has no code page 437 form: written "
        "as \"-\"",
        "velmorin.def:4: warning: \"\xE2\x80\x9C\" (U+201C) has no code page 437 form: written "
        "as \"\"\"",
        "velmorin.def:4: warning: \"\xE2\x80\x9D\" (U+201D) has no code page 437 form: written "
        "as \"\"\"",
        "velmorin.def:5: warning: a tab: written as code page 437 code 9, which velmorin shows as "
        "\"\xE2\x97\x8B\"",
        "velmorin.def:5: warning: \"\xE2\x82\xAC\" (U+20AC) has no code page 437 form: written "
        "as \"?\"",
        "velmorin.def:6: warning: the line starts with a blank, which is no line code: velmorin "
        "ignores the whole line"}},
      {"OneLineEndsWithLfAlone",
       "%Main\r\n*One\n+ls\r\n",
       {"velmorin.def:2: warning: the item label holds a line feed (10): the screen moves to the "
        "next row there instead of showing a character",
        "velmorin.def:2: warning: the line ends with LF alone, which velmorin does not take as a "
        "line end: it reads line 3 as part of this one"}},
      // The last LF has no line after it to join: no line 5 is named.
      {"CrLfThenTwoLfOnlyLines",
       "%Main\r\n*One\r\n+a\n+b\n",
       {"velmorin.def:3: warning: the line ends with LF alone, which velmorin does not take as a "
        "line end: it reads line 4 as part of this one",
        "velmorin.def:4: warning: the line ends with LF alone, which velmorin does not take as a "
        "line end: it keeps the LF as part of this line"}},
      {"CrAloneEndsALine",
       "%Main\r*One\r\r\n+x\r\n",
       {"velmorin.def:4: warning: this line is lost: velmorin reads the empty line before it "
        "(line 3) together with it; an even number of empty lines is harmless"}},
      {"LfAloneInACommentAndBeforeACtrlZ",
       kMenu + ".a\nb\r\n+c\n\x1a more\r\n",
       {"velmorin.def:3: warning: the line ends with LF alone, which velmorin does not take as a "
        "line end: it reads line 4 as part of this one",
        "velmorin.def:5: warning: the line ends with LF alone, which velmorin does not take as a "
        "line end: it keeps the LF as part of this line",
        "velmorin.def:6: warning: a Ctrl-Z (26) ends the reading here: velmorin never reads "
        "what follows it"}},
      {"LinesAcrossReadBlocks",
       kMenu + Repeat(".comment\r\n", 1000) + "+" + std::string(5000, 'y') + "\r\n" +
           Repeat("x\n", 3) + "\r\n ?\r\n",
       {"velmorin.def:1003: warning: the command line is 5000 characters long: velmorin keeps "
        "the first 40 and drops the rest, which begins \"" +
            std::string(40, 'y') + "\"",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one message on two lines
        "velmorin.def:1004: warning: the line starts with \"x\" (code 120), which is no line "
        "code: velmorin ignores the whole line",
        "velmorin.def:1004: warning: the line ends with LF alone, which velmorin does not take as "
        "a line end: it reads line 1005 as part of this one",
        "velmorin.def:1005: warning: the line ends with LF alone, which velmorin does not take as "
        "a line end: it reads line 1006 as part of this one",
        "velmorin.def:1006: warning: the line ends with LF alone, which velmorin does not take as "
        "a line end: it reads line 1007 as part of this one",
        "velmorin.def:1008: warning: the line starts with a blank, which is no line code: "
        "velmorin ignores the whole line"}},
      {"OddRunOfThreeEmptyLines",
       kMenu + "\r\n\r\n\r\n+lost\r\n+kept\r\n",
       {"velmorin.def:6: warning: this line is lost: velmorin reads the odd run of 3 empty lines "
        "before it (lines 3 to 5) together with it; an even number of empty lines is harmless"}},
      {"EvenRunsAndEmptyLinesAtTheEndAreHarmless",
       kMenu + "\r\n\r\n+kept\r\n\r\n\r\n\r\n\r\n+kept\r\n\r\n",
       {}},
      {"EmptyLineBeforeACommentLosesNothing", kMenu + "\r\n.note\r\n+kept\r\n", {}},
      {"TextsLongerThanTheyAreKept",
       "%" + std::string(40, 'T') + "\r\n*" + std::string(41, 'L') + "\r\n?" +
           std::string(39, 'd') + "xyz\r\n^" + std::string(30, 'P') + "Q\r\n+" +
           std::string(40, 'c') + "\r\n",
       {"velmorin.def:2: warning: the item label is 41 characters long: velmorin keeps the "
        "first 40 and drops \"L\"",
        "velmorin.def:3: warning: the description is 42 characters long: velmorin keeps the "
        "first 40 and drops \"yz\"",
        "velmorin.def:4: warning: the password is 31 characters long: velmorin keeps the first "
        "30 and drops \"Q\""}},
      {"NinthMenu",
       Menus(9) + "*Also ignored\r\n+ls\r\n",
       {"velmorin.def:17: warning: a 9th menu: velmorin reads at most 8 menus and ignores this "
        "one with its items"}},
      {"NinthItem",
       "%Main\r\n" + Repeat("*Item\r\n", 8) + "*Ninth\r\n+ls\r\n?help\r\n",
       {"velmorin.def:10: warning: a 9th item in menu \"Main\": velmorin reads at most 8 items a "
        "menu and ignores this one with its lines"}},
      {"EleventhCommandLine",
       kMenu + Repeat("+ls\r\n", 10) + "+pwd\r\n+date\r\n",
       {"velmorin.def:13: warning: an 11th command line for item \"Item\": velmorin keeps 10 "
        "command lines an item and ignores this one",
        "velmorin.def:14: warning: a 12th command line for item \"Item\": velmorin keeps 10 "
        "command lines an item and ignores this one"}},
      {"LinesBeforeTheirMenuOrItem",
       "+early\r\n*Stray\r\n+stray's own\r\n%Main\r\n?help\r\n^PW\r\n+ls\r\n*Item\r\n",
       // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one message on two lines
       {"velmorin.def:1: warning: a command line before the first item of its menu: velmorin "
        "ignores it",
        "velmorin.def:2: warning: an item before the first menu line: velmorin ignores it with "
        "its lines",
        "velmorin.def:5: warning: a description before the first item of its menu: velmorin "
        "ignores it",
        "velmorin.def:6: warning: a password before the first item of its menu: velmorin "
        "ignores it",
        "velmorin.def:7: warning: a command line before the first item of its menu: velmorin "
        "ignores it"}},
      {"PasswordWithSmallLetters",
       kMenu + "^Open1\r\n",
       {"velmorin.def:3: warning: the password holds small letters, but typed keys are "
        "upper-cased, so it can never be typed: write it in capitals"}},
      {"LinesWithoutALineCode",
       kMenu + " +indented\r\n\t?tabbed\r\nx\r\n",
       {"velmorin.def:3: warning: the line starts with a blank, which is no line code: velmorin "
        "ignores the whole line",
        "velmorin.def:4: warning: the line starts with a tab, which is no line code: velmorin "
        "ignores the whole line",
        "velmorin.def:5: warning: the line starts with \"x\" (code 120), which is no line code: "
        "velmorin ignores the whole line"}},
      {"ByteOrderMark",
       "\xEF\xBB\xBF%Lost\r\n" + kMenu,
       {"velmorin.def:1: warning: the line starts with a UTF-8 byte order mark, which is no line "
        "code: velmorin ignores the whole line"}},
      {"CtrlZEndsTheReadingBeforeMoreLines",
       kMenu + "\x1a%Never read\r\n",
       {"velmorin.def:3: warning: a Ctrl-Z (26) ends the reading here: velmorin never reads "
        "what follows it"}},
      {"CtrlZInsideALine",
       kMenu + "+ls\x1a -l\r\n+pwd\r\n",
       {"velmorin.def:3: warning: a Ctrl-Z (26) ends the reading here: velmorin never reads "
        "what follows it"}},
      {"CtrlZAfterACommentReadsOn",
       kMenu + ".note\r\n\x1a\r\n+still read\r\n",
       {"velmorin.def:4: warning: this Ctrl-Z (26) follows a comment line, so it does not end "
        "the reading: velmorin ignores the rest of this line and reads on"}},
      {"CtrlZInsideACommentReadsOn",
       kMenu + ".note\x1a more\r\n+still read\r\n",
       {"velmorin.def:3: warning: this Ctrl-Z (26) follows a comment line, so it does not end "
        "the reading: velmorin ignores the rest of this line and reads on"}},
      {"CtrlZAtTheEndIsHarmless", kMenu + ".last\r\n\x1a", {}},
      // With CR LF and no byte order mark the file is code page 437, as
      // velmorin reads it: --fix does not re-read it as UTF-8.
      {"Utf8Text",
       kMenu + "?Caf\xC3\xA9 menu\r\n.Pr\xC3\xA9vu \xE2\x82\xAC\r\n",
       {"velmorin.def:3: warning: \"\xC3\xA9\" looks like UTF-8: velmorin shows its bytes as "
        "\"\xE2\x94\x9C\xE2\x8C\x90\"; a UTF-8 file needs LF line ends or a byte order mark for "
        "velmorin-check --fix to convert it",
        "velmorin.def:4: warning: \"\xC3\xA9\" looks like UTF-8: velmorin shows its bytes as "
        "\"\xE2\x94\x9C\xE2\x8C\x90\"; a UTF-8 file needs LF line ends or a byte order mark for "
        "velmorin-check --fix to convert it"}},
      {"Utf8TextWithAByteOrderMark",
       "\xEF\xBB\xBF.x\r\n" + kMenu + "?Caf\xC3\xA9\r\n",
       {"velmorin.def:1: warning: the line starts with a UTF-8 byte order mark, which is no line "
        "code: velmorin ignores the whole line",
        "velmorin.def:4: warning: \"\xC3\xA9\" looks like UTF-8: velmorin shows its bytes as "
        "\"\xE2\x94\x9C\xE2\x8C\x90\"; velmorin-check --fix turns it into code page 437"}},
      {"Utf8WithoutACodePage437Form",
       kMenu + "+echo \xE2\x82\xAC\r\n",
       {"velmorin.def:3: warning: \"\xE2\x82\xAC\" looks like UTF-8: velmorin shows its bytes as "
        "\"\xCE\x93\xC3\xA9\xC2\xBC\"; it has no code page 437 form"}},
      {"CodePage437BytesAreNotUtf8", kMenu + "+echo \xCD\xCD\xCD done\r\n", {}},
      // "\xCD\xBB" (a box corner) is also valid UTF-8, but the other box
      // lines of the file are not: it is code page 437 through and through.
      {"BoxLinesThatLookLikeUtf8InACodePage437File",
       kMenu + "?Copy to \xC9\xCD USB \xCD\xBB\r\n",
       {}},
      {"ControlCodesTheScreenActsOn",
       "%Ring\x07\r\n*Back\x08space\r\n?ok\r\n+printf '\x07'\r\n",
       {"velmorin.def:1: warning: the menu title holds a bell (7): the screen beeps there "
        "instead of showing a character",
        "velmorin.def:2: warning: the item label holds a backspace (8): the screen moves the "
        "cursor back there instead of showing a character"}},
      {"DescriptionAndPasswordTwice",
       kMenu + "?first\r\n^ONE\r\n?second\r\n^TWO\r\n",
       {"velmorin.def:5: warning: a second description for item \"Item\" (the first is on line "
        "3): velmorin keeps only this one",
        "velmorin.def:6: warning: a second password for item \"Item\" (the first is on line 4): "
        "velmorin keeps only this one"}},
      {"NoMenuAtAll",
       ".only a comment\r\n",
       {"velmorin.def:1: warning: velmorin loads no menu from this file"}},
      {"EmptyFile", "", {"velmorin.def:1: warning: velmorin loads no menu from this file"}},
      {"LabelEqualToTheCentredTitle",
       "%" + std::string(40, 'M') + "\r\n*" + std::string(40, 'M') + "\r\n",
       {"velmorin.def:2: warning: the item label equals the menu title as shown, so velmorin "
        "does not draw it"}},
  };
  // The table is built on the first call and lives until the program ends, so the reference stays
  // valid for whoever holds it.
  return cases;
}

// WithParamInterface only supplies GetParam and is no test by itself; the ::testing::Test that
// TEST_P needs comes in through ScratchDirectoryTest.
class FindingTest : public ScratchDirectoryTest,
                    public ::testing::WithParamInterface<FindingCase> {};

// The lists are compared as wholes, so a row fails on a surplus warning as well as on a missing,
// reworded or misplaced one. That is what gives the rows with an empty list their worth: they
// guard against false alarms.
TEST_P(FindingTest, GivesEveryWarningWithItsLine) {
  const FindingCase& c = GetParam();
  // Neither --fix nor --edit is passed, so a row judges the file as it stands, even where the
  // expected warning recommends one of them.
  const CheckRun run = RunCheckOn(c.bytes, {"--quiet"});
  // EXPECT rather than ASSERT: after a mismatch here the status and the standard output are still
  // checked, and one run shows all three.
  EXPECT_EQ(run.err_lines, c.warnings);
  // The status tells only whether there was a warning, not how many: the row with six warnings
  // expects 1 just like the rows with one.
  EXPECT_EQ(run.status, c.warnings.empty() ? 0 : 1);
  // Holds for rows with warnings too: findings belong on the error output, and under --quiet
  // nothing else may appear.
  EXPECT_EQ(run.out, "");
}

// The lambda replaces GoogleTest's running index by the row's name, giving
// Traps/FindingTest.GivesEveryWarningWithItsLine/NinthMenu, which can be picked with
// --gtest_filter and does not change when rows are added above it.
INSTANTIATE_TEST_SUITE_P(Traps, FindingTest, ::testing::ValuesIn(FindingCases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Calls the function directly, without a scratch directory, since it only turns one string into
// another.
TEST(Printable, GlyphsForHighBytesAndEscapesForControls) {
  // "A" stays as it is, byte 82 becomes the two UTF-8 bytes of an accented e and CD the three of a
  // double box line. The bell and 7F each become four visible characters, a backslash first, with
  // capital hex digits; 7F counts as a control code although it lies above the printable range.
  EXPECT_EQ(Printable("A\x82\xCD\x07\x7F"), "A\xC3\xA9\xE2\x95\x90\\x07\\x7F");
}

}  // namespace
}  // namespace velmorin
