// The Debian package: made with cpack from this build, unpacked into a
// scratch folder, and the installed velmorin-check run on the installed
// example. Skipped where cpack or dpkg-deb is missing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "catalogue/scratch_directory_testing.h"
#include "console/test_requirements_testing.h"
#include "console/tmux_session_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

// Runs a shell command line; gives its exit status and what it printed.
int RunShell(const std::string& command, std::string& output) {
  // The status is -1 when the pipe cannot be opened or a signal ends the command, so a caller
  // comparing with 0 sees both as failures. Clearing first leaves only this command's text in
  // `output`.
  output.clear();
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // The loop has read to end of file by now, so a command with much to print is not cut off by a
  // closed pipe.
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Have(const char* program) {
  std::string ignored;
  // `command -v` is the shell's own lookup and ends with 0 when the name is found. `program` goes
  // in unquoted, so it must be a plain word.
  return RunShell(std::string("command -v ") + program, ignored) == 0;
}

using DebianPackage = ScratchDirectoryTest;

TEST_F(DebianPackage, InstalledCheckerFindsTheInstalledExampleClean) {
  if (!Have("cpack") || !Have("dpkg-deb"))
    VELMORIN_SKIP_UNLESS_CI("cpack or dpkg-deb is not installed");
  std::string output;
  const std::string config = std::string(VELMORIN_BUILD_DIR) + "/CPackConfig.cmake";
  ASSERT_EQ(RunShell("cpack -G DEB --config " + ShellQuote(config) + " -B " +
                         ShellQuote(Directory() + "/package"),
                     output),
            0)
      << output;
  std::string deb;
  // Only the extension is assumed, not the package's file name. The search does not go down into
  // subfolders, where cpack keeps its working files.
  for (const auto& entry : fs::directory_iterator(Directory() + "/package"))
    if (entry.path().extension() == ".deb") deb = entry.path().string();
  ASSERT_FALSE(deb.empty()) << output;

  // Asked for two fields, dpkg-deb prints each with its name; asked for one, it would print the
  // bare value and the searches below would fail.
  ASSERT_EQ(RunShell("dpkg-deb -f " + ShellQuote(deb) + " Package Maintainer", output), 0)
      << output;
  EXPECT_NE(output.find("Package: velmorin"), std::string::npos) << output;
  EXPECT_NE(output.find("Maintainer: "), std::string::npos) << output;

  const std::string root = Directory() + "/root";
  // `-x` only unpacks the files: no package scripts run and no root rights are needed.
  ASSERT_EQ(RunShell("dpkg-deb -x " + ShellQuote(deb) + " " + ShellQuote(root), output), 0)
      << output;
  for (const char* file : {"usr/bin/velmorin", "usr/bin/velmorin-check", "usr/bin/velmorin-session",
                           "usr/share/velmorin/examples/velmorin.def"})
    EXPECT_TRUE(fs::exists(root + "/" + file)) << file;
  for (const char* page : {"man1/velmorin.1", "man1/velmorin-check.1", "man1/velmorin-session.1",
                           "man5/velmorin.def.5"}) {
    const std::string base = root + "/usr/share/man/" + page;
    EXPECT_TRUE(fs::exists(base) || fs::exists(base + ".gz")) << page;
  }

  const std::string example = root + "/usr/share/velmorin/examples/velmorin.def";
  const int status =
      RunShell(ShellQuote(root + "/usr/bin/velmorin-check") + " " + ShellQuote(example), output);
  EXPECT_EQ(status, 0) << output;
  // Searching back from position 0 makes this a prefix test.
  EXPECT_EQ(output.rfind(example + ": ", 0), 0u) << output;
  EXPECT_EQ(output.find("warning"), std::string::npos) << output;
  EXPECT_EQ(RunShell(ShellQuote(root + "/usr/bin/velmorin") + " --version", output), 0);
  EXPECT_EQ(output, "velmorin 1.0.0\n");
}

}  // namespace
}  // namespace velmorin
