// SPDX-License-Identifier: MIT
// The real terminal behind the text console: the output stage (ScreenEncoder)
// keeps it a view of the 80 x 25 cell model, the keyboard is read from the
// tty and decoded by KeyDecoder, and the signals that end, stop or redraw the
// run are handled here. The only code that writes to the terminal.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstdint>
#include <string>

#include "console/access_settings.h"
#include "console/console_device.h"
#include "console/gpm_mouse.h"
#include "console/key_decoder.h"
#include "console/output_pacing.h"
#include "console/screen_encoder.h"
#include "console/terminal_capabilities.h"

namespace velmorin {

class Terminal final : public ConsoleDevice {
 public:
  // Signals whose earlier actions are kept: the run's own (Ctrl-Break, the
  // terminating ones, resizing and job control).
  static constexpr std::size_t kRunSignalCount = 7;

  Terminal();
  ~Terminal() override;  // calls Restore()
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Takes over the terminal: standard input and output must be terminals and
  // TERM a terminfo type that can move the cursor. Enters the alternate
  // screen and raw mode and installs the signal handlers. Returns "" when
  // ready, else a one-line description of the problem, having touched nothing.
  std::string Start();
  // Before Start: the mouse and the cursor for screen readers, as asked for.
  void SetAccess(const AccessSettings& access) { access_ = access; }
  // Puts the terminal back exactly as it was found. Safe to call from every
  // way out, any number of times. False once the terminal has gone: a write
  // to it failed (the way back included) or it hung up.
  bool Restore();
  // From here on SIGINT, SIGTERM, SIGHUP and SIGQUIT are held pending
  // instead of acting, so that a run on its way out finishes its report and
  // ends with HeldSignalStatus() rather than dying of one halfway.
  static void HoldEndingSignals();
  // The status a terminating signal that came and was not acted on asks for:
  // 128 + its number (255 for SIGINT), or 0 when none came.
  static int HeldSignalStatus();
  // 9 (VGA) when the terminal has colours, 7 (monochrome) when it has none or
  // NO_COLOR is set and not empty.
  int16_t DetectDisplay() const;
  // Acts on what signals and the keyboard left pending: throws ConsoleStop
  // for a Ctrl-Break, a terminating signal or a lost terminal, stops for
  // SIGTSTP and takes the terminal back after SIGCONT. For code that waits
  // outside the console (a file read interrupted by a signal).
  void CheckSignals();

  void Show(const CellGrid& grid, int cursor_column, int cursor_row) override;
  bool KeyReady() override;
  PcKey ReadKey() override;
  bool WaitForKey(int timeout_ms) override;
  void Sleep(int milliseconds) override;
  void Bell() override;
  bool MouseNext() override;
  // In the cells of the 80 x 25 screen, wherever the picture stands.
  MouseEvent ReadMouse() override;

