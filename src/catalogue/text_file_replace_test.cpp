// SPDX-License-Identifier: MIT
// TextFile::Replace: whatever stands under the name (nothing, a file, a link,
// a FIFO, a directory) ends up replaced by the whole new file or left exactly
// as it was, with no stray file; permissions and other users' files are
// respected; the new file's mode; reads that wait or never end give way to a
// signal.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/text_file.h"
#include "testing/scratch_directory_testing.h"
#include "testing/test_requirements_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

using ReplaceTest = ScratchDirectoryTest;

constexpr uid_t kNobody = 65534;
const std::string kOld = "the old content, longer than the new\r\n";
const std::string kNew = "echo new\r\n";

// The names in `directory`, sorted.
std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct stat LinkStatus(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) info.st_ino = 0;
  return info;
}

// Replaces `path` with `bytes`; the first failure of the whole write.
FileResult ReplaceWith(const char* path, const std::string& bytes, ReplaceOptions options = {}) {
  TextFile file;
  if (FileResult started = file.Replace(path, options); !started.IsOk()) return started;
  static_cast<void>(file.Write(bytes));
  return file.Close();  // a failed write is its result too
}

void Plant(const char* kind, const std::string& path) {
  const std::string what = kind;
  if (what == "file") {
    WriteBytes(path, kOld);
  } else if (what == "fifo") {
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
  } else if (what == "directory") {
    ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
  } else if (what.rfind("link:", 0) == 0) {
    ASSERT_EQ(::symlink(what.substr(5).c_str(), path.c_str()), 0);
  } else if (what == "hard link") {
    ASSERT_EQ(::link("outside.txt", path.c_str()), 0);
  }
}

TEST_F(ReplaceTest, WhateverIsUnderTheNameIsReplacedOrLeftAlone) {
  const struct {
    const char* name;
    const char* plant;  // what stands under dir/temp.bat; "" for nothing
    int number;         // 0: replaced
  } cases[] = {
      {"nothing there", "", 0},
      {"an older, longer file", "file", 0},
      {"a symlink to a file elsewhere", "link:../outside.txt", 0},
      {"a dangling symlink", "link:../missing.txt", 0},
      {"a symlink to /dev/full", "link:/dev/full", 0},
      {"a symlink to a directory", "link:..", 0},
      {"a FIFO without a reader", "fifo", 0},
      {"a hard link to a file elsewhere", "hard link", 0},
      {"a directory", "directory", 5},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string directory = "dir" + std::to_string(++round);
    const std::string path = directory + "/temp.bat";
    ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
    WriteBytes("outside.txt", kOld);
    Plant(c.plant, path);
    const struct stat before = LinkStatus(path);
    const std::vector<std::string> entries_before = Entries(directory);

    FileResult result = ReplaceWith(path.c_str(), kNew);

    EXPECT_EQ(result.number, c.number);
    EXPECT_EQ(ReadBytes("outside.txt"), kOld) << "written through the name";
    EXPECT_FALSE(fs::exists("missing.txt"));
    const struct stat after = LinkStatus(path);
    if (c.number == 0) {
      EXPECT_TRUE(S_ISREG(after.st_mode));
      EXPECT_EQ(ReadBytes(path), kNew);
      EXPECT_NE(after.st_ino, before.st_ino) << "rewritten in place";
      EXPECT_EQ(after.st_nlink, 1u);
      EXPECT_EQ(Entries(directory), std::vector<std::string>{"temp.bat"});
    } else {
      EXPECT_EQ((path + "/open").c_str(), std::string(result.where));
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(Entries(directory), entries_before);
    }
  }
}

TEST_F(ReplaceTest, ANameWithoutDirectoryIsInTheCurrentOne) {
  WriteBytes("temp.bat", kOld);
  ASSERT_TRUE(ReplaceWith("temp.bat", kNew).IsOk());
  EXPECT_EQ(ReadBytes("temp.bat"), kNew);
  EXPECT_EQ(Entries("."), std::vector<std::string>{"temp.bat"});
  // Paths that cannot name a file.
  EXPECT_EQ(ReplaceWith("temp.bat/x", kNew).number, 3);
  EXPECT_EQ(ReplaceWith("nowhere/x", kNew).number, 2);
  FileResult trailing = ReplaceWith("nowhere/", kNew);
  EXPECT_EQ(trailing.number, 5);
  EXPECT_STREQ(trailing.where, "nowhere//open");
}

