// SPDX-License-Identifier: MIT
// velmorin-check --edit driven end to end in a pseudo-terminal, with
// scripted editors standing in for the administrator: a change, no change,
// a trap answered "e", "w" and "q", a new file, a symlink, two sessions at
// once, no terminal, and a full disk at each write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/pty_session_testing.h"
#include "testing/scratch_directory_testing.h"
#include "testing/scratch_folder_testing.h"
#include "testing/test_requirements_testing.h"

namespace velmorin {
namespace {

const std::string kDefinition = "%Caf\x82 menu\r\n*Old item\r\n?A \xCD\xCD line\r\n+ls\r\n";

class EditEndToEnd : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return folder_.Path() + "/" + name; }

  void Put(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
    FILE* file = std::fopen(Path(name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    ::chmod(Path(name).c_str(), mode);
  }
  std::optional<std::string> Get(const std::string& name) const { return ReadBytes(Path(name)); }

  // An editor: a shell script run as "$EDITOR file".
  void Editor(const std::string& name, const std::string& body) const {
    Put(name, "#!/bin/sh\n" + body + "\n", 0755);
  }

  // Starts velmorin-check with `arguments` in the scratch folder, in a
  // terminal of its own, with EDITOR set to `editor`.
  std::unique_ptr<PtySession> Start(const std::string& editor, const std::string& arguments,
                                    const std::string& prefix = "") {
    Put("run.sh",
        "#!/bin/sh\ncd '" + folder_.Path() + "' || exit 99\nexec " + prefix + " '" +
            VELMORIN_CHECK_BINARY + "' " + arguments + "\n",
        0755);
    ::mkdir(Path("tmp").c_str(), 0700);
    PtyOptions options;
    options.program = Path("run.sh");
    options.cwd = folder_.Path();
    options.env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "TMPDIR=" + Path("tmp"),
                   "EDITOR=" + editor, "HOME=" + folder_.Path()};
    auto session = std::make_unique<PtySession>(options);
    EXPECT_EQ(session->Error(), "");
    return session;
  }

  // Runs to the end and gives the exit status.
  int Finish(PtySession& session) {
    EXPECT_TRUE(session.WaitForExit()) << session.Output();
    EXPECT_TRUE(std::filesystem::is_empty(Path("tmp"))) << "the private copy is left behind";
    return session.ExitStatus();
  }

  ScratchFolder folder_{"velmorin-edit"};
};

TEST_F(EditEndToEnd, AChangedLineIsWrittenBackAsCodePage437) {
  Put("velmorin.def", kDefinition, 0640);
  // The editor sees UTF-8: the accent and the box line as themselves.
  Editor(
      "change.sh",
      "grep -q 'Caf\xC3\xA9 menu' \"$1\" && grep -q '\xE2\x95\x90\xE2\x95\x90' \"$1\" || exit 3\n"
      "sed -i 's/Old item/New \xC3\xA9l\xC3\xA8ve/' \"$1\"");
  auto session = Start("sh " + Path("change.sh"), "--edit");  // arguments in $EDITOR
  EXPECT_EQ(Finish(*session), 0) << session->Output();
  EXPECT_NE(session->Output().find(
                "velmorin.def: written; the previous version is kept as velmorin.def.orig"),
            std::string::npos)
      << session->Output();
  EXPECT_EQ(Get("velmorin.def"),
            "%Caf\x82 menu\r\n*New \x82l\x8Ave\r\n?A \xCD\xCD line\r\n+ls\r\n");
  EXPECT_EQ(Get("velmorin.def.orig"), kDefinition);
  struct stat info {};
  ASSERT_EQ(::stat(Path("velmorin.def").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(EditEndToEnd, NoChangeWritesNothing) {
  Put("velmorin.def", kDefinition);
  Editor("same.sh", "touch \"$1.swp\"");  // an editor's swap file, left behind
  auto session = Start(Path("same.sh"), "--edit velmorin.def");
  EXPECT_EQ(Finish(*session), 0);
  EXPECT_NE(session->Output().find("velmorin.def: no change; nothing was written"),
            std::string::npos)
      << session->Output();
  EXPECT_EQ(Get("velmorin.def"), kDefinition);
  EXPECT_FALSE(Get("velmorin.def.orig").has_value());
}

TEST_F(EditEndToEnd, ATrapIsShownWithItsLineAndTheAnswerDecides) {
  Editor("trap.sh", "printf ' +indented\\n' >> \"$1\"");
  const std::string warning4 =
      "velmorin.def:5: warning: the line starts with a blank, which is no line code: velmorin "
      "ignores the whole line";
  const std::string question = "What now? (e)dit again, (w)rite anyway, (q)uit without writing";
  {
    SCOPED_TRACE("e, then q");
    Put("velmorin.def", kDefinition);
    auto session = Start(Path("trap.sh"), "--edit");
    ASSERT_TRUE(session->ReadUntil(question)) << session->Output();
    EXPECT_NE(session->Output().find(warning4), std::string::npos) << session->Output();
    session->Type("e\r");  // the editor runs again on the text as edited
    ASSERT_TRUE(session->ReadUntil("velmorin.def:6: warning: the line starts with a blank"))
        << session->Output();
    ASSERT_TRUE(session->ReadUntil(question + ": e\r\n"));
    session->Type("q\r");
    EXPECT_EQ(Finish(*session), 1);
    EXPECT_NE(session->Output().find("velmorin.def: nothing was written"), std::string::npos);
    EXPECT_EQ(Get("velmorin.def"), kDefinition);
    EXPECT_FALSE(Get("velmorin.def.orig").has_value());
  }
  {
    SCOPED_TRACE("w");
    auto session = Start(Path("trap.sh"), "--edit");
    ASSERT_TRUE(session->ReadUntil(question)) << session->Output();
    session->Type("w\r");
    EXPECT_EQ(Finish(*session), 1);
    EXPECT_EQ(Get("velmorin.def"), kDefinition + " +indented\r\n");
    EXPECT_EQ(Get("velmorin.def.orig"), kDefinition);
  }
}

TEST_F(EditEndToEnd, AMissingFileIsCreatedAndASymlinkEditedWhereItPoints) {
  Editor("write.sh",
         "[ -s \"$1\" ] && exit 4\n"
         "printf '%%Caf\\303\\251 \\342\\200\\224 menu\\n\\n*Item\\n+ls\\n' > \"$1\"");
  auto session = Start(Path("write.sh"), "--edit");
  ASSERT_TRUE(session->ReadUntil("What now?")) << session->Output();
  EXPECT_NE(session->Output().find("velmorin.def:1: warning: \"\xE2\x80\x94\" (U+2014) has no "
                                   "code page 437 form: written as \"-\""),
            std::string::npos)
      << session->Output();
  session->Type("w\r");
  EXPECT_EQ(Finish(*session), 1);
  EXPECT_EQ(Get("velmorin.def"), "%Caf\x82 - menu\r\n*Item\r\n+ls\r\n");
  EXPECT_FALSE(Get("velmorin.def.orig").has_value()) << "nothing to keep for a new file";

  // An administrator's link to a shared file: the file changes, the link stays.
  ::mkdir(Path("shared").c_str(), 0755);
  Put("shared/menu.def", kDefinition);
  ::unlink(Path("velmorin.def").c_str());
  ASSERT_EQ(::symlink("shared/menu.def", Path("velmorin.def").c_str()), 0);
  Editor("change.sh", "sed -i 's/Old/New/' \"$1\"");
  auto linked = Start(Path("change.sh"), "--edit");
  EXPECT_EQ(Finish(*linked), 0) << linked->Output();
  struct stat info {};
  ASSERT_EQ(::lstat(Path("velmorin.def").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(Get("shared/menu.def"), "%Caf\x82 menu\r\n*New item\r\n?A \xCD\xCD line\r\n+ls\r\n");
  EXPECT_EQ(Get("shared/menu.def.orig"), kDefinition);
}

TEST_F(EditEndToEnd, OneEditOrFixAtATime) {
  Put("velmorin.def", "%M\n*I\n");
  Editor("slow.sh", "touch '" + Path("editing") + "'\nwhile [ ! -e '" + Path("go") +
                        "' ]; do sleep 0.05; done\nsed -i 's/I/J/' \"$1\"");
  auto first = Start(Path("slow.sh"), "--edit");
  for (int i = 0; i < 200 && !std::filesystem::exists(Path("editing")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(std::filesystem::exists(Path("editing"))) << first->Output();

  const std::string refused =
      "velmorin.def is being changed by another velmorin-check --edit or --fix; try again when "
      "it has finished";
  for (const char* arguments : {"--edit", "--fix"}) {
    auto second = Start(Path("slow.sh"), arguments);
    EXPECT_EQ(second->WaitForExit() ? second->ExitStatus() : -1, 2) << arguments;
    EXPECT_NE(second->Output().find(refused), std::string::npos) << second->Output();
  }
  Put("go", "");
  EXPECT_EQ(Finish(*first), 0) << first->Output();
  EXPECT_EQ(Get("velmorin.def"), "%M\r\n*J\r\n");  // the first edit is not lost
}

TEST_F(EditEndToEnd, StoppedBySigtermItWritesNothingAndLeavesNoCopy) {
  Put("velmorin.def", kDefinition);
  Editor("slow.sh", "touch '" + Path("editing") + "'\nsed -i 's/Old/New/' \"$1\"\nsleep 30");
  auto session = Start(Path("slow.sh"), "--edit");
  for (int i = 0; i < 200 && !std::filesystem::exists(Path("editing")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(std::filesystem::exists(Path("editing"))) << session->Output();
  session->Signal(SIGTERM);
  EXPECT_EQ(Finish(*session), 2);
  EXPECT_NE(
      session->Output().find("velmorin-check: stopped by signal 15; velmorin.def is as it was"),
      std::string::npos)
      << session->Output();
  EXPECT_EQ(Get("velmorin.def"), kDefinition);
}

TEST_F(EditEndToEnd, WithoutATerminalItSaysSo) {
  Put("velmorin.def", kDefinition);
  const std::string command = "cd '" + folder_.Path() + "' && EDITOR=true '" +
                              VELMORIN_CHECK_BINARY + "' --edit </dev/null 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(output, "velmorin-check: --edit needs a terminal: standard input is not one\n");
}

// A full disk at each write of --edit and of --fix: the definition stays as
// it was, no backup of it is left, and the run says why with status 2.
TEST_F(EditEndToEnd, AFullDiskLeavesTheOriginalUntouched) {
  VELMORIN_SKIP_UNDER_SANITIZERS();
  if (std::system("strace -o /dev/null -e inject=write:error=ENOSPC true 2>/dev/null") != 0)
    VELMORIN_SKIP_UNLESS_CI("strace cannot inject faults here");
  Editor("change.sh", "sed -i 's/Old/New/' \"$1\"");
  const std::string before = "%M\n*Old item\n";
  // --edit writes the private copy (write 1), the backup (2), the definition (3).
  // --fix writes the backup (1) and the definition (2).
  const struct {
    const char* arguments;
    int failing_write;
  } cases[] = {{"--edit", 2}, {"--edit", 3}, {"--fix", 1}, {"--fix", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.arguments) + " write " + std::to_string(c.failing_write));
    Put("velmorin.def", before);
    const std::string strace =
        "strace -o /dev/null -e trace=write -e inject=write:error=ENOSPC:when=" +
        std::to_string(c.failing_write) + "+";
    auto session = Start(Path("change.sh"), c.arguments, strace);
    EXPECT_EQ(Finish(*session), 2) << session->Output();
    EXPECT_EQ(Get("velmorin.def"), before);
    EXPECT_FALSE(Get("velmorin.def.orig").has_value());
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
      files += entry.path().filename().string().rfind(".velmorin.def.", 0) == 0;
    EXPECT_EQ(files, 0u) << "a new file is left behind";
  }
}

}  // namespace
}  // namespace velmorin
