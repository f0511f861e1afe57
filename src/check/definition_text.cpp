// SPDX-License-Identifier: MIT
// The two forms of a definition file. Code page 437 bytes map to Unicode
// through the console's one table; the way back adds the characters that
// have no code page 437 form, each with its nearest plain form.
#include "check/definition_text.h"

#include <cstdint>
#include <utility>

#include "catalogue/text_file.h"
#include "console/cp437.h"

namespace velmorin {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr char32_t kTab = 9;
constexpr char32_t kNoBreakSpace = 0xA0;

// Characters without a code page 437 form that have a plain one.
struct PlainForm {
  char32_t from_first, from_last;
  const char* plain;
};
constexpr PlainForm kPlainForms[] = {
    {0x2010, 0x2015, "-"},    // hyphens, figure dash, en and em dash, bar
    {0x2212, 0x2212, "-"},    // minus sign
    {0x2018, 0x201B, "'"},    // single curly quotes
    {0x2032, 0x2032, "'"},    // prime
    {0x201C, 0x201F, "\""},   // double curly quotes
    {0x2033, 0x2033, "\""},   // double prime
    {0x2026, 0x2026, "..."},  // ellipsis
    {0x00A0, 0x00A0, " "},    // no-break space
    {0x2000, 0x200A, " "},    // the typographic spaces
    {0x202F, 0x202F, " "},    // narrow no-break space
    {0x2192, 0x2192, "->"},   // right arrow: its code, 26, would end the file
};

const char* PlainFormOf(char32_t ch) {
  for (const PlainForm& form : kPlainForms)
    if (ch >= form.from_first && ch <= form.from_last) return form.plain;
  return "?";
}

std::string CodePoint(char32_t ch) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string digits;
  for (int shift = ch > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4)
    digits += kHex[(ch >> shift) & 0xF];
  return "U+" + digits;
}

std::string Utf8Of(char32_t ch) {
  std::string out;
  AppendUtf8(out, ch);
  return out;
}

// Calls `line(begin, length, ends_with_cr_lf)` for every line of `text`; a
// line ends at CR LF, a CR alone or an LF alone. A last line without a line
// end counts when it is not empty.
template <typename Line>
void ForEachLine(std::string_view text, Line line) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    const bool cr_lf = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    line(text.substr(begin, i - begin), cr_lf);
    if (cr_lf) ++i;
    begin = i + 1;
  }
  if (begin < text.size()) line(text.substr(begin), true);
}

// One line of UTF-8 text in code page 437, warnings for line `number`.
std::string LineToCp437(std::string_view line, int number, Cp437Conversion& out, bool& converted) {
  std::string bytes;
  for (std::size_t at = 0; at < line.size();) {
    const Utf8Step step = NextUtf8(line, at);
    at += step.length;
    if (step.byte_only || step.ch < 0x80) {
      if (step.ch == kTab)
        out.warnings.push_back({number,
                                "a tab: written as code page 437 code 9, which velmorin "
                                "shows as \"\xE2\x97\x8B\""});
      bytes += static_cast<char>(step.ch);  // the code page 437 byte it is
      continue;
    }
    const int code = UnicodeToCp437(step.ch);
    const bool no_break_space = step.ch == kNoBreakSpace;
    // Codes a typed character must not become: 10 would be a line end to every
    // editor (and a line feed on velmorin's screen), 13 ends a line and 26 the file.
    const bool structural =
        code == kLineFeed || code == kCarriageReturn || code == kCtrlZ || no_break_space;
    if (code >= 0 && !structural) {
      bytes += static_cast<char>(code);
      converted = true;
      continue;
    }
    const std::string plain = PlainFormOf(step.ch);
    const std::string why =
        code == kLineFeed         ? " is code page 437 code 10, a line feed"
        : code == kCarriageReturn ? " is code page 437 code 13, which ends a line"
        : code == kCtrlZ          ? " is code page 437 code 26, which ends the file"
        : no_break_space          ? " is code page 437 code 255, which is no blank to a shell"
                                  : " has no code page 437 form";
    std::string text = "\"" + Utf8Of(step.ch) + "\" (" + CodePoint(step.ch) + ")";
    text.append(why).append(": written as \"").append(plain).append("\"");
    out.warnings.push_back({number, std::move(text)});
    bytes += plain;
  }
  return bytes;
}

