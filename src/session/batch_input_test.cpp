// SPDX-License-Identifier: MIT
// temp.bat as the session takes it: only the user's own regular file, never
// through a link, a FIFO or a file others can write; and the script it
// becomes, held in memory and read by /bin/sh through a descriptor.
#include "session/batch_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "testing/scratch_directory_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

using SessionFiles = ScratchDirectoryTest;

TEST_F(SessionFiles, BatchFileIsTheUsersOwnRegularFile) {
  const int dir = ::open(".", O_PATH | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  const struct {
    const char* name;
    std::function<void()> plant;
    const char* why;  // "" when it is run
  } cases[] = {
      {"plain", [] { WriteBytes("temp.bat", "echo hi\r\n"); }, ""},
      {"symlink",
       [] {
         WriteBytes("other.bat", "echo planted\r\n");
         fs::create_symlink("other.bat", "temp.bat");
       },
       "it is a symbolic link"},
      {"fifo", [] { ::mkfifo("temp.bat", 0600); }, "it is not a regular file"},
      {"directory", [] { fs::create_directory("temp.bat"); }, "it is not a regular file"},
      {"group writable",
       [] {
         WriteBytes("temp.bat", "echo hi\r\n");
         ::chmod("temp.bat", 0664);
       },
       "others can write to it"},
      {"missing", [] {}, "No such file or directory"},
  };
  for (const auto& c : cases) {
    fs::remove_all("temp.bat");
    ::umask(022);
    c.plant();
    std::string batch;
    std::string why;
    EXPECT_EQ(ReadBatchFile(dir, batch, why), std::string(c.why).empty()) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
    if (why.empty()) {
      EXPECT_EQ(batch, "echo hi\r\n");
    }
  }
  if (::geteuid() == 0) {
    fs::remove_all("temp.bat");
    WriteBytes("temp.bat", "echo planted\r\n");
    ASSERT_EQ(::chown("temp.bat", 65534, 65534), 0);
    std::string batch;
    std::string why;
    EXPECT_FALSE(ReadBatchFile(dir, batch, why));
    EXPECT_EQ(why, "it belongs to another user");
  }
  ::close(dir);
}

TEST(SessionScript, HeldInMemoryNotOnTheCommandLine) {
  std::string why;
  const int fd = ScriptDescriptor("echo one\necho two\n", why);
  ASSERT_GE(fd, 0) << why;
  EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // What /bin/sh reads through /dev/fd is the whole script, from its start.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  EXPECT_EQ(ReadBytes(path), "echo one\necho two\n");
  ::close(fd);
}

}  // namespace
}  // namespace velmorin
