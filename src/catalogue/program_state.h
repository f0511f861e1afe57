// SPDX-License-Identifier: MIT
// The program-wide variables: the menu catalogue loaded from the definition
// file and the run state. They exist once for the whole run; every layer reads
// and writes them through the one ProgramState it is given. Arrays are indexed
// from 1 as the definition file counts; slot 0 of a row of MenuText is the
// menu's title, and the other 0 slots are never used.
#pragma once

#include <array>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "catalogue/bounded_text.h"

namespace velmorin {

inline constexpr int MaxMenus = 8;
inline constexpr int MaxItems = 8;
inline constexpr int MaxCommandLines = 10;

using Text40 = BoundedText<40>;
using Text30 = BoundedText<30>;

// A table indexed by the numbers the definition file counts with (menus,
// items, command lines): 1..N, and a slot 0 besides, where a menu's row of
// MenuText keeps its title and is otherwise unused. Those numbers are ints,
// so this is the one place where such a number becomes an array index.
template <typename T, std::size_t N>
struct From1 : std::array<T, N + 1> {
  template <std::integral I>
  constexpr T& operator[](I number) {
    return std::array<T, N + 1>::operator[](Slot(number));
  }
  template <std::integral I>
  constexpr const T& operator[](I number) const {
    return std::array<T, N + 1>::operator[](Slot(number));
  }

 private:
  template <std::integral I>
  static constexpr std::size_t Slot(I number) {
    assert(std::cmp_greater_equal(number, 0) && std::cmp_less_equal(number, N));
    return static_cast<std::size_t>(number);
  }
};

struct ProgramState {
  // The menu catalogue.
  From1<From1<Text40, MaxItems>, MaxMenus> MenuText{};  // [menu][0 title, 1..8 labels]
  From1<From1<Text40, MaxItems>, MaxMenus> ItemHelp{};
  From1<From1<Text30, MaxItems>, MaxMenus> ItemPassword{};
  From1<From1<From1<Text40, MaxCommandLines>, MaxItems>, MaxMenus> ItemCommands{};
  From1<int8_t, MaxMenus> ItemCount{};
  int8_t MenuCount = 0;

  // The run state.
  Text30 TypedPassword;
  bool PasswordOk = false;
  int8_t CurrentMenu = 1;
  int8_t CurrentItem = 1;
  BoundedText<8> LastTimeStamp;
  BoundedText<8> TimeText;
  BoundedText<9> DateText;
  BoundedText<9> LastDateText;
  bool ItemChosen = false;
  int16_t DigitValue = 0;
  char PasswordKey = 0;
  int16_t DisplayDriver = 0;
};

}  // namespace velmorin
