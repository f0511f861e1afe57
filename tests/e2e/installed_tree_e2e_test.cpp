// SPDX-License-Identifier: MIT
// The installed tree, as `cmake --install` lays it out for a package (the
// Debian package is made from it by debian/rules): programs, manual pages
// dated and versioned as the release, documentation and the example, and the
// installed velmorin-check run on the installed example.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "testing/scratch_directory_testing.h"
#include "testing/tmux_session_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

// Runs a shell command line; gives its exit status and what it printed.
int RunShell(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first line of a manual page, compressed or not.
std::string FirstLine(const std::string& page) {
  std::string output;
  const std::string reader = page.ends_with(".gz") ? "gzip -dc " : "cat ";
  RunShell(reader + ShellQuote(page) + " | head -n 1", output);
  return output;
}

using InstalledTree = ScratchDirectoryTest;

TEST_F(InstalledTree, HoldsEverythingAndTheInstalledCheckerFindsTheExampleClean) {
  const std::string root = Directory() + "/usr";
  std::string output;
  ASSERT_EQ(RunShell("cmake --install " + ShellQuote(VELMORIN_BUILD_DIR) + " --prefix " +
                         ShellQuote(root),
                     output),
            0)
      << output;
  for (const char* file : {"bin/velmorin", "bin/velmorin-check", "bin/velmorin-session",
                           "share/doc/velmorin/README.md", "share/doc/velmorin/LICENSE",
                           "share/doc/velmorin/examples/velmorin.def"})
    EXPECT_TRUE(fs::exists(root + "/" + file)) << file;

  // Each page is there once, with the release's version and a full date.
  const std::regex title(
      R"re(^\.TH [A-Z.-]+ [15] "\d{4}-\d{2}-\d{2}" "velmorin )re" VELMORIN_VERSION
      R"re(" "[A-Za-z ]+"\n$)re");
  for (const char* page : {"man1/velmorin.1", "man1/velmorin-check.1", "man1/velmorin-session.1",
                           "man5/velmorin.def.5"}) {
    const std::string base = root + "/share/man/" + page;
    const std::string found = fs::exists(base + ".gz") ? base + ".gz" : base;
    ASSERT_TRUE(fs::exists(found)) << page;
    EXPECT_TRUE(std::regex_match(FirstLine(found), title)) << page << ": " << FirstLine(found);
  }

  const std::string example = root + "/share/doc/velmorin/examples/velmorin.def";
  const int status =
      RunShell(ShellQuote(root + "/bin/velmorin-check") + " " + ShellQuote(example), output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output.rfind(example + ": ", 0), 0u) << output;
  EXPECT_EQ(output.find("warning"), std::string::npos) << output;
  EXPECT_EQ(RunShell(ShellQuote(root + "/bin/velmorin") + " --version", output), 0);
  EXPECT_EQ(output, "velmorin " VELMORIN_VERSION "\n");
}

}  // namespace
}  // namespace velmorin
