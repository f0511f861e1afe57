// SPDX-License-Identifier: MIT
// The password prompt on the status row (row 20 of InnerWindow): blind entry
// with a star per key, the comparison with the item's password, the outcome
// with beeps and a pause, and the way back to the menu.
#include "selection/password_prompt.h"

#include <cstdint>
#include <exception>
#include <string_view>

#include "screen/clock_line.h"
#include "screen/colour_scheme.h"
#include "screen/frame.h"
#include "screen/menu_page.h"

namespace velmorin {
namespace {

inline constexpr uint8_t kBell = 7;

inline constexpr int kPromptColumn = 2;
inline constexpr int kMarkerColumn = 22;
inline constexpr int kFieldColumn = 23;
inline constexpr int kBlankedColumns = 56;

// Prompt colours, fixed whatever the display class.
inline constexpr int kPromptForeground = 15;
inline constexpr int kFieldBackground = 13;
inline constexpr int kMarkerForeground = 0;
inline constexpr int kDotsForeground = 14;
inline constexpr int kStarForeground = 3;
inline constexpr int kRefusedForeground = 131;  // cyan, blinking

inline constexpr std::string_view kPrompt = "  ENTER PASSWORD  ";
inline constexpr std::string_view kDots = ".............................. ";
inline constexpr std::string_view kRefused = "      INCORRECT PASSWORD      ";
inline constexpr std::string_view kAccepted = "      PASSWORD ACCEPTED       ";

inline constexpr int kRefusedFirstPauseMs = 500;
inline constexpr int kRefusedSecondPauseMs = 3000;
inline constexpr int kAcceptedPauseMs = 2000;

char UpperCase(uint8_t code) {
  if (code >= 'a' && code <= 'z') code = static_cast<uint8_t>(code - ('a' - 'A'));
  return static_cast<char>(code);
}

void TwoBells(TextConsole& console) {
  console.WriteChar(kBell);
  console.WriteChar(kBell);
}

// Leaves no trace of the typed keys when the prompt is left early (Ctrl-Break
// arrives as an exception from GetKey); the normal path wipes them itself.
class TypedPasswordGuard {
 public:
  explicit TypedPasswordGuard(ProgramState& state) : state_(state) {}
  ~TypedPasswordGuard() {
    state_.TypedPassword.Wipe();
    if (std::uncaught_exceptions() > exceptions_) state_.PasswordKey = 0;
  }
  TypedPasswordGuard(const TypedPasswordGuard&) = delete;
  TypedPasswordGuard& operator=(const TypedPasswordGuard&) = delete;

 private:
  ProgramState& state_;
  int exceptions_ = std::uncaught_exceptions();
};

// The prompt, the field's dots and the cursor at the field's first place.
void ShowPrompt(TextConsole& console) {
  console.SetForeground(kPromptForeground);
  TwoBells(console);
  console.MoveCursor(kPromptColumn, StatusRow);
  console.WriteText(kPrompt);
  console.MoveCursor(kMarkerColumn, StatusRow);
  console.SetBackground(kFieldBackground);
  console.SetForeground(kMarkerForeground);
  console.WriteText(">");
  console.SetForeground(kDotsForeground);
  console.WriteText(kDots);
  console.MoveCursor(kFieldColumn, StatusRow);
  console.SetForeground(kStarForeground);
}

// Blind entry: every key but Enter is a character of the password, and keys
// past the 30th are shown but not kept.
void ReadTypedPassword(TextConsole& console, ProgramState& s) {
  for (;;) {
    uint8_t key = console.GetKey();
    s.PasswordKey = static_cast<char>(key);
    if (key == kEnter) break;
    console.WriteText("*");
    s.TypedPassword.Append(UpperCase(key));
  }
}

// The outcome in the field, with its beeps and pauses.
void ShowOutcome(TextConsole& console, bool accepted) {
  if (!accepted) {
    console.SetBackground(kFieldBackground);
    console.MoveCursor(kFieldColumn, StatusRow);
    console.SetForeground(kRefusedForeground);
    console.WriteText(kRefused);
    TwoBells(console);
    console.Pause(kRefusedFirstPauseMs);
    TwoBells(console);
    console.Pause(kRefusedSecondPauseMs);
  } else {
    console.MoveCursor(kFieldColumn, StatusRow);
    console.WriteText(kAccepted);
    console.Pause(kAcceptedPauseMs);
  }
}

// Blanks the status row and writes the clock again; after a refusal the menu
// is drawn again with its bar.
void LeavePrompt(Shell& shell) {
  ProgramState& s = shell.state;
  TextConsole& console = shell.console;
  SetScheme(shell, SchemeNormal);
  console.MoveCursor(kPromptColumn, StatusRow);
  for (int i = 0; i < kBlankedColumns; ++i) console.WriteText(" ");
  console.MoveCursor(kPromptColumn, StatusRow);

  // The blanks erased the date as well as the prompt: emptying both stamps
  // makes the refresh write the time and the date again at once.
  s.LastTimeStamp.Clear();
  s.LastDateText.Clear();
  RefreshClock(shell);

  if (!s.PasswordOk) {
    DrawMenuPage(shell);
    HighlightItem(shell);
  }
}

}  // namespace

void AskPassword(Shell& shell) {
  ProgramState& s = shell.state;
  TextConsole& console = shell.console;
  TypedPasswordGuard guard(s);

  s.TypedPassword.Wipe();
  console.ShowModelCursor();  // after the last star, for a screen reader too
  ShowPrompt(console);
  ReadTypedPassword(console, s);
  s.PasswordOk = s.TypedPassword == s.ItemPassword[s.CurrentMenu][s.CurrentItem];
  s.TypedPassword.Wipe();
  if (!s.PasswordOk) s.ItemChosen = false;
  ShowOutcome(console, s.PasswordOk);
  LeavePrompt(shell);
}

}  // namespace velmorin
