// SPDX-License-Identifier: MIT
// Mouse reports in both forms, the reports that mean nothing, and how presses,
// releases and the wheel become clicks and wheel steps.
#include "console/mouse_report.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>
#include <vector>

namespace velmorin {
namespace {

using Kind = MouseReport::Kind;

}  // namespace

// Found by GoogleTest beside MouseEvent, so outside the unnamed namespace.
[[maybe_unused]] inline void PrintTo(const MouseEvent& e, std::ostream* out) {
  *out << "action " << static_cast<int>(e.action) << " at " << e.column << "," << e.row;
}

namespace {

[[maybe_unused]] void PrintTo(const MouseReport& r, std::ostream* out) {
  *out << "kind " << static_cast<int>(r.kind) << " button " << r.button << " at " << r.column << ","
       << r.row;
}

// Hands the characters over as raw bytes without copying them; the span is valid only as long as
// the text behind `parameters`, which the literals in these tests outlive. The text leaves out the
// ESC [ < and the final byte, which is passed separately.
std::optional<MouseReport> Sgr(std::string_view parameters, char final) {
  return ReadSgrReport(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(parameters.data()),
                                                parameters.size()),
                       static_cast<uint8_t>(final));
}

// A nullopt `report` means the reader must refuse the input, which differs from a kOther report:
// that one was well formed but asks for nothing.
struct SgrCase {
  const char* what;
  const char* parameters;
  char final;
  std::optional<MouseReport> report;
};

// The button codes are sums of bits: 24 is 8 + 16, both modifiers, and leaves button 0; 69 is 64 +
// 4 + 1, which without Shift is 65, wheel down. Wheel and kOther rows expect button 0 because
// FromButtonByte returns before setting it. Among the refused rows, "0;1;" has both separators but
// no digit after the last, and "0;1;2;3" fails at its third separator.
const SgrCase kSgrCases[] = {
    {"left press", "0;28;10", 'M', MouseReport{Kind::kPress, 0, 28, 10}},
    {"left release", "0;28;10", 'm', MouseReport{Kind::kRelease, 0, 28, 10}},
    {"right press", "2;1;1", 'M', MouseReport{Kind::kPress, 2, 1, 1}},
    {"middle release", "1;5;6", 'm', MouseReport{Kind::kRelease, 1, 5, 6}},
    {"Ctrl and Meta held: still the left button", "24;3;4", 'M',
     MouseReport{Kind::kPress, 0, 3, 4}},
    {"wheel up", "64;40;12", 'M', MouseReport{Kind::kWheelUp, 0, 40, 12}},
    {"wheel down", "65;40;12", 'M', MouseReport{Kind::kWheelDown, 0, 40, 12}},
    {"wheel with Shift", "69;1;2", 'M', MouseReport{Kind::kWheelDown, 0, 1, 2}},
    {"a wheel's release means nothing", "64;40;12", 'm', MouseReport{Kind::kOther, 0, 40, 12}},
    {"sideways wheel", "66;2;2", 'M', MouseReport{Kind::kOther, 0, 2, 2}},
    {"motion with the left button (1002)", "32;9;9", 'M', MouseReport{Kind::kOther, 0, 9, 9}},
    {"button 8", "128;9;9", 'M', MouseReport{Kind::kOther, 0, 9, 9}},
    {"beyond the legacy limit", "0;1000;300", 'M', MouseReport{Kind::kPress, 0, 1000, 300}},
    {"two numbers", "0;28", 'M', std::nullopt},
    {"four numbers", "0;1;2;3", 'M', std::nullopt},
    {"an empty number", "0;;2", 'M', std::nullopt},
    {"nothing", "", 'M', std::nullopt},
    {"a trailing separator", "0;1;", 'M', std::nullopt},
    {"another final byte", "0;1;2", 'x', std::nullopt},
    {"a letter inside", "0;1a;2", 'M', std::nullopt},
};

TEST(MouseReportTest, SgrReports) {
  for (const SgrCase& c : kSgrCases) {
    SCOPED_TRACE(c.what);
    const std::optional<MouseReport> got = Sgr(c.parameters, c.final);
    // Ends the whole test on a mismatch, so later rows do not run; the trace names the row that
    // stopped it.
    ASSERT_EQ(got.has_value(), c.report.has_value());
    // Rows that expect nullopt have nothing further to compare.
    if (got && c.report.has_value()) {
      EXPECT_EQ(*got, *c.report);
    }
  }
}

// The reader stops adding digits once the number has reached 100000: the column grows from 99999
// to 999999 and the remaining nines are read but ignored. The report is still accepted, and the
// row after it is read as usual.
TEST(MouseReportTest, AHugeNumberStopsGrowing) {
  const std::optional<MouseReport> got = Sgr("0;99999999999999999999;1", 'M');
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->kind, Kind::kPress);
  EXPECT_GT(got->column, 223);  // far off any terminal, and no overflow
  // The bound leaves room above 999999, the largest value the reader can reach, so kLargestNumber
  // can change a little without breaking this.
  EXPECT_LT(got->column, 10000000);
}

