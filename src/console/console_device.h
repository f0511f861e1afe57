// SPDX-License-Identifier: MIT
// What stands behind the text console: the real terminal, or a scripted one in
// tests. The console model calls it only when the program is about to wait or
// needs a key, so everything drawn in between reaches the terminal in one go.
#pragma once

#include <array>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace velmorin {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

// One screen cell: a code page 437 character and a PC attribute byte
// (bits 0-3 foreground, 4-6 background, 7 blink).
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// A row of cells, or the screen as a column of rows, indexed by coordinates
// counted from 0. Coordinates are ints (they are offset and compared with
// differences), so this is the one place where one becomes an array index.
template <typename T, std::size_t N>
struct ScreenArray : std::array<T, N> {
  template <std::integral I>
  constexpr T& operator[](I at) {
    return std::array<T, N>::operator[](Slot(at));
  }
  template <std::integral I>
  constexpr const T& operator[](I at) const {
    return std::array<T, N>::operator[](Slot(at));
  }

 private:
  template <std::integral I>
  static constexpr std::size_t Slot(I at) {
    assert(std::cmp_greater_equal(at, 0) && std::cmp_less(at, N));
    return static_cast<std::size_t>(at);
  }
};

// The whole screen in absolute coordinates, row by row from the top.
using CellGrid = ScreenArray<ScreenArray<Cell, kScreenColumns>, kScreenRows>;

// A keystroke as a PC keyboard gives it: code 0 marks an extended key whose
// scan code follows (F1 is 0, 59).
struct PcKey {
  uint8_t code = 0;
  uint8_t scan = 0;
  bool operator==(const PcKey&) const = default;
};

// PC scan codes of the extended keys the menu knows.
enum PcScan : uint8_t {
  kScanShiftTab = 15,
  kScanF1 = 59,
  kScanF8 = 66,
  kScanF9 = 67,
  kScanF10 = 68,
  kScanHome = 71,
  kScanUp = 72,
  kScanPgUp = 73,
  kScanLeft = 75,
  kScanRight = 77,
  kScanEnd = 79,
  kScanDown = 80,
  kScanPgDn = 81,
  kScanInsert = 82,
  kScanDelete = 83,
};

// The character code of Enter (CR, LF and the keypad Enter all give it).
inline constexpr uint8_t kEnter = 13;

// What the mouse did, as the menu takes it: a click of the left button (its
// release) or a step of the wheel.
enum class MouseAction : uint8_t { kClick, kWheelUp, kWheelDown };

// A mouse event at a cell counted from 1. A device gives it in the cells of
// the 80 x 25 screen, so a click beside the picture in a larger terminal has
// a column or row outside 1 to 80 or 1 to 25.
struct MouseEvent {
  MouseAction action = MouseAction::kClick;
  int column = 0;
  int row = 0;
  bool operator==(const MouseEvent&) const = default;
};

// Thrown by a device when the run must stop at once: Ctrl-Break (status 255)
// or a terminating signal (128 + its number). run/ catches it. `signal` names
// a signal the process is to end by, once the terminal is restored, so that
// its parent sees it as that signal (0: end with `status`).
struct ConsoleStop {
  int status = 255;
  bool ctrl_break = true;
  int signal = 0;
};

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;
  // Brings the visible screen up to date; cursor column and row count from 1.
  virtual void Show(const CellGrid& grid, int cursor_column, int cursor_row) = 0;
  // Keys and mouse events are one input, in the order they came; a device
  // without a mouse only ever has keys.
  // True when input waits: a key, or a mouse event (MouseNext). Consumes nothing.
  virtual bool KeyReady() = 0;
  // Waits for the next keystroke and takes it; mouse events before it are dropped.
  virtual PcKey ReadKey() = 0;
  // Waits at most timeout_ms for input; true when some is ready.
  virtual bool WaitForKey(int timeout_ms) = 0;
  // True when the oldest input waiting is a mouse event.
  virtual bool MouseNext() { return false; }
  // Takes that mouse event; only when MouseNext() is true.
  virtual MouseEvent ReadMouse() { return MouseEvent{}; }
  virtual void Sleep(int milliseconds) = 0;
  virtual void Bell() = 0;
};

}  // namespace velmorin
