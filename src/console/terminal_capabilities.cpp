// SPDX-License-Identifier: MIT
// Reads a terminal type's capabilities through ncurses' terminfo library
// (setupterm, tigetstr, tigetnum, tigetflag, tiparm) and nothing of its
// screen layer. The output stage's entry stays loaded for the run, so the
// strings it hands out stay valid; the leave sequence is copied out of an
// entry loaded for that lookup alone.
#include "console/terminal_capabilities.h"

#include <curses.h>  // use_env
#include <term.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace velmorin {
namespace {

const char* String(const char* name) {
  const char* value = tigetstr(const_cast<char*>(name));
  // tigetstr gives (char*)-1 for a name that is no string capability; the
  // pointer is compared as a number so that no pointer is made from one.
  if (value == nullptr || reinterpret_cast<std::intptr_t>(value) == -1) return "";
  return value;
}

int Number(const char* name) {
  int value = tigetnum(const_cast<char*>(name));
  return value > 0 ? value : 0;
}

bool Flag(const char* name) {
  return tigetflag(const_cast<char*>(name)) > 0;
}

// xterm's bracketed paste, for the terminals that have it whether or not
// their terminfo entry says so.
constexpr const char* kPasteOn = "\x1b[?2004h";
constexpr const char* kPasteOff = "\x1b[?2004l";
constexpr const char* kPasteBrackets[] = {"\x1b[200~", "\x1b[201~"};
constexpr const char* kPasteFamilies[] = {"xterm", "rxvt", "screen", "tmux"};

// Bracketed paste where the terminal has it and sends the brackets the key
// decoder knows.
void ChoosePaste(const char* term, TerminalCapabilities& c) {
  const char* start = String("PS");
  const char* end = String("PE");
  if ((*start && std::strcmp(start, kPasteBrackets[0]) != 0) ||
      (*end && std::strcmp(end, kPasteBrackets[1]) != 0))
    return;
  c.paste_on = String("BE");
  c.paste_off = String("BD");
  if (*c.paste_on && *c.paste_off) return;
  c.paste_on = c.paste_off = "";
  for (const char* family : kPasteFamilies) {
    if (std::strncmp(term, family, std::strlen(family)) == 0) {
      c.paste_on = kPasteOn;
      c.paste_off = kPasteOff;
    }
  }
}

// The mouse mode of the entry setupterm made current, for a terminal of type
// `term`, and its sequences.
void ChooseMouse(const char* term, TerminalCapabilities& c) {
  const MouseTerminfo terminfo{String("kmous"), String("XM"), String("xm")};
  c.mouse = ChooseMouseMode(terminfo, term, std::getenv("TMUX") != nullptr);
  // The sequences are string literals: they stay valid after the entry.
  c.mouse_on = MouseOnSequence(c.mouse).data();
  c.mouse_off = MouseOffSequence(c.mouse).data();
}

// Every entry of the struct from the terminfo entry setupterm made current.
void ReadEntry(TerminalCapabilities& c) {
  c.cup = String("cup");
  c.hpa = String("hpa");
  c.vpa = String("vpa");
  c.cuf = String("cuf");
  c.cuf1 = String("cuf1");
  c.cub1 = String("cub1");
  c.cud1 = String("cud1");
  c.cr = String("cr");
  c.el = String("el");
  c.ich = String("ich");
  c.ich1 = String("ich1");
  c.smir = String("smir");
  c.rmir = String("rmir");
  c.clear = String("clear");
  c.rep = String("rep");
  c.csr = String("csr");
  c.sgr0 = String("sgr0");
  c.op = String("op");
  c.bold = String("bold");
  c.rev = String("rev");
  c.blink = String("blink");
  c.setaf = String("setaf");
  c.setab = String("setab");
  c.setf = String("setf");
  c.setb = String("setb");
  c.smacs = String("smacs");
  c.rmacs = String("rmacs");
  c.enacs = String("enacs");
  c.acsc = String("acsc");
  c.smcup = String("smcup");
  c.rmcup = String("rmcup");
  c.sc = String("sc");
  c.rc = String("rc");
  c.smkx = String("smkx");
  c.rmkx = String("rmkx");
  c.civis = String("civis");
  c.cnorm = String("cnorm");
  c.bel = String("bel");
  c.colours = Number("colors");
  c.pairs = Number("pairs");
  c.back_colour_erase = Flag("bce");
  c.auto_margins = Flag("am");
  c.newline_glitch = Flag("xenl");
  c.moves_in_standout = Flag("msgr");
}

}  // namespace

