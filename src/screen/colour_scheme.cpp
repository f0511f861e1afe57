// SPDX-License-Identifier: MIT
// Colour schemes and cycling colour sets as data: one row of (foreground,
// background) pairs per display class. The console receives the foreground
// first and the background second, so a foreground above 15 brings blink.
#include "screen/colour_scheme.h"

#include <array>
#include <cstddef>
#include <optional>

namespace velmorin {
namespace {

struct ColourPair {
  int foreground;
  int background;
};

constexpr int kClassCount = 3;
constexpr int kSchemeCount = 4;
constexpr int kCycleSets = 15;    // frame sets 1 to 15
constexpr int kTitleOffset = 20;  // title set n + 20 belongs with frame set n

constexpr std::size_t Index(DisplayClass display_class) {
  return static_cast<std::size_t>(display_class);
}

// [class][scheme]: the pair handed to the console, with the attribute it gives.
constexpr std::array<std::array<ColourPair, kSchemeCount>, kClassCount> kSchemeTable{{
    // ClassCga
    {{
        {1, 1},    // SchemeBlank: 0x11 blue on blue
        {15, 1},   // SchemeNormal: 0x1F white on blue
        {15, 3},   // SchemeEmphasis: 0x3F white on cyan
        {12, 15},  // SchemeHighlight: 0x7C light red on light grey
    }},
    // ClassColour
    {{
        {1, 1},   // SchemeBlank: 0x11 blue on blue
        {15, 1},  // SchemeNormal: 0x1F white on blue
        {4, 15},  // SchemeEmphasis: 0x74 red on light grey
        {12, 1},  // SchemeHighlight: 0x1C light red on blue
    }},
    // ClassPlain
    {{
        {0, 0},    // SchemeBlank: 0x00 black on black
        {15, 0},   // SchemeNormal: 0x0F white on black
        {0, 15},   // SchemeEmphasis: 0x70 black on light grey
        {143, 0},  // SchemeHighlight: 0x8F blinking white on black
    }},
}};

using CycleRow = std::array<std::optional<ColourPair>, kCycleSets>;
// An empty entry is a set the class leaves undefined: asking for it changes
// nothing, so the frame is drawn in whatever attribute is in force.
constexpr std::optional<ColourPair> kUnchanged{};

// [class][set - 1] for the frame sets 1 to 15.
constexpr std::array<CycleRow, kClassCount> kFrameCycle{{
    // ClassCga: only sets 10 to 13 have colours of their own.
    {{kUnchanged, kUnchanged, kUnchanged, kUnchanged, kUnchanged, kUnchanged, kUnchanged,
      kUnchanged, kUnchanged, ColourPair{0, 1},  // 10: 0x10 black on blue
      ColourPair{4, 1},                          // 11: 0x14 red on blue
      ColourPair{2, 15},                         // 12: 0x72 green on light grey
      ColourPair{15, 1},                         // 13: 0x1F white on blue
      kUnchanged, kUnchanged}},
    // ClassColour: every foreground in turn on blue.
    {{
        ColourPair{0, 1},   // 1: 0x10
        ColourPair{10, 1},  // 2: 0x1A
        ColourPair{4, 1},   // 3: 0x14
        ColourPair{14, 1},  // 4: 0x1E
        ColourPair{3, 1},   // 5: 0x13
        ColourPair{12, 1},  // 6: 0x1C
        ColourPair{7, 1},   // 7: 0x17
        ColourPair{13, 1},  // 8: 0x1D
        ColourPair{6, 1},   // 9: 0x16
        ColourPair{9, 1},   // 10: 0x19
        ColourPair{5, 1},   // 11: 0x15
        ColourPair{11, 1},  // 12: 0x1B
        ColourPair{2, 1},   // 13: 0x12
        ColourPair{8, 1},   // 14: 0x18
        ColourPair{15, 1},  // 15: 0x1F
    }},
    // ClassPlain: the frame never changes colour.
    {},
}};

// [class][set - 21] for the title line sets 21 to 35.
constexpr std::array<CycleRow, kClassCount> kTitleCycle{{
    // ClassCga: the title line takes whatever the frame set left in force.
    {},
    // ClassColour: the frame's foregrounds on light grey, but blue where the
    // frame is light grey (set 7), which would vanish on its background.
    {{
        ColourPair{0, 15},   // 21: 0x70
        ColourPair{10, 15},  // 22: 0x7A
        ColourPair{4, 15},   // 23: 0x74
        ColourPair{14, 15},  // 24: 0x7E
        ColourPair{3, 15},   // 25: 0x73
        ColourPair{12, 15},  // 26: 0x7C
        ColourPair{1, 15},   // 27: 0x71
        ColourPair{13, 15},  // 28: 0x7D
        ColourPair{6, 15},   // 29: 0x76
        ColourPair{9, 15},   // 30: 0x79
        ColourPair{5, 15},   // 31: 0x75
        ColourPair{11, 15},  // 32: 0x7B
        ColourPair{2, 15},   // 33: 0x72
        ColourPair{8, 15},   // 34: 0x78
        ColourPair{15, 15},  // 35: 0x7F
    }},
    // ClassPlain
    {},
}};

void Apply(TextConsole& console, const ColourPair& pair) {
  console.SetForeground(pair.foreground);
  console.SetBackground(pair.background);
}

std::optional<ColourPair> CyclePair(DisplayClass display_class, int set) {
  const std::size_t c = Index(display_class);
  if (set >= 1 && set <= kCycleSets) return kFrameCycle[c][static_cast<std::size_t>(set - 1)];
  if (set > kTitleOffset && set <= kTitleOffset + kCycleSets)
    return kTitleCycle[c][static_cast<std::size_t>(set - kTitleOffset - 1)];
  return std::nullopt;  // no such set: treated like an undefined one
}

}  // namespace

DisplayClass ClassOf(int16_t display_driver) {
  switch (display_driver) {
    case 1:  // CGA
      return DisplayClass::ClassCga;
    case 2:   // MCGA
    case 3:   // EGA
    case 4:   // EGA with 64 KB
    case 9:   // VGA
    case 10:  // IBM 3270 PC
      return DisplayClass::ClassColour;
    default:  // monochrome adapters, 8514, AT&T 400-line, none found (-2), unknown
      return DisplayClass::ClassPlain;
  }
}

void SetScheme(Shell& shell, int16_t scheme) {
  if (scheme < 0 || scheme >= kSchemeCount) return;
  const auto& schemes = kSchemeTable[Index(ClassOf(shell.state.DisplayDriver))];
  Apply(shell.console, schemes[static_cast<std::size_t>(scheme)]);
}

void SetCycleColours(Shell& shell, int16_t set) {
  std::optional<ColourPair> pair = CyclePair(ClassOf(shell.state.DisplayDriver), set);
  if (pair) Apply(shell.console, *pair);
}

}  // namespace velmorin
