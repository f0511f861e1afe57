// SPDX-License-Identifier: MIT
// The reader of the definition file velmorin.def: fills the menu catalogue
// and centres every title and description in 40 columns.
#pragma once

#include <cstdint>
#include <string_view>

#include "catalogue/bounded_text.h"
#include "catalogue/program_state.h"
#include "catalogue/text_file.h"

namespace velmorin {

inline constexpr const char* kDefinitionFileName = "velmorin.def";

// The reader's buffer for the text of one line: the first 80 characters are
// seen, the rest of the line is read past.
using LineText = BoundedText<80>;

// What the catalogue made of one line of the file.
enum class RecordUse : uint8_t {
  kTitle,               // a menu title, stored as menu `menu`
  kLabel,               // an item label, stored as item `item` of menu `menu`
  kCommand,             // command line `command` of that item
  kHelp,                // its description
  kPassword,            // its password
  kNoMeaning,           // a line code with no meaning
  kMenuBeyondCapacity,  // a menu line after the eighth
  kItemBeforeMenu,      // an item line before the first menu line
  kItemBeyondCapacity,  // an item line after the eighth of its menu
  kBeforeFirstItem,     // a command, description or password before its menu's first item
  kCommandBeyondCapacity,
  kInIgnoredPart,  // a line of a menu or item that was itself ignored
};

enum class TextEnd : uint8_t { kAtCarriageReturn, kAtCtrlZ, kAtEndOfFile };

// One record as the reader took it. Offsets count bytes from the start of
// the file.
struct DefinitionRecord {
  uint64_t code_at = 0;   // where the line code stands
  uint64_t text_at = 0;   // the first character after it
  uint64_t text_end = 0;  // where the text stopped: its CR, its Ctrl-Z or the end
  uint8_t code = 0;
  bool real = true;  // false for the Ctrl-Z that ReadChar gives at the end of the file
  TextEnd end = TextEnd::kAtEndOfFile;
  std::string_view text;  // the LineText buffer: at most 80 characters of the text
  RecordUse use = RecordUse::kNoMeaning;
  int ordinal = 0;  // the how-manieth menu, item of its menu or command of its item
  int menu = 0, item = 0, command = 0;  // where a stored text went
};

// Told of every record the reader takes, in file order; for velmorin-check,
// which explains a file line by line. velmorin itself passes none.
class DefinitionObserver {
 public:
  virtual ~DefinitionObserver() = default;
  // A line starts at `at`: its line code is read next (a comment line's too).
  virtual void LineStart(uint64_t at) = 0;
  virtual void Record(const DefinitionRecord& record) = 0;
};

// Empties the catalogue of `state` and fills it from the open file `file`.
// Read failures are returned; lines beyond the capacities or out of order are
// read and ignored. `observer`, when given, is told of every line taken.
FileResult ReadMenuDefinition(TextFile& file, ProgramState& state,
                              DefinitionObserver* observer = nullptr);

// Opens velmorin.def in the current directory, reads it and closes it.
FileResult LoadMenuDefinition(ProgramState& state);

// `text` centred in exactly 40 characters; an odd spare blank goes right.
Text40 CentreText(std::string_view text);

}  // namespace velmorin
