// SPDX-License-Identifier: MIT
// The private state directory: made under the home or XDG_STATE_HOME,
// refused when another user could take it or the way to it, a fresh one
// under XDG_RUNTIME_DIR removed at the end, the definition link made anew,
// and the current directory when there is no shared menu.
#include "session/state_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "catalogue/directory_walk.h"
#include "testing/scratch_directory_testing.h"
#include "testing/test_requirements_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

using SessionFiles = ScratchDirectoryTest;

// A home, an XDG_RUNTIME_DIR and what the state directory must look like.
class StateDirectory : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    ASSERT_EQ(::chmod(Directory().c_str(), 0755), 0);  // the walk passes it, as it would /home
    fs::create_directories(Directory() + "/home");
    env_.home = Directory() + "/home";
    env_.uid = ::geteuid();
  }
  std::string StatePath() const { return env_.home + "/.local/state/velmorin"; }
  StateEnvironment env_;
};

TEST_F(StateDirectory, MadePrivateUnderTheHome) {
  WorkPlace place;
  std::string why;
  ASSERT_TRUE(OpenStateDirectory(env_, place, why)) << why;
  EXPECT_EQ(place.path, StatePath());
  EXPECT_FALSE(place.fresh);
  for (const std::string& dir : {env_.home + "/.local", env_.home + "/.local/state", StatePath()}) {
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0) << dir;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
  }
  // XDG_STATE_HOME wins over the home.
  env_.xdg_state_home = Directory() + "/xdg-state";
  WorkPlace xdg;
  ASSERT_TRUE(OpenStateDirectory(env_, xdg, why)) << why;
  EXPECT_EQ(xdg.path, Directory() + "/xdg-state/velmorin");
}

TEST_F(StateDirectory, RefusedWhenOthersCouldTakeIt) {
  fs::create_directories(env_.home + "/.local/state");
  fs::create_directories(Directory() + "/elsewhere");
  const struct {
    const char* name;
    std::function<void()> plant;
    const char* message;
  } cases[] = {
      {"symlink", [&] { fs::create_directory_symlink(Directory() + "/elsewhere", StatePath()); },
       "is a symbolic link"},
      {"group writable",
       [&] {
         fs::create_directory(StatePath());
         ::chmod(StatePath().c_str(), 0770);
       },
       "can be written by others (mode 0770)"},
      {"others' writable",
       [&] {
         fs::create_directory(StatePath());
         ::chmod(StatePath().c_str(), 0703);
       },
       "can be written by others (mode 0703)"},
      {"group readable",
       [&] {
         fs::create_directory(StatePath());
         ::chmod(StatePath().c_str(), 0750);
       },
       "can be read by others (mode 0750)"},
      {"another user's",
       [&] {
         fs::create_directory(StatePath());
         ::chmod(StatePath().c_str(), 0700);
         env_.uid = ::geteuid() + 1;
         EXPECT_EQ(::chown(env_.home.c_str(), env_.uid, static_cast<gid_t>(-1)), 0);
       },
       "belongs to another user"},
  };
  for (const auto& c : cases) {
    fs::remove_all(StatePath());
    env_.uid = ::geteuid();
    c.plant();
    env_.xdg_runtime_dir = Directory();  // a way out that must not be taken
    WorkPlace place;
    std::string why;
    EXPECT_FALSE(OpenStateDirectory(env_, place, why)) << c.name;
    EXPECT_NE(why.find(StatePath() + " " + c.message), std::string::npos) << c.name << ": " << why;
    EXPECT_FALSE(place.fd.IsOpen()) << c.name;
  }
}

