// SPDX-License-Identifier: MIT
// A test fixture that runs each test in a fresh empty directory, since every
// file of the program lives in the current directory, and helpers to put
// bytes into files there and read them back.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "testing/file_bytes_testing.h"
#include "testing/scratch_folder_testing.h"

namespace velmorin {

class ScratchDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The directory the test runs in (also the current directory).
  const std::string& Directory() const { return folder_.Path(); }

 private:
  ScratchFolder folder_{"velmorin-test"};
  std::string saved_directory_;
};

// Writes `bytes` to the file `name`, replacing it.
void WriteBytes(const std::string& name, const std::string& bytes);

// Runs `job` in a child process as an unprivileged user (user and group
// 65534 when the test runs as root) and gives its result (0 to 199). Gives
// nullopt, with `why` filled, when privileges cannot be dropped.
std::optional<int> RunUnprivileged(const std::function<int()>& job, std::string& why);

// Runs `job` in a child process of the same user and gives its result (0 to
// 199), or nullopt with `why` filled. With `file_size_limit` (bytes, >= 0)
// the child's files may grow that far only, with SIGXFSZ ignored so that a
// write beyond is the error EFBIG.
std::optional<int> RunInChild(const std::function<int()>& job, std::string& why,
                              long file_size_limit = -1);

// Runs `job` in a child with a mount namespace of its own without /proc (so
// that an unnamed file cannot be given a name through it) and gives its
// result, or nullopt with `why` filled where /proc cannot be hidden (it
// needs root).
std::optional<int> RunWithoutProc(const std::function<int()>& job, std::string& why);

// From here on in this process every unlinkat fails with EIO, as on a
// failing disk (a seccomp filter); false where one cannot be set. For a
// child of RunInChild or RunWithoutProc, never the test itself.
bool FailEveryUnlink();

}  // namespace velmorin
