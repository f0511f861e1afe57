// SPDX-License-Identifier: MIT
// The password prompt: its picture, blind entry, the comparison, the two
// outcomes with their beeps and pauses, and the wiping of what was typed.
#include "selection/password_prompt.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "screen/menu_page.h"
#include "screen/screen_testing.h"
#include "selection/key_handling.h"
#include "selection/selection_testing.h"
#include "testing/screen_picture_testing.h"

namespace velmorin {
namespace {

// Menu 1, item 1 chosen with Enter, as the loop hands it to the prompt.
struct PromptShell {
  explicit PromptShell(std::string_view password = "LETTERS", int64_t idle_logout_ms = 0)
      : t(kVgaDisplay, kTestStart, idle_logout_ms) {
    LoadSelectionMenus(t.state);
    t.state.ItemPassword[1][1].Assign(password);
    DrawStartUp(t.shell);
    t.device.Key(13);
    HandleKey(t.shell);
  }

  // Keeps the screen shown while the prompt waits with `keys_left` keys of
  // the script still to come.
  void KeepScreenAt(std::size_t keys_left) {
    t.device.on_show = [this, keys_left](const CellGrid& grid, int, int) {
      if (!kept && t.device.KeysLeft() == keys_left) {
        kept = grid;
        bells_then = t.device.bells;
      }
    };
  }

  bool TypedPasswordIsWiped() const {
    if (!t.state.TypedPassword.IsEmpty()) return false;
    for (std::size_t i = 0; i < Text30::Capacity(); ++i)
      if (t.state.TypedPassword[i] != 0) return false;
    return true;
  }

