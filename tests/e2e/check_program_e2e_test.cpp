// SPDX-License-Identifier: MIT
// The built velmorin-check as a program: the bundled example is clean, a
// file far larger than the memory it may take is read as a stream, and a
// report that cannot be written is a failure.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "testing/scratch_directory_testing.h"

namespace velmorin {
namespace {

using CheckBinary = ScratchDirectoryTest;

// Under a memory limit far below the file's size, the check reads it as a
// stream and ends with a message, never an abort.
TEST_F(CheckBinary, AHugeFileUnderAMemoryLimit) {
#ifdef VELMORIN_SANITIZED
  GTEST_SKIP() << "a sanitizer build reserves more address space than the limit";
#endif
  FILE* file = std::fopen("huge.def", "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(::ftruncate(::fileno(file), 100L * 1024 * 1024), 0);  // sparse: 100 MB of zeros
  std::fclose(file);
  const std::string command = "ulimit -v 60000; '" + std::string(VELMORIN_CHECK_BINARY) +
                              "' -q huge.def >/dev/null 2>&1; echo $?";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char status[16] = {};
  ASSERT_NE(std::fgets(status, sizeof status, pipe), nullptr);
  ::pclose(pipe);
  EXPECT_STREQ(status, "1\n") << "warnings for a line of zeros, and no abort";
}

// What the shell command `command` printed, and its exit status (-1 when it
// did not exit).
struct Ran {
  std::string output;
  int status = -1;
};
Ran RunCommand(const std::string& command) {
  Ran ran;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return ran;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) ran.output.append(buffer, n);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  return ran;
}

// The built program on the bundled example: it must find nothing to warn about.
TEST_F(CheckBinary, TheBundledExampleIsClean) {
  const Ran ran = RunCommand(std::string(VELMORIN_CHECK_BINARY) + " " VELMORIN_SOURCE_DIR
                                                                  "/examples/velmorin.def 2>&1");
  const std::string& output = ran.output;
  EXPECT_EQ(ran.status, 0) << output;
  EXPECT_EQ(output.find("warning"), std::string::npos) << output;
  EXPECT_EQ(output.rfind(VELMORIN_SOURCE_DIR "/examples/velmorin.def: ", 0), 0u) << output;
}

// A report that cannot be written (a full disk, /dev/full) ends with 2 and
// a line on standard error, whatever the file held; so does --help.
TEST_F(CheckBinary, AReportThatCannotBeWrittenEndsWithTwo) {
  const struct {
    std::string arguments;
    int status;
  } cases[] = {
      {VELMORIN_SOURCE_DIR "/examples/velmorin.def", 2},
      {"--preview " VELMORIN_SOURCE_DIR "/examples/velmorin.def", 2},
      {"--help", 2},
      {"-q " VELMORIN_SOURCE_DIR "/examples/velmorin.def", 0},  // nothing to write
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Ran ran =
        RunCommand(std::string(VELMORIN_CHECK_BINARY) + " " + c.arguments + " 2>&1 >/dev/full");
    EXPECT_EQ(ran.status, c.status);
    EXPECT_EQ(ran.output.find("velmorin-check: cannot write the output") != std::string::npos,
              c.status == 2)
        << ran.output;
  }
}

}  // namespace
}  // namespace velmorin
