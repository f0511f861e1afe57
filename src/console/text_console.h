// SPDX-License-Identifier: MIT
// The 80 x 25 text console: a grid of code page 437 cells with attribute
// bytes, a current window, a cursor and a current attribute. Operations take
// positions relative to the current window, counted from 1 at its top-left
// cell; the grid itself is kept in absolute screen cells. The model never
// fails and never touches a terminal: keys, pauses and the visible screen go
// through the ConsoleDevice it is given.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/console_device.h"

namespace velmorin {

struct ConsoleWindow {
  int left = 1;
  int top = 1;
  int right = kScreenColumns;
  int bottom = kScreenRows;
};

class TextConsole {
 public:
  explicit TextConsole(ConsoleDevice* device = nullptr) : device_(device) { Reset(); }

  // The screen at start: blanks in light grey on black, whole screen as window.
  void Reset();

  void SetWindow(int left, int top, int right, int bottom);
  void MoveCursor(int column, int row);
  void SetForeground(int colour);
  void SetBackground(int colour);
  void ClearWindow();
  void WriteText(std::string_view text, int width = 0);
  void WriteChar(uint8_t ch, int width = 0);
  void WriteNumber(int32_t value, int width = 0);

  // True when a key or a mouse event waits.
  bool KeyWaiting();
  // The next key; mouse events before it are dropped, so that a click means
  // nothing where keys alone are read (the password prompt).
  uint8_t GetKey();
  void Pause(int milliseconds);
  // True when what waits first is a mouse event rather than a key.
  bool MouseWaiting();
  // Takes that mouse event; only when MouseWaiting().
  MouseEvent GetMouse();

  // The terminal's cursor at screen cell (column, row) instead of the model's
  // own, which stays where the drawing leaves it, until ShowModelCursor():
  // for screen readers and braille displays, which follow the cursor.
  void ShowCursorAt(int column, int row);
  void ShowModelCursor();

  // Brings the view up to date and waits at most timeout_ms for a key; true
  // when one is waiting. The paced selection loop idles here.
  bool WaitForKey(int timeout_ms);
  // Brings the device's view up to date with the model.
  void Update();

  const CellGrid& Grid() const { return grid_; }
  const Cell& CellAt(int column, int row) const { return grid_[row - 1][column - 1]; }
  uint8_t Attribute() const { return attr_; }
  const ConsoleWindow& Window() const { return window_; }
  // Cursor position relative to the current window.
  int CursorColumn() const { return column_ - window_.left + 1; }
  int CursorRow() const { return row_ - window_.top + 1; }
  // Cursor position on the whole screen.
  int ScreenColumn() const { return column_; }
  int ScreenRow() const { return row_; }
  int BellCount() const { return bells_; }

 private:
  void Put(uint8_t ch);
  void LineFeed();
  void ScrollWindow();

  ConsoleDevice* device_;
  CellGrid grid_{};
  ConsoleWindow window_{};
  int column_ = 1;  // absolute
  int row_ = 1;     // absolute
  uint8_t attr_ = 0x07;
  int bells_ = 0;
  bool scan_pending_ = false;
  uint8_t pending_scan_ = 0;
  int shown_column_ = 0;  // 0: the cursor is shown where the model has it
  int shown_row_ = 0;
};

}  // namespace velmorin
