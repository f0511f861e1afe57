// SPDX-License-Identifier: MIT
// Reading a whole file in a test.
#include "testing/file_bytes_testing.h"

#include <fstream>
#include <sstream>

namespace velmorin {

std::optional<std::string> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string ReadWholeFile(const std::string& path) {
  return ReadBytes(path).value_or("");
}

}  // namespace velmorin
