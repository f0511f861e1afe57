// SPDX-License-Identifier: MIT
// The end of a run of the built program, attacked: a SIGKILL at each write,
// sync, link and rename (strace), a full disk, and files or links planted by
// another user in a shared sticky directory (setpriv). Whatever happens,
// temp.bat and LASTEXEC.DAT are each their old content or their new, whole,
// no stray file is left but one with a recognisable name, and no file of
// anyone else is touched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/pty_session_testing.h"
#include "testing/scratch_directory_testing.h"
#include "testing/scratch_folder_testing.h"
#include "testing/shared_scratch_testing.h"
#include "testing/test_requirements_testing.h"
#include "testing/tmux_session_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDefinition =
    "%Files\r\n*One\r\n+echo one\r\n*Two\r\n+echo two\r\n*Three\r\n+echo three\r\n";
// The run starts on item 3, moves up to item 2 and chooses it.
const std::string kOldBatch = "echo old\r\n";
const std::string kOldLast = "1\r\n3\r\n";
const std::string kNewBatch = "echo two\r\n";
const std::string kNewLast = "1\r\n2\r\n";
constexpr const char* kUp = "\x1b[A";

constexpr uid_t kAttacker = 65534;
constexpr uid_t kVictim = 65533;

bool HaveTool(const char* check) {
  return std::system(check) == 0;
}

struct stat LinkStatus(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) info.st_ino = 0;
  return info;
}

class FileReplacementEndToEnd : public ::testing::Test {
 protected:
  std::string InWork(const std::string& name) const { return work_ + "/" + name; }

  // A fresh work directory with the definition and the old files.
  void Prepare(mode_t directory_mode = 0755) {
    std::error_code ignored;
    fs::remove_all(work_, ignored);
    ASSERT_TRUE(fs::create_directory(work_));
    ASSERT_EQ(::chmod(work_.c_str(), directory_mode), 0);
    WriteBytes(InWork("velmorin.def"), kDefinition);
    WriteBytes(InWork("LASTEXEC.DAT"), kOldLast);
    WriteBytes(InWork("temp.bat"), kOldBatch);
  }

  // Runs `command` (a shell command line that ends in the program) in a
  // terminal in the work directory; once the menu is up it moves to item 2
  // and chooses it. Gives the exit status; the output stays in `output_`.
  int Run(const std::string& command) {
    const std::string script = root_ + "/run.sh";
    WriteBytes(script, "#!/bin/sh\nexec " + command + "\n");
    ::chmod(script.c_str(), 0755);
    PtyOptions options;
    options.program = script;
    options.cwd = work_;
    options.env = {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                   "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
                   // A sanitized build's leak check cannot work under strace.
                   "ASAN_OPTIONS=detect_leaks=0"};
    PtySession session(options);
    EXPECT_EQ(session.Error(), "");
    if (session.ReadUntil("MENU 1 OF 1", 20000)) {
      session.Type(std::string(kUp) + "\r");
    }
    EXPECT_TRUE(session.WaitForExit(30000)) << session.Output();
    output_ = session.Output();
    return session.ExitStatus();
  }

  std::string Velmorin() const { return ShellQuote(VELMORIN_BINARY); }

  // Reads a file of the work directory; nullopt unless it is a regular file.
  std::optional<std::string> Regular(const std::string& name) const {
    if (!fs::is_regular_file(fs::symlink_status(InWork(name)))) return std::nullopt;
    return ReadWholeFile(InWork(name));
  }

  // The names in the work directory other than the three files.
  std::vector<std::string> Strays() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(work_)) {
      const std::string name = entry.path().filename().string();
      if (name != "velmorin.def" && name != "temp.bat" && name != "LASTEXEC.DAT")
        names.push_back(name);
    }
    return names;
  }

  ScratchFolder folder_{"velmorin-replace"};
  const std::string root_ = folder_.Path();
  const std::string work_ = root_ + "/work";
  std::string output_;
};

