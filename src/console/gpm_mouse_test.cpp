// SPDX-License-Identifier: MIT
// gpm's events as reports, and the terminals gpm may serve.
#include "console/gpm_mouse.h"

#include <gtest/gtest.h>

namespace velmorin {
namespace {

using Kind = MouseReport::Kind;

// gpm's event types and buttons, as the daemon sends them.
constexpr int kMove = 1, kDrag = 2, kDown = 4, kUp = 8, kSingle = 16, kDouble = 32;
// The click counts lie above the low four bits that ReportOfGpmEvent keeps: kDown | kDouble is 36,
// and 36 & 0x0f is 4, a plain press.
constexpr uint8_t kLeft = 4, kMiddle = 2, kRight = 1, kWheelUp = 16, kWheelDown = 32;

TEST(GpmMouse, EventsAsReports) {
  // A nonzero wdy is judged before the type, so a move can still be a wheel step, and only its
  // sign counts: -2 gives one kWheelDown. A wheel button's release passes the type check but has
  // no left, middle or right bit, so it gives nullopt.
  const struct {
    const char* what;
    GpmEvent event;
    std::optional<MouseReport> report;
  } cases[] = {
      {"left down", {kLeft, 28, 10, kDown | kSingle, 0}, MouseReport{Kind::kPress, 0, 28, 10}},
      {"left up (the button let go)",
       {kLeft, 29, 11, kUp | kSingle, 0},
       MouseReport{Kind::kRelease, 0, 29, 11}},
      {"the second press of a double click",
       {kLeft, 28, 10, kDown | kDouble, 0},
       MouseReport{Kind::kPress, 0, 28, 10}},
      {"right down", {kRight, 1, 1, kDown | kSingle, 0}, MouseReport{Kind::kPress, 2, 1, 1}},
      {"middle up", {kMiddle, 1, 1, kUp | kSingle, 0}, MouseReport{Kind::kRelease, 1, 1, 1}},
      {"a move", {0, 5, 5, kMove, 0}, std::nullopt},
      {"a drag", {kLeft, 5, 5, kDrag | kSingle, 0}, std::nullopt},
      {"the wheel as a move, up", {0, 5, 6, kMove, 1}, MouseReport{Kind::kWheelUp, 0, 5, 6}},
      {"the wheel as a move, down", {0, 5, 6, kMove, -2}, MouseReport{Kind::kWheelDown, 0, 5, 6}},
      {"the wheel as a button, up",
       {kWheelUp, 5, 6, kDown | kSingle, 0},
       MouseReport{Kind::kWheelUp, 0, 5, 6}},
      {"the wheel as a button, down",
       {kWheelDown, 5, 6, kDown | kSingle, 0},
       MouseReport{Kind::kWheelDown, 0, 5, 6}},
      {"that button let go is nothing", {kWheelUp, 5, 6, kUp | kSingle, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<MouseReport> got = ReportOfGpmEvent(c.event);
    // Compared first, so that neither optional is read while empty; a mismatch ends the whole
    // test, not just this case.
    ASSERT_EQ(got.has_value(), c.report.has_value());
    if (got && c.report) {
      EXPECT_EQ(*got, *c.report);
    }
  }
}

TEST(GpmMouse, OnlyAVirtualConsoleIsServed) {
  for (const char* tty : {"/dev/tty1", "/dev/tty12", "/dev/vc/3"})
    EXPECT_TRUE(IsVirtualConsole(tty)) << tty;
  // ttyS0 and tty1x fail the digits-only check, tty0 its leading zero, /dev/tty and /dev/vc/ their
  // empty number; the pts and console names match neither prefix.
  for (const char* tty : {"/dev/pts/3", "/dev/tty0", "/dev/tty", "/dev/ttyS0", "/dev/ttyUSB0",
                          "/dev/tty1x", "/dev/vc/", "/dev/console"})
    EXPECT_FALSE(IsVirtualConsole(tty)) << tty;
  // ttyname gives null when standard input is no terminal, and Open passes that straight on.
  EXPECT_FALSE(IsVirtualConsole(nullptr));
}

}  // namespace
}  // namespace velmorin