  TestShell t;
  std::optional<CellGrid> kept;
  int bells_then = -1;
};

TEST(AskPassword, ThePromptAfterThreeKeys) {
  PromptShell p;
  p.t.device.Type("abc");
  p.t.device.KeyAfter(1000, 13);
  p.KeepScreenAt(1);
  AskPassword(p.t.shell);
  ASSERT_TRUE(p.kept.has_value());
  EXPECT_EQ(p.bells_then, 2) << "two bells as the prompt opens";
  EXPECT_EQ(CompareWithFixture(*p.kept, "src/selection/testdata/prompt_three_keys.txt"), "");
}

// A login's prompt left with three keys typed: the run ends 20 s after the
// third, with the prompt as it was (no outcome shown, no beep, no pause)
// and nothing of the keys kept.
TEST(AskPassword, TheIdleLogoutLeavesThePromptAsItWas) {
  PromptShell p("LETTERS", 20000);
  p.t.device.KeyAfter(1000, 'a');
  p.t.device.KeyAfter(1000, 'b');
  p.t.device.KeyAfter(1000, 'c');
  p.t.device.KeyAfter(3'600'000, 13);  // never reached
  std::optional<CellGrid> last;
  p.t.device.on_show = [&last](const CellGrid& grid, int, int) { last = grid; };
  try {
    AskPassword(p.t.shell);
    ADD_FAILURE() << "the prompt ended without a logout";
  } catch (const ConsoleStop& stop) {
    EXPECT_EQ(stop.status, kIdleLogoutStatus);
  }
  EXPECT_EQ(p.t.clock.MonotonicMs(), 23000);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(CompareWithFixture(*last, "src/selection/testdata/prompt_three_keys.txt"), "");
  EXPECT_EQ(p.t.device.bells, 2) << "only the two of the prompt's opening";
  EXPECT_TRUE(p.t.device.sleeps.empty());
  EXPECT_TRUE(p.TypedPasswordIsWiped());
  EXPECT_EQ(p.t.state.PasswordKey, 0);
}

TEST(AskPassword, SmallLettersMatchAPasswordInCapitals) {
  PromptShell p;
  p.t.device.Type("letters");
  p.t.device.KeyAfter(400, 13);  // the second turns during the pause
  p.KeepScreenAt(0);
  AskPassword(p.t.shell);

  EXPECT_TRUE(p.t.state.PasswordOk);
  EXPECT_TRUE(p.t.state.ItemChosen);
  EXPECT_EQ(p.t.device.sleeps, std::vector<int>{2000});
  EXPECT_EQ(p.t.device.bells, 2);
  EXPECT_TRUE(p.TypedPasswordIsWiped());
  // While it pauses the field says so, in cyan on magenta.
  ASSERT_TRUE(p.kept.has_value());
  const CellGrid& during = *p.kept;
  std::string field;
  for (int c = 28; c <= 57; ++c) field += static_cast<char>(during[22][c - 1].ch);
  EXPECT_EQ(field, "      PASSWORD ACCEPTED       ");
  EXPECT_EQ(during[22][27].attr, 0x53);
  // Afterwards: the line cleared, time and date written again, the cursor
  // parked at (2,10) in the hidden colours; the page is not redrawn.
  EXPECT_EQ(CompareWithFixture(p.t.console.Grid(), "src/selection/testdata/prompt_accepted.txt"),
            "");
  EXPECT_EQ(p.t.console.ScreenColumn(), 7);
  EXPECT_EQ(p.t.console.ScreenRow(), 13);
  EXPECT_EQ(p.t.console.Attribute(), 0x11);
}

TEST(AskPassword, AWrongPasswordThenTheRightOne) {
  PromptShell p;
  p.t.device.Type("letter\r");
  p.KeepScreenAt(0);
  AskPassword(p.t.shell);

  EXPECT_FALSE(p.t.state.PasswordOk);
  EXPECT_FALSE(p.t.state.ItemChosen);
  EXPECT_EQ(p.t.device.sleeps, (std::vector<int>{500, 3000}));
  EXPECT_EQ(p.t.device.bells, 6) << "two at the prompt, two pairs after it";
  EXPECT_TRUE(p.TypedPasswordIsWiped());
  ASSERT_TRUE(p.kept.has_value());
  std::string field;
  for (int c = 28; c <= 57; ++c) field += static_cast<char>((*p.kept)[22][c - 1].ch);
  EXPECT_EQ(field, "      INCORRECT PASSWORD      ");
  EXPECT_EQ((*p.kept)[22][27].attr, 0xD3) << "blinking cyan on magenta";
  // Back at the menu: the page redrawn with the same item highlighted.
  EXPECT_EQ(CompareWithFixture(p.t.console.Grid(), "src/selection/testdata/prompt_refused.txt"),
            "");

  p.t.device.Key(13);
  HandleKey(p.t.shell);
  p.t.device.Type("LETTERS\r");
  AskPassword(p.t.shell);
  EXPECT_TRUE(p.t.state.PasswordOk);
  EXPECT_TRUE(p.t.state.ItemChosen);
  EXPECT_EQ(p.t.device.bells, 8);
}

TEST(AskPassword, EnterAtOnceIsAWrongPassword) {
  PromptShell p;
  p.t.device.Key(13);
  AskPassword(p.t.shell);
  EXPECT_FALSE(p.t.state.PasswordOk);
  EXPECT_FALSE(p.t.state.ItemChosen);
}

// Passwords as stored and keys as typed.
TEST(AskPassword, WhatMatches) {
  struct Case {
    const char* name;
    std::string stored;
    std::vector<PcKey> keys;  // Enter follows
    bool accepted;
  };
  auto text = [](std::string_view typed) {
    std::vector<PcKey> keys;
    for (char ch : typed) keys.push_back(PcKey{static_cast<uint8_t>(ch), 0});
    return keys;
  };
  const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCD";
  const std::vector<Case> cases = {
      {"capitals", "LETTERS", text("LETTERS"), true},
      {"mixed case typed", "LETTERS", text("LeTtErS"), true},
      {"one key short", "LETTERS", text("letter"), false},
      {"one key more", "LETTERS", text("letterss"), false},
      {"stored lower case, typed the same", "Letters", text("Letters"), false},
      {"stored lower case, typed capitals", "Letters", text("LETTERS"), false},
      {"digits and signs stay", "A1-2_B", text("a1-2_b"), true},
      {"only a to z are raised", "\x84Z", text("\x84z"), true},
      {"cp437 small letters are not raised", "\x8E", text("\x84"), false},
      {"backspace is a character", "ABC\b", text("abc\b"), true},
      {"backspace does not erase", "AB", text("abc\b"), false},
      {"escape is a character", "A\x1B", text("a\x1B"), true},
      {"an extended key is two characters", std::string("X\0H", 3), {{'x', 0}, {0, 72}}, true},
      {"thirty keys are kept, later ones dropped", thirty,
       text("abcdefghijklmnopqrstuvwxyzabcdEXTRA"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PromptShell p(c.stored);
    for (const PcKey& key : c.keys) p.t.device.Key(key.code, key.scan);
    p.t.device.Key(13);
    AskPassword(p.t.shell);
    EXPECT_EQ(p.t.device.KeysLeft(), 0u);
    EXPECT_EQ(p.t.state.PasswordOk, c.accepted);
    EXPECT_EQ(p.t.state.ItemChosen, c.accepted);
    EXPECT_TRUE(p.TypedPasswordIsWiped());
  }
}

TEST(AskPassword, StarsBeyondTheWindowWrapAndScroll) {
  PromptShell p;
  p.t.device.Type(std::string(50, 'x'));
  p.t.device.KeyAfter(1000, 13);
  p.KeepScreenAt(1);
  AskPassword(p.t.shell);
  ASSERT_TRUE(p.kept.has_value());
  // The 47th star took the last column (74) of the status row; the window
  // then scrolled up one row, and stars 48 to 50 begin the new bottom row.
  EXPECT_EQ(CompareWithFixture(*p.kept, "src/selection/testdata/prompt_fifty_keys.txt"), "");
  EXPECT_FALSE(p.t.state.PasswordOk);
}

TEST(AskPassword, CtrlBreakLeavesNothingTyped) {
  PromptShell p;
  p.t.device.Type("let");
  p.t.device.CtrlBreak();
  EXPECT_THROW(AskPassword(p.t.shell), ConsoleStop);
  EXPECT_TRUE(p.TypedPasswordIsWiped());
  EXPECT_EQ(p.t.state.PasswordKey, 0);
}

}  // namespace
}  // namespace velmorin