// What a kill left behind, for the counts the sweep reports.
struct Tally {
  std::map<std::string, int> outcomes;  // "batch old/new, last old/new[, stray]"
  int runs = 0;
};

TEST_F(FileReplacementEndToEnd, AKillAtAnyStepOfTheEndLeavesEachFileOldOrNew) {
  VELMORIN_SKIP_UNDER_SANITIZERS();
  if (!HaveTool("strace -V >/dev/null 2>&1")) VELMORIN_SKIP_UNLESS_CI("strace is not installed");
  const std::string log = root_ + "/strace.log";
  Tally tally;
  int file_writes_hit = 0;
  // For each kind of call, the Nth call is killed, N = 1, 2, ... until a run
  // gets through without reaching an Nth call. Writes include the drawing:
  // the sweep goes through them all, so the kills land before, between and
  // in the writes of both files.
  for (const char* call : {"write", "fsync", "linkat", "renameat"}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(call) + " " + std::to_string(n));
      ASSERT_LT(n, 400) << "the sweep does not end";
      Prepare();
      const int status =
          Run("strace -f -qq -y -o " + ShellQuote(log) + " -e trace=" + call +
              " -e inject=" + call + ":signal=KILL:when=" + std::to_string(n) + " " + Velmorin());
      const std::optional<std::string> batch = Regular("temp.bat");
      const std::optional<std::string> last = Regular("LASTEXEC.DAT");
      ASSERT_TRUE(batch == kOldBatch || batch == kNewBatch) << batch.value_or("(not a file)");
      ASSERT_TRUE(last == kOldLast || last == kNewLast) << last.value_or("(not a file)");
      // LASTEXEC.DAT is written only once temp.bat is in place.
      ASSERT_FALSE(last == kNewLast && batch == kOldBatch);
      const std::vector<std::string> strays = Strays();
      ASSERT_LE(strays.size(), 1u);
      for (const std::string& stray : strays) {
        // Only a kill between the link and the rename leaves one, named so.
        EXPECT_EQ(std::string(call), "renameat") << stray;
        EXPECT_TRUE(stray.rfind(".temp.bat.velmorin-", 0) == 0 ||
                    stray.rfind(".LASTEXEC.DAT.velmorin-", 0) == 0)
            << stray;
      }
      if (status == 0) {
        EXPECT_EQ(batch, kNewBatch);
        EXPECT_EQ(last, kNewLast);
        EXPECT_TRUE(strays.empty());
        break;
      }
      ASSERT_EQ(status, 128 + SIGKILL) << output_;
      ++tally.runs;
      ++tally.outcomes[std::string("batch ") + (batch == kNewBatch ? "new" : "old") + ", last " +
                       (last == kNewLast ? "new" : "old") + (strays.empty() ? "" : ", stray")];
      // The killed call is the log's last; a write to an unnamed new file in
      // the work directory shows its descriptor as "<WORK/#inode>".
      if (std::string(call) == "write") {
        const std::string trace = ReadWholeFile(log);
        const std::size_t at = trace.rfind("write(");
        const std::string line =
            at == std::string::npos ? "" : trace.substr(at, trace.find('\n', at) - at);
        if (line.find("<" + work_ + "/#") != std::string::npos) ++file_writes_hit;
      }
    }
  }
  for (const auto& [outcome, count] : tally.outcomes)
    std::printf("kill sweep: %3d runs left %s\n", count, outcome.c_str());
  std::printf("kill sweep: %d kills in all, %d of them at a write of a new file\n", tally.runs,
              file_writes_hit);
  EXPECT_GE(file_writes_hit, 2) << "the sweep missed the writes of the files";
  EXPECT_GE(tally.outcomes["batch new, last old"], 1);
  EXPECT_GE(
      tally.outcomes["batch old, last old, stray"] + tally.outcomes["batch new, last old, stray"],
      1);
}

