// SPDX-License-Identifier: MIT
// The selection loop. Keys are handled as they come; between them the loop
// sleeps until the clock's next second and then counts the idle milliseconds
// that passed as idle polls, so the frame steps through its colours every
// two seconds, each step with the clock update nearest to it, without the
// loop ever spinning or waking for anything but the clock.
#include "selection/selection_loop.h"

#include <algorithm>

#include "catalogue/last_selection.h"
#include "handoff/batch_file.h"
#include "screen/clock_line.h"
#include "screen/colour_scheme.h"
#include "screen/frame.h"
#include "screen/menu_page.h"
#include "selection/idle_count.h"
#include "selection/key_handling.h"
#include "selection/mouse_handling.h"
#include "selection/password_prompt.h"

namespace velmorin {
namespace {

inline constexpr const char* kClosingMessage = "Batchfile being written";

// Milliseconds until the clock shows its next second, at least 1.
int64_t MsToNextSecond(const LocalTime& now) {
  return std::clamp<int64_t>(1000 - now.millisecond, 1, 1000);
}

// The frame's next colour step goes with whichever clock update lies nearer
// to it, so that an idle menu wakes only for the clock: now, ahead of its
// time, when it is due within half the wait for the next second (else a
// later pass finds it due). Returns the polls counted ahead, which the next
// passes do not count again; the count goes through the same values.
template <typename Recolour>
int64_t StepColoursAtTheNearerTick(int16_t& idle_count, int64_t wait_ms, Recolour&& recolour) {
  const int64_t due = PollsToRecolour(idle_count);
  if (due > wait_ms / 2) return 0;
  idle_count = AdvanceIdleCount(idle_count, due, recolour);
  return due;
}

// With cursor_on_item, the terminal's cursor goes to the number of the item
// highlighted now, where a screen reader announces it.
void PlaceCursorForReaders(Shell& shell) {
  if (!shell.cursor_on_item) return;
  const ScreenCell number = ItemNumberCell(shell.state.CurrentItem);
  shell.console.ShowCursorAt(number.column, number.row);
}

// Handles one key or mouse event; true when the chosen item may run.
bool HandleInputAndChoice(Shell& shell) {
  ProgramState& s = shell.state;
  if (shell.console.MouseWaiting())
    HandleMouse(shell, shell.console.GetMouse());
  else
    HandleKey(shell);
  if (!s.ItemChosen) return false;
  s.PasswordOk = true;
  if (!s.ItemPassword[s.CurrentMenu][s.CurrentItem].IsEmpty()) AskPassword(shell);
  return s.PasswordOk;
}

}  // namespace

FileResult RunSelection(Shell& shell, DirectoryLock* pair) {
  ProgramState& s = shell.state;
  TextConsole& console = shell.console;
  const bool cycles = ClassOf(s.DisplayDriver) != DisplayClass::ClassPlain;
  auto recolour = [&shell](int16_t set) {
    RecolourFrame(shell, set);
    ParkCursor(shell);
  };

  int16_t idle_count = kIdleStart;
  // Idle time is the time spent waiting for a key, from one idle pass to the
  // next or to the key that ended the wait. Time spent on keys (and on the
  // password prompt with its pauses) is not idle and does not count.
  bool idling = false;
  int64_t idle_since = 0;
  int64_t idle_owed = 0;  // waited before the last key, not yet counted; below 0 counted ahead

  PlaceCursorForReaders(shell);
  for (;;) {
    if (console.KeyWaiting()) {
      if (idling) {
        idle_owed += shell.clock.MonotonicMs() - idle_since;
        idling = false;
      }
      if (HandleInputAndChoice(shell)) break;
      PlaceCursorForReaders(shell);
      continue;
    }

    int64_t now = shell.clock.MonotonicMs();
    int64_t polls = idle_owed + (idling ? now - idle_since : 0);
    idle_owed = polls < 0 ? polls : 0;  // a colour step taken ahead of its time
    idle_since = now;
    idling = true;

    // Read before the refresh, so that a second turning during it costs at
    // most one extra wake-up and never a second without redraw.
    const int64_t wait_ms = MsToNextSecond(shell.clock.Now());
    RefreshClock(shell);
    if (cycles) {
      idle_count = AdvanceIdleCount(idle_count, polls, recolour);
      idle_owed -= StepColoursAtTheNearerTick(idle_count, wait_ms, recolour);
    }
    console.WaitForKey(static_cast<int>(wait_ms));
  }

  console.ShowModelCursor();
  // The two files of one choice are written under one lock, so that two
  // menus choosing at once in one folder never leave the files of two.
  if (pair != nullptr) pair->Take(".", kChoiceFiles);
  FileResult written = WriteBatchFile(s);
  if (!written.IsOk()) return written;
  SelectWindow(console, FullScreen);
  console.MoveCursor(1, 25);
  console.WriteText(kClosingMessage);
  console.Update();  // shown now: the run clears the screen before it next waits
  return FileResult{};
}

}  // namespace velmorin
