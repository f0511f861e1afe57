// The checker's own reading of a definition file: a walk over the bytes that
// takes exactly the steps the definition reader takes, but keeps the line
// number of every record, so that it can say where each trap of the format
// lies. The catalogue it builds must equal what the reader loads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/program_state.h"

#include "console/cp437.h"

namespace velmorin {

// One finding, reported as FILE:LINE: warning: TEXT. Lines count from 1; a
// line ends at CR LF, at a CR alone and at an LF alone, as an editor shows it.
struct Diagnostic {
  int line = 1;
  std::string text;
  bool operator==(const Diagnostic&) const = default;
};

struct CheckedItem {
  int line = 0;
  std::string label;     // as stored: the first 40 characters
  std::string help;      // as stored, not centred
  std::string password;  // as stored: the first 30 characters
  std::vector<std::string> commands;
  int help_line = 0;      // 0: no description line
  int password_line = 0;  // 0: no password line
};

struct CheckedMenu {
  int line = 0;
  std::string title;  // as stored, not centred
  std::vector<CheckedItem> items;
};

// Byte ranges of repairs that need no judgement, found on the way; used by
// the --fix rewrite once the line ends are CR LF.
struct RepairPlan {
  std::vector<std::size_t> empty_lines_to_drop;                         // offset of a CR LF
  std::vector<std::pair<std::size_t, std::size_t>> passwords_to_raise;  // offset, length
  std::vector<int> empty_line_numbers;                                  // for the notes
  std::vector<int> password_line_numbers;
};

struct DefinitionAnalysis {
  // What velmorin loads from these very bytes.
  std::vector<CheckedMenu> menus;
  // Every finding, ordered by line.
  std::vector<Diagnostic> diagnostics;
  // Every line ends with LF alone: the findings after the first are those of
  // the file with CR LF line ends, as the rest of the file cannot be judged.
  bool lf_only = false;
  RepairPlan repairs;
};

DefinitionAnalysis AnalyseDefinition(std::string_view bytes);

// Fills `state` the way the analysis says the reader fills it, titles and
// descriptions centred; for comparing the two readings.
void FillCatalogue(const DefinitionAnalysis& analysis, ProgramState& state);

// Text of code page 437 bytes for a UTF-8 terminal: each byte as its glyph,
// control codes as \xNN.
std::string Printable(std::string_view cp437);

// The first valid UTF-8 sequence of two to four bytes in `bytes` at or after
// `from`: its offset, length and character. Gives false when there is none.
bool FindUtf8Sequence(std::string_view bytes, std::size_t from, std::size_t& at,
                      std::size_t& length, char32_t& ch);

}  // namespace velmorin