TEST_F(FileReplacementEndToEnd, AFailedSyncLeavesTheOldFiles) {
  VELMORIN_SKIP_UNDER_SANITIZERS();
  if (!HaveTool("strace -V >/dev/null 2>&1")) VELMORIN_SKIP_UNLESS_CI("strace is not installed");
  const struct {
    int when;  // which fsync fails: 1 temp.bat, 2 its directory, 3 LASTEXEC.DAT, 4 its directory
    int status;
    const char* message;
    const std::string& batch;
    const std::string& last;
  } cases[] = {
      {1, 101, "Runtime error 101 at temp.bat/close.", kOldBatch, kOldLast},
      {2, 0, "", kNewBatch, kNewLast},  // the directory's sync is not checked
      {3, 101, "Runtime error 101 at LASTEXEC.DAT/close.", kNewBatch, kOldLast},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    Prepare();
    const int status =
        Run("strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:error=ENOSPC:when=" +
            std::to_string(c.when) + " " + Velmorin());
    EXPECT_EQ(status, c.status) << output_;
    if (*c.message != '\0') {
      EXPECT_NE(output_.find(c.message), std::string::npos) << output_;
    }
    EXPECT_EQ(Regular("temp.bat"), c.batch);
    EXPECT_EQ(Regular("LASTEXEC.DAT"), c.last);
    EXPECT_TRUE(Strays().empty());
  }
}

// The hidden name a run killed between its link and its rename leaves is
// removed by the next run that writes in that folder.
TEST_F(FileReplacementEndToEnd, TheNextRunRemovesTheHiddenFileAKilledOneLeft) {
  VELMORIN_SKIP_UNDER_SANITIZERS();
  if (!HaveTool("strace -V >/dev/null 2>&1")) VELMORIN_SKIP_UNLESS_CI("strace is not installed");
  for (int rename = 1; rename <= 2; ++rename) {  // temp.bat's, then LASTEXEC.DAT's
    SCOPED_TRACE(rename);
    Prepare();
    ASSERT_EQ(
        Run("strace -f -qq -o /dev/null -e trace=renameat -e inject=renameat:signal=KILL:when=" +
            std::to_string(rename) + " " + Velmorin()),
        128 + SIGKILL);
    ASSERT_EQ(Strays().size(), 1u) << "the kill left no hidden file";
    WriteBytes(InWork("LASTEXEC.DAT"), kOldLast);  // the run starts on item 3 again
    EXPECT_EQ(Run(Velmorin()), 0) << output_;
    EXPECT_EQ(Strays(), std::vector<std::string>{});
    EXPECT_EQ(Regular("temp.bat"), kNewBatch);
    EXPECT_EQ(Regular("LASTEXEC.DAT"), kNewLast);
  }
}

