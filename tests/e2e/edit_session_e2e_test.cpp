// SPDX-License-Identifier: MIT
// velmorin-check --edit driven end to end in a pseudo-terminal, with
// scripted editors standing in for the administrator: a change, no change,
// a trap answered "e", "w" and "q", a new file, a symlink, two sessions at
// once, no terminal, and a full disk at each write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/pty_session_testing.h"
#include "testing/scratch_directory_testing.h"
#include "testing/scratch_folder_testing.h"
#include "testing/test_requirements_testing.h"
#include "testing/wait_testing.h"

namespace velmorin {
namespace {

const std::string kDefinition = "%Caf\x82 menu\r\n*Old item\r\n?A \xCD\xCD line\r\n+ls\r\n";

class EditEndToEnd : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return folder_.Path() + "/" + name; }

  void Put(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
    WriteBytes(Path(name), bytes);
    ASSERT_EQ(::chmod(Path(name).c_str(), mode), 0);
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
    ::mkdir(Path("run").c_str(), 0700);
    PtyOptions options;
    options.program = Path("run.sh");
    options.cwd = folder_.Path();
    options.env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "TMPDIR=" + Path("tmp"),
                   "EDITOR=" + editor, "HOME=" + folder_.Path()};
    if (!runtime_directory_.empty()) options.env.push_back("XDG_RUNTIME_DIR=" + runtime_directory_);
    auto session = std::make_unique<PtySession>(options);
    EXPECT_EQ(session->Error(), "");
    return session;
  }

  // The folders of edits in the two places a copy may be.
  std::vector<std::string> EditFolders() const {
    std::vector<std::string> found;
    for (const std::string& place : {Path("run/velmorin-check"), Path(".cache/velmorin")}) {
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(place, error))
        found.push_back(entry.path().string());
    }
    return found;
  }

  // Runs to the end and gives the exit status.
  int Finish(PtySession& session) {
    EXPECT_TRUE(session.WaitForExit()) << session.Output();
    EXPECT_TRUE(std::filesystem::is_empty(Path("tmp"))) << "a copy in the temporary directory";
    EXPECT_EQ(EditFolders(), std::vector<std::string>{}) << "the private copy is left behind";
    return session.ExitStatus();
  }

  // Waits for the file the editors below touch once they have begun.
  bool EditorStarted(const std::string& flag = "editing") const {
    return WaitUntil([&] { return std::filesystem::exists(Path(flag)); });
  }

  ScratchFolder folder_{"velmorin-edit"};
  // XDG_RUNTIME_DIR of the runs: a private directory of the test's own.
  std::string runtime_directory_ = folder_.Path() + "/run";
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
  ASSERT_TRUE(EditorStarted()) << first->Output();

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
  ASSERT_TRUE(EditorStarted()) << session->Output();
  session->Signal(SIGTERM);
  EXPECT_EQ(Finish(*session), 2);
  EXPECT_NE(
      session->Output().find("velmorin-check: stopped by signal 15; velmorin.def is as it was"),
      std::string::npos)
      << session->Output();
  EXPECT_EQ(Get("velmorin.def"), kDefinition);
}

