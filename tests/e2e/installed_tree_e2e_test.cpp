// SPDX-License-Identifier: MIT
// The installed tree, as `cmake --install` lays it out for a package (the
// Debian package is made from it by debian/rules): programs, manual pages
// dated and versioned as the release, documentation and the examples, the
// installed velmorin-check run on the installed example, and the postrm's
// handling of /etc/shells.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "testing/scratch_directory_testing.h"
#include "testing/test_requirements_testing.h"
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
  for (const char* file :
       {"bin/velmorin", "bin/velmorin-check", "bin/velmorin-session",
        "share/doc/velmorin/README.md", "share/doc/velmorin/LICENSE",
        "share/doc/velmorin/DEPLOYING.md", "share/doc/velmorin/examples/velmorin.def",
        "share/doc/velmorin/examples/session.conf",
        "share/doc/velmorin/examples/velmorin-sshd.conf",
        "share/doc/velmorin/examples/getty-kiosk.conf",
        "share/doc/velmorin/examples/velmorin-kiosk-login",
        "share/doc/velmorin/examples/vt220-25.terminfo"})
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

// The package's postrm takes velmorin-session out of /etc/shells when an
// administrator listed it, by either name, and leaves every other line and an
// /etc/shells without it untouched. It runs here on a copy, as dpkg runs it
// for a root of its own (DPKG_ROOT).
using MaintainerScripts = ScratchDirectoryTest;

TEST_F(MaintainerScripts, PostrmTakesTheSessionOutOfEtcShells) {
  if (std::system("command -v remove-shell >/dev/null") != 0)
    VELMORIN_SKIP_UNLESS_CI("remove-shell (debianutils) is not installed");
  fs::create_directories(Directory() + "/etc");
  const std::string shells = Directory() + "/etc/shells";
  const std::string postrm =
      ShellQuote(std::string(VELMORIN_SOURCE_DIR) + "/debian/velmorin.postrm");
  const std::string run = "DPKG_ROOT=" + ShellQuote(Directory()) + " sh " + postrm + " ";
  const std::string others = "# /etc/shells: valid login shells\n/bin/sh\n/usr/bin/bash\n";
  std::string output;
  for (const char* action : {"remove", "purge"}) {
    WriteBytes(shells, others + "/usr/bin/velmorin-session\n/bin/velmorin-session\n");
    EXPECT_EQ(RunShell(run + action, output), 0) << output;
    EXPECT_EQ(ReadWholeFile(shells), others) << action;
  }
  // Without the entry (and on an upgrade) the file is not even rewritten.
  for (const char* action : {"remove", "upgrade"}) {
    const std::string listed =
        std::string(action) == "upgrade" ? "/usr/bin/velmorin-session\n" : "";
    WriteBytes(shells, others + listed);
    struct stat before {};
    ASSERT_EQ(::stat(shells.c_str(), &before), 0);
    EXPECT_EQ(RunShell(run + action, output), 0) << output;
    struct stat after {};
    ASSERT_EQ(::stat(shells.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << action;
    EXPECT_EQ(ReadWholeFile(shells), others + listed) << action;
  }
}

}  // namespace
}  // namespace velmorin
