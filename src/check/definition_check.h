// SPDX-License-Identifier: MIT
// velmorin-check's reading of a definition file: velmorin's own reader, with
// an observer of every record it takes and a count of the file's lines, so
// that each trap of the format is reported on the line where it lies. The
// file is read as a stream; memory stays bounded whatever its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/program_state.h"
#include "catalogue/text_file.h"
#include "check/definition_text.h"
#include "check/diagnostic.h"

namespace velmorin {

// Byte ranges of repairs that need no judgement, found on the way; used by
// the --fix rewrite once the line ends are CR LF.
struct RepairPlan {
  std::vector<std::size_t> empty_lines_to_drop;                         // offset of a CR LF
  std::vector<std::pair<std::size_t, std::size_t>> passwords_to_raise;  // offset, length
  std::vector<int> empty_line_numbers;                                  // for the notes
  std::vector<int> password_line_numbers;
};

struct [[nodiscard]] DefinitionAnalysis {
  // What velmorin loads from these very bytes, titles and descriptions centred.
  std::unique_ptr<ProgramState> catalogue = std::make_unique<ProgramState>();
  // The line of each stored menu title and item label; 0 where none.
  From1<From1<int, MaxItems>, MaxMenus> menu_lines{};  // [menu][0 title, 1..8 items]
  // Every finding, ordered by line; past a limit only counted.
  std::vector<Diagnostic> diagnostics;
  std::uint64_t findings_not_kept = 0;
  RepairPlan repairs;
};

// Reads the open file `file` with velmorin's reader. `line_of`, when not
// empty, gives for each line of these bytes (from 1) the line of the text the
// administrator wrote (a converted file); its lines end with CR LF only.
FileResult AnalyseDefinition(TextFile& file, DefinitionAnalysis& result,
                             const std::vector<int>& line_of = {});

// The same for bytes in memory.
DefinitionAnalysis AnalyseDefinition(std::string_view bytes, const std::vector<int>& line_of = {});

// Text of code page 437 bytes for a UTF-8 terminal: each byte as its glyph,
// control codes as \xNN.
std::string Printable(std::string_view cp437);

}  // namespace velmorin
