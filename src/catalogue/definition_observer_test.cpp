// SPDX-License-Identifier: MIT
// The observer of the definition reader: it changes nothing that is read,
// and every record it is told of lies where the bytes say, with the use the
// catalogue made of it.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "catalogue/definition_reader.h"
#include "catalogue/text_file.h"

namespace velmorin {
namespace {

struct Recorder : DefinitionObserver {
  std::vector<uint64_t> starts;
  std::vector<DefinitionRecord> records;
  std::vector<std::string> texts;
  void LineStart(uint64_t at) override { starts.push_back(at); }
  void Record(const DefinitionRecord& record) override {
    records.push_back(record);
    // The record's text is a view of the reader's line buffer, which the next line overwrites, so
    // a copy is kept here under the same index as its record.
    texts.emplace_back(record.text);
  }
};

// Compares unused slots as well as those within the counts, so text left in one shows up too;
// MenuText starts at 0 because that slot holds the menu title.
bool SameCatalogue(const ProgramState& a, const ProgramState& b) {
  if (a.MenuCount != b.MenuCount) return false;
  for (int m = 1; m <= MaxMenus; ++m) {
    if (a.ItemCount[m] != b.ItemCount[m]) return false;
    for (int j = 0; j <= MaxItems; ++j)
      if (!(a.MenuText[m][j] == b.MenuText[m][j])) return false;
    for (int j = 1; j <= MaxItems; ++j) {
      if (!(a.ItemHelp[m][j] == b.ItemHelp[m][j]) ||
          !(a.ItemPassword[m][j] == b.ItemPassword[m][j]))
        return false;
      for (int k = 1; k <= MaxCommandLines; ++k)
        if (!(a.ItemCommands[m][j][k] == b.ItemCommands[m][j][k])) return false;
    }
  }
  return true;
}

TEST(DefinitionObserver, SeesEveryRecordAndChangesNothing) {
  std::mt19937 random(20241222);
  // The blank after \x1a ends the hex escape, which would otherwise take in the letters "ab".
  const std::string meaningful = "%*+?^.\r\r\r\n\n\x1a ab";
  for (int round = 0; round < 400; ++round) {
    std::string bytes;
    for (std::size_t n = random() % 9000; n > 0; --n)
      bytes += random() % 5 == 0 ? static_cast<char>(random() % 256)
                                 : meaningful[random() % meaningful.size()];
    auto plain = std::make_unique<ProgramState>();
    auto watched = std::make_unique<ProgramState>();
    TextFile a, b;
    ASSERT_TRUE(a.OpenMemory(bytes.data(), bytes.size(), "velmorin.def").IsOk());
    ASSERT_TRUE(b.OpenMemory(bytes.data(), bytes.size(), "velmorin.def").IsOk());
    Recorder recorder;
    // With no observer the reader skips lines that can change nothing and leaves unkept text
    // unread; with one it reads them all. The two runs thus take different paths to what must be
    // one catalogue.
    ASSERT_TRUE(ReadMenuDefinition(a, *plain).IsOk());
    ASSERT_TRUE(ReadMenuDefinition(b, *watched, &recorder).IsOk());
    ASSERT_TRUE(SameCatalogue(*plain, *watched)) << "round " << round;

    uint64_t after = 0;
    for (std::size_t i = 0; i < recorder.records.size(); ++i) {
      const DefinitionRecord& r = recorder.records[i];
      ASSERT_GE(r.code_at, after) << "round " << round;
      // The Ctrl-Z given at the end of the file consumes no byte, so there is no code or text in
      // `bytes` to compare.
      if (!r.real) continue;
      ASSERT_EQ(static_cast<uint8_t>(bytes[r.code_at]), r.code);
      ASSERT_EQ(r.text_at, r.code_at + 1);
      // A text of 100 characters is reported as its first 80, while text_end still marks all 100.
      ASSERT_EQ(recorder.texts[i],
                bytes.substr(r.text_at, std::min<uint64_t>(80, r.text_end - r.text_at)));
      const bool stored = r.use <= RecordUse::kPassword;
      if (stored && r.use == RecordUse::kTitle) {
        // Titles are centred after their records are reported, so the text is searched for among
        // the added blanks: a four-character title starts at index 18.
        ASSERT_EQ(
            watched->MenuText[r.menu][0].View().find(std::string_view(bytes).substr(
                r.text_at, std::min<uint64_t>(40, r.text_end - r.text_at))) != std::string::npos,
            true);
      }
      if (r.use == RecordUse::kCommand) {
        // Command lines are not centred, so the first 40 characters must match exactly.
        ASSERT_EQ(watched->ItemCommands[r.menu][r.item][r.command].View(),
                  std::string_view(bytes).substr(r.text_at,
                                                 std::min<uint64_t>(40, r.text_end - r.text_at)));
      }
      after = r.text_end;
    }
  }
}

}  // namespace
}  // namespace velmorin