// The way to the directory is walked from /: a directory on it that others
// can write, or a link of the user's as XDG_STATE_HOME, is refused, with no
// fresh directory instead, and nothing is made beyond it.
TEST_F(StateDirectory, RefusedWhenTheWayCanBeRedirected) {
  const std::string open = Directory() + "/open";
  fs::create_directories(open + "/home");
  ::chmod(open.c_str(), 0777);
  fs::create_directories(Directory() + "/elsewhere");
  const std::string link = Directory() + "/state-link";
  fs::create_directory_symlink(Directory() + "/elsewhere", link);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::lchown(link.c_str(), 64301, 64301), 0);  // the user's link, not root's
  }
  const std::string link_owner = root ? "uid 64301" : OwnerName(::geteuid());
  const struct {
    std::string home, xdg_state_home, message;
  } cases[] = {
      {open + "/home", "",
       open + " can be written by group or others (mode 0777); chmod go-w " + open},
      {env_.home, link,
       link + " is a symbolic link of " + link_owner +
           "'s; only root's links are followed (XDG_STATE_HOME is " + link + ")"},
  };
  for (const auto& c : cases) {
    StateEnvironment env = env_;
    env.home = c.home;
    env.xdg_state_home = c.xdg_state_home;
    env.xdg_runtime_dir = Directory();  // a way out that must not be taken
    WorkPlace place;
    std::string why;
    EXPECT_FALSE(OpenStateDirectory(env, place, why));
    EXPECT_EQ(why, c.message);
    EXPECT_FALSE(fs::exists(c.home + "/.local"));
    EXPECT_TRUE(fs::is_empty(Directory() + "/elsewhere"));
  }
}

// Root's own session never settles in a directory of a user's: an
// XDG_STATE_HOME in a user's home is refused, before anything is made there.
TEST_F(StateDirectory, RootNeverWritesWhereAUserLeads) {
  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root");
  const std::string user_home = Directory() + "/desk1";
  fs::create_directory(user_home);
  ASSERT_EQ(::chown(user_home.c_str(), 64302, 64302), 0);
  env_.xdg_state_home = user_home + "/state";
  WorkPlace place;
  std::string why;
  EXPECT_FALSE(OpenStateDirectory(env_, place, why));
  EXPECT_EQ(why, user_home +
                     " belongs to uid 64302, not to root; no directory on the way may be "
                     "another user's (XDG_STATE_HOME is " +
                     env_.xdg_state_home + ")");
  EXPECT_TRUE(fs::is_empty(user_home));
}

TEST_F(StateDirectory, FreshOneUnderTheRuntimeDirectoryWithoutAHome) {
  env_.home = Directory() + "/no-such-home";
  env_.xdg_runtime_dir = Directory() + "/run";
  fs::create_directory(env_.xdg_runtime_dir);
  ::chmod(env_.xdg_runtime_dir.c_str(), 0700);
  std::string path;
  {
    WorkPlace place;
    std::string why;
    ASSERT_TRUE(OpenStateDirectory(env_, place, why)) << why;
    EXPECT_TRUE(place.fresh);
    EXPECT_EQ(place.path.rfind(env_.xdg_runtime_dir + "/velmorin-", 0), 0u) << place.path;
    EXPECT_FALSE(fs::exists(env_.home)) << "a missing home is not made";
    path = place.path;
    WriteBytes(path + "/temp.bat", "echo\r\n");
    // Removed through its descriptors, not its path: moving the runtime
    // directory away and planting another under the name changes nothing.
    fs::rename(env_.xdg_runtime_dir, Directory() + "/moved");
    fs::create_directories(path);
    WriteBytes(path + "/planted", "");
    RemoveFreshDirectory(place);
    EXPECT_TRUE(fs::exists(path + "/planted"));
    EXPECT_TRUE(fs::is_empty(Directory() + "/moved"));
  }
  fs::remove_all(env_.xdg_runtime_dir);

  // Neither: one message that names both.
  env_.xdg_runtime_dir.clear();
  WorkPlace none;
  std::string why;
  EXPECT_FALSE(OpenStateDirectory(env_, none, why));
  EXPECT_EQ(why, "no private directory for the menu's state: cannot use " + env_.home +
                     ": No such file or directory, and XDG_RUNTIME_DIR is not set")
      << why;
}

