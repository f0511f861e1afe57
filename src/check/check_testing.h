// SPDX-License-Identifier: MIT
// Test support for velmorin-check: runs the tool in the current directory on
// given bytes and gives its status and output split into lines.
#pragma once

#include <string>
#include <vector>

namespace velmorin {

struct [[nodiscard]] CheckRun {
  int status = -1;
  std::string out;
  std::vector<std::string> err_lines;
};

// Writes `bytes` to velmorin.def and runs velmorin-check with `arguments`
// (the file name given by the caller where wanted) at a fixed time.
CheckRun RunCheckOn(const std::string& bytes, const std::vector<std::string>& arguments);
// Runs velmorin-check with `arguments` on the files as they are.
CheckRun RunCheck(const std::vector<std::string>& arguments);

std::vector<std::string> SplitLines(const std::string& text);

}  // namespace velmorin