// The note for a run of `count` empty lines from line `first`, dropped.
void NoteEmptyRun(int first, int count, bool lost_next, Cp437Conversion& out) {
  if (count == 0) return;
  if (lost_next && count == 1) {
    out.notes.push_back({first, "removed an empty line that made the line after it lost"});
  } else if (lost_next) {
    out.notes.push_back({first, "removed " + std::to_string(count) +
                                    " empty lines that made the line after them lost"});
  } else {
    out.notes.push_back({first, count == 1 ? std::string("removed an empty line")
                                           : "removed " + std::to_string(count) + " empty lines"});
  }
}

}  // namespace

Utf8Step NextUtf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<uint8_t>(text[at]);
  Utf8Step step;
  step.ch = lead;
  std::size_t n = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, value = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, value = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    step.byte_only = lead >= 0x80;
    return step;
  }
  step.byte_only = true;
  if (at + n > text.size()) return step;
  for (std::size_t k = 1; k < n; ++k) {
    const auto next = static_cast<uint8_t>(text[at + k]);
    if ((next & 0xC0) != 0x80) return step;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return step;
  step.ch = value;
  step.length = n;
  step.byte_only = false;
  return step;
}

FileEncoding EncodingOf(std::string_view bytes) {
  if (bytes.substr(0, 3) == kByteOrderMark) return FileEncoding::kUtf8;
  const bool has_lf = bytes.find('\n') != std::string_view::npos;
  const bool has_cr = bytes.find('\r') != std::string_view::npos;
  return has_lf && !has_cr ? FileEncoding::kUtf8 : FileEncoding::kCodePage437;
}

std::string DefinitionAsUtf8Text(std::string_view bytes) {
  const bool utf8 = EncodingOf(bytes) == FileEncoding::kUtf8;
  if (bytes.substr(0, 3) == kByteOrderMark) bytes.remove_prefix(3);
  std::string text;
  ForEachLine(bytes, [&](std::string_view line, bool) {
    for (std::size_t at = 0; at < line.size();) {
      const auto byte = static_cast<uint8_t>(line[at]);
      if (utf8) {
        const Utf8Step step = NextUtf8(line, at);
        if (step.byte_only)
          AppendUtf8(text, kCp437Glyphs[byte]);
        else
          text.append(line.substr(at, step.length));
        at += step.length;
        continue;
      }
      // Code page 437: a NUL stays one; every other byte is its glyph.
      if (byte == 0)
        text += '\0';
      else
        AppendUtf8(text, kCp437Glyphs[byte]);
      ++at;
    }
    text += '\n';
  });
  return text;
}

Cp437Conversion Utf8TextToCp437(std::string_view text) {
  Cp437Conversion out;
  out.line_of.push_back(0);
  if (text.substr(0, 3) == kByteOrderMark) {
    text.remove_prefix(3);
    out.notes.push_back({1, "removed the UTF-8 byte order mark"});
  }
  int number = 0;
  int other_ends = 0;
  int first_other_end = 0;
  int empty_run = 0;
  int first_empty = 0;
  ForEachLine(text, [&](std::string_view line, bool cr_lf) {
    ++number;
    if (!cr_lf && other_ends++ == 0) first_other_end = number;
    if (line.empty()) {
      if (empty_run++ == 0) first_empty = number;
      return;
    }
    // An odd run of empty lines would have lost this line, had it a line code.
    const bool lost =
        empty_run % 2 == 1 && std::string_view("%*+?^").find(line[0]) != std::string_view::npos;
    NoteEmptyRun(first_empty, empty_run, lost, out);
    empty_run = 0;
    bool converted = false;
    out.bytes += LineToCp437(line, number, out, converted);
    out.bytes += "\r\n";
    out.line_of.push_back(number);
    if (converted) out.notes.push_back({number, "turned UTF-8 text into code page 437"});
  });
  NoteEmptyRun(first_empty, empty_run, false, out);
  if (other_ends > 0)
    out.notes.push_back({first_other_end, "ended " + std::to_string(other_ends) +
                                              (other_ends == 1 ? " line" : " lines") +
                                              " with CR LF instead of a CR or an LF alone"});
  return out;
}

}  // namespace velmorin