std::string LoadCapabilities(const char* term, int fd, TerminalCapabilities* caps) {
  const std::string name = term;
  int status = 0;
  if (setupterm(term, fd, &status) != 0) {
    if (status == -1) return "the terminfo database cannot be found";
    if (status == 1) return "terminal type '" + name + "' is a hardcopy terminal";
    return "terminal type '" + name + "' is not known";
  }
  ReadEntry(*caps);
  ChoosePaste(term, *caps);
  ChooseMouse(term, *caps);
  if (*caps->cup == '\0') {
    *caps = TerminalCapabilities{};  // its strings were the entry's
    del_curterm(cur_term);
    return "terminal type '" + name + "' cannot move the cursor";
  }
  return "";
}

std::string LeaveScreenSequence(const TerminalCapabilities& caps) {
  std::string sequence;
  if (*caps.rmcup != '\0' && *caps.sc != '\0' && *caps.rc != '\0')
    sequence = std::string(caps.sc) + caps.rmcup + caps.rc;
  return sequence + caps.cnorm + caps.paste_off;
}

namespace {

// The capabilities of `term` (nullptr: TERM), looked up for `use` alone:
// an entry the output stage loaded before stays the current one. "" where
// terminfo has no entry for it.
template <typename Use>
std::string WithEntry(const char* term, int fd, Use use) {
  TERMINAL* const before = cur_term;
  int status = 0;
  if (setupterm(term, fd, &status) != 0) return "";
  TerminalCapabilities caps;
  ReadEntry(caps);
  const char* name = term != nullptr ? term : std::getenv("TERM");
  ChoosePaste(name != nullptr ? name : "", caps);
  ChooseMouse(name != nullptr ? name : "", caps);
  std::string sequence = use(caps);
  del_curterm(cur_term);
  set_curterm(before);
  return sequence;
}

}  // namespace

std::string LoadLeaveScreenSequence(const char* term, int fd) {
  return WithEntry(term, fd,
                   [](const TerminalCapabilities& caps) { return LeaveScreenSequence(caps); });
}

std::string LoadMouseOffSequence(const char* term, int fd) {
  return WithEntry(term, fd,
                   [](const TerminalCapabilities& caps) { return std::string(caps.mouse_off); });
}

int LoadEntryLines(const char* term) {
  TERMINAL* const before = cur_term;
  // Without use_env, setupterm leaves "lines" as the entry has it; the file
  // descriptor is one that no window size can be read from.
  use_env(FALSE);
  int status = 0;
  const int found = setupterm(term, -1, &status);
  use_env(TRUE);
  if (found != 0) return -1;
  const int count = Number("lines");  // not "lines": term.h makes that a macro
  del_curterm(cur_term);
  set_curterm(before);
  return count;
}

std::size_t FormatCapability(const char* capability, int p1, int p2, char* out, std::size_t size) {
  if (capability == nullptr || *capability == '\0' || size == 0) return 0;
  const char* text = tiparm(capability, p1, p2);
  if (text == nullptr) return 0;
  std::size_t length = std::strlen(text);
  if (length + 1 > size) return 0;
  std::memcpy(out, text, length + 1);
  return length;
}

const char* KeyCapability(const char* name) {
  return String(name);
}

}  // namespace velmorin
