// SPDX-License-Identifier: MIT
// Pictures of the start-up screen of each menu, drawn by the screen layer on
// a console with no terminal behind it, and written out as plain text, as
// text with terminal colour escapes, or as SVG.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/program_state.h"
#include "console/clock.h"
#include "console/console_device.h"

namespace velmorin {

// The screen velmorin shows at start when menu `menu` and its item 1 are the
// last selection: frame, clock, menu page, highlight bar, parked cursor.
CellGrid StartScreen(const ProgramState& catalogue, int menu, int16_t display_driver, Clock& clock);

// 25 lines of glyphs, trailing blanks cut.
std::string ScreenAsText(const CellGrid& grid);
// 25 lines of 80 cells with SGR colour escapes; each line ends in a reset.
std::string ScreenAsAnsi(const CellGrid& grid);
// An SVG picture of the 80 x 25 cells in the colours of a VGA text screen,
// each cell kSvgCellWidth x kSvgCellHeight pixels. Box-drawing glyphs are
// drawn as lines and blocks as rectangles, so that they join across cells
// whatever the font.
std::string ScreenAsSvg(const CellGrid& grid, std::string_view title);
inline constexpr int kSvgCellWidth = 9;
inline constexpr int kSvgCellHeight = 18;

// The colour of PC colour number 0 to 15 on a VGA text screen, as #RRGGBB;
// the pictures take every colour from it, and their tests read them back.
const char* VgaColour(int colour);

}  // namespace velmorin
