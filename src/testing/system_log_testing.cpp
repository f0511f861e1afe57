// SPDX-License-Identifier: MIT
// The fake system log: one unbuffered datagram socket, read without waiting.
#include "testing/system_log_testing.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmorin {

// Binds a datagram socket at a path and collects what programs send there. Received drains the
// socket without blocking and adds each batch to all_, which WaitFor searches before it reads
// more. A failed setup shows in error_, so check Bound() first.
FakeSystemLog::FakeSystemLog(const std::string& path) : path_(path) {
  sockaddr_un address{};
  // `>=` leaves room for the ending zero, which the memcpy below copies too.
  if (path.size() >= sizeof address.sun_path) {
    error_ = "the path is too long for a socket: " + path;
    return;
  }
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error_ = "cannot bind " + path + ": " + std::strerror(errno);
    return;
  }
  // Every user a test runs as may send to it, as to /dev/log.
  ::chmod(path.c_str(), 0666);
}

FakeSystemLog::~FakeSystemLog() {
  Close();
}

std::vector<std::string> FakeSystemLog::Received() {
  std::vector<std::string> messages;
  char buffer[8192];
  for (ssize_t n; fd_ >= 0 && (n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
    messages.emplace_back(buffer, static_cast<std::size_t>(n));
  all_.insert(all_.end(), messages.begin(), messages.end());
  return messages;
}

bool FakeSystemLog::WaitFor(const std::string& text, int timeout_ms) {
  // A message taken by an earlier call is no longer in the socket, so it must be looked for here.
  for (const std::string& message : all_)
    if (message.find(text) != std::string::npos) return true;
  // Even a timeout of 0 reads the socket once.
  for (int waited = 0; waited <= timeout_ms && fd_ >= 0; waited += 20) {
    for (const std::string& message : Received())
      if (message.find(text) != std::string::npos) return true;
    pollfd ready{fd_, POLLIN, 0};
    ::poll(&ready, 1, 20);
  }
  return false;
}

void FakeSystemLog::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  // Makes a second Close, such as the destructor's, do nothing, and stops further reads. Closing
  // alone would leave the socket's file behind.
  fd_ = -1;
  ::unlink(path_.c_str());
}

}  // namespace velmorin
