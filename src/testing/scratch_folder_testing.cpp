// SPDX-License-Identifier: MIT
// Scratch folders for tests.
#include "testing/scratch_folder_testing.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace velmorin {

ScratchFolder::ScratchFolder(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // A test may have left a folder without write permission behind.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace velmorin