TEST_F(ReplaceTest, OtherUsersAndPermissionsAreRespected) {
  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root to set up other users' files");
  const struct {
    const char* name;
    mode_t directory_mode;  // of the directory, owned by root
    const char* plant;      // under the name, owned by root unless `own`
    mode_t mode;            // of a planted file
    bool own;               // the planted thing belongs to the user who writes
    int number;
    const char* operation;  // where a failure is reported
    bool in_place;          // rewritten in place rather than replaced
  } cases[] = {
      {"the user's own read-only file", 0777, "file", 0444, true, 5, "open", false},
      {"another user's read-only file", 0777, "file", 0444, false, 5, "open", false},
      {"another user's writable file", 0777, "file", 0666, false, 0, "", false},
      {"a read-only directory with a writable file", 0555, "file", 0666, false, 0, "", true},
      {"a read-only directory with a read-only file", 0555, "file", 0644, false, 5, "open", false},
      {"a read-only directory without the file", 0555, "", 0, false, 5, "open", false},
      {"a directory that may be written but not listed", 0333, "file", 0666, false, 0, "", false},
      {"a read-only directory with a link", 0555, "link:../outside.txt", 0, false, 5, "open",
       false},
      {"another user's writable file in a sticky directory", 01777, "file", 0666, false, 5, "close",
       false},
      {"another user's link in a sticky directory", 01777, "link:../outside.txt", 0, false, 5,
       "close", false},
      {"another user's FIFO in a sticky directory", 01777, "fifo", 0, false, 5, "close", false},
      {"the user's own file in a sticky directory", 01777, "file", 0644, true, 0, "", false},
      {"the user's own link in a sticky directory", 01777, "link:../outside.txt", 0, true, 0, "",
       false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string directory = "users" + std::to_string(++round);
    const std::string path = directory + "/temp.bat";
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    WriteBytes("outside.txt", kOld);
    Plant(c.plant, path);
    if (*c.plant != '\0') {
      if (c.mode != 0) {
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
      }
      if (c.own) {
        ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0);
      }
    }
    ASSERT_EQ(::chmod(directory.c_str(), c.directory_mode), 0);
    const struct stat before = LinkStatus(path);
    const std::vector<std::string> entries_before = Entries(directory);
    const std::string where = path + "/" + c.operation;

    std::string why;
    std::optional<int> number = RunUnprivileged(
        [&] {
          FileResult result = ReplaceWith(path.c_str(), kNew);
          if (!result.IsOk() && where != result.where) return 198;
          return result.number;
        },
        why);
    if (!number) VELMORIN_SKIP_UNLESS_CI(why);

    EXPECT_EQ(*number, c.number);
    EXPECT_EQ(ReadBytes("outside.txt"), kOld) << "written through the name";
    const struct stat after = LinkStatus(path);
    if (c.number == 0) {
      EXPECT_EQ(ReadBytes(path), kNew);
      EXPECT_TRUE(S_ISREG(after.st_mode));
      EXPECT_EQ(after.st_ino == before.st_ino, c.in_place);
      if (!c.in_place) {
        EXPECT_EQ(after.st_uid, kNobody);
      }
    } else {
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_uid, before.st_uid);
      if (S_ISREG(before.st_mode)) {
        EXPECT_EQ(ReadBytes(path), kOld);
      }
    }
    EXPECT_EQ(Entries(directory),
              c.number == 0 ? std::vector<std::string>{"temp.bat"} : entries_before);
  }
}

