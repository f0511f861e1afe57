// The --fix rewrite. Each step keeps the line numbering of the original, so
// the notes can name the lines the administrator sees in the file as saved.
#include "check/definition_fix.h"

#include <algorithm>

#include "catalogue/text_file.h"
#include "console/cp437.h"

namespace velmorin {
namespace {

// Codes that a converted character must not become: the screen acts on
// bell, backspace and line feed, CR ends a line and Ctrl-Z ends the file.
bool IsActedOn(int code) {
  return code == 7 || code == 8 || code == 10 || code == 13 || code == kCtrlZ;
}

std::string CodePoint(char32_t ch) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string digits;
  for (int shift = ch > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4)
    digits += kHex[(ch >> shift) & 0xF];
  return "U+" + digits;
}

int LineAt(std::string_view bytes, std::size_t offset) {
  int line = 1;
  for (std::size_t i = 0; i < offset && i < bytes.size(); ++i)
    if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')))
      ++line;
  return line;
}

// UTF-8 sequences become their code page 437 bytes; other bytes stay.
std::string ToCodePage437(std::string_view bytes, FixOutcome& outcome) {
  std::string out;
  std::size_t from = 0;
  std::size_t at = 0;
  std::size_t length = 0;
  char32_t ch = 0;
  int noted_line = 0;
  while (FindUtf8Sequence(bytes, from, at, length, ch)) {
    out.append(bytes.substr(from, at - from));
    from = at + length;
    const int line = LineAt(bytes, at);
    std::string shown;
    AppendUtf8(shown, ch);
    const int code = UnicodeToCp437(ch);
    if (code < 0) {
      outcome.refusals.push_back(
          {line, "\"" + shown + "\" (" + CodePoint(ch) + ") has no code page 437 form"});
      continue;
    }
    if (IsActedOn(code)) {
      outcome.refusals.push_back(
          {line, "\"" + shown + "\" (" + CodePoint(ch) + ") would become the control code " +
                     std::to_string(code) + ", which velmorin does not show"});
      continue;
    }
    out += static_cast<char>(code);
    if (line != noted_line) {
      outcome.notes.push_back({line, "turned UTF-8 text into code page 437"});
      noted_line = line;
    }
  }
  out.append(bytes.substr(from));
  return out;
}

// Every line end (CR LF, CR alone, LF alone) becomes CR LF.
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

}  // namespace

FixOutcome FixDefinition(std::string_view bytes) {
  FixOutcome outcome;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    bytes.remove_prefix(3);
    outcome.notes.push_back({1, "removed the UTF-8 byte order mark"});
  }
  std::string text = ToCodePage437(bytes, outcome);
  if (!outcome.refusals.empty()) {
    outcome.ok = false;
    outcome.notes.clear();
    return outcome;
  }
  text = WithCrLf(text, outcome);

  // With CR LF everywhere the walk sees the lines as they are meant.
  const DefinitionAnalysis analysis = AnalyseDefinition(text);
  for (const auto& [offset, length] : analysis.repairs.passwords_to_raise)
    for (std::size_t i = offset; i < offset + length; ++i)
      if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  for (int line : analysis.repairs.password_line_numbers)
    outcome.notes.push_back({line, "wrote the password in capitals"});
  std::vector<std::size_t> drops = analysis.repairs.empty_lines_to_drop;
  std::sort(drops.rbegin(), drops.rend());
  for (std::size_t offset : drops) text.erase(offset, 2);  // its CR LF
  for (int line : analysis.repairs.empty_line_numbers)
    outcome.notes.push_back({line, "removed an empty line that made the line after it lost"});

  std::stable_sort(outcome.notes.begin(), outcome.notes.end(),
                   [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
  outcome.bytes = std::move(text);
  return outcome;
}

}  // namespace velmorin