 private:
  // The steps of Start, in their order. CheckTerminal touches nothing; the
  // steps after OpenWakePipe cannot fail.
  std::string CheckTerminal();
  std::string OpenWakePipe();
  void TakeSignals();
  // Locale, colours and glyphs, and the encoder set up for them.
  void ChooseOutput();
  void LoadKeyStrings();
  void MakeRawMode();
  void BeginRun();
  // The one way back from what Start took besides the screen and the
  // settings (signal handlers, the wake pipe, the fault handler's view):
  // after a failed Start and at the end of Restore. Safe to call again.
  void Release();
  // The screen and the settings as found, for Restore and for a stop: every
  // mode off, the whole window scrolling, an answer still out taken first.
  void LeaveScreen();
  // The mouse of the Linux console, from gpm, when it is asked for there;
  // libgpm's own handlers of SIGWINCH and SIGTSTP are replaced by the run's.
  void OpenGpm();
  // Before mouse reports are switched off: the rest of a report half read
  // and the release of a button still down are read, for a short while at
  // most, so that neither reaches the shell or the next program.
  void SettleMouse();
  // gpm's events that have come, as mouse reports for the decoder.
  void ReadGpm();
  // Clicks on the notice of a terminal too small mean nothing: dropped.
  void DropMouseOnNotice();
  void HandleEvents();
  // Throws ConsoleStop for a Ctrl-Break, a terminating signal or a lost
  // terminal.
  void StopIfEnding();
  // Another process group (the shell) has the terminal.
  static bool InBackground();
  // Continued while in the background (kill -CONT from elsewhere): writes
  // nothing, changes no mode and stops the job again, until it is continued
  // in the foreground (fg). Throws ConsoleStop when a signal ends the run
  // meanwhile.
  void WaitForTheForeground();
  // Waits up to timeout_ms (-1: no limit) for bytes or a signal, reads what
  // the key queue has room for and lets the decoder's time pass.
  void Pump(int timeout_ms);
  void ReadInput();
  void ReadWindowSize();
  // Restores the terminal, stops the process and takes the terminal back
  // once it continues.
  void Suspend();
  void TakeBack();
  // Whether the model can be drawn (false while the terminal is too small,
  // with its notice shown instead).
  bool PictureCanShow();
  // A key's update and a whole picture: sent at once, with nothing held
  // back but the frame's recolouring on a paced line.
  void SendNow();
  // An idle update, as far as the pacing lets it go: the clock and anything
  // else first, then the recolouring, in pieces or, on a line too slow for
  // it, not at all.
  void SendIdle(int64_t now);
  // Sends what of `picture` fits in `room`; false when the rest must wait.
  bool SendPiece(const CellGrid& picture, int64_t now, IdleRoom& room);
  // Notes which cells the latest idle change only recoloured.
  void NoteRecolouring(const CellGrid& grid, bool idle);
  // The model with its recolouring not yet sent left as the terminal shows
  // it, in model_without_recolouring_; false when nothing is left out.
  bool LeaveOutRecolouring();
  // Takes the terminal's status answers and lets the pacing's time pass;
  // sends an idle update that waited once it may go.
  void FollowPacing();
  // Hands the answers the decoder read to the pacing, and tells the decoder
  // whether one is still on its way (it then waits longer for the pieces of
  // a sequence).
  void TakeAnswers(int64_t now);
  int PacingTimeoutMs(int64_t now) const;
  // Writes `bytes` with a status request after them when `ask`, and tells
  // the pacing what went.
  void HandOver(std::string_view bytes, bool ask = false);
  void HandOver(std::string_view bytes, int64_t now, bool ask);
  // Before the terminal is handed back: takes the answer to a request still
  // out, so that it reaches neither the shell nor the next program.
  void TakeOutstandingAnswer();
  // The way out's reading, shared by the two above: reads and decodes the
  // terminal's input until `more` says nothing else is awaited or the
  // deadline passes.
  void ReadInputWhile(int64_t deadline, bool (*more)(const Terminal&));
  // Writes both parts in order; returns how many bytes the terminal took.
  std::size_t Write(std::string_view bytes, std::string_view more = {});

  bool started_ = false;
  TerminalCapabilities caps_{};
  ScreenEncoder encoder_;
  struct termios saved_termios_ {};
  struct termios raw_termios_ {};
  struct sigaction saved_actions_[kRunSignalCount] {};  // the run's own signals' earlier actions
  bool taken_[NSIG] = {};  // the handler is ours, to be put back on Restore
  bool utf8_ = false;
  bool colours_ = false;  // colours shown; false with NO_COLOR
  KeyDecoder decoder_;
  AccessSettings access_{};
  GpmMouse gpm_;
  // When the terminal was last found to have sent nothing; within this long
  // of it, looking for a key asks the terminal no more.
  int64_t nothing_came_at_ms_ = -1000;
  static constexpr int64_t kInputFreshMs = 2;
  bool hung_up_ = false;

  CellGrid model_{};  // the last picture given to Show
  int cursor_column_ = 1;
  int cursor_row_ = 1;
  bool have_model_ = false;
  bool notice_shown_ = false;

  // Pacing of idle updates (clock, recolouring) by what the line carries.
  OutputPacing pacing_;
  bool key_taken_ = false;            // a key was taken since the last update sent
  bool idle_waits_ = false;           // some of an idle update waits for room on the line
  std::size_t waiting_bytes_ = 0;     // what its next piece needs
  bool recolouring_dropped_ = false;  // too big for the line, until an answer shows more
  int line_bytes_per_second_ = 0;     // a serial port's speed; 0: not a serial line
  CellGrid sent_{};                   // what the terminal shows, as far as the updates sent go
  // Cells whose latest idle change was of colour alone, not sent yet.
  ScreenArray<ScreenArray<bool, kScreenColumns>, kScreenRows> recoloured_{};
  CellGrid model_without_recolouring_{};
};

// Ends the process by `sig` with its default action, as if it had never been
// caught; returns only if that action does not end it.
void EndBySignal(int sig);

}  // namespace velmorin
