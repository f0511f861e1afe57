// SPDX-License-Identifier: MIT
// The mouse of the Linux console, which comes from the gpm service: libgpm
// is loaded at run time (dlopen), so that neither the build nor a machine
// without gpm needs it, and only on a virtual console when the mouse is
// asked for. Its events become the same reports the terminal's own mouse
// reports give.
#pragma once

#include <cstdint>
#include <optional>

#include "console/mouse_report.h"

namespace velmorin {

// The fields of one gpm event the menu reads (libgpm's Gpm_Event).
struct GpmEvent {
  uint8_t buttons = 0;  // which buttons: 4 left, 2 middle, 1 right; 16 and 32 the wheel
  int16_t x = 0;        // the console cell, counted from 1
  int16_t y = 0;
  int type = 0;     // 1 move, 2 drag, 4 down, 8 up, with click counts above
  int16_t wdy = 0;  // the wheel's turn in this event: above 0 up, below down
};

// The report an event stands for; nullopt for a move or a drag.
std::optional<MouseReport> ReportOfGpmEvent(const GpmEvent& event);

// True when `tty` (a ttyname) is a virtual console, /dev/ttyN or /dev/vc/N,
// where gpm's events are this terminal's; never a pseudo-terminal, whose
// user may be anywhere.
bool IsVirtualConsole(const char* tty);

class GpmMouse {
 public:
  GpmMouse() = default;
  ~GpmMouse() { Close(); }
  GpmMouse(const GpmMouse&) = delete;
  GpmMouse& operator=(const GpmMouse&) = delete;

  // Connects to gpm for the console on standard input; false, having kept
  // nothing open, where that is no virtual console, libgpm cannot be loaded
  // or gpm does not answer. libgpm puts its own handlers on SIGWINCH and
  // SIGTSTP: the caller takes them back.
  bool Open();
  void Close();
  // The connection to wait on, or -1.
  int Fd() const { return fd_; }
  // Reads one event that has come; nullopt when none could be read (the
  // connection is then closed if gpm went away).
  std::optional<GpmEvent> Read();

 private:
  bool Load();

  void* library_ = nullptr;
  int (*open_)(void*, int) = nullptr;
  int (*close_)() = nullptr;
  int (*get_event_)(void*) = nullptr;
  int fd_ = -1;
};

}  // namespace velmorin
