// SPDX-License-Identifier: MIT
// The definition reader: line codes, line ends, empty lines, Ctrl-Z, comment
// lines, capacities, centring, and hostile files that must leave a sound
// catalogue.
#include "catalogue/definition_reader.h"

#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "catalogue/catalogue_invariants_testing.h"
#include "testing/scratch_directory_testing.h"
#include "testing/test_requirements_testing.h"

namespace velmorin {
namespace {

using DefinitionReaderTest = ScratchDirectoryTest;

// A centred field as "{before}text{after}", so a table can show the blanks.
std::string Field(std::string_view text) {
  std::size_t before = 0;
  while (before < text.size() && text[before] == ' ') ++before;
  // An empty or all-blank text returns here with a single count, so 40 blanks print as "{40}" and
  // an empty text as "{0}". The loop below needs this: it stops only at a character that is not a
  // blank, and without one its index would run past the front.
  if (before == text.size()) return "{" + std::to_string(before) + "}";
  std::size_t after = 0;
  while (text[text.size() - 1 - after] == ' ') ++after;
  // "hello" centred in 40 gives before = 17 and after = 18, so the text kept is 40 - 17 - 18 = 5
  // characters long and the result is "{17}hello{18}".
  return "{" + std::to_string(before) + "}" +
         std::string(text.substr(before, text.size() - before - after)) + "{" +
         std::to_string(after) + "}";
}

// The catalogue as text: a line "%title" per menu, then "*label|?description"
// per item with "|^password" when it has one and "|+line" for each command
// line up to the last non-empty one.
std::string Describe(const ProgramState& state) {
  std::string out;
  // Menus and items count from 1. Slot 0 of a menu's MenuText holds its title, which is why the
  // item loop does not start there.
  for (int m = 1; m <= state.MenuCount; ++m) {
    out += "%" + Field(state.MenuText[m][0].View()) + "\n";
    for (int j = 1; j <= state.ItemCount[m]; ++j) {
      out += "*" + std::string(state.MenuText[m][j].View()) + "|?" +
             Field(state.ItemHelp[m][j].View());
      if (!state.ItemPassword[m][j].IsEmpty())
        out += "|^" + std::string(state.ItemPassword[m][j].View());
      // An empty command line and an unused slot look alike, so the listing ends at the last
      // non-empty one and shows earlier gaps as a bare "|+". The lines "+" and "+b" give last = 2
      // and print "|+|+b"; a single "+" prints nothing.
      int last = 0;
      for (int k = 1; k <= MaxCommandLines; ++k)
        if (!state.ItemCommands[m][j][k].IsEmpty()) last = k;
      for (int k = 1; k <= last; ++k) out += "|+" + std::string(state.ItemCommands[m][j][k].View());
      out += "\n";
    }
  }
  return out;
}

// A catalogue full of leftovers, to show that loading empties it first.
ProgramState Cluttered() {
  ProgramState state;
  // The counts start full as well as the texts, so a load that did not reset them would show up as
  // menus and items the file never had.
  state.MenuCount = 8;
  for (int m = 1; m <= MaxMenus; ++m) {
    state.ItemCount[m] = 8;
    // From 0, to cover the title slot too; the descriptions, passwords and commands are filled
    // from 1.
    for (int j = 0; j <= MaxItems; ++j) state.MenuText[m][j].Assign("old");
    for (int j = 1; j <= MaxItems; ++j) {
      state.ItemHelp[m][j].Assign("old");
      state.ItemPassword[m][j].Assign("OLD");
      for (int k = 1; k <= MaxCommandLines; ++k) state.ItemCommands[m][j][k].Assign("old");
    }
  }
  return state;
}

// The way through the disk: the bytes become the definition file, which is loaded over a cluttered
// catalogue. The invariants are checked here, so every test that loads this way gets that check as
// well. The checks are EXPECT because a gtest ASSERT can only stand in a function that returns
// void.
ProgramState LoadFrom(const std::string& bytes) {
  WriteBytes(kDefinitionFileName, bytes);
  ProgramState state = Cluttered();
  FileResult loaded = LoadMenuDefinition(state);
  EXPECT_TRUE(loaded.IsOk()) << loaded.number << " " << loaded.where;
  const char* violation = CatalogueViolation(state);
  // The message is streamed only when the check fails, and then violation is not null.
  EXPECT_EQ(violation, nullptr) << violation;
  return state;
}

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct ReaderCase {
  const char* name;
  // A std::string, so that it can hold NUL bytes. The case that has them passes its length, 14,
  // because a plain literal would end at the first NUL.
  std::string file;
  std::string catalogue;  // as Describe gives it
};

// The table is built on the first call and lives as long as the program, so the reference stays
// valid.
const std::vector<ReaderCase>& ReaderCases() {
  const std::string forty(40, 'T');
  // A title or description of n characters gets (40 - n) / 2 blanks before it and the rest after:
  // "Daily work" has 10, so 15 and 15; "Read the mail" has 13, so 13 and 14. Line feeds kept
  // inside a text count too: "Menu\n*item\n+cmd\n" has 16, so 12 and 12. Where a 26 is followed by
  // a letter from a to f, the literal is split in two, since a hex escape would swallow that
  // letter as a further digit.
  static const std::vector<ReaderCase> cases = {
      {"empty file", "", ""},
      {"comment lines only", ".one\r\n.two\r\n.three", ""},
      {"the walk through a short file",
       "%Daily work\r\n* Mail\r\n?Read the mail\r\n^SECRET\r\n+cd mail\r\n+mail\r\n"
       ".note\r\n*Files\r\n%System\r\n*Disk\r\n",
       "%{15}Daily work{15}\n"
       "* Mail|?{13}Read the mail{14}|^SECRET|+cd mail|+mail\n"
       "*Files|?{40}\n"
       "%{17}System{17}\n"
       "*Disk|?{40}\n"},
      {"CR alone ends lines", "%A\r*b\r?c\r+d\r", "%{19}A{20}\n*b|?{19}c{20}|+d\n"},
      {"no line end at the end", "%A\r\n*b", "%{19}A{20}\n*b|?{40}\n"},
      {"LF-only lines are one line", "%Menu\n*item\n+cmd\n", "%{12}Menu\n*item\n+cmd\n{12}\n"},
      {"LF-only lines are cut at 40", "%" + Repeat("abcd\n", 10) + "*x\n",
       "%{0}" + Repeat("abcd\n", 8) + "{0}\n"},
      {"a menu without items", "%A\r\n", "%{19}A{20}\n"},
      {"a title of exactly 40", "%" + forty + "\r\n", "%{0}" + forty + "{0}\n"},
      {"a title of 50 keeps 40", "%" + forty + "0123456789\r\n", "%{0}" + forty + "{0}\n"},
      {"descriptions of 39, 38 and 5",
       "%M\r\n*a\r\n?" + std::string(39, 'd') + "\r\n*b\r\n?" + std::string(38, 'd') +
           "\r\n*c\r\n?hello\r\n",
       "%{19}M{20}\n*a|?{0}" + std::string(39, 'd') + "{1}\n*b|?{1}" + std::string(38, 'd') +
           "{1}\n*c|?{17}hello{18}\n"},
      {"an empty description is 40 blanks", "%M\r\n*a\r\n?\r\n", "%{19}M{20}\n*a|?{40}\n"},
      {"a later description and password replace earlier ones",
       "%M\r\n*a\r\n?one\r\n^ONE\r\n?two\r\n^TWO\r\n", "%{19}M{20}\n*a|?{18}two{19}|^TWO\n"},
      {"an empty + line counts", "%M\r\n*a\r\n+\r\n+b\r\n", "%{19}M{20}\n*a|?{40}|+|+b\n"},
      {"an empty ^ line gives no password", "%M\r\n*a\r\n^PW\r\n^\r\n", "%{19}M{20}\n*a|?{40}\n"},
      {"a password keeps case and 30 characters",
       "%M\r\n*a\r\n^MiXeD " + std::string(40, 'p') + "\r\n",
       "%{19}M{20}\n*a|?{40}|^MiXeD " + std::string(24, 'p') + "\n"},
      {"labels and commands keep their blanks", "%M\r\n*  two  \r\n+ echo x \r\n",
       "%{19}M{20}\n*  two  |?{40}|+ echo x \n"},
      {"labels are cut at 40, the rest of the line dropped",
       "%M\r\n*" + std::string(100, 'L') + "\r\n+next\r\n",
       "%{19}M{20}\n*" + std::string(40, 'L') + "|?{40}|+next\n"},
      {"item lines in any order after the item", "%M\r\n*a\r\n+1\r\n^P\r\n+2\r\n?h\r\n",
       "%{19}M{20}\n*a|?{19}h{20}|^P|+1|+2\n"},
      {"command lines count again from the next item", "%M\r\n*a\r\n+1\r\n+2\r\n*b\r\n+3\r\n",
       "%{19}M{20}\n*a|?{40}|+1|+2\n*b|?{40}|+3\n"},
      {"lines with other codes do nothing", "%M\r\n *x\r\n\t*y\r\n#z\r\n*a\r\n",
       "%{19}M{20}\n*a|?{40}\n"},
      {"one empty line loses the next line", "%M\r\n\r\n*lost\r\n*kept\r\n",
       "%{19}M{20}\n*kept|?{40}\n"},
      {"two empty lines lose nothing", "%M\r\n\r\n\r\n*kept\r\n*also\r\n",
       "%{19}M{20}\n*kept|?{40}\n*also|?{40}\n"},
      {"three empty lines lose the next", "%M\r\n\r\n\r\n\r\n*lost\r\n*kept\r\n",
       "%{19}M{20}\n*kept|?{40}\n"},
      {"four empty lines lose nothing", "%M\r\n\r\n\r\n\r\n\r\n*kept\r\n",
       "%{19}M{20}\n*kept|?{40}\n"},
      {"an empty line at the end", "%M\r\n*a\r\n\r\n", "%{19}M{20}\n*a|?{40}\n"},
      {"26 at the start of a line stops", "%M\r\n\x1a*b\r\n*c\r\n", "%{19}M{20}\n"},
      {"26 inside a line ends it and stops",
       "%M\r\n*ab\x1a"
       "cd\r\n*e\r\n",
       "%{19}M{20}\n*ab|?{40}\n"},
      {"26 after the last line end", "%M\r\n*a\r\n\x1a%N\r\n", "%{19}M{20}\n*a|?{40}\n"},
      {"26 inside a comment does not stop", "%M\r\n.com\x1ament\r\n*a\r\n",
       "%{19}M{20}\n*a|?{40}\n"},
      {"26 right after a comment line is an ignored line", "%M\r\n.c\r\n\x1a*lost\r\n*a\r\n",
       "%{19}M{20}\n*a|?{40}\n"},
      {"a comment as the last line without end", "%M\r\n*a\r\n.end", "%{19}M{20}\n*a|?{40}\n"},
      {"a comment as the last line with end", "%M\r\n*a\r\n.end\r\n", "%{19}M{20}\n*a|?{40}\n"},
      {"a comment as the whole file, ending in 26", ".c\x1a", ""},
      {"a % line without text", "%\r\n*a\r\n", "%{40}\n*a|?{40}\n"},
      {"NUL bytes are characters", std::string("%M\r\n*a\0b\r\n+\0\r\n", 14),
       "%{19}M{20}\n*" + std::string("a\0b", 3) + "|?{40}|+" + std::string("\0", 1) + "\n"},
      {"code page 437 bytes are kept", "%\xcd\xcd\r\n*\x8e\r\n",
       "%{19}\xcd\xcd{19}\n*\x8e|?{40}\n"},
      {"+, ? and ^ before any * are ignored", "%M\r\n+cmd\r\n?help\r\n^PW\r\n*a\r\n",
       "%{19}M{20}\n*a|?{40}\n"},
      {"+, ? and ^ before the first * of menu 2 do not reach menu 1",
       "%M\r\n*a\r\n%N\r\n+cmd\r\n?help\r\n^PW\r\n*b\r\n",
       "%{19}M{20}\n*a|?{40}\n%{19}N{20}\n*b|?{40}\n"},
      {"* before any % is ignored with its lines", "*early\r\n+cmd\r\n?help\r\n^PW\r\n%M\r\n*a\r\n",
       "%{19}M{20}\n*a|?{40}\n"},
      {"a 9th item is ignored with its lines",
       "%M\r\n" + Repeat("*i\r\n", 7) + "*8th\r\n+keep\r\n*9th\r\n+nine\r\n?nine\r\n^NINE\r\n",
       "%{19}M{20}\n" + Repeat("*i|?{40}\n", 7) + "*8th|?{40}|+keep\n"},
      {"an 11th command line is ignored",
       "%M\r\n*a\r\n+1\r\n+2\r\n+3\r\n+4\r\n+5\r\n+6\r\n+7\r\n+8\r\n+9\r\n+10\r\n+11\r\n",
       "%{19}M{20}\n*a|?{40}|+1|+2|+3|+4|+5|+6|+7|+8|+9|+10\n"},
  };
  return cases;
}

TEST_F(DefinitionReaderTest, FillsTheCatalogueLineByLine) {
  for (const ReaderCase& c : ReaderCases()) {
    // Names the case in every failure below it, also in those reported from inside LoadFrom.
    SCOPED_TRACE(c.name);
    // Comparing the whole description catches menus, items or lines that should not be there as
    // well as those that are missing.
    EXPECT_EQ(Describe(LoadFrom(c.file)), c.catalogue);
  }
}

TEST_F(DefinitionReaderTest, ANinthMenuIsIgnoredWithItsItems) {
  std::string file;
  for (int m = 1; m <= 9; ++m) {
    file += "%Menu " + std::to_string(m) + "\r\n*item " + std::to_string(m) + "\r\n";
  }
  // These lines follow the ignored ninth menu. If the reader still held menu 8 or its item as the
  // current one, they would land there.
  file += "*late\r\n+late\r\n";
  ProgramState state = LoadFrom(file);
  EXPECT_EQ(state.MenuCount, 8);
  EXPECT_EQ(state.ItemCount[8], 1);
  EXPECT_EQ(state.MenuText[8][0], CentreText("Menu 8"));
  EXPECT_EQ(state.MenuText[8][1], "item 8");
  // Slot 2 is where "item 9" or "late" would have gone, and the first command of item 1 is where
  // "+late" would have gone.
  EXPECT_TRUE(state.MenuText[8][2].IsEmpty());
  EXPECT_TRUE(state.ItemCommands[8][1][1].IsEmpty());
}

TEST_F(DefinitionReaderTest, EmptyCatalogueLeavesEverySlotEmpty) {
  // Describe looks no further than the counts, so a leftover beyond them would stay hidden. This
  // test therefore looks at the slots themselves, which LoadFrom had filled with "old".
  ProgramState state = LoadFrom(".only a comment\r\n");
  EXPECT_EQ(state.MenuCount, 0);
  for (int m = 1; m <= MaxMenus; ++m) {
    EXPECT_EQ(state.ItemCount[m], 0);
    EXPECT_TRUE(state.MenuText[m][0].IsEmpty());
  }
  ProgramState one = LoadFrom("%A\r\n");
  // A loaded title takes the full width even when it is one letter, so an empty title slot means
  // that there is no such menu.
  EXPECT_EQ(one.MenuText[1][0].Size(), 40u);
  EXPECT_TRUE(one.MenuText[2][0].IsEmpty());  // the slot after the last menu
}

TEST(CentreTextTest, PutsTheOddBlankOnTheRight) {
  EXPECT_EQ(CentreText(""), std::string(40, ' '));
  EXPECT_EQ(CentreText("hello"), std::string(17, ' ') + "hello" + std::string(18, ' '));
  EXPECT_EQ(CentreText("ab"), std::string(19, ' ') + "ab" + std::string(19, ' '));
  EXPECT_EQ(CentreText(std::string(40, 'x')), std::string(40, 'x'));
  EXPECT_EQ(CentreText(std::string(39, 'x')), std::string(39, 'x') + " ");
  // Longer text is cut to 40 before centring, so no blanks are added.
  EXPECT_EQ(CentreText(std::string(45, 'x')), std::string(40, 'x'));
  // Blanks already in the text count as text: "  a" is 3 long, which leaves 37, with 18 before and
  // 19 after.
  EXPECT_EQ(CentreText("  a"), std::string(18, ' ') + "  a" + std::string(19, ' '));
}

TEST_F(DefinitionReaderTest, FailuresAreReturned) {
  ProgramState state;
  // This has to come before the mkdir below, while nothing bears the file's name yet.
  FileResult missing = LoadMenuDefinition(state);
  EXPECT_EQ(missing.number, 2);
  EXPECT_STREQ(missing.where, "velmorin.def/open");

  // On Linux a directory can be opened for reading but not read, so the failure moves from the
  // open step to the read step, and `where` has to say so.
  ASSERT_EQ(::mkdir(kDefinitionFileName, 0755), 0);
  FileResult directory = LoadMenuDefinition(state);
  EXPECT_EQ(directory.number, 5);
  EXPECT_STREQ(directory.where, "velmorin.def/read");
}

TEST_F(DefinitionReaderTest, AnUnreadableFileIsAccessDenied) {
  WriteBytes(kDefinitionFileName, "%A\r\n");
  // Mode 0200 leaves the owner without read permission. Root is not held back by mode bits, so the
  // load has to run without privileges to meet the failure.
  ASSERT_EQ(::chmod(kDefinitionFileName, 0200), 0);
  std::string why;
  std::optional<int> number = RunUnprivileged(
      [] {
        ProgramState state;
        return LoadMenuDefinition(state).number;
      },
      why);
  // No number means that the load could not be run that way, and `why` tells the reason.
  if (!number) VELMORIN_SKIP_UNLESS_CI(why);
  EXPECT_EQ(*number, 5);
}

// Random files drawn mostly from the characters that mean something.
TEST_F(DefinitionReaderTest, RandomBytesLeaveASoundCatalogue) {
  // The seed is fixed and the standard defines the output of mt19937, so the bytes are the same on
  // each run and the round number is enough to find a failing file again.
  std::mt19937 random(20240607);
  // Repeating a character makes it likelier: CR is 3 of the 15, so one in five of these draws. The
  // blank after \x1a also ends the escape, which would otherwise take in the "a" and "b" as hex
  // digits.
  const std::string meaningful = "%*+?^.\r\r\r\n\n\x1a ab";
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 0 to 5999, so an empty file is possible.
    std::size_t length = random() % 6000;
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) {
      // One byte in four may have any of the 256 values; the others come from the meaningful set.
      bytes += random() % 4 == 0 ? static_cast<char>(random() % 256)
                                 : meaningful[random() % meaningful.size()];
    }
    TextFile in_memory;
    ASSERT_TRUE(in_memory.OpenMemory(bytes.data(), bytes.size(), kDefinitionFileName).IsOk());
    // Starting from leftovers shows that reading from memory empties the catalogue too, not just
    // loading from disk.
    ProgramState from_memory = Cluttered();
    ASSERT_TRUE(ReadMenuDefinition(in_memory, from_memory).IsOk());
    const char* violation = CatalogueViolation(from_memory);
    ASSERT_EQ(violation, nullptr) << violation << " in round " << round;
    // Rounds 0, 10, 20 and so on, 30 in all, also go through a real file; the others stay in
    // memory.
    if (round % 10 == 0) {
      // The disk path reads the same bytes the same way.
      EXPECT_EQ(Describe(LoadFrom(bytes)), Describe(from_memory)) << "round " << round;
    }
  }
}

