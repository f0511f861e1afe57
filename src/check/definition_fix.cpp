// SPDX-License-Identifier: MIT
// The --fix rewrite. The notes and warnings name the lines the administrator
// sees in the file as saved.
#include "check/definition_fix.h"

#include <algorithm>

#include "check/definition_check.h"
#include "check/definition_text.h"

namespace velmorin {
namespace {

// Every line end (CR LF, CR alone, LF alone) becomes CR LF; the lines stay
// where an editor shows them.
std::string WithCrLf(std::string_view bytes, FixOutcome& outcome) {
  std::string out;
  int changed = 0;
  int first_line = 0;
  int line = 1;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char ch = bytes[i];
    if (ch == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      out += "\r\n";
      ++i;
      ++line;
    } else if (ch == '\r' || ch == '\n') {
      out += "\r\n";
      if (changed++ == 0) first_line = line;
      ++line;
    } else {
      out += ch;
    }
  }
  if (changed)
    outcome.notes.push_back({first_line, "ended " + std::to_string(changed) +
                                             (changed == 1 ? " line" : " lines") +
                                             " with CR LF instead of a CR or an LF alone"});
  return out;
}

// The repairs the reading finds in code page 437 text with CR LF line ends.
void Repair(std::string text, FixOutcome& outcome) {
  const DefinitionAnalysis analysis = AnalyseDefinition(text, outcome.line_of);
  for (const auto& [offset, length] : analysis.repairs.passwords_to_raise)
    for (std::size_t i = offset; i < offset + length; ++i)
      if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  for (int line : analysis.repairs.password_line_numbers)
    outcome.repairs.push_back({line, "wrote the password in capitals"});
  std::vector<std::size_t> drops = analysis.repairs.empty_lines_to_drop;
  std::sort(drops.rbegin(), drops.rend());
  for (std::size_t offset : drops) text.erase(offset, 2);  // its CR LF
  for (int line : analysis.repairs.empty_line_numbers)
    outcome.repairs.push_back({line, "removed an empty line that made the line after it lost"});
  outcome.notes.insert(outcome.notes.end(), outcome.repairs.begin(), outcome.repairs.end());
  SortByLine(outcome.notes);
  SortByLine(outcome.warnings);
  outcome.bytes = std::move(text);
}

}  // namespace

FixOutcome FixEditedText(std::string_view text) {
  Cp437Conversion converted = Utf8TextToCp437(text);
  FixOutcome outcome;
  outcome.notes = std::move(converted.notes);
  outcome.warnings = std::move(converted.warnings);
  outcome.line_of = std::move(converted.line_of);
  Repair(std::move(converted.bytes), outcome);
  return outcome;
}

FixOutcome FixDefinition(std::string_view bytes) {
  if (EncodingOf(bytes) == FileEncoding::kUtf8) return FixEditedText(bytes);
  FixOutcome outcome;
  std::string text = WithCrLf(bytes, outcome);
  Repair(std::move(text), outcome);
  return outcome;
}

}  // namespace velmorin
