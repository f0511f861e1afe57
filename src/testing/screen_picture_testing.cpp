// SPDX-License-Identifier: MIT
// Text and attribute pictures of the cell grid, and fixture comparison.
#include "testing/screen_picture_testing.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "console/cp437.h"
#include "testing/file_bytes_testing.h"
#include "testing/scratch_directory_testing.h"

namespace velmorin {
namespace {

// Turns a cell grid into text and checks it against a fixture file. CompareWithFixture reads the
// legend from the fixture itself, draws the grid with it through FixturePicture, and compares the
// result with the fixture's lines, comments left out. ParseLegend turns the legend around, from
// letter=byte to byte to letter, because the pictures look up by attribute byte.
std::map<int, char> ParseLegend(const std::string& legend) {
  std::map<int, char> letters;
  std::istringstream in(legend);
  std::string entry;
  while (in >> entry) {
    // For example "T=74" maps 0x74 to 'T'; an entry of another length or shape is skipped. If two
    // entries name one byte, the later wins.
    if (entry.size() != 4 || entry[1] != '=') continue;
    letters[static_cast<int>(std::strtol(entry.substr(2).c_str(), nullptr, 16))] = entry[0];
  }
  return letters;
}

std::string SourcePath(const std::string& path) {
  return std::string(VELMORIN_SOURCE_DIR) + "/" + path;
}

// getline drops the newline, so text with and without a final newline gives the same lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

std::string TextPicture(const CellGrid& grid) {
  std::string out;
  for (const auto& row : grid) {
    out += '|';
    for (const Cell& cell : row) AppendUtf8(out, CellGlyph(cell.ch));
    out += "|\n";
  }
  return out;
}

std::string AttributePicture(const CellGrid& grid, const std::string& legend) {
  auto letters = ParseLegend(legend);
  std::string out;
  for (const auto& row : grid) {
    out += '|';
    for (const Cell& cell : row) {
      auto it = letters.find(cell.attr);
      out += it == letters.end() ? '?' : it->second;
    }
    out += "|\n";
  }
  return out;
}

std::string FixturePicture(const CellGrid& grid, const std::string& legend) {
  return "text\n" + TextPicture(grid) + "attributes " + legend + "\n" +
         AttributePicture(grid, legend);
}

std::string FixtureLegend(const std::string& path) {
  std::ifstream in(SourcePath(path));
  std::string line;
  // The first matching line counts; 11 is the length of "attributes ".
  while (std::getline(in, line))
    if (line.rfind("attributes ", 0) == 0) return line.substr(11);
  return "";
}

std::string CompareWithFixture(const CellGrid& grid, const std::string& path) {
  const std::string expected_all = ReadWholeFile(SourcePath(path));
  std::string legend = FixtureLegend(path);
  // Comment lines are kept out of the comparison.
  std::string expected;
  std::string header;
  for (const std::string& line : Lines(expected_all)) {
    // Picture rows start with a bar, so a leading '#' can only mark a comment. The comments are
    // kept in `header` to be written back on top in an update.
    if (!line.empty() && line[0] == '#')
      header += line + "\n";
    else
      expected += line + "\n";
  }
  std::string actual = FixturePicture(grid, legend);
  // An empty legend never passes, even if the pictures agree; the report then holds just its
  // heading, which is still not empty.
  if (actual == expected && !legend.empty()) return "";
  const char* update = std::getenv("VELMORIN_UPDATE_FIXTURES");
  if (update && std::string(update) == "1") {
    WriteBytes(SourcePath(path), header + actual);
    return "";
  }
  std::ostringstream report;
  report << "screen differs from " << path << "\n";
  auto want = Lines(expected);
  auto got = Lines(actual);
  for (std::size_t i = 0; i < want.size() || i < got.size(); ++i) {
    std::string w = i < want.size() ? want[i] : "<none>";
    std::string g = i < got.size() ? got[i] : "<none>";
    if (w != g) report << "line " << i + 1 << "\n  want " << w << "\n  got  " << g << "\n";
  }
  return report.str();
}

}  // namespace velmorin
