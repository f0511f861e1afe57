// SPDX-License-Identifier: MIT
// The definition file taken apart one byte at a time, as its format reads:
// the reference that the reader's scanning, a block at a time, is compared
// with by a test and by the reader's fuzzer. Only where each record lies and
// its text; what the catalogue makes of them is the reader's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/definition_reader.h"
#include "catalogue/program_state.h"

namespace velmorin {

struct LineRecord {
  uint64_t code_at = 0;
  uint64_t text_at = 0;
  uint64_t text_end = 0;
  uint8_t code = 0;
  TextEnd end = TextEnd::kAtEndOfFile;
  std::string text;  // at most LineText's capacity
  bool operator==(const LineRecord&) const = default;
};

// The records of `bytes`: a line code (a comment line, code '.', is passed
// over whole), its text up to a CR, a Ctrl-Z or the end, then the CR and an
// LF after it; a Ctrl-Z ends the readable text, and at the end of the bytes
// the code read is a Ctrl-Z.
inline std::vector<LineRecord> SplitLineByLine(std::string_view bytes) {
  std::vector<LineRecord> records;
  std::size_t at = 0;
  auto ended = [&] { return at >= bytes.size() || bytes[at] == kCtrlZ; };
  auto skip_line = [&] {
    while (!ended() && bytes[at] != kCarriageReturn) ++at;
    if (ended()) return;
    ++at;
    if (at < bytes.size() && bytes[at] == kLineFeed) ++at;
  };
  while (!ended()) {
    LineRecord record;
    record.code_at = at;
    record.code = static_cast<uint8_t>(bytes[at++]);
    while (record.code == '.') {
      skip_line();
      record.code_at = at;
      record.code = at < bytes.size() ? static_cast<uint8_t>(bytes[at++]) : kCtrlZ;
    }
    record.text_at = at;
    while (!ended() && bytes[at] != kCarriageReturn) {
      if (record.text.size() < LineText::Capacity()) record.text += bytes[at];
      ++at;
    }
    record.text_end = at;
    record.end = at >= bytes.size()    ? TextEnd::kAtEndOfFile
                 : bytes[at] == kCtrlZ ? TextEnd::kAtCtrlZ
                                       : TextEnd::kAtCarriageReturn;
    skip_line();
    records.push_back(record);
  }
  return records;
}

// Keeps every record the reader reports, in the same form.
class RecordingObserver final : public DefinitionObserver {
 public:
  void LineStart(uint64_t) override {}
  void Record(const DefinitionRecord& record) override {
    records.push_back(LineRecord{record.code_at, record.text_at, record.text_end, record.code,
                                 record.end, std::string(record.text)});
  }
  std::vector<LineRecord> records;
};

// The first field in which two catalogues differ, or "" when they are the same.
inline std::string CatalogueDifference(const ProgramState& a, const ProgramState& b) {
  if (a.MenuCount != b.MenuCount) return "MenuCount";
  for (int m = 1; m <= MaxMenus; ++m) {
    const std::string menu = "menu " + std::to_string(m);
    if (a.ItemCount[m] != b.ItemCount[m]) return menu + " ItemCount";
    for (int j = 0; j <= MaxItems; ++j) {
      const std::string item = menu + " item " + std::to_string(j);
      if (a.MenuText[m][j].View() != b.MenuText[m][j].View()) return item + " MenuText";
      if (j == 0) continue;
      if (a.ItemHelp[m][j].View() != b.ItemHelp[m][j].View()) return item + " ItemHelp";
      if (a.ItemPassword[m][j].View() != b.ItemPassword[m][j].View()) return item + " password";
      for (int k = 1; k <= MaxCommandLines; ++k)
        if (a.ItemCommands[m][j][k].View() != b.ItemCommands[m][j][k].View())
          return item + " command " + std::to_string(k);
    }
  }
  return "";
}

}  // namespace velmorin
