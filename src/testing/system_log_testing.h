// SPDX-License-Identifier: MIT
// A system log of a test's own: a datagram socket bound at a path, as
// /dev/log is, whose messages the test reads back. It stands in for the
// machine's /dev/log wherever a test looks at what a program logged.
#pragma once

#include <string>
#include <vector>

namespace velmorin {

class FakeSystemLog {
 public:
  explicit FakeSystemLog(const std::string& path);
  ~FakeSystemLog();
  FakeSystemLog(const FakeSystemLog&) = delete;
  FakeSystemLog& operator=(const FakeSystemLog&) = delete;

  // False when the socket could not be made; Error() says why.
  bool Bound() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  const std::string& Path() const { return path_; }
  // Every message that has come since the last call, oldest first.
  std::vector<std::string> Received();
  // Waits up to `timeout_ms` for a message whose text holds `text`; every
  // message read meanwhile is kept in All().
  bool WaitFor(const std::string& text, int timeout_ms = 15000);
  const std::vector<std::string>& All() const { return all_; }
  // Gone, as a system log that stops.
  void Close();

 private:
  std::string path_;
  std::string error_;
  int fd_ = -1;
  std::vector<std::string> all_;
};

}  // namespace velmorin
