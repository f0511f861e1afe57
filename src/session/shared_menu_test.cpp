// SPDX-License-Identifier: MIT
// The session's own reading of the shared menu: what temp.bat must hold
// for an item (byte for byte what velmorin writes), a saved position brought
// inside a menu that shrank, and the definition taken only as an
// administrator's file.
#include "session/shared_menu.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "catalogue/definition_reader.h"
#include "handoff/batch_file.h"
#include "testing/scratch_directory_testing.h"
#include "testing/test_requirements_testing.h"

namespace velmorin {
namespace {

constexpr const char* kMenu =
    "%First\r\n"
    "*Two lines\r\n"
    "+echo one\r\n"
    "+\r\n"    // an empty command line: not in temp.bat
    "+  \r\n"  // blanks are a line, as velmorin writes them
    "+echo \xCD two\r\n"
    "*None\r\n"
    "?no commands at all\r\n"
    "%Second\r\n"
    "*Only\r\n"
    "+date\r\n";

class SharedMenu : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    ASSERT_EQ(::chmod(Directory().c_str(), 0755), 0);
    WriteBytes("velmorin.def", kMenu);
    ASSERT_EQ(::chmod("velmorin.def", 0644), 0);
    path_ = Directory() + "/velmorin.def";
  }
  std::string path_;
  std::unique_ptr<ProgramState> menu_ = std::make_unique<ProgramState>();
};

// For every position, what the session expects is what velmorin writes.
TEST_F(SharedMenu, ExpectedBatchIsWhatVelmorinWrites) {
  std::string why;
  ASSERT_TRUE(ReadSharedMenu(path_, false, ::geteuid(), *menu_, why)) << why;
  EXPECT_EQ(ExpectedBatch(*menu_, 1, 1), "echo one\r\n  \r\necho \xCD two\r\n");
  EXPECT_EQ(ExpectedBatch(*menu_, 1, 2), "");
  EXPECT_EQ(ExpectedBatch(*menu_, 2, 1), "date\r\n");
  for (int m = 1; m <= MaxMenus; ++m) {
    for (int i = 1; i <= MaxItems; ++i) {
      menu_->CurrentMenu = static_cast<int8_t>(m);
      menu_->CurrentItem = static_cast<int8_t>(i);
      ASSERT_TRUE(WriteBatchFile(*menu_).IsOk());
      EXPECT_EQ(ReadWholeFile(kBatchFileName), ExpectedBatch(*menu_, m, i)) << m << "," << i;
    }
  }
  EXPECT_EQ(ExpectedBatch(*menu_, 0, 1), "");
  EXPECT_EQ(ExpectedBatch(*menu_, 9, 1), "");
}

TEST_F(SharedMenu, SavedPositionBroughtInside) {
  std::string why;
  ASSERT_TRUE(ReadSharedMenu(path_, false, ::geteuid(), *menu_, why)) << why;
  const struct {
    int8_t menu, item, fitted_menu, fitted_item;
    bool moved;
  } cases[] = {
      {1, 1, 1, 1, false}, {1, 2, 1, 2, false},
      {2, 1, 2, 1, false}, {1, 3, 1, 1, true},  // beyond the menu's items: its first
      {2, 5, 2, 1, true},  {3, 1, 1, 1, true},  // beyond the menus: the very first
      {8, 8, 1, 1, true},
  };
  for (const auto& c : cases) {
    int8_t menu = c.menu;
    int8_t item = c.item;
    EXPECT_EQ(FitPosition(*menu_, menu, item), c.moved) << int{c.menu} << "," << int{c.item};
    EXPECT_EQ(menu, c.fitted_menu) << int{c.menu} << "," << int{c.item};
    EXPECT_EQ(item, c.fitted_item) << int{c.menu} << "," << int{c.item};
  }
  // An empty menu: only 1, 1 is left.
  auto empty = std::make_unique<ProgramState>();
  int8_t menu = 2;
  int8_t item = 2;
  EXPECT_TRUE(FitPosition(*empty, menu, item));
  EXPECT_EQ(menu, 1);
  EXPECT_EQ(item, 1);
}

TEST_F(SharedMenu, TakenOnlyAsAnAdministratorsFile) {
  std::string why;
  bool missing = false;
  EXPECT_FALSE(ReadSharedMenu(Directory() + "/none.def", true, ::geteuid(), *menu_, why, &missing));
  EXPECT_TRUE(missing);
  EXPECT_EQ(why, "cannot read the menu " + Directory() + "/none.def: No such file or directory");

  ASSERT_EQ(::chmod("velmorin.def", 0664), 0);
  missing = false;
  EXPECT_FALSE(ReadSharedMenu(path_, true, ::geteuid(), *menu_, why, &missing));
  EXPECT_FALSE(missing);
  EXPECT_EQ(why, "the menu " + path_ +
                     " can be written by group or others (mode 0664); chmod go-w " + path_);
  ASSERT_EQ(::chmod("velmorin.def", 0644), 0);
  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root for a file of another user's");
  ASSERT_EQ(::chown("velmorin.def", 64501, 64501), 0);
  EXPECT_FALSE(ReadSharedMenu(path_, true, ::geteuid(), *menu_, why));
  EXPECT_EQ(why, "the menu " + path_ +
                     " belongs to uid 64501; a login takes only root's: chown root " + path_);
  // Outside a login the invoking user's own is taken too, another's is not.
  EXPECT_TRUE(ReadSharedMenu(path_, false, 64501, *menu_, why)) << why;
  EXPECT_FALSE(ReadSharedMenu(path_, false, 64502, *menu_, why));
  EXPECT_EQ(why, "the menu " + path_ + " belongs to uid 64501; it must be root's or uid 64502's: " +
                     "chown root " + path_);
}

}  // namespace
}  // namespace velmorin