TEST_F(ReplaceTest, AFailedWriteLeavesTheOldFileAndNoStrayOne) {
  const struct {
    const char* name;
    long limit;          // the largest file the writer may make
    std::size_t length;  // of the new content
  } cases[] = {
      {"fails when the last bytes are written out at the close", 16, 100},
      {"fails at the write that fills the buffer", 6000, 20000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes("temp.bat", kOld);
    std::string why;
    std::optional<int> number = RunInChild(
        [&] {
          FileResult result = ReplaceWith("temp.bat", std::string(c.length, 'x'));
          return std::string(result.where) == "temp.bat/write" ? result.number : 198;
        },
        why, c.limit);
    if (!number) VELMORIN_SKIP_UNLESS_CI(why);
    EXPECT_EQ(*number, 101);
    EXPECT_EQ(ReadBytes("temp.bat"), kOld);
    EXPECT_EQ(Entries("."), std::vector<std::string>{"temp.bat"});
  }
}

TEST_F(ReplaceTest, AFullFileSystemLeavesTheOldFile) {
  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root to mount a small file system");
  ASSERT_EQ(::mkdir("small", 0755), 0);
  if (::mount("tmpfs", "small", "tmpfs", 0, "size=64k") != 0)
    VELMORIN_SKIP_UNLESS_CI("cannot mount a tmpfs here: " << std::strerror(errno));
  struct Unmount {
    ~Unmount() { ::umount2("small", MNT_DETACH); }
  } unmount;
  WriteBytes("small/temp.bat", kOld);
  // Fills the rest of the file system, so that nothing of the new file fits.
  const int filler = ::open("small/filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(filler, 0);
  const std::string block(4096, 'f');
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  ::close(filler);
  FileResult result = ReplaceWith("small/temp.bat", std::string(10000, 'x'));
  EXPECT_EQ(result.number, 101);
  EXPECT_STREQ(result.where, "small/temp.bat/write");
  EXPECT_EQ(ReadBytes("small/temp.bat"), kOld);
  EXPECT_EQ(Entries("small"), (std::vector<std::string>{"filler", "temp.bat"}));
}

TEST_F(ReplaceTest, AbandoningKeepsTheOldFile) {
  WriteBytes("temp.bat", kOld);
  {
    TextFile file;
    ASSERT_TRUE(file.Replace("temp.bat").IsOk());
    ASSERT_TRUE(file.Write(std::string(10000, 'x')).IsOk());
    file.Abandon();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.Close().IsOk());  // nothing left to close
  }
  {
    TextFile file;  // dropped without a close, as when a way out unwinds past it
    ASSERT_TRUE(file.Replace("temp.bat").IsOk());
    ASSERT_TRUE(file.Write(std::string(10000, 'y')).IsOk());
  }
  EXPECT_EQ(ReadBytes("temp.bat"), kOld);
  EXPECT_EQ(Entries("."), std::vector<std::string>{"temp.bat"});
}

// A new name gets 0666 less the umask; a file that is replaced keeps its
// own mode whatever the umask, a read-only one too (root may replace it).
TEST_F(ReplaceTest, NewNamesGet0666LessTheUmaskAndReplacedFilesKeepTheirMode) {
  const struct {
    mode_t umask;
    mode_t old_mode;  // 0: no file before
    mode_t mode;
  } cases[] = {{022, 0, 0644},    {027, 0, 0640},    {077, 0, 0600},  {0, 0, 0666},
               {022, 0751, 0751}, {077, 0664, 0664}, {0, 0600, 0600}, {022, 0444, 0444}};
  const bool root = ::geteuid() == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.umask) + " " + std::to_string(c.old_mode));
    std::remove("temp.bat");
    if (c.old_mode != 0) {
      if (c.old_mode == 0444 && !root) continue;  // a user may not replace it (error 5)
      WriteBytes("temp.bat", kOld);
      ASSERT_EQ(::chmod("temp.bat", c.old_mode), 0);
    }
    const mode_t saved = ::umask(c.umask);
    FileResult result = ReplaceWith("temp.bat", kNew);
    ::umask(saved);
    ASSERT_TRUE(result.IsOk()) << result.where;
    EXPECT_EQ(LinkStatus("temp.bat").st_mode & 07777, c.mode);
    EXPECT_EQ(ReadBytes("temp.bat"), kNew);
  }
}

// Root keeps the owner and group of the file it replaces where that owner
// could replace it anyway (a folder of their own), so that trying a user's
// menu leaves the user's files theirs; elsewhere the new file is root's and
// gives nobody else a hold on it (no write for group or others, no set-ID
// bits), unless the file is one to stay its owner's wherever it lies.
TEST_F(ReplaceTest, RootKeepsTheOwnerWhereTheOwnerCouldReplaceTheFile) {
  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root to keep another user's owner");
  const struct {
    const char* name;
    uid_t directory_owner;
    uid_t owner;
    mode_t old_mode;
    bool anywhere;
    uid_t new_owner;
    mode_t mode;
  } cases[] = {
      {"a user's folder", kNobody, kNobody, 0664, false, kNobody, 0664},
      {"a user's read-only file in their folder", kNobody, kNobody, 0444, false, kNobody, 0444},
      {"another user's file in root's folder", 0, kNobody, 0666, false, 0, 0644},
      {"set-ID bits of another user's", 0, kNobody, 06755, false, 0, 0755},
      {"root's own read-only file", 0, 0, 0444, false, 0, 0444},
      {"a file kept its owner's anywhere", 0, kNobody, 0664, true, kNobody, 0664},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("folder");
    ASSERT_EQ(::mkdir("folder", 0755), 0);
    WriteBytes("folder/file", kOld);
    ASSERT_EQ(::chown("folder/file", c.owner, c.owner), 0);
    ASSERT_EQ(::chmod("folder/file", c.old_mode), 0);
    ASSERT_EQ(::chown("folder", c.directory_owner, c.directory_owner), 0);
    ReplaceOptions options;
    options.keep_owner_anywhere = c.anywhere;
    const mode_t saved = ::umask(077);
    FileResult result = ReplaceWith("folder/file", kNew, options);
    ::umask(saved);
    ASSERT_TRUE(result.IsOk()) << result.where;
    const struct stat after = LinkStatus("folder/file");
    EXPECT_EQ(after.st_uid, c.new_owner);
    EXPECT_EQ(after.st_gid, c.new_owner);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(ReadBytes("folder/file"), kNew);
  }
}

