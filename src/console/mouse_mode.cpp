// SPDX-License-Identifier: MIT
// The mouse mode: terminfo first (an entry that names mode 1006 or the SGR
// report), then the families whose members report in SGR form whatever their
// entry says, then any sign of mouse reports at all for the legacy form.
// A terminal that ignores 1006 still reports in the legacy form, which the
// key decoder reads as well, so asking for SGR where it is unknown costs
// nothing but the bytes.
#include "console/mouse_mode.h"

namespace velmorin {
namespace {

constexpr std::string_view kSgrReportStart = "\x1b[<";
constexpr std::string_view kLegacyReportStart = "\x1b[M";

// Terminal types (by the start of TERM) that take 1000 with 1006.
constexpr std::string_view kSgrFamilies[] = {
    "xterm",         // xterm and the emulators that call themselves xterm-256color
    "tmux",          // tmux's own entries
    "rxvt-unicode",  // urxvt
    "vte",           // GNOME Terminal and the other VTE terminals
    "gnome",         // their older entries
    "konsole",       // KDE
    "alacritty",     // alacritty
    "kitty",         // kitty-direct (xterm-kitty starts with xterm already)
    "foot",          // foot
    "wezterm",       // WezTerm
    "contour",       // Contour
    "mintty",        // Cygwin's and MSYS's terminal
    "putty",         // PuTTY
    "st-",           // st-256color
    "iterm",         // iTerm2
};

// Terminal types that report clicks in the legacy form only.
constexpr std::string_view kLegacyFamilies[] = {
    "screen",  // GNU screen; tmux under a screen type is told apart by TMUX
    "rxvt",    // rxvt before rxvt-unicode
    "Eterm",
    "mlterm",
};

template <std::size_t N>
bool InFamily(const std::string_view (&families)[N], std::string_view term) {
  for (std::string_view family : families)
    if (term.substr(0, family.size()) == family) return true;
  return false;
}

// What switches each mode's reports on and off; the other modes send nothing.
struct MouseSequences {
  MouseMode mode;
  std::string_view on;
  std::string_view off;
};
constexpr MouseSequences kSequences[] = {
    {MouseMode::kSgr, "\x1b[?1000h\x1b[?1006h", "\x1b[?1006l\x1b[?1000l"},
    {MouseMode::kLegacy, "\x1b[?1000h", "\x1b[?1000l"},
};

bool IsLinuxConsole(std::string_view term) {
  return term == "linux" || term.substr(0, 6) == "linux-";
}

}  // namespace

MouseMode ChooseMouseMode(const MouseTerminfo& terminfo, std::string_view term, bool inside_tmux) {
  if (IsLinuxConsole(term)) return MouseMode::kGpm;
  if (terminfo.XM.find("1006") != std::string_view::npos ||
      terminfo.xm.substr(0, kSgrReportStart.size()) == kSgrReportStart ||
      terminfo.kmous == kSgrReportStart)
    return MouseMode::kSgr;
  if (InFamily(kSgrFamilies, term) || (inside_tmux && term.substr(0, 6) == "screen"))
    return MouseMode::kSgr;
  if (terminfo.kmous == kLegacyReportStart || InFamily(kLegacyFamilies, term))
    return MouseMode::kLegacy;
  return MouseMode::kNone;
}

std::string_view MouseOnSequence(MouseMode mode) {
  for (const MouseSequences& row : kSequences)
    if (row.mode == mode) return row.on;
  return "";
}

std::string_view MouseOffSequence(MouseMode mode) {
  for (const MouseSequences& row : kSequences)
    if (row.mode == mode) return row.off;
  return "";
}

}  // namespace velmorin
