// SPDX-License-Identifier: MIT
// LASTEXEC.DAT: the menu and item chosen last, one decimal number a line, so
// that the next start highlights the same item. Also the integer reader.
#include "catalogue/last_selection.h"

#include <charconv>

namespace velmorin {

namespace {

constexpr int kMaxTokenLength = 32;

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// The value of a token: an optional sign, then decimal digits up to
// 2147483647 or "$" and hexadecimal digits up to FFFFFFFF. A hexadecimal value
// is a 32-bit pattern, so $FFFFFFFF is -1 and -$1 is -1 as well. Returns false
// for anything else.
bool ParseNumber(std::string_view token, int32_t& value) {
  bool negative = false;
  if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
    negative = token[0] == '-';
    token.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  if (!token.empty() && token[0] == '$') {
    token.remove_prefix(1);
    if (token.empty()) return false;
    for (char ch : token) {
      int digit = HexDigit(ch);
      if (digit < 0) return false;
      magnitude = magnitude * 16 + static_cast<uint64_t>(digit);
      if (magnitude > 0xFFFFFFFFu) return false;
    }
    uint32_t bits = static_cast<uint32_t>(magnitude);
    if (negative) bits = 0u - bits;
    value = static_cast<int32_t>(bits);
    return true;
  }
  if (token.empty()) return false;
  for (char ch : token) {
    if (ch < '0' || ch > '9') return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(ch - '0');
    if (magnitude > 2147483647u) return false;
  }
  value = static_cast<int32_t>(magnitude);
  if (negative) value = -value;
  return true;
}

int8_t SavedPosition(int32_t value) {
  return value >= 1 && value <= 8 ? static_cast<int8_t>(value) : int8_t{1};
}

}  // namespace

int32_t ReadInteger(TextFile& file, FileResult& result) {
  result = {};
  // Blanks, tabs, line ends and other control characters before the number;
  // a Ctrl-Z or the end of the file before any number gives 0.
  for (;;) {
    if (file.AtEndOfFile()) {
      result = file.Error();
      return 0;
    }
    if (file.PeekChar() > 32) break;
    file.ReadChar();
  }
  BoundedText<kMaxTokenLength> token;
  for (int ch = file.PeekChar(); ch > 32; ch = file.PeekChar()) {
    token.Append(static_cast<char>(file.ReadChar()));  // beyond 32 characters: dropped
  }
  if (!file.Error().IsOk()) {
    result = file.Error();
    return 0;
  }
  int32_t value = 0;
  if (!ParseNumber(token.View(), value)) {
    result = FileResult::Failure(kInvalidNumber, file.Name(), "read");
    return 0;
  }
  return value;
}

FileResult ReadLastSelection(ProgramState& state) {
  // No file, one that cannot be opened, and one that cannot be read (a
  // directory, a failing disk) alike mean no last selection; a file that
  // cannot be read shows its error when it is rewritten at the end.
  state.CurrentMenu = 1;
  state.CurrentItem = 1;
  TextFile file;
  if (!file.OpenForReading(kLastSelectionFileName).IsOk()) return {};
  int32_t saved[2] = {};
  for (int32_t& value : saved) {
    FileResult result;
    value = ReadInteger(file, result);
    if (result.IsOk()) file.SkipLine();
    if (!file.Error().IsOk()) return {};
    if (!result.IsOk()) return result;  // a number that is not valid
  }
  if (!file.Close().IsOk()) return {};
  // The rest of the system expects positions 1 to 8; anything else, the 0 of
  // an empty or short file included, starts at the first.
  state.CurrentMenu = SavedPosition(saved[0]);
  state.CurrentItem = SavedPosition(saved[1]);
  return {};
}

FileResult WriteLastSelection(TextFile& file, const ProgramState& state) {
  if (FileResult created = file.Replace(kLastSelectionFileName); !created.IsOk()) return created;
  for (int value : {int{state.CurrentMenu}, int{state.CurrentItem}}) {
    char digits[8];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;  // an 8-bit value always fits
    if (FileResult written = file.WriteLine(std::string_view(digits, end)); !written.IsOk())
      return written;
  }
  return {};
}

}  // namespace velmorin
