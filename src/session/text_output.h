// SPDX-License-Identifier: MIT
// TextOutput: where the session writes its words (messages, --help, the
// setup report): a C library file such as stdout, or a string for the tests.
// Apart from the standard library's streams, whose locale tables and objects
// each waiting session would otherwise carry as pages of its own.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdio>
#include <string>
#include <string_view>

namespace velmorin {

class TextOutput {
 public:
  // Collects what is written; Text() gives it.
  TextOutput() = default;
  // Writes to `file` (stdout, stderr), which stays the caller's.
  explicit TextOutput(std::FILE* file) : file_(file) {}
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

  TextOutput& operator<<(std::string_view text);
  TextOutput& operator<<(char c) { return *this << std::string_view(&c, 1); }
  // A number in decimal, the same in every locale.
  template <std::integral Number>
  requires(!std::same_as<Number, bool> && !std::same_as<Number, char>) TextOutput& operator<<(
      Number number) {
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
    return *this << std::string_view(digits, static_cast<std::size_t>(end.ptr - digits));
  }

  // Writes out what the file holds back; false once anything written to it
  // could not all be written.
  bool Flush();
  // The errno of the first write that failed; 0 when none did.
  int Error() const { return error_; }
  // What a collecting output holds.
  const std::string& Text() const { return text_; }

 private:
  void Failed();

  std::FILE* file_ = nullptr;
  std::string text_;
  int error_ = 0;
  bool failed_ = false;
};

// Writes out what `out` holds; when it could not all be written, says so on
// `err` ("NAME: cannot write the output: REASON") and gives false, so that
// the program does not end as if it had been told.
bool FinishTextOutput(TextOutput& out, std::string_view name, TextOutput& err);

}  // namespace velmorin
