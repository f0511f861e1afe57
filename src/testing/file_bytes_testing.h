// SPDX-License-Identifier: MIT
// Reading a whole file in a test: the one reader behind every test that
// compares a file's bytes, loads a fixture or looks at a state file; and
// when a file was last written, for tests that time what a program did.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace velmorin {

// The whole content of the file at `path`; nullopt when it cannot be opened.
std::optional<std::string> ReadBytes(const std::string& path);

// The whole content of the file at `path`, or "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// When the file at `path` was last written (its mtime, on the wall clock);
// nullopt when there is no such file.
std::optional<std::chrono::system_clock::time_point> ModifiedAt(const std::string& path);

}  // namespace velmorin
