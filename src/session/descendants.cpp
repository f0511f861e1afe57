// SPDX-License-Identifier: MIT
// Descendants are found by walking /proc/PID/task/TID/children from the
// session down, and waited for with waitpid(-1), which with the subreaper
// set sees every one of them once its own parent has gone.
#include "session/descendants.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "catalogue/file_descriptor.h"
#include "console/clock.h"

namespace velmorin {
namespace {

constexpr std::size_t kMostDescendants = 65536;  // more cannot be a session's own
constexpr int kMostRounds = 20;                  // of KILL, for a fork bomb racing it
constexpr int kKillWaitMs = 1000;

// What a file of /proc holds; "" when it cannot be read, as when its task
// has ended meanwhile.
std::string ProcText(const std::string& path) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.IsOpen()) return "";
  return ReadAll(fd.Get()).value_or("");
}

// Adds the children of every thread of `pid` to `out`: the numbers of each
// thread's children file, up to the first that is not one.
void AddChildren(pid_t pid, std::vector<pid_t>& out) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string children = ProcText(tasks + "/" + entry->d_name + "/children");
    const char* at = children.data();
    const char* const end = at + children.size();
    for (;;) {
      while (at < end && std::isspace(static_cast<unsigned char>(*at)) != 0) ++at;
      pid_t child = 0;
      const std::from_chars_result read = std::from_chars(at, end, child);
      if (read.ec != std::errc()) break;
      out.push_back(child);
      at = read.ptr;
    }
  }
  ::closedir(dir);
}

// Reaps every ended child; true when none is left at all.
bool ReapAll() {
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(-1, &status, WNOHANG);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && errno == ECHILD;
  }
}

// Waits up to `ms` for every child to be gone; true when they are.
bool AllGoneWithin(int ms) {
  const int64_t end = SystemClock().MonotonicMs() + ms;
  for (;;) {
    if (ReapAll()) return true;
    if (SystemClock().MonotonicMs() >= end) return false;
    ::usleep(10000);
  }
}

// Sends `sig` to every descendant, noting those it may not signal; gives
// how many it reached.
int SignalAll(int sig, std::vector<pid_t>& unended) {
  int reached = 0;
  for (const pid_t pid : Descendants(::getpid())) {
    if (::kill(pid, sig) == 0) {
      ++reached;
      if (sig == SIGTERM) ::kill(pid, SIGCONT);  // a stopped one takes it once continued
    } else if (errno == EPERM && std::find(unended.begin(), unended.end(), pid) == unended.end()) {
      unended.push_back(pid);
    }
  }
  return reached;
}

}  // namespace

bool BecomeSubreaper(std::string& why) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0) return true;
  why = std::string("cannot keep watch over the commands' processes: ") + std::strerror(errno);
  return false;
}

bool ProcessState(pid_t pid, char& state, pid_t& group) {
  const std::string line = ProcText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = line.rfind(')');  // the name may hold anything, a newline too
  if (close == std::string::npos) return false;
  int parent = 0;
  int process_group = 0;
  if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &parent, &process_group) != 3)
    return false;
  group = process_group;
  return true;
}

std::vector<pid_t> Descendants(pid_t root) {
  std::vector<pid_t> found;
  AddChildren(root, found);
  for (std::size_t i = 0; i < found.size() && found.size() < kMostDescendants; ++i)
    AddChildren(found[i], found);
  return found;
}

DescendantsEnd EndDescendants(int grace_ms) {
  DescendantsEnd end;
  if (ReapAll()) {
    end.all_gone = true;
    return end;
  }
  if (SignalAll(SIGTERM, end.unended) > 0 && AllGoneWithin(grace_ms)) {
    end.all_gone = true;
    return end;
  }
  for (int round = 0; round < kMostRounds; ++round) {
    // Those it may not signal are left; once only they are, it is done.
    if (SignalAll(SIGKILL, end.unended) == 0) break;
    if (AllGoneWithin(kKillWaitMs)) {
      end.all_gone = true;
      break;
    }
  }
  end.all_gone = end.all_gone || ReapAll();
  return end;
}

void ReapEndedChildren() {
  ReapAll();
}

}  // namespace velmorin
