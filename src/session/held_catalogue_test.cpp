// SPDX-License-Identifier: MIT
// The round's catalogue packed while the session waits: its bytes come back
// exactly, its mapping is given back meanwhile, and the packing itself keeps
// every byte of any pattern of zeros and others.
#include "session/held_catalogue.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace velmorin {
namespace {

std::vector<unsigned char> Bytes(const ProgramState& state) {
  const auto* first = reinterpret_cast<const unsigned char*>(&state);
  return {first, first + sizeof state};
}

TEST(PackZeroRuns, EveryPatternComesBackWhole) {
  std::mt19937 random(20261226);
  std::vector<std::vector<unsigned char>> cases = {
      {},
      std::vector<unsigned char>(100, 0),
      std::vector<unsigned char>(100, 7),
      {0, 0, 0, 1},
      {1, 0, 0, 0},
  };
  std::vector<unsigned char> gaps(5000, 0);  // stretches apart by runs of every length
  for (std::size_t at = 0, run = 1; at < gaps.size(); at += run + 3, ++run) gaps[at] = 0xff;
  cases.push_back(gaps);
  std::vector<unsigned char> noise(5000);
  for (unsigned char& byte : noise)
    byte = random() % 3 == 0 ? static_cast<unsigned char>(random()) : 0;
  cases.push_back(noise);
  for (const std::vector<unsigned char>& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    const std::string packed = PackZeroRuns(bytes);
    std::vector<unsigned char> back(bytes.size(), 0x55);  // anything left unwritten shows
    UnpackZeroRuns(packed, back);
    EXPECT_EQ(back, bytes);
  }
  EXPECT_EQ(PackZeroRuns(std::vector<unsigned char>(4096, 0)), "") << "zeros take no room";
  EXPECT_LT(PackZeroRuns(gaps).size(), gaps.size() / 2) << "the runs of zeros are left out";
}

// A catalogue as a round leaves it (a reading, a saved choice, stale text
// behind a shortened label), packed and opened again: the same bytes, in a
// mapping that was given back in between.
TEST(HeldCatalogue, ComesBackByteForByteAndGivesItsMappingBack) {
  HeldCatalogue held;
  ProgramState& fresh = held.Open();
  // A default catalogue at first (its fields: padding holds no value).
  EXPECT_EQ(fresh.MenuCount, 0);
  EXPECT_EQ(fresh.CurrentMenu, 1);
  EXPECT_EQ(fresh.CurrentItem, 1);
  EXPECT_EQ(fresh.MenuText[1][1].View(), "");
  EXPECT_EQ(fresh.ItemCommands[8][8][10].View(), "");
  fresh.MenuCount = 2;
  fresh.ItemCount[1] = 3;
  fresh.ItemCount[2] = 1;
  fresh.MenuText[1][0].Assign("First menu");
  fresh.MenuText[1][3].Assign("A long label to be cut short");
  fresh.MenuText[1][3].Assign("Short");
  fresh.ItemCommands[2][1][10].Assign("echo the last line of the last item");
  fresh.ItemPassword[1][2].Assign("secret");
  fresh.CurrentMenu = 2;
  fresh.CurrentItem = 1;
  const std::vector<unsigned char> before = Bytes(fresh);
  void* const address = &fresh;

  held.Pack();
  errno = 0;
  EXPECT_EQ(::msync(address, 4096, MS_ASYNC), -1);
  EXPECT_EQ(errno, ENOMEM) << "the mapping is still there while packed";

  ProgramState& back = held.Open();
  EXPECT_EQ(Bytes(back), before);
  EXPECT_EQ(back.MenuText[1][3].View(), "Short");
  EXPECT_EQ(back.ItemCommands[2][1][10].View(), "echo the last line of the last item");
  EXPECT_EQ(&held.Open(), &back) << "open until packed again";
}

}  // namespace
}  // namespace velmorin