TEST_F(StateDirectory, DefinitionLinkedAndRelinked) {
  WorkPlace place;
  std::string why;
  ASSERT_TRUE(OpenStateDirectory(env_, place, why)) << why;
  WriteBytes("one.def", "%One\r\n");
  WriteBytes("two.def", "%Two\r\n");
  ASSERT_TRUE(LinkDefinition(place, Directory() + "/one.def", why)) << why;
  EXPECT_EQ(fs::read_symlink(place.path + "/velmorin.def"), Directory() + "/one.def");
  ASSERT_TRUE(LinkDefinition(place, Directory() + "/two.def", why)) << why;
  EXPECT_EQ(ReadBytes(place.path + "/velmorin.def"), "%Two\r\n");
  // Whatever the user put under the name is replaced, a file as a link.
  fs::remove(place.path + "/velmorin.def");
  WriteBytes(place.path + "/velmorin.def", "%Planted\r\n");
  ASSERT_TRUE(LinkDefinition(place, Directory() + "/two.def", why)) << why;
  EXPECT_EQ(fs::read_symlink(place.path + "/velmorin.def"), Directory() + "/two.def");
  fs::remove(place.path + "/velmorin.def");
  fs::create_symlink(Directory() + "/one.def", place.path + "/velmorin.def");
  ASSERT_TRUE(LinkDefinition(place, Directory() + "/two.def", why)) << why;
  EXPECT_EQ(fs::read_symlink(place.path + "/velmorin.def"), Directory() + "/two.def");
  EXPECT_TRUE(CheckMenuReadable(Directory() + "/two.def", why));
  EXPECT_FALSE(CheckMenuReadable(Directory() + "/none.def", why));
  EXPECT_EQ(why, "cannot read the menu " + Directory() + "/none.def: No such file or directory");
}

TEST_F(SessionFiles, MenuTheUserCannotRead) {
  WriteBytes("secret.def", "%Secret\r\n");
  ::chmod("secret.def", 0600);
  std::string why;
  const auto result = RunUnprivileged(
      [&] {
        std::string message;
        if (CheckMenuReadable(Directory() + "/secret.def", message)) return 3;
        return message.find("secret.def: Permission denied") != std::string::npos ? 0 : 4;
      },
      why);
  if (!result) VELMORIN_SKIP_UNLESS_CI(why);
  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root for a second user to be shut out");
  EXPECT_EQ(*result, 0);
}

TEST_F(SessionFiles, CurrentDirectoryOthersCanWriteIsRefused) {
  for (const mode_t mode : {0777u, 0775u, 01777u, 0757u}) {
    ::chmod(Directory().c_str(), mode);
    WorkPlace place;
    std::string why;
    EXPECT_FALSE(OpenCurrentDirectory(::geteuid(), place, why)) << std::oct << mode;
    EXPECT_NE(why.find("use --menu " + Directory() + "/velmorin.def"), std::string::npos) << why;
  }
  ::chmod(Directory().c_str(), 0755);
  WorkPlace place;
  std::string why;
  EXPECT_TRUE(OpenCurrentDirectory(::geteuid(), place, why)) << why;
  // A directory above that others can write to is refused as well.
  fs::create_directories("inner/cwd");
  ::chmod("inner", 0777);
  ASSERT_EQ(::chdir("inner/cwd"), 0);
  WorkPlace inner;
  EXPECT_FALSE(OpenCurrentDirectory(::geteuid(), inner, why));
  EXPECT_EQ(why, Directory() + "/inner can be written by group or others (mode 0777); chmod go-w " +
                     Directory() + "/inner");
  ASSERT_EQ(::chdir(Directory().c_str()), 0);
  // Another user's directory is theirs to write into; root's is not.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(Directory().c_str(), 65534, 65534), 0);
    WorkPlace theirs;
    EXPECT_FALSE(OpenCurrentDirectory(0, theirs, why));
    EXPECT_TRUE(OpenCurrentDirectory(65534, theirs, why)) << why;
  }
}

}  // namespace
}  // namespace velmorin
