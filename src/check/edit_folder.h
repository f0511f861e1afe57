// SPDX-License-Identifier: MIT
// Where velmorin-check --edit keeps the plain-text copy of a definition while
// it is edited: a folder of its own inside a private directory of the
// user's, reached by the directory walk, locked for as long as the edit
// runs, so that the next --edit can tell a folder a killed one left (and
// remove it, copy and passwords included) from one still in use.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "catalogue/file_descriptor.h"

namespace velmorin {

// What the place of the folder depends on.
struct EditEnvironment {
  std::string xdg_runtime_dir;  // $XDG_RUNTIME_DIR, may be empty
  std::string home;             // $HOME, else the passwd entry's
  uid_t uid = 0;                // the user the directories must belong to
};

// EditEnvironment of this process.
EditEnvironment CurrentEditEnvironment();

class EditFolder {
 public:
  EditFolder() = default;
  ~EditFolder();  // removes what is left, as Remove does, saying nothing
  EditFolder(const EditFolder&) = delete;
  EditFolder& operator=(const EditFolder&) = delete;

  // Makes the folder in $XDG_RUNTIME_DIR/velmorin-check when that is a
  // private directory of the user's that the walk reaches, else in
  // ~/.cache/velmorin (made 0700 where missing), after removing the folders
  // there whose --edit has ended; writes `text` into it as `name`. False
  // with `why` when there is no such place or the text cannot be written.
  bool Create(const EditEnvironment& env, const std::string& name, std::string_view text,
              std::string& why);
  // The copy, for the editor.
  const std::string& Path() const { return path_; }
  // Removes the folder and whatever the editor left in it (a swap file, a
  // backup); false with `why` when something stays.
  bool Remove(std::string& why);

 private:
  bool OpenParent(const EditEnvironment& env, std::string& why);
  bool MakeOwn(std::string& why);

  FileDescriptor parent_;  // the private directory holding the folders
  std::string parent_path_;
  FileDescriptor folder_;  // open and locked while the edit runs
  std::string name_;       // the folder's name in parent_
  std::string path_;
};

}  // namespace velmorin
