// The real terminal behind the text console: an ncurses view of the 80 x 25
// cell model, the keyboard read from the tty and decoded by KeyDecoder, and
// the signals that end or redraw the run. The only user of curses.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "console/console_device.h"
#include "console/key_decoder.h"

namespace velmorin {

class Terminal final : public ConsoleDevice {
 public:
  Terminal();
  ~Terminal() override;  // calls Restore()
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Takes over the terminal: standard input and output must be terminals and
  // TERM a terminfo type that can move the cursor. Enters the alternate
  // screen and raw mode and installs the signal handlers. Returns "" when
  // ready, else a one-line description of the problem, having touched nothing.
  std::string Start();
  // Puts the terminal back exactly as it was found. Safe to call from every
  // way out, any number of times.
  void Restore();
  // Throws ConsoleStop for a Ctrl-Break signal, a terminating signal or a
  // lost terminal, as a key read would, without reading keys: for work that
  // waits elsewhere (reading a file).
  void CheckSignals();
  // 9 (VGA) when the terminal has colours, 7 (monochrome) when it has none.
  int16_t DetectDisplay() const;

  void Show(const CellGrid& grid, int cursor_column, int cursor_row) override;
  bool KeyReady() override;
  PcKey ReadKey() override;
  bool WaitForKey(int timeout_ms) override;
  void Sleep(int milliseconds) override;
  void Bell() override;

 private:
  // Throws ConsoleStop for a Ctrl-Break, a terminating signal or a lost
  // terminal; redraws after a resize.
  void HandleEvents();
  // Waits up to timeout_ms (-1: no limit) for bytes or a signal, reads what
  // the key queue has room for and lets the decoder's time pass.
  void Pump(int timeout_ms);
  void ReadInput();
  void Resize();
  // Sends what ncurses has written since the last call to the terminal.
  void FlushOutput();
  void Draw();
  void DrawCell(int row, int column, Cell cell);
  void DrawNotice();
  short PairFor(int foreground, int background);

  bool started_ = false;
  void* screen_ = nullptr;  // SCREEN*
  FILE* output_ = nullptr;  // where ncurses writes; a memory file
  int output_fd_ = -1;
  char output_buffer_[65536];
  struct termios saved_termios_ {};
  struct sigaction saved_actions_[7]{};
  bool utf8_ = false;
  bool colours_ = false;
  bool bright_colours_ = false;  // 16 or more colours
  wchar_t glyphs_[256] = {};     // what each code page 437 byte is drawn as
  KeyDecoder decoder_;
  bool hung_up_ = false;

  CellGrid model_{};  // the last picture given to Show
  int cursor_column_ = 1;
  int cursor_row_ = 1;
  bool have_model_ = false;
  CellGrid shown_{};  // what the terminal shows, valid when shown_valid_
  bool shown_valid_ = false;
  short pairs_[16][8] = {};  // colour pair per foreground and background, 0: none yet
  short next_pair_ = 1;
};

}  // namespace velmorin