TEST_F(DefinitionReaderTest, HugeFilesLeaveASoundCatalogue) {
  // 10 MB of well-formed lines: the first 8 menus of 8 items are kept.
  std::string menu = "%menu\r\n" + Repeat("*item\r\n?help\r\n^PW\r\n" + Repeat("+cmd\r\n", 12), 9);
  std::string big;
  while (big.size() < 10'000'000) big += menu;
  // Each menu in the file has 9 items with 12 command lines each, and there are over 12,000 menus,
  // so the limits of 8 menus, 8 items and 10 command lines are all passed many times.
  ProgramState state = LoadFrom(big);
  EXPECT_EQ(state.MenuCount, 8);
  for (int m = 1; m <= MaxMenus; ++m) EXPECT_EQ(state.ItemCount[m], 8);
  // The very last slot is filled, while the 11th and 12th command lines of each item were dropped.
  EXPECT_EQ(state.ItemCommands[8][8][10], "cmd");

  // A single line of 1 MB, then a normal one.
  ProgramState long_line = LoadFrom("%" + std::string(1'000'000, 'x') + "\r\n*after\r\n");
  EXPECT_EQ(long_line.MenuText[1][0], std::string(40, 'x'));
  // Item 1 being "after" shows that the rest of the long line was skipped up to its end and that
  // reading went on with the very next line.
  EXPECT_EQ(long_line.MenuText[1][1], "after");

  // 1 MB of NUL bytes: one ignored line.
  EXPECT_EQ(Describe(LoadFrom(std::string(1'000'000, '\0'))), "");

  // A million "+" lines for one item.
  ProgramState many = LoadFrom("%M\r\n*a\r\n" + Repeat("+\r", 1'000'000) + "+last\r\n");
  EXPECT_EQ(many.ItemCount[1], 1);
  // The first ten lines, all empty, use up the ten slots, so "+last" comes too late and nothing is
  // stored. A line counter that wrapped around on the way could let "last" into a slot.
  for (int k = 1; k <= MaxCommandLines; ++k) EXPECT_TRUE(many.ItemCommands[1][1][k].IsEmpty());
}

