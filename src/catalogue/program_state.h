// SPDX-License-Identifier: MIT
// The program-wide variables: the menu catalogue loaded from the definition
// file and the run state. They exist once for the whole run; every layer reads
// and writes them through the one ProgramState it is given. Arrays are indexed
// from 1 as the definition file counts; slot 0 of a row of MenuText is the
// menu's title, and the other 0 slots are never used.
#pragma once

#include <array>
#include <cstdint>

#include "catalogue/bounded_text.h"

namespace velmorin {

inline constexpr int MaxMenus = 8;
inline constexpr int MaxItems = 8;
inline constexpr int MaxCommandLines = 10;

using Text40 = BoundedText<40>;
using Text30 = BoundedText<30>;

template <typename T, int N>
using From1 = std::array<T, N + 1>;  // indices 1..N; index 0 unused

struct ProgramState {
  // The menu catalogue.
  From1<std::array<Text40, MaxItems + 1>, MaxMenus> MenuText{};  // [menu][0 title, 1..8 labels]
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
