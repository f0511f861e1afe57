// SPDX-License-Identifier: MIT
// A definition file as an administrator edits it on Linux (UTF-8 text with LF
// line ends) and as velmorin reads it (code page 437 with CR LF), and the
// conversion between the two, both ways, with the editor's line numbers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "check/diagnostic.h"

namespace velmorin {

enum class FileEncoding { kCodePage437, kUtf8 };

// A file that starts with a UTF-8 byte order mark, or that has LF line ends
// and no CR at all, is UTF-8 text; any other file is code page 437, exactly
// as velmorin reads it.
FileEncoding EncodingOf(std::string_view bytes);

// The file as UTF-8 text with LF line ends for an editor: code page 437 bytes
// become their glyphs (control codes 1 to 31 and 127 too, so that they
// survive an edit); UTF-8 text loses its byte order mark and keeps its
// characters, a byte that is no valid UTF-8 showing as its code page 437
// glyph. Lines end where an editor ends them: CR LF, CR alone, LF alone.
std::string DefinitionAsUtf8Text(std::string_view bytes);

struct [[nodiscard]] Cp437Conversion {
  std::string bytes;  // code page 437, every line ending with CR LF
  // line_of[k]: the line of the text that became line k (from 1); [0] is 0.
  std::vector<int> line_of;
  std::vector<Diagnostic> warnings;  // characters written otherwise than typed
  std::vector<Diagnostic> notes;     // what else changed, for --fix
};

// UTF-8 text (LF, CR LF or CR line ends, a byte order mark or none) as code
// page 437 with CR LF. Empty lines are dropped, since velmorin would take
// each as part of the line after it; a tab becomes code 9 and a character
// without a code page 437 form its nearest plain form, each with a warning.
// The glyphs of 10 (a line feed), 13 (a line end) and 26 (the end of the
// file) count as characters without a form. A byte that is no valid UTF-8 stays as it is.
Cp437Conversion Utf8TextToCp437(std::string_view text);

// The next character of UTF-8 text at `at`: a valid sequence gives its
// character and length; any other byte gives itself as `byte_only` (length 1).
struct Utf8Step {
  char32_t ch = 0;
  std::size_t length = 1;
  bool byte_only = false;
};
Utf8Step NextUtf8(std::string_view text, std::size_t at);

}  // namespace velmorin
