// SPDX-License-Identifier: MIT
// Scratch space for tests that run programs as other users (setpriv, su):
// a folder directly under /tmp, mode 0755 and the test's own, whatever
// TMPDIR says, with copies of the programs those users run. Other users
// can reach it and velmorin-session's directory walk passes it, even when
// the source and build trees sit in a directory only their owner can enter
// (a `mktemp -d`, a package build). Test accounts, made and removed.
#pragma once

#include <sys/types.h>

#include <string>

namespace velmorin {

class SharedScratch {
 public:
  SharedScratch();
  ~SharedScratch();  // removes the folder with everything in it
  SharedScratch(const SharedScratch&) = delete;
  SharedScratch& operator=(const SharedScratch&) = delete;

  // Empty when the folder could not be made; Error() says why.
  const std::string& Path() const { return path_; }
  const std::string& Error() const { return error_; }
  // Copies the program at `built` into the folder's bin/ (mode 0755) and
  // gives the copy's path; "" when it cannot. Programs that find each other
  // beside themselves (velmorin-session and velmorin) stay together.
  std::string Program(const std::string& built);
  // Makes the directory `name` in the folder, owned by `uid` with `mode`,
  // and gives its path.
  std::string DirectoryOf(const std::string& name, uid_t uid, mode_t mode = 0700);

 private:
  std::string path_;
  std::string error_;
};

// A copy of the built program at `built` that every user can run, in a
// shared folder of the test process's own, made on first use and removed
// when the process ends; for a test that runs it as another user.
std::string ProgramForEveryone(const std::string& built);

// A user account of the system's for one test, under a name no other run
// uses, removed again (with its home) when the test is done. Needs root.
class TestAccount {
 public:
  // An account with the login shell `shell` and the home `home` (made, and
  // given to the account).
  TestAccount(const std::string& shell, const std::string& home);
  ~TestAccount();
  TestAccount(const TestAccount&) = delete;
  TestAccount& operator=(const TestAccount&) = delete;

  bool Made() const { return uid_ != static_cast<uid_t>(-1); }
  const std::string& Error() const { return error_; }
  const std::string& Name() const { return name_; }
  uid_t Uid() const { return uid_; }

 private:
  std::string name_;
  std::string error_;
  uid_t uid_ = static_cast<uid_t>(-1);
};

}  // namespace velmorin
