// SPDX-License-Identifier: MIT
// One finding of velmorin-check about a line of a definition file.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace velmorin {

// Reported as FILE:LINE: warning: TEXT. Lines count from 1 as an editor
// numbers them.
struct Diagnostic {
  int line = 1;
  std::string text;
  bool operator==(const Diagnostic&) const = default;
};

// Orders `diagnostics` by line, keeping their order within a line.
inline void SortByLine(std::vector<Diagnostic>& diagnostics) {
  std::stable_sort(diagnostics.begin(), diagnostics.end(),
                   [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
}

}  // namespace velmorin
