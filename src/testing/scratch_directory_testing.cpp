// SPDX-License-Identifier: MIT
// The scratch directory fixture and the unprivileged runner.
#include "testing/scratch_directory_testing.h"

#include <ftw.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace velmorin {

namespace {

// Gives each test a current directory of its own and runs jobs in child processes under changed
// conditions. The three Run functions differ in the step they pass as `prepare`: RunForked forks,
// runs that step and then the job in the child, and the parent turns the exit status back into a
// result. Changes of user, limits or mounts therefore end with the child.
constexpr uid_t kNobody = 65534;
constexpr int kCannotPrepare = 250;  // the child's status when `prepare` failed

// Runs `job` in a child process once `prepare` has set the child up, and gives
// the job's result (0 to 199); nullopt with `why` filled (`cannot` when
// `prepare` failed) when the child gives none.
std::optional<int> RunForked(const std::function<bool()>& prepare, const std::function<int()>& job,
                             const char* cannot, std::string& why) {
  // Output still buffered at the fork would be copied into the child and could be written twice.
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) {
    why = "fork failed";
    return std::nullopt;
  }
  if (child == 0) {
    if (!prepare()) ::_exit(kCannotPrepare);
    // A result of -1 or 200 becomes 199, which keeps 250 free to mean that `prepare` failed. _exit
    // skips the exit handlers and static destructors inherited from the test process.
    int result = job();
    ::_exit(result < 0 || result > 199 ? 199 : result);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    why = "the child did not end normally";
    return std::nullopt;
  }
  if (WEXITSTATUS(status) == kCannotPrepare) {
    why = cannot;
    return std::nullopt;
  }
  return WEXITSTATUS(status);
}

}  // namespace

void ScratchDirectoryTest::SetUp() {
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  saved_directory_ = cwd;
  // Open to every user, so that a test can run a child as an unprivileged one.
  ASSERT_EQ(::chmod(Directory().c_str(), 0777), 0);
  ASSERT_EQ(::chdir(Directory().c_str()), 0);
}

// Runs before the folder_ member is destroyed, so the process has left the folder by the time it
// is removed. The saved path is empty when SetUp failed at getcwd.
void ScratchDirectoryTest::TearDown() {
  if (!saved_directory_.empty()) {
    EXPECT_EQ(::chdir(saved_directory_.c_str()), 0);
  }
}

void WriteBytes(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << name;
}

std::optional<int> RunUnprivileged(const std::function<int()>& job, std::string& why) {
  // The order matters: once setuid has given up root, setgroups and setgid would be refused. A
  // test not run as root keeps its user.
  const auto drop_privileges = [] {
    return ::geteuid() != 0 ||
           (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0);
  };
  return RunForked(drop_privileges, job, "cannot drop privileges to user 65534 here", why);
}

std::optional<int> RunInChild(const std::function<int()>& job, std::string& why,
                              long file_size_limit) {
  // A negative limit leaves both the signal and the limit alone.
  const auto limit_file_size = [file_size_limit] {
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(file_size_limit);
    return file_size_limit < 0 ||
           (::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0);
  };
  return RunForked(limit_file_size, job, "cannot limit the file size here", why);
}

std::optional<int> RunWithoutProc(const std::function<int()>& job, std::string& why) {
  const auto hide_proc = [] {
    // The mounts are made private first, since unmounting /proc under shared propagation would
    // reach the parent namespace as well. MNT_DETACH works even while /proc is in use.
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::umount2("/proc", MNT_DETACH) == 0;
  };
  return RunForked(hide_proc, job, "cannot unmount /proc in a mount namespace here", why);
}

bool FailEveryUnlink() {
  // The filter loads the system call number; on unlinkat the jump goes 0 ahead, to the EIO return,
  // otherwise 1 ahead, to the allow.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unlinkat, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program {};
  program.len = static_cast<unsigned short>(sizeof filter / sizeof filter[0]);
  program.filter = filter;
  // Without no_new_privs the kernel refuses a filter from an unprivileged process. Neither setting
  // can be undone.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace velmorin
