// SPDX-License-Identifier: MIT
// Test support for the screen layer and the layers above it: a shell with a
// scripted console and a fake clock, a small known catalogue, the start-up
// picture, and readers of single cells for point checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/program_state.h"
#include "console/idle_logout.h"
#include "console/text_console.h"
#include "screen/colour_scheme.h"
#include "screen/shell.h"
#include "testing/scripted_device_testing.h"

namespace velmorin {

// 5 January 2024, 09:05:03.000.
inline constexpr LocalTime kTestStart{2024, 1, 5, 9, 5, 3, 0};

// With `idle_logout_ms`, the console ends the run after that long without
// a key, as a login's velmorin does.
struct TestShell {
  explicit TestShell(int16_t display_driver = kVgaDisplay, LocalTime start = kTestStart,
                     int64_t idle_logout_ms = 0)
      : clock(start),
        idle(device, clock, idle_logout_ms),
        console(idle_logout_ms > 0 ? static_cast<ConsoleDevice*>(&idle) : &device) {
    state.DisplayDriver = display_driver;
  }
  TestShell(const TestShell&) = delete;
  TestShell& operator=(const TestShell&) = delete;

  ProgramState state;
  FakeClock clock;
  ScriptedDevice device{clock};
  IdleLogoutDevice idle;  // in use only with an idle time
  TextConsole console;
  Shell shell{state, console, clock};
};

// `text` centred in 40 columns as the definition reader leaves titles and
// descriptions: half the spare blanks before it, the odd one after.
Text40 Centred(std::string_view text);

// Three menus, as loaded from a definition file:
//   1 "OFFICE PROGRAMS": Word processor, Spreadsheet, Address book (no description)
//   2 "UTILITIES": Check the hard disk, Back up drive C, Format a floppy disk,
//     Scan for viruses, Return to DOS
//   3 "GAMES": Chess, Solitaire
void LoadSampleCatalogue(ProgramState& state);

// Adds an item to menu `menu` with a label as written and a description
// centred in 40 columns.
void AddItem(ProgramState& state, int menu, std::string_view label, std::string_view help);

// The characters of screen row `row` from column `from` to `to`, as bytes.
std::string ScreenText(const TextConsole& console, int row, int from, int to);
// True when every cell of row `row` from `from` to `to` has attribute `attr`.
bool AllAttributes(const TextConsole& console, int row, int from, int to, uint8_t attr);

}  // namespace velmorin
