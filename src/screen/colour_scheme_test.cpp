// SPDX-License-Identifier: MIT
// Display classes, scheme colours and cycling sets, checked attribute byte by
// attribute byte against the console's attribute.
#include "screen/colour_scheme.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "console/attribute.h"
#include "screen/screen_testing.h"

namespace velmorin {
namespace {

// An attribute none of the tables produces: blinking magenta on red.
constexpr uint8_t kDistinctive = 0xC5;

// Blink is 0x80, background 4 gives 0x40 and foreground 5 gives 0x05, together 0xC5. A failed
// ASSERT leaves this helper but not the test that called it, which runs on.
void SetDistinctive(TextConsole& console) {
  console.SetForeground(5 + 16);  // magenta with blink
  console.SetBackground(4);
  ASSERT_EQ(console.Attribute(), kDistinctive);
}

TEST(DisplayClassTest, EveryAdapterCodeFallsInItsClass) {
  struct Case {
    int16_t driver;
    DisplayClass expected;
  };
  // Besides the adapter codes, the table holds the neighbours 0 and 11 and some far values. 257
  // has the low byte 1, so a code cut down to eight bits would pass for CGA.
  const Case cases[] = {
      {1, DisplayClass::ClassCga},     {2, DisplayClass::ClassColour},
      {3, DisplayClass::ClassColour},  {4, DisplayClass::ClassColour},
      {5, DisplayClass::ClassPlain},   {6, DisplayClass::ClassPlain},
      {7, DisplayClass::ClassPlain},   {8, DisplayClass::ClassPlain},
      {9, DisplayClass::ClassColour},  {10, DisplayClass::ClassColour},
      {-2, DisplayClass::ClassPlain},  {0, DisplayClass::ClassPlain},
      {11, DisplayClass::ClassPlain},  {-1, DisplayClass::ClassPlain},
      {257, DisplayClass::ClassPlain}, {INT16_MIN, DisplayClass::ClassPlain},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassOf(c.driver), c.expected) << "driver " << c.driver;
}

TEST(SetSchemeTest, EverySchemeOnEveryClassGivesItsAttribute) {
  struct Case {
    int16_t driver;
    // Indexed by the scheme number, so the order has to follow the values of the Scheme enum.
    uint8_t attrs[4];  // SchemeBlank, SchemeNormal, SchemeEmphasis, SchemeHighlight
  };
  const Case cases[] = {
      {1, {0x11, 0x1F, 0x3F, 0x7C}},   // CGA
      {9, {0x11, 0x1F, 0x74, 0x1C}},   // VGA
      {3, {0x11, 0x1F, 0x74, 0x1C}},   // EGA
      {7, {0x00, 0x0F, 0x70, 0x8F}},   // Hercules
      {6, {0x00, 0x0F, 0x70, 0x8F}},   // 8514 counts as plain although it has colour
      {8, {0x00, 0x0F, 0x70, 0x8F}},   // AT&T 400-line likewise
      {-2, {0x00, 0x0F, 0x70, 0x8F}},  // no graphics adapter
  };
  for (const Case& c : cases) {
    TestShell ts(c.driver);
    for (int16_t scheme = 0; scheme < 4; ++scheme) {
      // The result must not depend on what was in force before.
      for (uint8_t before : {uint8_t{0x00}, kDistinctive, uint8_t{0xFF}}) {
        // Blink travels with the foreground: for 0xFF the console gets foreground 15 | 16 = 31 and
        // background 7.
        ts.console.SetForeground(Foreground(before) | (Blinks(before) ? 16 : 0));
        ts.console.SetBackground(Background(before));
        // Makes sure the starting attribute is really in force; otherwise the check after
        // SetScheme would prove nothing about independence from it.
        ASSERT_EQ(ts.console.Attribute(), before);
        SetScheme(ts.shell, scheme);
        EXPECT_EQ(ts.console.Attribute(), c.attrs[scheme])
            << "driver " << c.driver << " scheme " << scheme << " after 0x" << std::hex
            << int{before};
      }
    }
  }
}

TEST(SetSchemeTest, SameSchemeTwiceGivesSameAttributeWhateverCameBetween) {
  TestShell ts(kVgaDisplay);
  SetScheme(ts.shell, SchemeHighlight);
  const uint8_t first = ts.console.Attribute();
  SetCycleColours(ts.shell, 4);
  SetScheme(ts.shell, SchemeEmphasis);
  // A foreground above 15 switches blink on. The following SetScheme has to switch it off again,
  // or the result would be 0x9C instead of 0x1C.
  ts.console.SetForeground(200);
  SetScheme(ts.shell, SchemeHighlight);
  EXPECT_EQ(ts.console.Attribute(), first);
  EXPECT_EQ(first, 0x1C);
}

TEST(SetSchemeTest, UnknownSchemeNumberLeavesAttribute) {
  TestShell ts(kVgaDisplay);
  SetDistinctive(ts.console);
  // Valid schemes run from 0 to 3, so 4 and -1 are the nearest numbers outside. SetScheme returns
  // before it touches the table or the console.
  SetScheme(ts.shell, 4);
  SetScheme(ts.shell, -1);
  EXPECT_EQ(ts.console.Attribute(), kDistinctive);
}

// The attribute each set gives on a display class; nullopt where the set is
// left undefined and must leave the attribute as it was.
std::optional<uint8_t> ExpectedCycle(DisplayClass display_class, int set) {
  // Written out apart from the tables in colour_scheme.cpp, so a slip in either place shows up as
  // a difference.
  static const uint8_t kColourFrame[15] = {0x10, 0x1A, 0x14, 0x1E, 0x13, 0x1C, 0x17, 0x1D,
                                           0x16, 0x19, 0x15, 0x1B, 0x12, 0x18, 0x1F};
  static const uint8_t kColourTitle[15] = {0x70, 0x7A, 0x74, 0x7E, 0x73, 0x7C, 0x71, 0x7D,
                                           0x76, 0x79, 0x75, 0x7B, 0x72, 0x78, 0x7F};
  switch (display_class) {
    case DisplayClass::ClassColour:
      // Takes sets 1 to 15 and 21 to 35 only: set 15 reads frame entry 14 and set 21 reads title
      // entry 0, while 0 or 16 to 20 would index outside the arrays.
      return set <= 15 ? kColourFrame[set - 1] : kColourTitle[set - 21];
    case DisplayClass::ClassCga:
      switch (set) {
        case 10:
          return 0x10;
        case 11:
          return 0x14;
        case 12:
          return 0x72;
        case 13:
          return 0x1F;
        default:
          // Covers the other frame sets and the whole range 21 to 35, since CGA has no title
          // colours of its own.
          return std::nullopt;
      }
    case DisplayClass::ClassPlain:
      return std::nullopt;
  }
  // The switch handles each enumerator, so this serves a value outside the enum and gives every
  // path a return.
  return std::nullopt;
}

TEST(SetCycleColoursTest, EverySetOnEveryClass) {
  std::vector<int16_t> sets;
  for (int16_t s = 1; s <= 15; ++s) sets.push_back(s);
  // Sets 16 to 20 are left out because ExpectedCycle has no entry for them; NamedCases tries 16
  // and 20.
  for (int16_t s = 21; s <= 35; ++s) sets.push_back(s);
  for (int16_t driver :
       {int16_t{1}, int16_t{9}, int16_t{2}, int16_t{7}, int16_t{6}, int16_t{8}, int16_t{-2}}) {
    TestShell ts(driver);
    for (int16_t set : sets) {
      // Needed in every round, because the set before may have changed the colours. An undefined
      // set must then leave exactly this attribute, which value_or supplies below.
      SetDistinctive(ts.console);
      ts.console.MoveCursor(11, 12);
      SetCycleColours(ts.shell, set);
      std::optional<uint8_t> want = ExpectedCycle(ClassOf(driver), set);
      EXPECT_EQ(ts.console.Attribute(), want.value_or(kDistinctive))
          << "driver " << driver << " set " << set;
      // The cursor was put at (11, 12) beforehand to show that choosing colours does not move it.
      EXPECT_EQ(ts.console.ScreenColumn(), 11);
      EXPECT_EQ(ts.console.ScreenRow(), 12);
    }
  }
}

TEST(SetCycleColoursTest, NamedCases) {
  struct Case {
    int16_t driver;
    int16_t set;
    uint8_t expected;  // kDistinctive: unchanged
  };
  // CGA set 12 is defined while its title partner 32 is not. The numbers 0, 16, 20 and 36 lie just
  // outside the two valid ranges; letting 20 through as a title set would give index 20 - 20 - 1 =
  // -1.
  const Case cases[] = {
      {1, 9, kDistinctive},
      {1, 25, kDistinctive},
      {1, 12, 0x72},
      {1, 32, kDistinctive},
      {9, 7, 0x17},
      {9, 27, 0x71},
      {7, 10, kDistinctive},
      {6, 13, kDistinctive},
      {8, 1, kDistinctive},
      // Set numbers that are never asked for change nothing either.
      {9, 0, kDistinctive},
      {9, 16, kDistinctive},
      {9, 20, kDistinctive},
      {9, 36, kDistinctive},
      {1, -1, kDistinctive},
  };
  for (const Case& c : cases) {
    TestShell ts(c.driver);
    SetDistinctive(ts.console);
    SetCycleColours(ts.shell, c.set);
    EXPECT_EQ(ts.console.Attribute(), c.expected) << "driver " << c.driver << " set " << c.set;
  }
}

// Uses real scheme attributes instead of the distinctive one, with one undefined frame set (5) and
// one undefined title set (30) of the CGA class.
TEST(SetCycleColoursTest, UndefinedSetKeepsForegroundBackgroundAndBlinkOfAnyAttribute) {
  TestShell ts(1);
  SetScheme(ts.shell, SchemeHighlight);  // 0x7C
  SetCycleColours(ts.shell, 5);
  EXPECT_EQ(ts.console.Attribute(), 0x7C);
  SetScheme(ts.shell, SchemeBlank);  // 0x11
  SetCycleColours(ts.shell, 30);
  EXPECT_EQ(ts.console.Attribute(), 0x11);
}

}  // namespace
}  // namespace velmorin
