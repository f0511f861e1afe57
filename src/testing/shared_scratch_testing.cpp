// SPDX-License-Identifier: MIT
// The shared scratch folder and test accounts.
#include "testing/shared_scratch_testing.h"

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "testing/tmux_session_testing.h"

namespace velmorin {

namespace fs = std::filesystem;

SharedScratch::SharedScratch() {
  char pattern[] = "/tmp/velmorin-shared-XXXXXX";
  if (::mkdtemp(pattern) == nullptr || ::chmod(pattern, 0755) != 0) {
    error_ = std::string("cannot make a shared folder under /tmp: ") + std::strerror(errno);
    return;
  }
  path_ = pattern;
}

SharedScratch::~SharedScratch() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string SharedScratch::Program(const std::string& built) {
  std::error_code error;
  fs::create_directories(path_ + "/bin", error);
  fs::permissions(path_ + "/bin", fs::perms(0755), error);
  std::string copy = path_ + "/bin/" + fs::path(built).filename().string();
  fs::copy_file(built, copy, fs::copy_options::overwrite_existing, error);
  if (error || ::chmod(copy.c_str(), 0755) != 0) {
    error_ = "cannot copy " + built + ": " + error.message();
    return "";
  }
  return copy;
}

std::string SharedScratch::DirectoryOf(const std::string& name, uid_t uid, mode_t mode) {
  std::string path = path_ + "/" + name;
  std::error_code error;
  fs::create_directories(path, error);
  if (error || ::chown(path.c_str(), uid, uid) != 0 || ::chmod(path.c_str(), mode) != 0)
    error_ = "cannot make " + path;
  return path;
}

std::string ProgramForEveryone(const std::string& built) {
  static SharedScratch shared;  // removed with the process's other statics
  std::string copy = shared.Path() + "/bin/" + fs::path(built).filename().string();
  if (::access(copy.c_str(), X_OK) == 0) return copy;
  return shared.Program(built);
}

TestAccount::TestAccount(const std::string& shell, const std::string& home) {
  // Short enough for every tool that shows user names, and unique: the
  // process id tells runs apart, the count the accounts of one run.
  static int made = 0;
  name_ = "vmt" + std::to_string(::getpid()) + "x" + std::to_string(++made);
  const std::string command = "useradd -M -N -g nogroup -d " + ShellQuote(home) + " -s " +
                              ShellQuote(shell) + " " + name_ + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    error_ = "useradd failed for " + name_;
    return;
  }
  const passwd* entry = ::getpwnam(name_.c_str());
  if (entry == nullptr) {
    error_ = "no passwd entry for " + name_;
    return;
  }
  uid_ = entry->pw_uid;
  std::error_code error;
  fs::create_directories(home, error);
  if (error || ::chown(home.c_str(), uid_, entry->pw_gid) != 0 || ::chmod(home.c_str(), 0700) != 0)
    error_ = "cannot make the home " + home;
}

TestAccount::~TestAccount() {
  if (name_.empty()) return;
  // Whatever still runs as the account is a test's leftover (the account
  // exists for this test alone), and would keep userdel from removing it.
  if (Made()) {
    for (const auto& entry :
         fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
      const std::string name = entry.path().filename().string();
      struct stat info {};
      if (name.find_first_not_of("0123456789") == std::string::npos &&
          ::stat(entry.path().c_str(), &info) == 0 && info.st_uid == uid_)
        ::kill(std::stoi(name), SIGKILL);
    }
  }
  for (int tries = 0; tries < 50; ++tries) {
    if (std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str()) == 0) return;
    ::usleep(20000);  // a killed process is gone a moment later
  }
}

}  // namespace velmorin
