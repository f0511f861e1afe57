// SPDX-License-Identifier: MIT
// What a terminal type can do, as its terminfo entry says: the strings the
// output stage needs, looked up once at start-up. This file and its .cpp are
// the only place that reads terminfo (through the table of console/terminfo.h
// that the caller gives); the rest of console/ works from the plain struct,
// so tests can give it any terminal's strings.
#pragma once

#include <cstddef>
#include <string>

#include "console/mouse_mode.h"
#include "console/terminfo.h"

namespace velmorin {

// Capability strings in terminfo's own notation (parameters still to be
// filled in, padding such as $<5> left in); "" where the terminal lacks one.
struct TerminalCapabilities {
  const char* cup = "";   // cursor to row, column
  const char* hpa = "";   // cursor to column
  const char* vpa = "";   // cursor to row
  const char* cuf = "";   // cursor right n
  const char* cuf1 = "";  // cursor right one
  const char* cub1 = "";  // cursor left one
  const char* cud1 = "";  // cursor down one (used only with output translation off)
  const char* cr = "";    // to the first column
  const char* el = "";    // erase to the end of the line
  const char* ich = "";   // insert n blank cells at the cursor
  const char* ich1 = "";  // insert one blank cell
  const char* smir = "";  // insert mode on / off
  const char* rmir = "";
  const char* clear = "";  // erase the screen, cursor home
  const char* rep = "";    // a character repeated n times
  const char* csr = "";    // scroll region
  const char* sgr0 = "";   // all attributes off
  const char* op = "";     // default colours
  const char* bold = "";
  const char* rev = "";
  const char* blink = "";
  const char* setaf = "";  // ANSI colour numbers
  const char* setab = "";
  const char* setf = "";  // PC colour numbers
  const char* setb = "";
  const char* smacs = "";  // line-drawing set on / off / enabled
  const char* rmacs = "";
  const char* enacs = "";
  const char* acsc = "";   // line-drawing letters and what the terminal sends for them
  const char* smcup = "";  // alternate screen on / off
  const char* rmcup = "";
  const char* sc = "";  // save / restore the cursor position
  const char* rc = "";
  const char* smkx = "";  // keypad-transmit on / off
  const char* rmkx = "";
  const char* civis = "";
  const char* cnorm = "";
  // Bracketed paste on / off (BE, BD): the terminal then sends a pasted
  // text between ESC [ 200 ~ and ESC [ 201 ~, so that it can be told from
  // typed keys.
  const char* paste_on = "";
  const char* paste_off = "";
  // The mouse reports the terminal has (from kmous, XM and xm, and the
  // family of its type) and what switches them on and off; the output stage
  // sends these only when the mouse is asked for.
  MouseMode mouse = MouseMode::kNone;
  const char* mouse_on = "";
  const char* mouse_off = "";
  const char* bel = "";
  int colours = 0;  // "colors", 0 where absent
  int pairs = 0;
  bool back_colour_erase = false;  // bce: an erase fills with the current background
  bool auto_margins = false;       // am: writing the last column wraps
  bool newline_glitch = false;     // xenl: ... only when the next glyph comes
  bool moves_in_standout = false;  // msgr: moving is safe with attributes on
};

// Looks TERM up in the terminfo database for the terminal on `fd` and keeps
// the entry for the rest of the run. Returns "" when it is usable, else a
// one-line description of the problem. Bracketed paste comes from the
// entry's BE and BD where it has them (and its PS and PE, when given, are
// the brackets the key decoder knows), else from xterm's own for the
// terminals of the xterm family.
std::string LoadCapabilities(const Terminfo& t, const char* term, int fd,
                             TerminalCapabilities* caps);

// What leaves a full-screen program's state: rmcup between sc and rc, so
// that the cursor stays where it is when no alternate screen was on, then
// cnorm for a visible cursor and bracketed paste off. Each part only where
// the terminal has it.
std::string LeaveScreenSequence(const TerminalCapabilities& caps);

// LeaveScreenSequence of the terminal type `term` (nullptr: TERM) for the
// terminal on `fd`, looked up for this call alone; "" where terminfo has no
// entry for it.
std::string LoadLeaveScreenSequence(const Terminfo& t, const char* term, int fd);

// What switches the mouse reports of the terminal type `term` (nullptr:
// TERM) off, looked up in the same way; "" where it has none.
std::string LoadMouseOffSequence(const Terminfo& t, const char* term, int fd);

// The number of lines that terminfo gives the terminal type `term`, as the
// entry itself says (neither LINES nor a window size counts); 0 when the
// entry names none, -1 when there is no such type. TERMINFO_DIRS, when set,
// is searched before the system's own database.
int LoadEntryLines(const Terminfo& t, const char* term);

// `capability` with its parameters filled in (terminfo's tparm), written to
// `out` with a terminating 0; padding is left in. Returns the length, or 0
// when it does not fit.
std::size_t FormatCapability(const Terminfo& t, const char* capability, int p1, int p2, char* out,
                             std::size_t size);

// The key strings the terminal sends, by terminfo name ("kf1", "kcuu1"); ""
// where it has none. Valid after LoadCapabilities.
const char* KeyCapability(const Terminfo& t, const char* name);

}  // namespace velmorin
