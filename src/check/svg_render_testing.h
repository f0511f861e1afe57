// SPDX-License-Identifier: MIT
// Test support for the SVG pictures: renders an SVG with rsvg-convert, as
// non-browser viewers draw it, and reads the PNG back as RGB pixels.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmorin {

using Rgb = std::array<int, 3>;

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // row by row, three bytes a pixel

  Rgb At(int x, int y) const;
};

// True when rsvg-convert can be run.
bool RsvgConvertAvailable();

// The picture of `svg` at its own size; nullopt, with `why` filled, when it
// cannot be rendered or read back.
std::optional<Picture> RenderSvg(const std::string& svg, std::string& why);

// Rgb of a colour written as #RRGGBB.
Rgb ParseColour(const std::string& hex);

// The largest difference of one channel between two colours.
int ColourDistance(const Rgb& a, const Rgb& b);

}  // namespace velmorin