// `bytes` are the button, column and row in the order they arrive, each with 32 added.
struct LegacyCase {
  const char* what;
  uint8_t bytes[3];
  MouseReport report;
};

// Taking 32 off gives the values: 35 + 16 becomes 19, whose low bits are 3 with no motion or wheel
// bit, so it is a release even with Ctrl held; 96 becomes 64, wheel up; 64 becomes 32, motion. A
// coordinate byte of 255 gives cell 223, while 32 or less gives 0, the mark for an unknown place.
const LegacyCase kLegacyCases[] = {
    {"left press at 1,1", {32, 33, 33}, {Kind::kPress, 0, 1, 1}},
    {"right press", {34, 60, 40}, {Kind::kPress, 2, 28, 8}},
    {"release names no button", {35, 60, 40}, {Kind::kRelease, -1, 28, 8}},
    {"release with Ctrl held", {35 + 16, 60, 40}, {Kind::kRelease, -1, 28, 8}},
    {"wheel up", {96, 33, 34}, {Kind::kWheelUp, 0, 1, 2}},
    {"wheel down", {97, 33, 34}, {Kind::kWheelDown, 0, 1, 2}},
    {"motion", {64, 33, 34}, {Kind::kOther, 0, 1, 2}},
    {"the last cell it can name", {32, 255, 255}, {Kind::kPress, 0, 223, 223}},
    {"beyond it: a place it cannot name", {32, 0, 32}, {Kind::kPress, 0, 0, 0}},
};

// The legacy reader has no way to refuse its input, so every row expects a report and the whole
// struct is compared.
TEST(MouseReportTest, LegacyReports) {
  for (const LegacyCase& c : kLegacyCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadLegacyReport(c.bytes[0], c.bytes[1], c.bytes[2]), c.report);
  }
}

// `held_after` checks the button state left behind, which the events alone do not show.
struct GestureCase {
  const char* what;
  std::vector<MouseReport> reports;
  std::vector<MouseEvent> events;
  bool held_after;
};

// In the row with two buttons down, the presses set bits 0 and 2 of the mask (5), and letting go
// of the right one leaves 1, so the left is still held and no click comes. A legacy release clears
// the whole mask, but clicks only if bit 0 was set before.
const GestureCase kGestureCases[] = {
    {"a click acts where the button is let go",
     {{Kind::kPress, 0, 28, 10}, {Kind::kRelease, 0, 30, 12}},
     {{MouseAction::kClick, 30, 12}},
     false},
    {"the legacy release ends a left press",
     {{Kind::kPress, 0, 28, 10}, {Kind::kRelease, -1, 28, 10}},
     {{MouseAction::kClick, 28, 10}},
     false},
    {"a press alone is nothing yet", {{Kind::kPress, 0, 28, 10}}, {}, true},
    {"the right button clicks nothing",
     {{Kind::kPress, 2, 28, 10}, {Kind::kRelease, 2, 28, 10}},
     {},
     false},
    {"a legacy release after the right button is nothing",
     {{Kind::kPress, 2, 28, 10}, {Kind::kRelease, -1, 28, 10}},
     {},
     false},
    {"a release without its press is nothing", {{Kind::kRelease, 0, 28, 10}}, {}, false},
    {"the right button let go while the left is down",
     {{Kind::kPress, 0, 1, 1}, {Kind::kPress, 2, 1, 1}, {Kind::kRelease, 2, 1, 1}},
     {},
     true},
    {"the wheel steps at once, held or not",
     {{Kind::kWheelUp, 0, 5, 5}, {Kind::kPress, 0, 1, 1}, {Kind::kWheelDown, 0, 6, 6}},
     {{MouseAction::kWheelUp, 5, 5}, {MouseAction::kWheelDown, 6, 6}},
     true},
    {"two clicks",
     {{Kind::kPress, 0, 1, 1},
      {Kind::kRelease, 0, 1, 1},
      {Kind::kPress, 0, 2, 2},
      {Kind::kRelease, 0, 2, 2}},
     {{MouseAction::kClick, 1, 1}, {MouseAction::kClick, 2, 2}},
     false},
};

TEST(MouseReportTest, Gestures) {
  for (const GestureCase& c : kGestureCases) {
    SCOPED_TRACE(c.what);
    // A fresh object for each row, because the mask lasts from one Take to the next: the left
    // button still held after "a press alone" would make the following row end with a button held.
    MouseGestures gestures;
    std::vector<MouseEvent> events;
    for (const MouseReport& r : c.reports)
      if (std::optional<MouseEvent> e = gestures.Take(r)) events.push_back(*e);
    // Compares the order and the number of events too, so an extra event fails the row.
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(gestures.ButtonHeld(), c.held_after);
  }
}

// The same release without the Reset would be a click at 1,1, since the left bit would still be
// set.
TEST(MouseReportTest, ResetForgetsAHeldButton) {
  MouseGestures gestures;
  gestures.Take({Kind::kPress, 0, 1, 1});
  gestures.Reset();
  EXPECT_FALSE(gestures.ButtonHeld());
  EXPECT_FALSE(gestures.Take({Kind::kRelease, 0, 1, 1}).has_value());
}

}  // namespace
}  // namespace velmorin
