// SPDX-License-Identifier: MIT
// One finding of velmorin-check about a line of a definition file.
#pragma once

#include <string>

namespace velmorin {

// Reported as FILE:LINE: warning: TEXT. Lines count from 1 as an editor
// numbers them.
struct Diagnostic {
  int line = 1;
  std::string text;
  bool operator==(const Diagnostic&) const = default;
};

}  // namespace velmorin