// The copy lives in a folder of its own in $XDG_RUNTIME_DIR/velmorin-check
// when that is a private directory of the user's, else in
// ~/.cache/velmorin, and never in the temporary directory.
TEST_F(EditEndToEnd, TheCopyIsInTheRuntimeDirectoryElseInTheCache) {
  Put("velmorin.def", kDefinition);
  Editor("where.sh", "echo \"$1\" > '" + Path("where") + "'");
  ASSERT_EQ(::mkdir(Path("open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(Path("open").c_str(), 0777), 0);
  const struct {
    const char* name;
    std::string runtime;
    std::string folder;
  } cases[] = {
      {"a private runtime directory", Path("run"), Path("run/velmorin-check/edit-")},
      {"none", "", Path(".cache/velmorin/edit-")},
      {"one that others can write", Path("open"), Path(".cache/velmorin/edit-")},
      {"a relative one", "run", Path(".cache/velmorin/edit-")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime_directory_ = c.runtime;
    auto session = Start(Path("where.sh"), "--edit");
    EXPECT_EQ(Finish(*session), 0) << session->Output();
    const std::string where = Get("where").value_or("");
    EXPECT_EQ(where.rfind(c.folder, 0), 0u) << where;
    EXPECT_EQ(where.substr(where.size() - 14), "/velmorin.def\n") << where;
  }
  struct stat info {};
  ASSERT_EQ(::stat(Path(".cache/velmorin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// An --edit killed with the text open leaves its folder and the copy in it;
// the next --edit of the same user removes it first. A folder whose edit
// still runs is left alone.
TEST_F(EditEndToEnd, TheNextEditRemovesTheCopyAKilledOneLeft) {
  Put("velmorin.def", kDefinition);
  Put("other.def", kDefinition);
  Editor("wait.sh", "touch '" + Path("editing") + "'\nwhile [ ! -e '" + Path("go") +
                        "' ]; do sleep 0.05; done");
  Editor("quick.sh", "true");
  auto killed = Start(Path("wait.sh"), "--edit");
  ASSERT_TRUE(EditorStarted()) << killed->Output();
  ASSERT_EQ(EditFolders().size(), 1u);
  const std::string left = EditFolders()[0];
  killed->Signal(SIGKILL);
  ASSERT_TRUE(killed->WaitForExit());
  Put("go", "");  // the editor ends too
  EXPECT_TRUE(std::filesystem::exists(left + "/velmorin.def")) << "no copy to clean";

  std::filesystem::remove(Path("editing"));
  std::filesystem::remove(Path("go"));
  auto running = Start(Path("wait.sh"), "--edit other.def");
  ASSERT_TRUE(EditorStarted()) << running->Output();
  EXPECT_FALSE(std::filesystem::exists(left)) << "the killed edit's copy is still there";
  auto next = Start(Path("quick.sh"), "--edit");
  ASSERT_TRUE(next->WaitForExit()) << next->Output();
  EXPECT_EQ(next->ExitStatus(), 0) << next->Output();
  EXPECT_EQ(EditFolders().size(), 1u) << "the running edit's folder was taken";
  Put("go", "");
  EXPECT_EQ(Finish(*running), 0) << running->Output();
}

// A folder that cannot be removed at the end (here a file system mounted in
// it by the editor) is a failure with status 2, never a quiet success.
TEST_F(EditEndToEnd, AFolderThatCannotBeRemovedEndsWithTwo) {
  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root to mount a file system");
  Put("velmorin.def", kDefinition);
  Editor("mount.sh",
         "mkdir \"$(dirname \"$1\")/held\" && "
         "mount -t tmpfs tmpfs \"$(dirname \"$1\")/held\" || exit 3\n"
         "echo \"$(dirname \"$1\")/held\" > '" +
             Path("held") + "'");
  auto session = Start(Path("mount.sh"), "--edit");
  ASSERT_TRUE(session->WaitForExit()) << session->Output();
  const std::string held = Get("held").value_or("");
  if (session->ExitStatus() == 2 && held.empty())
    VELMORIN_SKIP_UNLESS_CI("cannot mount a tmpfs here: " << session->Output());
  EXPECT_EQ(session->ExitStatus(), 2) << session->Output();
  EXPECT_NE(session->Output().find("velmorin-check: cannot remove " + Path("run/velmorin-check/")),
            std::string::npos)
      << session->Output();
  ::umount2(held.substr(0, held.size() - 1).c_str(), MNT_DETACH);
  // What stayed goes with the next --edit.
  Editor("quick.sh", "true");
  auto next = Start(Path("quick.sh"), "--edit");
  EXPECT_EQ(Finish(*next), 0) << next->Output();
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
