// SPDX-License-Identifier: MIT
// The processes that descend from the session. A login's session (or a
// restricted one) is a child subreaper, so that what leaves its parent
// (setsid, nohup, a daemon) becomes the session's child rather than init's,
// and at the session's end every one of them is ended: nothing the menu
// user started may outlive the session and, say, push keys into the
// terminal of whoever uses it next.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmorin {

// Makes this process a child subreaper; false with `why` when it cannot be.
[[nodiscard]] bool BecomeSubreaper(std::string& why);

// The process's state letter (R, S, T, Z, ...) and process group from
// /proc; false when it is gone or cannot be read.
bool ProcessState(pid_t pid, char& state, pid_t& group);

// The processes that descend from `root` (its children, theirs, and so on,
// through every thread), nearest first, from /proc.
std::vector<pid_t> Descendants(pid_t root);

// How the descendants ended.
struct [[nodiscard]] DescendantsEnd {
  std::vector<pid_t> unended;  // descendants this process may not signal (a setuid program)
  bool all_gone = false;       // waitpid(-1) reported no child left
};

// Ends every descendant of this process: SIGTERM (and SIGCONT, for a
// stopped one), `grace_ms` to go, then SIGKILL, over again until waitpid(-1)
// reports no child left or only those that may not be signalled are.
DescendantsEnd EndDescendants(int grace_ms);

// Reaps the children that have ended, as orphans handed to a subreaper end
// while the session goes on; not while a child of its own is being waited for.
void ReapEndedChildren();

}  // namespace velmorin
