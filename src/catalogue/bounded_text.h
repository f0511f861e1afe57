// SPDX-License-Identifier: MIT
// BoundedText: a string of single-byte (code page 437) characters with a fixed
// capacity, stored in place. Assigning a longer value keeps its first N
// characters; comparison is exact (length and codes, case-sensitive).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmorin {

template <std::size_t N>
class BoundedText {
  static_assert(N >= 1 && N <= 255);

 public:
  constexpr BoundedText() = default;
  constexpr BoundedText(std::string_view text) { Assign(text); }  // NOLINT: implicit by design

  constexpr void Assign(std::string_view text) {
    length_ = 0;
    for (char ch : text) {
      if (length_ == N) break;
      chars_[length_++] = ch;
    }
  }
  constexpr void Clear() { length_ = 0; }
  // Appends one character; returns false, keeping the text, when it is full.
  constexpr bool Append(char ch) {
    if (length_ == N) return false;
    chars_[length_++] = ch;
    return true;
  }
  // Overwrites every stored character, for texts that held a secret.
  void Wipe() {
    volatile char* p = chars_.data();
    for (std::size_t i = 0; i < N; ++i) p[i] = 0;
    length_ = 0;
  }

  static constexpr std::size_t Capacity() { return N; }
  constexpr std::size_t Size() const { return length_; }
  constexpr bool IsEmpty() const { return length_ == 0; }
  constexpr char operator[](std::size_t i) const { return chars_[i]; }
  constexpr std::string_view View() const { return std::string_view(chars_.data(), length_); }

  template <std::size_t M>
  constexpr bool operator==(const BoundedText<M>& other) const {
    return View() == other.View();
  }
  constexpr bool operator==(std::string_view other) const { return View() == other; }

 private:
  std::array<char, N> chars_{};
  uint8_t length_ = 0;
};

}  // namespace velmorin
