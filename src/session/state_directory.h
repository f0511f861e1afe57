// SPDX-License-Identifier: MIT
// Where velmorin runs for a session: a private directory of the user's own
// holding LASTEXEC.DAT, temp.bat and a link to the shared definition, or the
// current directory when it is safe for velmorin's files.
#pragma once

#include <sys/types.h>

#include <string>

namespace velmorin {

// What the choice of a private directory depends on.
struct StateEnvironment {
  std::string home;             // $HOME, else the passwd entry's
  std::string xdg_state_home;   // $XDG_STATE_HOME, may be empty
  std::string xdg_runtime_dir;  // $XDG_RUNTIME_DIR, may be empty
  uid_t uid = 0;                // the user the files must belong to
};

// StateEnvironment of this process.
StateEnvironment CurrentStateEnvironment();

// The directory velmorin runs in, held open so that nothing can swap it
// between the checks and its use.
struct WorkPlace {
  WorkPlace() = default;
  ~WorkPlace();
  WorkPlace(const WorkPlace&) = delete;
  WorkPlace& operator=(const WorkPlace&) = delete;

  int fd = -1;
  std::string path;
  bool fresh = false;  // made for this session alone; removed at its end
};

// Opens, creating it with mode 0700 where it is missing,
// $XDG_STATE_HOME/velmorin (default ~/.local/state/velmorin), or a fresh
// directory under $XDG_RUNTIME_DIR when the home cannot hold one. An existing
// directory that is a symlink, belongs to another user or can be written by
// others is refused. false with `why` when there is no usable directory.
bool OpenStateDirectory(const StateEnvironment& env, WorkPlace& place, std::string& why);

// false with `why` when the user cannot open the shared definition `menu`.
bool CheckMenuReadable(const std::string& menu, std::string& why);

// Makes velmorin.def in `place` a symlink to `menu` (an absolute path), so
// that a change to the shared file shows at the next menu. false with `why`
// when the link cannot be made.
bool LinkDefinition(const WorkPlace& place, const std::string& menu, std::string& why);

// Opens the current directory as the place to work in, refusing one that
// users other than `uid` (and root) can write to.
bool OpenCurrentDirectory(uid_t uid, WorkPlace& place, std::string& why);

// Removes a fresh directory and what velmorin left in it.
void RemoveFreshDirectory(WorkPlace& place);

}  // namespace velmorin
