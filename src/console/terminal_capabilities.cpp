// SPDX-License-Identifier: MIT
// Reads a terminal type's capabilities through ncurses' terminfo library
// (setupterm, tigetstr, tigetnum, tigetflag, tiparm), reached through the
// table the caller gives, and nothing of its screen layer. The output
// stage's entry stays loaded for the run, so the strings it hands out stay
// valid; the leave sequence is copied out of an entry loaded for that
// lookup alone.
#include "console/terminal_capabilities.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace velmorin {
namespace {

const char* String(const Terminfo& t, const char* name) {
  const char* value = t.tigetstr(name);
  // tigetstr gives (char*)-1 for a name that is no string capability; the
  // pointer is compared as a number so that no pointer is made from one.
  if (value == nullptr || reinterpret_cast<std::intptr_t>(value) == -1) return "";
  return value;
}

int Number(const Terminfo& t, const char* name) {
  int value = t.tigetnum(name);
  return value > 0 ? value : 0;
}

bool Flag(const Terminfo& t, const char* name) {
  return t.tigetflag(name) > 0;
}

// xterm's bracketed paste, for the terminals that have it whether or not
// their terminfo entry says so.
constexpr const char* kPasteOn = "\x1b[?2004h";
constexpr const char* kPasteOff = "\x1b[?2004l";
constexpr const char* kPasteBrackets[] = {"\x1b[200~", "\x1b[201~"};
constexpr const char* kPasteFamilies[] = {"xterm", "rxvt", "screen", "tmux"};

// Bracketed paste where the terminal has it and sends the brackets the key
// decoder knows.
void ChoosePaste(const Terminfo& t, const char* term, TerminalCapabilities& c) {
  const char* start = String(t, "PS");
  const char* end = String(t, "PE");
  if ((*start && std::strcmp(start, kPasteBrackets[0]) != 0) ||
      (*end && std::strcmp(end, kPasteBrackets[1]) != 0))
    return;
  c.paste_on = String(t, "BE");
  c.paste_off = String(t, "BD");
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
void ChooseMouse(const Terminfo& t, const char* term, TerminalCapabilities& c) {
  const MouseTerminfo terminfo{String(t, "kmous"), String(t, "XM"), String(t, "xm")};
  c.mouse = ChooseMouseMode(terminfo, term, std::getenv("TMUX") != nullptr);
  // The sequences are string literals: they stay valid after the entry.
  c.mouse_on = MouseOnSequence(c.mouse).data();
  c.mouse_off = MouseOffSequence(c.mouse).data();
}

// Every entry of the struct from the terminfo entry setupterm made current.
void ReadEntry(const Terminfo& t, TerminalCapabilities& c) {
  c.cup = String(t, "cup");
  c.hpa = String(t, "hpa");
  c.vpa = String(t, "vpa");
  c.cuf = String(t, "cuf");
  c.cuf1 = String(t, "cuf1");
  c.cub1 = String(t, "cub1");
  c.cud1 = String(t, "cud1");
  c.cr = String(t, "cr");
  c.el = String(t, "el");
  c.ich = String(t, "ich");
  c.ich1 = String(t, "ich1");
  c.smir = String(t, "smir");
  c.rmir = String(t, "rmir");
  c.clear = String(t, "clear");
  c.rep = String(t, "rep");
  c.csr = String(t, "csr");
  c.sgr0 = String(t, "sgr0");
  c.op = String(t, "op");
  c.bold = String(t, "bold");
  c.rev = String(t, "rev");
  c.blink = String(t, "blink");
  c.setaf = String(t, "setaf");
  c.setab = String(t, "setab");
  c.setf = String(t, "setf");
  c.setb = String(t, "setb");
  c.smacs = String(t, "smacs");
  c.rmacs = String(t, "rmacs");
  c.enacs = String(t, "enacs");
  c.acsc = String(t, "acsc");
  c.smcup = String(t, "smcup");
  c.rmcup = String(t, "rmcup");
  c.sc = String(t, "sc");
  c.rc = String(t, "rc");
  c.smkx = String(t, "smkx");
  c.rmkx = String(t, "rmkx");
  c.civis = String(t, "civis");
  c.cnorm = String(t, "cnorm");
  c.bel = String(t, "bel");
  c.colours = Number(t, "colors");
  c.pairs = Number(t, "pairs");
  c.back_colour_erase = Flag(t, "bce");
  c.auto_margins = Flag(t, "am");
  c.newline_glitch = Flag(t, "xenl");
  c.moves_in_standout = Flag(t, "msgr");
}

}  // namespace

std::string LoadCapabilities(const Terminfo& t, const char* term, int fd,
                             TerminalCapabilities* caps) {
  const std::string name = term;
  int status = 0;
  if (!t.Usable() || t.setupterm(term, fd, &status) != 0) {
    if (!t.Usable() || status == -1) return "the terminfo database cannot be found";
    if (status == 1) return "terminal type '" + name + "' is a hardcopy terminal";
    return "terminal type '" + name + "' is not known";
  }
  ReadEntry(t, *caps);
  ChoosePaste(t, term, *caps);
  ChooseMouse(t, term, *caps);
  if (*caps->cup == '\0') {
    *caps = TerminalCapabilities{};  // its strings were the entry's
    t.del_curterm(t.set_curterm(nullptr));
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

// An entry loaded for one look-up, with none current while it loads (so
// that setupterm makes a new one and never takes over an entry the output
// stage holds), and the one before current again at the end.
class OneOffEntry {
 public:
  explicit OneOffEntry(const Terminfo& t) : t_(t), before_(t.set_curterm(nullptr)) {}
  ~OneOffEntry() { t_.del_curterm(t_.set_curterm(before_)); }
  OneOffEntry(const OneOffEntry&) = delete;
  OneOffEntry& operator=(const OneOffEntry&) = delete;

 private:
  const Terminfo& t_;
  ::term* const before_;
};

// The capabilities of `term` (nullptr: TERM), looked up for `use` alone:
// an entry the output stage loaded before stays the current one. "" where
// terminfo has no entry for it.
template <typename Use>
std::string WithEntry(const Terminfo& t, const char* term, int fd, Use use) {
  if (!t.Usable()) return "";
  const OneOffEntry entry(t);
  int status = 0;
  if (t.setupterm(term, fd, &status) != 0) return "";
  TerminalCapabilities caps;
  ReadEntry(t, caps);
  const char* name = term != nullptr ? term : std::getenv("TERM");
  ChoosePaste(t, name != nullptr ? name : "", caps);
  ChooseMouse(t, name != nullptr ? name : "", caps);
  return use(caps);
}

}  // namespace

std::string LoadLeaveScreenSequence(const Terminfo& t, const char* term, int fd) {
  return WithEntry(t, term, fd,
                   [](const TerminalCapabilities& caps) { return LeaveScreenSequence(caps); });
}

std::string LoadMouseOffSequence(const Terminfo& t, const char* term, int fd) {
  return WithEntry(t, term, fd,
                   [](const TerminalCapabilities& caps) { return std::string(caps.mouse_off); });
}

int LoadEntryLines(const Terminfo& t, const char* term) {
  if (!t.Usable()) return -1;
  const OneOffEntry entry(t);
  // Without use_env, setupterm leaves "lines" as the entry has it; the file
  // descriptor is one that no window size can be read from.
  t.use_env(false);
  int status = 0;
  const int found = t.setupterm(term, -1, &status);
  t.use_env(true);
  if (found != 0) return -1;
  return Number(t, "lines");
}

std::size_t FormatCapability(const Terminfo& t, const char* capability, int p1, int p2, char* out,
                             std::size_t size) {
  if (capability == nullptr || *capability == '\0' || size == 0) return 0;
  const char* text = t.tiparm(capability, p1, p2);
  if (text == nullptr) return 0;
  std::size_t length = std::strlen(text);
  if (length + 1 > size) return 0;
  std::memcpy(out, text, length + 1);
  return length;
}

const char* KeyCapability(const Terminfo& t, const char* name) {
  return String(t, name);
}

}  // namespace velmorin
