// SPDX-License-Identifier: MIT
// An open file descriptor with one owner, closed when the owner goes, so
// that no early return of the many checks on a walked path leaks one; and
// the two loops every reader and writer of a descriptor needs.
#pragma once

#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmorin {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Gives the descriptor up to the caller.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`, resuming after signals; false with errno
// set on a failure (ENOSPC when the system takes no more bytes).
[[nodiscard]] bool WriteAll(int fd, std::string_view bytes);

// Reads `fd` to its end, resuming after signals; nullopt on a read error.
std::optional<std::string> ReadAll(int fd);

}  // namespace velmorin
