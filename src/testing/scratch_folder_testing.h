// SPDX-License-Identifier: MIT
// A folder of its own for one test under the temporary directory, removed
// with everything in it when the test is done.
#pragma once

#include <string>

namespace velmorin {

class ScratchFolder {
 public:
  // `prefix` names the folder, so that a folder left by a crash tells whose it is.
  explicit ScratchFolder(const char* prefix = "velmorin-test");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace velmorin
