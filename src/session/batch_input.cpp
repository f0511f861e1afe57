// SPDX-License-Identifier: MIT
// Reading temp.bat through one descriptor: the checks and the read are made
// on the same open file, so nothing can be swapped in between.
#include "session/batch_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "handoff/batch_file.h"

namespace velmorin {
namespace {

constexpr std::size_t kLargestBatch = 1 << 20;  // velmorin writes at most 10 lines of 40

// Why the open file `fd` is not to be run, or "" when it may be.
std::string Refusal(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (info.st_uid != ::geteuid()) return "it belongs to another user";
  if ((info.st_mode & 022) != 0) return "others can write to it";
  return "";
}

}  // namespace

bool ReadBatchFile(int dir_fd, std::string& batch, std::string& why) {
  const int fd =
      ::openat(dir_fd, kBatchFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    return false;
  }
  why = Refusal(fd);
  batch.clear();
  char buffer[4096];
  ssize_t n = 0;
  while (why.empty() && (n = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = std::strerror(errno);
    if (n > 0) batch.append(buffer, static_cast<std::size_t>(n));
    if (batch.size() > kLargestBatch) why = "it is far larger than a batch file of velmorin's";
  }
  ::close(fd);
  return why.empty();
}

int ScriptDescriptor(const std::string& script, std::string& why) {
  const int fd = ::memfd_create(kBatchFileName, MFD_CLOEXEC);
  if (fd < 0) {
    why = std::string("cannot hold the commands: ") + std::strerror(errno);
    return -1;
  }
  std::size_t written = 0;
  while (written < script.size()) {
    const ssize_t n = ::write(fd, script.data() + written, script.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = std::string("cannot hold the commands: ") + std::strerror(errno);
      ::close(fd);
      return -1;
    }
    written += static_cast<std::size_t>(n);
  }
  return fd;
}

}  // namespace velmorin