TEST_F(ReplaceTest, FollowingALinkRewritesItsTargetWhereItLies) {
  ASSERT_EQ(::mkdir("shared", 0755), 0);
  WriteBytes("shared/real.def", kOld);
  ASSERT_EQ(::chmod("shared/real.def", 0640), 0);
  ASSERT_EQ(::symlink("shared/real.def", "menu.def"), 0);
  FileResult result = ReplaceWith("menu.def", kNew, ReplaceOptions{true});
  ASSERT_TRUE(result.IsOk()) << result.where;
  EXPECT_TRUE(S_ISLNK(LinkStatus("menu.def").st_mode));
  EXPECT_EQ(fs::read_symlink("menu.def"), "shared/real.def");
  EXPECT_EQ(ReadBytes("shared/real.def"), kNew);
  EXPECT_EQ(LinkStatus("shared/real.def").st_mode & 07777, 0640u);
  EXPECT_EQ(Entries("shared"), std::vector<std::string>{"real.def"});
  EXPECT_EQ(Entries("."), (std::vector<std::string>{"menu.def", "shared"}));

  // Without the option the link itself is replaced.
  ASSERT_TRUE(ReplaceWith("menu.def", "other\r\n").IsOk());
  EXPECT_TRUE(S_ISREG(LinkStatus("menu.def").st_mode));
  EXPECT_EQ(ReadBytes("shared/real.def"), kNew);
}

TEST_F(ReplaceTest, WithoutProcTheNewFileHasAPrivateNameUntilTheRename) {
  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root to hide /proc");
  WriteBytes("temp.bat", kOld);
  std::string why;
  // Without /proc the writer cannot give an unnamed file its name and takes
  // the other way.
  std::optional<int> number = RunWithoutProc(
      [] {
        TextFile file;
        if (!file.Replace("temp.bat").IsOk()) return 1;
        if (!file.Write(kNew).IsOk()) return 2;
        // The new file is there under its private name while it is written.
        const std::string private_name = ".temp.bat.velmorin-" + std::to_string(::getpid());
        if (ReadBytes(private_name) != "") return 3;
        if (!file.Close().IsOk()) return 4;
        return fs::exists(private_name) ? 5 : 0;
      },
      why);
  if (!number) VELMORIN_SKIP_UNLESS_CI(why);
  EXPECT_EQ(*number, 0);
  EXPECT_EQ(ReadBytes("temp.bat"), kNew);
  EXPECT_EQ(Entries("."), std::vector<std::string>{"temp.bat"});
}

TEST_F(ReplaceTest, AStalePrivateNameIsNeitherFollowedNorReused) {
  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root to hide /proc");
  WriteBytes("outside.txt", kOld);
  std::string why;
  std::optional<int> number = RunWithoutProc(
      [] {
        const std::string planted = ".temp.bat.velmorin-" + std::to_string(::getpid());
        if (::symlink("outside.txt", planted.c_str()) != 0) return 1;
        if (!ReplaceWith("temp.bat", kNew).IsOk()) return 2;
        return 0;
      },
      why);
  if (!number) VELMORIN_SKIP_UNLESS_CI(why);
  EXPECT_EQ(*number, 0);
  EXPECT_EQ(ReadBytes("temp.bat"), kNew);
  EXPECT_EQ(ReadBytes("outside.txt"), kOld);
}

ReplaceOptions OnlyIfNew(const char* mode_like) {
  ReplaceOptions options;
  options.only_if_new = true;
  options.mode_like = mode_like;
  return options;
}

