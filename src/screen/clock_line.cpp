// SPDX-License-Identifier: MIT
// The date and the running time on the status row. Positions are relative to
// InnerWindow (screen = window + (5,3)), which is current whenever the clock
// is drawn. Every stamp reads the clock afresh, so a refresh compares the
// second just read with the one stored at the previous redraw.
#include "screen/clock_line.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "screen/colour_scheme.h"
#include "screen/frame.h"
#include "screen/menu_page.h"

namespace velmorin {
namespace {

constexpr std::array<std::string_view, 13> MonthNames{
    "",  // months count from 1
    "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC",
};

constexpr int kTimeColumn = 59;  // screen columns 64 to 71
constexpr int kDateColumn = 3;   // screen columns 8 to 16

// Appends value as two decimal digits, "0" first below 10.
template <std::size_t N>
void AppendTwoDigits(BoundedText<N>& text, int value) {
  value %= 100;
  if (value < 0) value += 100;
  text.Append(static_cast<char>('0' + value / 10));
  text.Append(static_cast<char>('0' + value % 10));
}

// HHMMSS becomes HH:MM:SS.
BoundedText<8> WithColons(const BoundedText<8>& stamp) {
  BoundedText<8> out;
  for (std::size_t i = 0; i < stamp.Size(); ++i) {
    if (i == 2 || i == 4) out.Append(':');
    out.Append(stamp[i]);
  }
  return out;
}

void WriteTime(Shell& shell) {
  shell.console.MoveCursor(kTimeColumn, StatusRow);
  SetScheme(shell, SchemeNormal);
  shell.console.WriteText(shell.state.TimeText.View());
}

void WriteDate(Shell& shell) {
  shell.console.MoveCursor(kDateColumn, StatusRow);
  shell.console.WriteText(shell.state.DateText.View());
}

}  // namespace

BoundedText<6> MakeDateStamp(Shell& shell) {
  const LocalTime now = shell.clock.Now();
  BoundedText<6> stamp;
  AppendTwoDigits(stamp, now.year % 100);
  AppendTwoDigits(stamp, now.month);
  AppendTwoDigits(stamp, now.day);
  return stamp;
}

BoundedText<6> MakeTimeStamp(Shell& shell) {
  const LocalTime now = shell.clock.Now();
  BoundedText<6> stamp;
  AppendTwoDigits(stamp, now.hour);
  AppendTwoDigits(stamp, now.minute);
  AppendTwoDigits(stamp, now.second);
  return stamp;
}

BoundedText<9> MakeDateText(Shell& shell) {
  const BoundedText<6> stamp = MakeDateStamp(shell);
  const int month = (stamp[2] - '0') * 10 + (stamp[3] - '0');
  BoundedText<9> text;
  text.Append(stamp[4]);
  text.Append(stamp[5]);
  text.Append(' ');
  // A month the clock should never give shows as blanks rather than reading
  // outside the table.
  const std::string_view name =
      month >= 1 && month <= 12 ? MonthNames[static_cast<std::size_t>(month)] : "   ";
  for (char ch : name) text.Append(ch);
  text.Append(' ');
  text.Append(stamp[0]);
  text.Append(stamp[1]);
  return text;
}

void ShowClock(Shell& shell) {
  ProgramState& state = shell.state;
  state.TimeText = WithColons(MakeTimeStamp(shell).View());
  WriteTime(shell);
  state.DateText = MakeDateText(shell);
  state.LastDateText = state.DateText;
  WriteDate(shell);
  // The clock is read once more; this reading is what the refresh compares with.
  state.LastTimeStamp = MakeTimeStamp(shell).View();
}

void RefreshClock(Shell& shell) {
  ProgramState& state = shell.state;
  state.TimeText = MakeTimeStamp(shell).View();
  state.DateText = MakeDateText(shell);
  if (state.TimeText == state.LastTimeStamp) return;

  state.TimeText = WithColons(state.TimeText);
  WriteTime(shell);
  if (!(state.DateText == state.LastDateText)) {
    WriteDate(shell);
    state.LastDateText = state.DateText;
  }
  state.LastTimeStamp = MakeTimeStamp(shell).View();

  ParkCursorAt(shell, kAfterKeyParkColumn, kAfterKeyParkRow);
}

}  // namespace velmorin
