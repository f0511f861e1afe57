// SPDX-License-Identifier: MIT
// The reader scans a block at a time and passes over the text of lines
// nothing keeps; what it reads must be what taking the file one byte at a
// time gives. On the fuzzer's corpus and on files built to put line ends,
// Ctrl-Z and comments across every block boundary: the records equal those
// of the byte-by-byte split, and the catalogue is the same read from memory
// or from a file, with every line's text read (an observer) or not.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/definition_reader.h"
#include "catalogue/line_by_line_testing.h"
#include "testing/file_bytes_testing.h"
#include "testing/scratch_directory_testing.h"
#include "testing/scratch_folder_testing.h"

namespace velmorin {
namespace {

struct Reading {
  std::unique_ptr<ProgramState> state = std::make_unique<ProgramState>();
  std::vector<LineRecord> records;  // with an observer only
};

Reading ReadFrom(TextFile& file, bool observed) {
  Reading reading;
  RecordingObserver observer;
  EXPECT_TRUE(ReadMenuDefinition(file, *reading.state, observed ? &observer : nullptr).IsOk());
  reading.records = std::move(observer.records);
  EXPECT_TRUE(file.Close().IsOk());
  return reading;
}

Reading ReadMemory(const std::string& bytes, bool observed) {
  TextFile file;
  EXPECT_TRUE(file.OpenMemory(bytes.data(), bytes.size(), kDefinitionFileName).IsOk());
  return ReadFrom(file, observed);
}

Reading ReadDisk(const std::string& path, bool observed) {
  TextFile file;
  EXPECT_TRUE(file.OpenForReading(path.c_str()).IsOk());
  return ReadFrom(file, observed);
}

void ExpectSameReading(const std::string& bytes, const std::string& path) {
  const std::vector<LineRecord> expected = SplitLineByLine(bytes);
  const Reading memory = ReadMemory(bytes, true);
  const Reading disk = ReadDisk(path, true);
  const Reading memory_unobserved = ReadMemory(bytes, false);
  const Reading disk_unobserved = ReadDisk(path, false);
  ASSERT_EQ(memory.records.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    ASSERT_EQ(memory.records[k], expected[k]) << "record " << k << " from memory";
    ASSERT_EQ(disk.records[k], expected[k]) << "record " << k << " from the file";
  }
  EXPECT_EQ(disk.records.size(), expected.size());
  EXPECT_EQ(CatalogueDifference(*memory.state, *disk.state), "");
  EXPECT_EQ(CatalogueDifference(*memory.state, *memory_unobserved.state), "");
  EXPECT_EQ(CatalogueDifference(*memory.state, *disk_unobserved.state), "");
}

// Each corpus file as it is, and repeated to well past the reader's first
// blocks with a shift of one byte each time, so that its line ends fall on
// every side of a block boundary.
TEST(DefinitionReaderDifferential, TheCorpusReadsAsByteByByte) {
  ScratchFolder folder("velmorin-differential");
  const std::string path = folder.Path() + "/velmorin.def";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(
           VELMORIN_SOURCE_DIR "/src/catalogue/fuzz_corpus/definition_reader")) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::string one = ReadWholeFile(entry.path().string());
    for (const std::size_t copies : {std::size_t{1}, std::size_t{0}}) {
      std::string bytes = one;
      for (std::size_t shift = 1; copies == 0 && bytes.size() < 300000; ++shift)
        bytes += std::string(shift % 7, 'x') + "\r" + one;
      WriteBytes(path, bytes);
      ExpectSameReading(bytes, path);
    }
    ++files;
  }
  EXPECT_GE(files, 8) << "the corpus was not found";
}

// Files made of the awkward cases: CR LF split by a block end, a Ctrl-Z right
// after a comment, lines longer than a block, LF without CR, empty lines, and
// a catalogue filled past its capacities.
TEST(DefinitionReaderDifferential, BlockBoundariesReadAsByteByByte) {
  ScratchFolder folder("velmorin-differential");
  const std::string path = folder.Path() + "/velmorin.def";
  const std::string pieces[] = {
      "%Menu\r\n",
      "*Item\r\n",
      "+echo a command line\r\n",
      "?A description\r\n",
      "^word\r\n",
      ". a comment\r\n",
      ".\r\n",
      "\r\n",
      "*" + std::string(5000, 'L') + "\r\n",
      "+lf only\n",
      "\r",
      "\n",
      ".\x1a",
      std::string("?text\x1a") + "after\r\n",
      "*" + std::string(140000, 'W') + "\r\n",
  };
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::string bytes;
    unsigned state = seed;
    while (bytes.size() < 400000) {
      state = state * 1103515245 + 12345;
      const std::string& piece = pieces[(state >> 16) % std::size(pieces)];
      // A Ctrl-Z ends what is read: only towards the end of the file. The
      // longest line now and then.
      if (piece.find('\x1a') != std::string::npos && bytes.size() < 300000) continue;
      if (piece.size() > 100000 && (state >> 8) % 5 != 0) continue;
      bytes += piece;
    }
    WriteBytes(path, bytes);
    ExpectSameReading(bytes, path);
  }
}

// Small files for the lines the reader passes over once only a menu line can
// change anything (a full menu, menus past the eighth): a Ctrl-Z after a
// comment is a line code there too, an empty line takes the next line as its
// text, and a menu line after them still counts.
TEST(DefinitionReaderDifferential, LinesPassedOverReadAsByteByByte) {
  std::string full = "%First\r\n";
  for (int k = 1; k <= 8; ++k) full += "*Item " + std::to_string(k) + "\r\n+echo\r\n";
  const std::string cases[] = {
      full + ".\x1a\r\n%Second\r\n*Two\r\n",
      full + "*Ninth\r\n.comment\r\x1a\r%Second\r*Two\r",
      full + "\r\n%Swallowed\r\n%Second\r\n*Two\r\n",
      full + "*Ninth\r\n\x1a%Never\r\n",
      full + ".\r\n.\r\n\n%Second\n*Two\r\n",
  };
  ScratchFolder folder("velmorin-differential");
  const std::string path = folder.Path() + "/velmorin.def";
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.substr(full.size()));
    WriteBytes(path, bytes);
    ExpectSameReading(bytes, path);
  }
}

}  // namespace
}  // namespace velmorin