// A file that may only take a free name (a backup) is named there by a
// link, never over another file: a taken name is EEXIST with both files as
// they were; a free one gets the file's content and the mode of the file it
// is made like, and no private name stays, with /proc or without it.
TEST_F(ReplaceTest, AFileForAFreeNameNeverReplacesOne) {
  WriteBytes("menu.def", kOld);
  ASSERT_EQ(::chmod("menu.def", 0640), 0);
  WriteBytes("menu.def.orig", kOld);
  FileResult taken = ReplaceWith("menu.def.orig", kNew, OnlyIfNew("menu.def"));
  EXPECT_EQ(taken.number, EEXIST);
  EXPECT_STREQ(taken.where, "menu.def.orig/open");
  EXPECT_EQ(ReadBytes("menu.def.orig"), kOld);
  ASSERT_TRUE(ReplaceWith("menu.def.orig.1", kNew, OnlyIfNew("menu.def")).IsOk());
  EXPECT_EQ(ReadBytes("menu.def.orig.1"), kNew);
  EXPECT_EQ(LinkStatus("menu.def.orig.1").st_mode & 07777, 0640u);
  EXPECT_EQ(Entries("."),
            (std::vector<std::string>{"menu.def", "menu.def.orig", "menu.def.orig.1"}));

  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root to hide /proc");
  std::string why;
  std::optional<int> number = RunWithoutProc(
      [] {
        if (!ReplaceWith("menu.def.orig.2", kNew, OnlyIfNew("menu.def")).IsOk()) return 1;
        return ReplaceWith("menu.def.orig.2", kNew, OnlyIfNew("menu.def")).number == EEXIST ? 0 : 2;
      },
      why);
  if (!number) VELMORIN_SKIP_UNLESS_CI(why);
  EXPECT_EQ(*number, 0);
  EXPECT_EQ(ReadBytes("menu.def.orig.2"), kNew);
  EXPECT_EQ(Entries("."), (std::vector<std::string>{"menu.def", "menu.def.orig", "menu.def.orig.1",
                                                    "menu.def.orig.2"}));
}

// Without /proc the file goes under a private name first; when that name
// cannot be removed once the file has its own, the close says so (the
// operation "remove"), never a success.
TEST_F(ReplaceTest, APrivateNameThatCannotBeRemovedIsAFailure) {
  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root to hide /proc");
  WriteBytes("menu.def", kOld);
  std::string why;
  std::optional<int> number = RunWithoutProc(
      [] {
        if (!FailEveryUnlink()) return 9;
        TextFile file;
        if (!file.Replace("menu.def.orig", OnlyIfNew("menu.def")).IsOk()) return 1;
        if (!file.Write(kNew).IsOk()) return 2;
        const FileResult closed = file.Close();
        return std::string(closed.where) == "menu.def.orig/remove" ? 0 : 3;
      },
      why);
  if (!number) VELMORIN_SKIP_UNLESS_CI(why);
  if (*number == 9) VELMORIN_SKIP_UNLESS_CI("cannot set a seccomp filter here");
  EXPECT_EQ(*number, 0);
  EXPECT_EQ(ReadBytes("menu.def.orig"), kNew);
  const std::vector<std::string> names = Entries(".");
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].rfind(".menu.def.orig.velmorin-", 0), 0u) << names[0];
}

// The interruption check used below: counts its calls, and throws once a
// signal has come or the count is reached.
volatile sig_atomic_t g_alarm = 0;
int g_checks = 0;
int g_checks_allowed = 0;
struct Interrupted {};

extern "C" void OnAlarm(int) {
  g_alarm = 1;
}

void CountingCheck() {
  ++g_checks;
  if (g_alarm || (g_checks_allowed > 0 && g_checks >= g_checks_allowed)) throw Interrupted{};
}

class InterruptedReadTest : public ReplaceTest {
 protected:
  void SetUp() override {
    ReplaceTest::SetUp();
    g_alarm = 0;
    g_checks = 0;
    g_checks_allowed = 0;
    SetFileInterruption(CountingCheck);
  }
  void TearDown() override {
    SetFileInterruption(nullptr);
    ReplaceTest::TearDown();
  }
};

TEST_F(InterruptedReadTest, AFifoWithoutAWriterReadsAsEmpty) {
  ASSERT_EQ(::mkfifo("velmorin.def", 0666), 0);
  TextFile file;
  ASSERT_TRUE(file.OpenForReading("velmorin.def").IsOk());
  EXPECT_TRUE(file.AtEndOfFile());
  EXPECT_TRUE(file.Error().IsOk());
  EXPECT_TRUE(file.Close().IsOk());
}

