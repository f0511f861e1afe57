// SPDX-License-Identifier: MIT
// Where velmorin runs for a session: a private directory of the user's own
// holding LASTEXEC.DAT, temp.bat and a link to the shared definition, or the
// current directory when it is safe for velmorin's files.
#pragma once

#include <sys/types.h>

#include <string>

#include "catalogue/file_descriptor.h"

namespace velmorin {

// What the choice of a private directory depends on.
struct StateEnvironment {
  std::string home;            // in a login the passwd entry's; else $HOME, else the passwd entry's
  std::string xdg_state_home;  // $XDG_STATE_HOME, may be empty
  std::string xdg_runtime_dir;  // $XDG_RUNTIME_DIR, may be empty
  uid_t uid = 0;                // the user the files must belong to
};

// StateEnvironment of this process; in a `login` the home is never $HOME.
StateEnvironment CurrentStateEnvironment(bool login);

// The directory velmorin runs in, held open so that nothing can swap it
// between the checks and its use.
struct WorkPlace {
  FileDescriptor fd;
  std::string path;
  bool fresh = false;     // made for this session alone; removed at its end
  FileDescriptor parent;  // a fresh directory's parent, and its name there
  std::string name;
};

// Opens $XDG_STATE_HOME/velmorin (default ~/.local/state/velmorin), making
// what is missing of it with mode 0700, or a fresh directory under
// $XDG_RUNTIME_DIR when the home cannot hold one. Each is reached by the
// directory walk (directory_walk.h), so a path through another user's
// directory or link is refused, and the directory itself must be the user's
// own with mode 0700. false with `why` when there is no usable directory.
[[nodiscard]] bool OpenStateDirectory(const StateEnvironment& env, WorkPlace& place,
                                      std::string& why);

// false with `why` when the user cannot open the shared definition `menu`.
[[nodiscard]] bool CheckMenuReadable(const std::string& menu, std::string& why);

// Makes velmorin.def in `place` a new symlink to `menu` (an absolute path),
// renamed over whatever the name holds, so that a change to the shared file
// shows at the next menu and nothing the user put there is read. false with
// `why` when the link cannot be made.
[[nodiscard]] bool LinkDefinition(const WorkPlace& place, const std::string& menu,
                                  std::string& why);

// Opens the current directory as the place to work in, refusing one that
// users other than `uid` (and root) can write to, or one whose path does not
// pass the directory walk for `uid`.
[[nodiscard]] bool OpenCurrentDirectory(uid_t uid, WorkPlace& place, std::string& why);

// Removes a fresh directory and what velmorin left in it, through the
// descriptors of the directory and its parent.
void RemoveFreshDirectory(WorkPlace& place);

}  // namespace velmorin
