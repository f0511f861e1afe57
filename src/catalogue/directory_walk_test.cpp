// SPDX-License-Identifier: MIT
// The directory walk on small trees under a scratch directory: which
// directories and links it passes, what it refuses and how it says so, ".."
// and links going back to directories already judged, missing directories
// made, files opened, and a root of the caller's choosing.
#include "catalogue/directory_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "testing/scratch_directory_testing.h"
#include "testing/test_requirements_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 64201;  // a user that is neither root nor the one walking
constexpr uid_t kWalker = 64202;

class DirectoryWalk : public ScratchDirectoryTest {
 public:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    // The scratch directory is the walk's to pass, like any other.
    ASSERT_EQ(::chmod(Directory().c_str(), 0755), 0);
  }
  // A directory `name` under the scratch directory with `mode`, owned by `uid`.
  std::string Dir(const std::string& name, mode_t mode = 0755, uid_t uid = ::geteuid()) {
    std::string path = Directory() + "/" + name;
    fs::create_directories(path);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    if (uid != ::geteuid()) {
      EXPECT_EQ(::chown(path.c_str(), uid, uid), 0) << path;
    }
    return path;
  }
  // A symbolic link `name` to `target`, owned by `uid`.
  std::string Link(const std::string& name, const std::string& target, uid_t uid = ::geteuid()) {
    std::string path = Directory() + "/" + name;
    fs::create_symlink(target, path);
    if (uid != ::geteuid()) {
      EXPECT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
    }
    return path;
  }
  static bool SameAs(const WalkResult& walked, const std::string& path) {
    struct stat a {};
    struct stat b {};
    return walked.IsOk() && ::fstat(walked.fd.Get(), &a) == 0 && ::stat(path.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }
  WalkRules rules_{::geteuid(), false, -1};
};

// Trees that pass, and where each leads.
TEST_F(DirectoryWalk, PassesRootsAndTheUsersOwnDirectories) {
  const std::string a = Dir("a");
  Dir("a/b", 0700);
  Dir("sticky", 01777);  // as /tmp
  Dir("sticky/mine", 0700);
  Link("a/up", "..");
  Link("a/abs", a + "/b");
  const struct {
    std::string path;
    std::string leads_to;
    bool through_link;  // only root's links are followed: these need the test to be root
  } cases[] = {
      {a + "/b", a + "/b", false},
      {a + "//b/", a + "/b", false},
      {a + "/./b/../b", a + "/b", false},
      {Directory() + "/sticky/mine", Directory() + "/sticky/mine", false},
      {a + "/up/a/b", a + "/b", true},  // relative: from the link's own directory
      {a + "/abs", a + "/b", true},
      {"/..", "/", false},
  };
  for (const auto& c : cases) {
    if (c.through_link && ::geteuid() != 0) continue;
    const WalkResult walked = WalkToDirectory(c.path, rules_);
    EXPECT_TRUE(SameAs(walked, c.leads_to)) << c.path << ": " << walked.why;
  }
}

