// SPDX-License-Identifier: MIT
// The stack a deep call left dirty is given back: this process's own stack
// pages, as /proc/self/smaps counts them, before and after.
#include "console/unused_stack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace velmorin {
namespace {

// Private_Dirty of this process's main stack, KiB.
long DirtyStackKb() {
  std::ifstream smaps("/proc/self/smaps");
  bool in_stack = false;
  for (std::string line; std::getline(smaps, line);) {
    if (line.find("[stack]") != std::string::npos) in_stack = true;
    if (in_stack && line.rfind("Private_Dirty:", 0) == 0) return std::stol(line.substr(14));
  }
  return -1;
}

// Writes 96 KiB of stack, as reading a terminal's description does.
[[gnu::noinline]] int TouchDeepStack() {
  volatile char deep[96 * 1024];
  for (std::size_t k = 0; k < sizeof deep; k += 512) deep[k] = static_cast<char>(k);
  return deep[4096];
}

TEST(UnusedStack, WhatADeepCallLeftDirtyIsGivenBack) {
  ASSERT_GE(DirtyStackKb(), 0) << "no [stack] in /proc/self/smaps";
  TouchDeepStack();
  const long touched = DirtyStackKb();
  ReleaseStackBelowCaller();
  const long released = DirtyStackKb();
  EXPECT_LE(released, touched - 64) << touched << " KiB before, " << released << " after";
  EXPECT_EQ(TouchDeepStack(), static_cast<char>(4096)) << "the stack is usable again";
}

}  // namespace
}  // namespace velmorin
