// SPDX-License-Identifier: MIT
// The values of VELMORIN_MOUSE and VELMORIN_CURSOR that turn them on, and the
// many that leave them off.
#include "console/access_settings.h"

#include <gtest/gtest.h>

namespace velmorin {
namespace {

TEST(AccessSettings, OnlyTheDocumentedValuesTurnThemOn) {
  const struct {
    const char* mouse;
    const char* cursor;
    bool mouse_on;
    bool cursor_on_item;
  } cases[] = {
      {nullptr, nullptr, false, false}, {"1", nullptr, true, false},
      {nullptr, "item", false, true},   {"1", "item", true, true},
      {"0", "block", false, false},     {"", "", false, false},
      {"yes", "Item", false, false},    {"1 ", "item ", false, false},
      {"11", "items", false, false},
  };
  for (const auto& c : cases) {
    const AccessSettings s = ReadAccessSettings(c.mouse, c.cursor);
    EXPECT_EQ(s.mouse, c.mouse_on) << (c.mouse ? c.mouse : "unset");
    EXPECT_EQ(s.cursor_on_item, c.cursor_on_item) << (c.cursor ? c.cursor : "unset");
  }
}

}  // namespace
}  // namespace velmorin
