// SPDX-License-Identifier: MIT
// The cell model of the text console: window, cursor, attribute, wrapping
// and scrolling. Positions passed in are window-relative; the grid and the
// stored cursor are absolute.
#include "console/text_console.h"

#include <cstdio>

#include "console/attribute.h"

namespace velmorin {

// Turns a stream of bytes and cursor moves into cells of a fixed grid, and passes bells, key
// reads, pauses and screens to a device that may be null. Text, padding and numbers all go through
// Put, which draws or obeys one byte and calls LineFeed, and through it ScrollWindow, when a row
// is full. The window setters and cursor moves keep the cursor inside the window and the window
// inside the grid, which is why Put indexes cells without a check. Drawing shows nothing by
// itself: the device gets the grid in Update, which runs before the waits.
void TextConsole::Reset() {
  for (auto& row : grid_) row.fill(Cell{' ', 0x07});
  window_ = ConsoleWindow{};
  column_ = 1;
  row_ = 1;
  attr_ = 0x07;
  scan_pending_ = false;
  ShowModelCursor();
}

// A refused rectangle changes nothing. A taken one puts the cursor in its top-left cell, since the
// old position might lie outside the new window.
void TextConsole::SetWindow(int left, int top, int right, int bottom) {
  if (left < 1 || left > right || right > kScreenColumns) return;
  if (top < 1 || top > bottom || bottom > kScreenRows) return;
  window_ = ConsoleWindow{left, top, right, bottom};
  column_ = left;
  row_ = top;
}

void TextConsole::MoveCursor(int column, int row) {
  if (column < 1 || row < 1) return;
  if (column > window_.right - window_.left + 1) return;
  if (row > window_.bottom - window_.top + 1) return;
  column_ = window_.left + column - 1;
  row_ = window_.top + row - 1;
}

void TextConsole::SetForeground(int colour) {
  auto c = static_cast<uint8_t>(colour);
  // Colours above 15 become their low four bits plus 128: 143 gives 15 + 128 = 0x8F. The cast has
  // already cut the value to eight bits, so 256 counts as 0.
  if (c > 15) c = static_cast<uint8_t>((c % 16) + 128);
  attr_ = static_cast<uint8_t>((attr_ & kBackgroundBits) | (c & (kBlinkBit | kForegroundBits)));
}

void TextConsole::SetBackground(int colour) {
  attr_ = static_cast<uint8_t>((attr_ & (kBlinkBit | kForegroundBits)) |
                               ((static_cast<uint8_t>(colour) % 8) << kBackgroundShift));
}

void TextConsole::ClearWindow() {
  for (int r = window_.top; r <= window_.bottom; ++r)
    for (int c = window_.left; c <= window_.right; ++c) grid_[r - 1][c - 1] = Cell{' ', attr_};
  column_ = window_.left;
  row_ = window_.top;
}

void TextConsole::ScrollWindow() {
  // Rows count from 1 and the array from 0, so grid_[r] is the row below row r. Going downwards
  // copies each row before it is overwritten; a window of one row skips the loop and is only
  // blanked.
  for (int r = window_.top; r < window_.bottom; ++r)
    for (int c = window_.left; c <= window_.right; ++c) grid_[r - 1][c - 1] = grid_[r][c - 1];
  for (int c = window_.left; c <= window_.right; ++c)
    grid_[window_.bottom - 1][c - 1] = Cell{' ', attr_};
}

void TextConsole::LineFeed() {
  if (row_ < window_.bottom)
    ++row_;
  else
    ScrollWindow();
}

void TextConsole::Put(uint8_t ch) {
  switch (ch) {
    case 7:
      ++bells_;
      if (device_) device_->Bell();
      return;
    case 8:
      if (column_ > window_.left) --column_;
      return;
    case 10:
      LineFeed();
      return;
    case 13:
      column_ = window_.left;
      return;
    default:
      grid_[row_ - 1][column_ - 1] = Cell{ch, attr_};
      // The wrap comes as soon as the last column is filled, not with the next character, so the
      // cursor stays inside the window. Filling the bottom-right cell therefore scrolls at once.
      if (column_ < window_.right) {
        ++column_;
      } else {
        column_ = window_.left;
        LineFeed();
      }
  }
}

void TextConsole::WriteText(std::string_view text, int width) {
  for (int pad = width - static_cast<int>(text.size()); pad > 0; --pad) Put(' ');
  for (char ch : text) Put(static_cast<uint8_t>(ch));
}

void TextConsole::WriteChar(uint8_t ch, int width) {
  for (int pad = width - 1; pad > 0; --pad) Put(' ');
  Put(ch);
}

void TextConsole::WriteNumber(int32_t value, int width) {
  // The longest value, -2147483648, takes 11 characters and a terminator, so nothing is cut.
  char digits[16];
  int n = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(value));
  WriteText(std::string_view(digits, static_cast<size_t>(n)), width);
}

void TextConsole::Update() {
  if (!device_) return;
  if (shown_column_ > 0)
    device_->Show(grid_, shown_column_, shown_row_);
  else
    device_->Show(grid_, column_, row_);
}

void TextConsole::ShowCursorAt(int column, int row) {
  if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
  shown_column_ = column;
  shown_row_ = row;
}

void TextConsole::ShowModelCursor() {
  shown_column_ = 0;
  shown_row_ = 0;
}

bool TextConsole::KeyWaiting() {
  if (scan_pending_) return true;
  if (!device_) return false;
  if (device_->KeyReady()) return true;
  Update();  // nothing to do: the caller is about to idle
  return false;
}

uint8_t TextConsole::GetKey() {
  // The second half of an extended key, handed out before the device is asked, so that no other
  // key or mouse event comes between the two reads.
  if (scan_pending_) {
    scan_pending_ = false;
    return pending_scan_;
  }
  if (!device_) throw ConsoleStop{};  // no keyboard: nothing could ever end the wait
  while (device_->KeyReady() && device_->MouseNext()) device_->ReadMouse();
  if (!device_->KeyReady()) Update();
  PcKey key = device_->ReadKey();
  if (key.code == 0) {
    scan_pending_ = true;
    pending_scan_ = key.scan;
  }
  return key.code;
}

bool TextConsole::MouseWaiting() {
  return !scan_pending_ && device_ && device_->KeyReady() && device_->MouseNext();
}

MouseEvent TextConsole::GetMouse() {
  return device_ ? device_->ReadMouse() : MouseEvent{};
}

void TextConsole::Pause(int milliseconds) {
  if (milliseconds <= 0 || !device_) return;
  Update();
  device_->Sleep(milliseconds);
}

bool TextConsole::WaitForKey(int timeout_ms) {
  // When nothing waits, KeyWaiting has already called Update, so the device waits with the current
  // screen shown.
  if (KeyWaiting()) return true;
  if (!device_) return false;
  return device_->WaitForKey(timeout_ms);
}

}  // namespace velmorin