// A replaced file keeps its mode, a read-only LASTEXEC.DAT included, when
// root runs the menu; in a user's own folder root also keeps the user the
// owner of the files, so the user's next menu can replace them.
TEST_F(FileReplacementEndToEnd, RootKeepsTheModesAndAUsersOwnerInTheUsersFolder) {
  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root");
  for (const uid_t owner : {uid_t{0}, kAttacker}) {
    SCOPED_TRACE(owner);
    Prepare();
    ASSERT_EQ(::chmod(InWork("LASTEXEC.DAT").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(InWork("temp.bat").c_str(), 0750), 0);
    for (const char* name : {"", "/LASTEXEC.DAT", "/temp.bat", "/velmorin.def"})
      ASSERT_EQ(::chown((work_ + name).c_str(), owner, owner), 0);
    EXPECT_EQ(Run(Velmorin()), 0) << output_;
    EXPECT_EQ(Regular("LASTEXEC.DAT"), kNewLast);
    EXPECT_EQ(Regular("temp.bat"), kNewBatch);
    const struct stat last = LinkStatus(InWork("LASTEXEC.DAT"));
    const struct stat batch = LinkStatus(InWork("temp.bat"));
    EXPECT_EQ(last.st_mode & 07777, 0444u);
    EXPECT_EQ(batch.st_mode & 07777, 0750u);
    EXPECT_EQ(last.st_uid, owner);
    EXPECT_EQ(batch.st_uid, owner);
    EXPECT_EQ(batch.st_gid, owner);
  }
}

// Two menus in one folder choosing at once, round after round: the two files
// always come from one choice (each run's pair is written under one lock),
// never temp.bat of one and LASTEXEC.DAT of the other.
TEST_F(FileReplacementEndToEnd, TwoMenusChoosingAtOnceNeverMixTheirFiles) {
  constexpr int kRounds = 100;
  Prepare();
  PtyOptions options;
  options.program = VELMORIN_BINARY;
  options.cwd = work_;
  options.env = {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
  std::map<std::string, int> seen;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    WriteBytes(InWork("LASTEXEC.DAT"), kOldLast);  // both start on item 3
    PtySession first(options), second(options);
    ASSERT_TRUE(first.ReadUntil("MENU 1 OF 1")) << first.Output();
    ASSERT_TRUE(second.ReadUntil("MENU 1 OF 1")) << second.Output();
    // The answers to their status requests first, so neither waits for one
    // on its way out.
    first.Type("\x1b[0n");
    second.Type("\x1b[0n");
    first.Type("\r");                      // item 3
    second.Type(std::string(kUp) + "\r");  // item 2
    ASSERT_TRUE(first.WaitForExit());
    ASSERT_TRUE(second.WaitForExit());
    ASSERT_EQ(first.ExitStatus(), 0);
    ASSERT_EQ(second.ExitStatus(), 0);
    const std::optional<std::string> batch = Regular("temp.bat");
    const std::optional<std::string> last = Regular("LASTEXEC.DAT");
    const bool third = batch == "echo three\r\n" && last == "1\r\n3\r\n";
    const bool two = batch == kNewBatch && last == kNewLast;
    ASSERT_TRUE(third || two) << "temp.bat " << batch.value_or("(none)") << ", LASTEXEC.DAT "
                              << last.value_or("(none)");
    ++seen[third ? "item 3 last" : "item 2 last"];
    ASSERT_EQ(Strays(), std::vector<std::string>{});
  }
  for (const auto& [which, count] : seen)
    std::printf("two menus: %d rounds ended with %s\n", count, which.c_str());
}

TEST_F(FileReplacementEndToEnd, AFullFileSystemLeavesTheOldFiles) {
  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root to mount a small file system");
  Prepare();
  // The work directory becomes a small tmpfs with the same files, filled up.
  const std::string saved = root_ + "/saved";
  fs::rename(work_, saved);
  ASSERT_TRUE(fs::create_directory(work_));
  if (::mount("tmpfs", work_.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
    VELMORIN_SKIP_UNLESS_CI("cannot mount a tmpfs here: " << std::strerror(errno));
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{work_};
  for (const char* name : {"velmorin.def", "LASTEXEC.DAT", "temp.bat"})
    fs::copy_file(saved + "/" + name, InWork(name));
  FILE* filler = std::fopen(InWork("filler").c_str(), "wb");
  ASSERT_NE(filler, nullptr);
  const std::string block(4096, 'f');
  while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
         std::fflush(filler) == 0) {
  }
  std::fclose(filler);

  const int status = Run(Velmorin());
  EXPECT_EQ(status, 101) << output_;
  EXPECT_NE(output_.find("Runtime error 101 at temp.bat/write."), std::string::npos) << output_;
  EXPECT_EQ(Regular("temp.bat"), kOldBatch);
  EXPECT_EQ(Regular("LASTEXEC.DAT"), kOldLast);
  EXPECT_EQ(Strays(), std::vector<std::string>{"filler"});
}

// Another user (65534) plants something in a shared sticky directory; the
// run is the victim's (65533, or root).
struct Planted {
  const char* name;
  const char* file;  // "temp.bat" or "LASTEXEC.DAT"
  bool link;         // a symlink to the victim's own file; else a 0666 file
  bool victim_is_root;
  int status;
  const char* message;
  bool replaced;  // the planted thing is gone, the victim's new file in its place
};

void PrintTo(const Planted& row, std::ostream* out) {
  *out << row.name;
}

const Planted kPlanted[] = {
    {"LinkAsTempBat", "temp.bat", true, false, 5, "Runtime error 005 at temp.bat/close.", false},
    {"LinkAsLastSelection", "LASTEXEC.DAT", true, false, 5,
     "Runtime error 005 at LASTEXEC.DAT/close.", false},
    {"WritableTempBat", "temp.bat", false, false, 5, "Runtime error 005 at temp.bat/close.", false},
    {"LinkAsTempBatRunByRoot", "temp.bat", true, true, 0, "", true},
    {"WritableTempBatRunByRoot", "temp.bat", false, true, 0, "", true},
};

class PlantedFilesEndToEnd : public FileReplacementEndToEnd,
                             public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedFilesEndToEnd, AreNeitherFollowedNorWrittenInPlace) {
  const Planted& row = GetParam();
  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root to act as two other users");
  if (!HaveTool("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null"))
    VELMORIN_SKIP_UNLESS_CI("cannot run a command as another user here");
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  Prepare(01777);
  const uid_t victim = row.victim_is_root ? 0 : kVictim;
  for (const char* name : {"velmorin.def", "LASTEXEC.DAT", "temp.bat"})
    ASSERT_EQ(::chown(InWork(name).c_str(), victim, victim), 0);
  // The victim's own file elsewhere, which a link would have it overwrite.
  const std::string precious = root_ + "/precious";
  const std::string precious_content =
      std::string(row.file) == "LASTEXEC.DAT" ? kOldLast : "the victim's notes\r\n";
  WriteBytes(precious, precious_content);
  ASSERT_EQ(::chown(precious.c_str(), victim, victim), 0);

  const std::string planted = InWork(row.file);
  ASSERT_EQ(::unlink(planted.c_str()), 0);
  const std::string as_attacker = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  const std::string plant =
      row.link
          ? "ln -s " + ShellQuote(precious) + " " + ShellQuote(planted)
          : "sh -c " + ShellQuote("umask 0; printf 'echo planted\\r\\n' > " + ShellQuote(planted));
  ASSERT_EQ(std::system((as_attacker + plant).c_str()), 0);
  const struct stat before = LinkStatus(planted);
  ASSERT_EQ(before.st_uid, kAttacker);

  const std::string run = row.victim_is_root
                              ? Velmorin()
                              : "setpriv --reuid=65533 --regid=65533 --clear-groups " +
                                    ShellQuote(ProgramForEveryone(VELMORIN_BINARY));
  const int status = Run(run);
  EXPECT_EQ(status, row.status) << output_;
  if (*row.message != '\0') {
    EXPECT_NE(output_.find(row.message), std::string::npos) << output_;
  }
  EXPECT_EQ(ReadWholeFile(precious), precious_content) << "the link was followed";
  const struct stat after = LinkStatus(planted);
  const std::string expected = std::string(row.file) == "temp.bat" ? kNewBatch : kNewLast;
  if (row.replaced) {
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(after.st_uid, victim);
    EXPECT_EQ(Regular(row.file), expected);
  } else {
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, kAttacker);
    if (!row.link) {
      EXPECT_EQ(Regular(row.file), "echo planted\r\n") << "written in place";
    }
  }
  // A failed temp.bat stops the run before LASTEXEC.DAT; a failed
  // LASTEXEC.DAT comes after a whole temp.bat.
  if (std::string(row.file) == "LASTEXEC.DAT") {
    EXPECT_EQ(Regular("temp.bat"), kNewBatch);
  }
  if (std::string(row.file) == "temp.bat" && !row.replaced) {
    EXPECT_EQ(Regular("LASTEXEC.DAT"), kOldLast);
  }
  EXPECT_TRUE(Strays().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedFilesEndToEnd, ::testing::ValuesIn(kPlanted),
                         [](const ::testing::TestParamInfo<Planted>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace velmorin
