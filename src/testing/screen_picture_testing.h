// SPDX-License-Identifier: MIT
// Readable pictures of the console model for golden-screen tests: the
// characters as their glyphs, and the attribute bytes as letters of a legend.
//
// A fixture file holds both pictures, each row between bars so that trailing
// blanks show:
//
//   # any comment lines
//   text
//   |╔════ ... ═╗    |
//   ... 25 rows ...
//   attributes .=1F T=74 Y=1E
//   |....TTTT ...    |
//   ... 25 rows ...
//
// Every attribute byte on the screen must have a letter in the legend; a
// byte without one shows as "?" and fails the comparison.
#pragma once

#include <string>

#include "console/console_device.h"

namespace velmorin {

// 25 rows of 80 glyphs (UTF-8), each between bars, each ending in a newline.
std::string TextPicture(const CellGrid& grid);
// 25 rows of 80 legend letters; `legend` is "c=HH c=HH ..." as in a fixture.
std::string AttributePicture(const CellGrid& grid, const std::string& legend);
// Both pictures in fixture form, with the given legend.
std::string FixturePicture(const CellGrid& grid, const std::string& legend);

// Compares the grid with the fixture file at `path` (relative to the source
// tree). Returns an empty string when they agree, otherwise a report of the
// rows that differ. With VELMORIN_UPDATE_FIXTURES=1 in the environment a
// missing or differing fixture is written from the grid instead.
std::string CompareWithFixture(const CellGrid& grid, const std::string& path);

// The legend line of a fixture file ("" when it has none).
std::string FixtureLegend(const std::string& path);

}  // namespace velmorin