// Trees that are refused, each with its message; `root` cases need to give
// things to other users.
TEST_F(DirectoryWalk, RefusesWhatOthersControl) {
  const std::string d = Directory();
  const struct {
    const char* name;
    bool root;
    std::function<std::string(DirectoryWalk&)> plant;  // gives the path to walk
    std::function<std::string()> message;
  } cases[] = {
      {"open to all", false, [](DirectoryWalk& t) { return t.Dir("open", 0777) + "/x"; },
       [d] {
         return d + "/open can be written by group or others (mode 0777); chmod go-w " + d +
                "/open";
       }},
      {"group writable", false, [](DirectoryWalk& t) { return t.Dir("group", 02775); },
       [d] {
         return d + "/group can be written by group or others (mode 2775); chmod go-w " + d +
                "/group";
       }},
      {"another user's", true,
       [](DirectoryWalk& t) { return t.Dir("theirs", 0755, kOther) + "/x"; },
       [d] {
         return d +
                "/theirs belongs to uid 64201, not to root; no directory on the way may be another "
                "user's";
       }},
      {"another user's sticky", true,
       [](DirectoryWalk& t) { return t.Dir("tmp", 01777, kOther) + "/x"; },
       [d] {
         return d +
                "/tmp belongs to uid 64201, not to root; no directory on the way may be another "
                "user's";
       }},
      {"another user's link", true,
       [](DirectoryWalk& t) { return t.Link("link", t.Dir("target"), kOther) + "/x"; },
       [d] {
         return d + "/link is a symbolic link of uid 64201's; only root's links are followed";
       }},
      {"root's link into an open directory", false,
       [](DirectoryWalk& t) { return t.Link("into", t.Dir("wide", 0777)); },
       [d] {
         return d + "/wide can be written by group or others (mode 0777); chmod go-w " + d +
                "/wide";
       }},
      {"relative", false, [](DirectoryWalk&) { return std::string("a/b"); },
       [] { return std::string("\"a/b\" is not an absolute path"); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(d);
    fs::create_directory(d);
    ::chmod(d.c_str(), 0755);
    if (c.root && ::geteuid() != 0) continue;
    const std::string path = c.plant(*this);
    const WalkResult walked = WalkToDirectory(path, rules_);
    EXPECT_FALSE(walked.IsOk()) << c.name;
    EXPECT_TRUE(walked.refused) << c.name;
    EXPECT_EQ(walked.why, c.message()) << c.name;
  }
  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root to give directories to other users");
}

// Walking for another user: their own directories pass, a third user's or
// a link of theirs do not, and root's own walk takes only root's.
TEST_F(DirectoryWalk, TheUserOrRootOnly) {
  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root to give directories to other users");
  const std::string home = Dir("home", 0700, kWalker);
  Dir("home/state", 0700, kWalker);
  const WalkRules walker{kWalker, false, -1};
  EXPECT_TRUE(SameAs(WalkToDirectory(home + "/state", walker), home + "/state"));
  const WalkResult as_root = WalkToDirectory(home + "/state", rules_);
  EXPECT_EQ(
      as_root.why,
      home + " belongs to uid 64202, not to root; no directory on the way may be another user's");
  Dir("home/third", 0755, kOther);
  EXPECT_EQ(WalkToDirectory(home + "/third", walker).why,
            home +
                "/third belongs to uid 64201, not to root or uid 64202; no directory on the way "
                "may be another user's");
  // Root never follows the user's link into a directory of root's own: here
  // the user's home already stops it.
  Link("home/to-etc", Dir("etc"), kWalker);
  const WalkResult followed = WalkToDirectory(home + "/to-etc", rules_);
  EXPECT_TRUE(followed.refused);
  EXPECT_EQ(followed.why, as_root.why);
}

TEST_F(DirectoryWalk, MissingDirectoriesAndLinkLoops) {
  const std::string a = Dir("a");
  WalkResult missing = WalkToDirectory(a + "/b/c", rules_);
  EXPECT_FALSE(missing.refused);
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_EQ(missing.why, "cannot use " + a + "/b: No such file or directory");
  EXPECT_FALSE(fs::exists(a + "/b")) << "nothing is made unless asked";

  WalkRules make = rules_;
  make.make_missing = true;
  const WalkResult made = WalkToDirectory(a + "/b/c", make);
  ASSERT_TRUE(SameAs(made, a + "/b/c")) << made.why;
  for (const std::string& dir : {a + "/b", a + "/b/c"}) {
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u) << dir;
    EXPECT_EQ(info.st_uid, ::geteuid()) << dir;
  }

  WriteBytes(a + "/file", "x");
  const WalkResult file = WalkToDirectory(a + "/file/d", make);
  EXPECT_EQ(file.error, ENOTDIR);
  EXPECT_EQ(file.why, "cannot use " + a + "/file: Not a directory");

  Link("loop1", Directory() + "/loop2");
  Link("loop2", Directory() + "/loop1");
  const WalkResult loop = WalkToDirectory(Directory() + "/loop1", rules_);
  EXPECT_EQ(loop.error, ELOOP);
  EXPECT_FALSE(loop.refused);
}

TEST_F(DirectoryWalk, FilesOpenedForReading) {
  const std::string a = Dir("a");
  WriteBytes(a + "/menu.def", "%Menu\r\n");
  Link("a/current.def", "menu.def");
  const bool root = ::geteuid() == 0;
  ::mkfifo((a + "/fifo").c_str(), 0644);
  for (const std::string& path : {a + "/menu.def", a + "/current.def"}) {
    if (!root && path == a + "/current.def") continue;  // the user's own link, not followed
    const WalkResult walked = WalkToFile(path, rules_);
    ASSERT_TRUE(walked.IsOk()) << path << ": " << walked.why;
    char text[16] = {};
    EXPECT_EQ(::read(walked.fd.Get(), text, sizeof text), 7) << path;
    EXPECT_STREQ(text, "%Menu\r\n") << path;
  }
  // A FIFO opens without waiting for a writer; the caller sees what it is.
  const WalkResult fifo = WalkToFile(a + "/fifo", rules_);
  ASSERT_TRUE(fifo.IsOk()) << fifo.why;
  struct stat info {};
  ASSERT_EQ(::fstat(fifo.fd.Get(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(WalkToFile(a + "/none.def", rules_).why,
            "cannot use " + a + "/none.def: No such file or directory");
  EXPECT_FALSE(WalkToFile("/", rules_).IsOk());
  if (!root) VELMORIN_SKIP_UNLESS_CI("needs root for links of root's and of others");
  // A file behind another user's link is refused like a directory behind one.
  ASSERT_EQ(::lchown((a + "/current.def").c_str(), kOther, kOther), 0);
  EXPECT_EQ(WalkToFile(a + "/current.def", rules_).why,
            a + "/current.def is a symbolic link of uid 64201's; only root's links are followed");
}

// With a root of the caller's, "/" and absolute links stay inside it.
TEST_F(DirectoryWalk, RootOfTheCallersChoosing) {
  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root for a link of root's");
  Dir("image/etc/velmorin");
  WriteBytes(Directory() + "/image/etc/velmorin/velmorin.def", "%Image\r\n");
  Link("image/etc/menu", "/etc/velmorin");
  const FileDescriptor image(::open((Directory() + "/image").c_str(), O_PATH | O_DIRECTORY));
  ASSERT_TRUE(image.IsOpen());
  WalkRules inside = rules_;
  inside.root_fd = image.Get();
  const WalkResult walked = WalkToFile("/etc/menu/velmorin.def", inside);
  ASSERT_TRUE(walked.IsOk()) << walked.why;
  char text[16] = {};
  EXPECT_EQ(::read(walked.fd.Get(), text, sizeof text), 8);
  EXPECT_STREQ(text, "%Image\r\n");
  EXPECT_TRUE(SameAs(WalkToDirectory("/../../etc", inside), Directory() + "/image/etc"));
}

}  // namespace
}  // namespace velmorin