TEST_F(DefinitionReaderTest, TheExampleFileLoadsWhole) {
  // The path starts from the source tree because the test works in a scratch directory.
  std::optional<std::string> example = ReadBytes(VELMORIN_SOURCE_DIR "/examples/velmorin.def");
  ASSERT_TRUE(example.has_value());
  // Every line ends in CR LF, is not empty and fits: nothing is lost or cut.
  std::size_t start = 0;
  while (start < example->size()) {
    std::size_t end = example->find("\r\n", start);
    // ASSERT, because the arithmetic below would make no sense with npos.
    ASSERT_NE(end, std::string::npos) << "a line without CR LF at " << start;
    const std::size_t length = end - start;
    EXPECT_GT(length, 0u) << "an empty line at " << start;
    // The code character counts as well: 1 + 30 for a password line, 1 + 40 for the others.
    EXPECT_LE(length, (*example)[start] == '^' ? 31u : 41u) << "a long line at " << start;
    // The first CR, LF or 26 from the start of the line must be the CR that ends it, so a stray
    // one inside the line fails here.
    EXPECT_EQ(example->find_first_of(std::string("\r\n\x1a", 3), start), end);
    start = end + 2;
  }
  ProgramState state = LoadFrom(*example);
  ASSERT_EQ(state.MenuCount, 4);
  EXPECT_EQ(state.MenuText[1][0], CentreText("Daily work"));
  EXPECT_EQ(state.MenuText[4][0], CentreText("Maintenance"));
  // This array counts from 0 and the menus from 1, hence m - 1 below.
  const int items[] = {3, 4, 2, 3};
  for (int m = 1; m <= 4; ++m) {
    EXPECT_EQ(state.ItemCount[m], items[m - 1]) << m;
    for (int j = 1; j <= state.ItemCount[m]; ++j) {
      // An item without a description holds 40 blanks, not an empty text, so an IsEmpty check
      // would not notice a missing one.
      EXPECT_NE(state.ItemHelp[m][j], std::string(40, ' ')) << m << " " << j;
      EXPECT_FALSE(state.ItemCommands[m][j][1].IsEmpty()) << m << " " << j;
    }
  }
  EXPECT_EQ(state.ItemPassword[4][1], "ADMIN");
  EXPECT_EQ(state.ItemPassword[4][2], "ADMIN");
  EXPECT_TRUE(state.ItemPassword[1][1].IsEmpty());
  EXPECT_EQ(state.ItemCommands[2][2][1], "df -h");
}

}  // namespace
}  // namespace velmorin
