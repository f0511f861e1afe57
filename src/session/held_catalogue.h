// SPDX-License-Identifier: MIT
// The round's reading of the menu, kept as a packed copy of its bytes (the
// runs of zeros left out) while the session waits for its menu, and in a
// mapping of its own only while a round works with it: a catalogue takes
// 45 KB, and every page of it that a reading wrote would otherwise stay the
// waiting session's own memory for the whole login.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "catalogue/program_state.h"

namespace velmorin {

class HeldCatalogue {
 public:
  HeldCatalogue() = default;
  ~HeldCatalogue();
  HeldCatalogue(const HeldCatalogue&) = delete;
  HeldCatalogue& operator=(const HeldCatalogue&) = delete;

  // The catalogue, byte for byte as it was packed (a default one at first).
  // Mapped afresh when it was packed; in static storage should no mapping
  // be had.
  ProgramState& Open();
  // Keeps its bytes packed and gives its mapping back, until the next Open.
  void Pack();

 private:
  ProgramState* open_ = nullptr;
  std::optional<std::string> packed_;  // none: never packed
};

// `bytes` as records of an offset, a length and that many bytes, each
// record a stretch between runs of zeros; what lies between them is zero.
std::string PackZeroRuns(std::span<const unsigned char> bytes);
// The bytes PackZeroRuns packed, into `bytes`, which is of their size.
void UnpackZeroRuns(std::string_view packed, std::span<unsigned char> bytes);

}  // namespace velmorin
