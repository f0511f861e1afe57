// SPDX-License-Identifier: MIT
// Reading a whole file in a test, and its time.
#include "testing/file_bytes_testing.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace velmorin {

// Reads through streams and asks stat for the time, with failure passed on as nullopt;
// ReadWholeFile folds that into "", so its callers cannot tell an unopenable file from an empty
// one.
std::optional<std::string> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  // With an empty file this inserts nothing and sets failbit on content, yet str() still gives "".
  content << in.rdbuf();
  return content.str();
}

std::string ReadWholeFile(const std::string& path) {
  return ReadBytes(path).value_or("");
}

std::optional<std::chrono::system_clock::time_point> ModifiedAt(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const auto since_epoch =
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

}  // namespace velmorin