TEST_F(InterruptedReadTest, AnEndlessFileGivesWayAtEachBlock) {
  g_checks_allowed = 50;
  TextFile file;
  ASSERT_TRUE(file.OpenForReading("/dev/zero").IsOk());
  EXPECT_THROW(
      {
        while (!file.AtEndOfFile()) file.SkipLine();
      },
      Interrupted);
  EXPECT_EQ(g_checks, 50);
}

TEST_F(InterruptedReadTest, ASignalEndsAReadThatWaits) {
  // A FIFO whose writer holds it open and never writes: the read waits until
  // the alarm's signal interrupts it.
  ASSERT_EQ(::mkfifo("velmorin.def", 0666), 0);
  const int writer = ::open("velmorin.def", O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  struct sigaction action {
  }, saved{};
  action.sa_handler = OnAlarm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart, as the program sets it
  ASSERT_EQ(::sigaction(SIGALRM, &action, &saved), 0);
  struct itimerval timer {};
  timer.it_value.tv_usec = 100000;
  ASSERT_EQ(::setitimer(ITIMER_REAL, &timer, nullptr), 0);
  TextFile file;
  ASSERT_TRUE(file.OpenForReading("velmorin.def").IsOk());
  EXPECT_THROW(file.AtEndOfFile(), Interrupted);
  EXPECT_EQ(g_alarm, 1);
  ::sigaction(SIGALRM, &saved, nullptr);
  ::close(writer);
}

// A process id that no process has: a child's, once it has ended.
pid_t EndedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

using DirectoryLockTest = ScratchDirectoryTest;

// The lock is a flock on the directory itself: held, another open of the
// directory cannot take it; released, it can; no file is made for it.
TEST_F(DirectoryLockTest, HoldsAFlockOnTheDirectoryAndMakesNoFile) {
  const int other = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  {
    DirectoryLock lock;
    const std::string_view names[] = {"temp.bat"};
    lock.Take(".", names);
    EXPECT_TRUE(lock.Held());
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(Entries("."), std::vector<std::string>{});
  }
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "still held after the lock went";
  ::close(other);
  DirectoryLock missing;
  const std::string_view names[] = {"temp.bat"};
  missing.Take("no-such-directory", names);
  EXPECT_FALSE(missing.Held()) << "a directory that cannot be opened is written unlocked";
}

// Taking the lock removes the private names a run killed between its link
// and its rename left for the names given: only regular files of this user,
// of the exact pattern, whose process has gone.
TEST_F(DirectoryLockTest, RemovesStalePrivateNamesOnlyOfTheGivenFilesAndOfEndedRuns) {
  const std::string gone = std::to_string(EndedProcess());
  const std::string alive = std::to_string(::getppid());
  const std::vector<std::string> removed = {
      ".temp.bat.velmorin-" + gone,
      ".temp.bat.velmorin-" + gone + "-7",
      ".LASTEXEC.DAT.velmorin-" + gone,
  };
  std::vector<std::string> kept = {
      "temp.bat",
      ".temp.bat.velmorin-" + alive,       // its run may still be at work
      ".temp.bat.velmorin-" + gone + "x",  // not the pattern
      ".temp.bat.velmorin-",
      ".temp.bat.velmorin--3",
      ".temp.bat.velmorin-" + gone + "-",
      ".temp.bat.XXXXXX",
      ".velmorin.def.velmorin-" + gone,  // a name not given
      "temp.bat.velmorin-" + gone,       // not hidden
  };
  for (const std::string& name : removed) WriteBytes(name, kOld);
  for (const std::string& name : kept) WriteBytes(name, kOld);
  ASSERT_EQ(::symlink("temp.bat", (".temp.bat.velmorin-" + gone + "-1").c_str()), 0);
  ASSERT_EQ(::mkdir((".temp.bat.velmorin-" + gone + "-2").c_str(), 0700), 0);
  kept.push_back(".temp.bat.velmorin-" + gone + "-1");  // a link
  kept.push_back(".temp.bat.velmorin-" + gone + "-2");  // a directory
  if (::geteuid() == 0) {
    const std::string theirs = ".LASTEXEC.DAT.velmorin-" + gone + "-9";
    WriteBytes(theirs, kOld);
    ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
    kept.push_back(theirs);  // another user's
  }
  DirectoryLock lock;
  const std::string_view names[] = {"temp.bat", "LASTEXEC.DAT"};
  lock.Take(".", names);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Entries("."), kept);
}

}  // namespace
}  // namespace velmorin
