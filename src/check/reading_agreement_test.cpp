// The checker's line-aware walk and velmorin's own reader must load the same
// catalogue from the same bytes, or the checker would report on a file that
// velmorin does not read. Checked on the tricky files and on many random ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "catalogue/definition_reader.h"
#include "catalogue/scratch_directory_testing.h"
#include "catalogue/text_file.h"
#include "check/definition_check.h"

namespace velmorin {
namespace {

// The first difference between two catalogues, or "" when they are equal.
std::string CatalogueDifference(const ProgramState& a, const ProgramState& b) {
  if (a.MenuCount != b.MenuCount)
    return "MenuCount " + std::to_string(a.MenuCount) + " vs " + std::to_string(b.MenuCount);
  for (int m = 1; m <= MaxMenus; ++m) {
    const std::string at = "menu " + std::to_string(m);
    if (a.ItemCount[m] != b.ItemCount[m]) return at + ": ItemCount";
    for (int j = 0; j <= MaxItems; ++j)
      if (!(a.MenuText[m][j] == b.MenuText[m][j])) return at + ": MenuText " + std::to_string(j);
    for (int j = 1; j <= MaxItems; ++j) {
      const std::string item = at + " item " + std::to_string(j);
      if (!(a.ItemHelp[m][j] == b.ItemHelp[m][j])) return item + ": ItemHelp";
      if (!(a.ItemPassword[m][j] == b.ItemPassword[m][j])) return item + ": ItemPassword";
      for (int k = 1; k <= MaxCommandLines; ++k)
        if (!(a.ItemCommands[m][j][k] == b.ItemCommands[m][j][k]))
          return item + ": ItemCommands " + std::to_string(k);
    }
  }
  return "";
}

std::string Disagreement(const std::string& bytes) {
  auto read = std::make_unique<ProgramState>();
  TextFile file;
  EXPECT_TRUE(file.OpenMemory(bytes.data(), bytes.size(), "velmorin.def").ok());
  EXPECT_TRUE(ReadMenuDefinition(file, *read).ok());
  auto walked = std::make_unique<ProgramState>();
  FillCatalogue(AnalyseDefinition(bytes), *walked);
  return CatalogueDifference(*read, *walked);
}

TEST(ReadingAgreement, TrickyFiles) {
  const std::string menu = "%Main\r\n*One\r\n";
  const std::string tricky[] = {
      "%Main\n*One\n?help\n+ls\n",                  // LF alone: one line
      "*One\n%Main\n",                              // LF alone, no menu first
      menu + "\r\n+lost\r\n+kept\r\n",              // one empty line
      menu + "\r\n\r\n+kept\r\n",                   // two
      menu + "\r\n\r\n\r\n+lost\r\n+kept\r\n",      // three
      menu + "\r\r+kept\r\r+lost\r\n",              // CRs alone
      menu + "\r\n",                                // empty line at the end
      menu + "+a\r\n\x1a+never\r\n",                // Ctrl-Z at a line start
      menu + "+a\x1a+never\r\n",                    // Ctrl-Z in a line
      menu + ".note\r\n\x1a+ignored\r\n+read\r\n",  // Ctrl-Z after a comment
      menu + ".note\x1a+ignored\r\n+read\r\n",      // Ctrl-Z in a comment
      menu + ".note",                               // a comment without line end
      menu + ".a\r\n.b\r\n.c\r\n+read\r\n",         // comments in a row
      "\xEF\xBB\xBF%Lost\r\n" + menu,               // byte order mark
      menu + "+" + std::string(100, 'x') + "\r\n",  // longer than the line buffer
      "+a\r\n?b\r\n^C\r\n*d\r\n" + menu,            // lines before their menu
      menu + "\n+joined\r\n\n\n+x\r\n",             // LF alone among CR LF
  };
  for (const std::string& bytes : tricky) EXPECT_EQ(Disagreement(bytes), "") << bytes;
}

TEST(ReadingAgreement, CapacitiesAndOrder) {
  std::string many;
  for (int m = 1; m <= 10; ++m) {
    many += "%Menu " + std::to_string(m) + "\r\n?before items\r\n";
    for (int j = 1; j <= 10; ++j) {
      many += "*Item " + std::to_string(j) + "\r\n?help\r\n^PW\r\n";
      for (int k = 1; k <= 12; ++k) many += "+cmd " + std::to_string(k) + "\r\n";
    }
  }
  EXPECT_EQ(Disagreement(many), "");
}

TEST(ReadingAgreement, FuzzCorpus) {
  const std::filesystem::path corpus =
      std::filesystem::path(VELMORIN_SOURCE_DIR) / "src/catalogue/fuzz_corpus";
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::optional<std::string> bytes = ReadBytes(entry.path().string());
    ASSERT_TRUE(bytes.has_value()) << entry.path();
    EXPECT_EQ(Disagreement(*bytes), "") << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0);
}

// Random files over the bytes that matter to the format, with a fixed seed.
TEST(ReadingAgreement, RandomFiles) {
  static const char kAlphabet[] = "%%%***+++??^^..\r\r\r\n\n\n\x1a aZz\x07";
  std::mt19937 random(20240105);
  std::uniform_int_distribution<int> length(0, 400);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    for (int n = length(random); n > 0; --n) bytes += kAlphabet[pick(random)];
    const std::string difference = Disagreement(bytes);
    ASSERT_EQ(difference, "") << "round " << round;
  }
}

}  // namespace
}  // namespace velmorin
