// SPDX-License-Identifier: MIT
// The previews of velmorin-check. The drawing is the screen layer's own, so a
// preview is the picture velmorin itself would show; only the output differs.
#include "check/menu_preview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "check/definition_check.h"
#include "console/attribute.h"
#include "console/cp437.h"
#include "console/text_console.h"
#include "screen/clock_line.h"
#include "screen/frame.h"
#include "screen/menu_page.h"
#include "screen/shell.h"

namespace velmorin {
namespace {

// The glyph of a cell as UTF-8; 0 shows as a blank.
std::string Glyph(uint8_t ch) {
  std::string out;
  AppendUtf8(out, CellGlyph(ch));
  return out;
}

std::string Sgr(uint8_t attr) {
  const int fg = Foreground(attr);
  std::string out = "\x1b[0;";
  if (Blinks(attr)) out += "5;";
  out += std::to_string(fg >= 8 ? 90 + kAnsiColour[fg - 8] : 30 + kAnsiColour[fg]);
  out += ';' + std::to_string(40 + kAnsiColour[Background(attr)]) + 'm';
  return out;
}

void AppendEscaped(std::string& out, std::string_view text) {
  for (char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += ch;
    }
  }
}

constexpr int kCellWidth = kSvgCellWidth;
constexpr int kCellHeight = kSvgCellHeight;
// The centre lines of a cell sit on half pixels, so that a line one pixel
// wide covers whole pixels; the two lines of a double line are kDouble away
// from the centre on either side.
constexpr double kCentreX = 4.5;
constexpr double kCentreY = 8.5;
constexpr double kDouble = 2.0;

// The lines of the code page 437 box-drawing glyphs 179 to 218: for each
// direction from the centre, 0 none, 1 a single line, 2 a double line.
struct BoxLines {
  uint8_t up, right, down, left;
};
constexpr BoxLines kBoxLines[40] = {
    {1, 0, 1, 0},  // 179 │
    {1, 0, 1, 1},  // 180 ┤
    {1, 0, 1, 2},  // 181 ╡
    {2, 0, 2, 1},  // 182 ╢
    {0, 0, 2, 1},  // 183 ╖
    {0, 0, 1, 2},  // 184 ╕
    {2, 0, 2, 2},  // 185 ╣
    {2, 0, 2, 0},  // 186 ║
    {0, 0, 2, 2},  // 187 ╗
    {2, 0, 0, 2},  // 188 ╝
    {2, 0, 0, 1},  // 189 ╜
    {1, 0, 0, 2},  // 190 ╛
    {0, 0, 1, 1},  // 191 ┐
    {1, 1, 0, 0},  // 192 └
    {1, 1, 0, 1},  // 193 ┴
    {0, 1, 1, 1},  // 194 ┬
    {1, 1, 1, 0},  // 195 ├
    {0, 1, 0, 1},  // 196 ─
    {1, 1, 1, 1},  // 197 ┼
    {1, 2, 1, 0},  // 198 ╞
    {2, 1, 2, 0},  // 199 ╟
    {2, 2, 0, 0},  // 200 ╚
    {0, 2, 2, 0},  // 201 ╔
    {2, 2, 0, 2},  // 202 ╩
    {0, 2, 2, 2},  // 203 ╦
    {2, 2, 2, 0},  // 204 ╠
    {0, 2, 0, 2},  // 205 ═
    {2, 2, 2, 2},  // 206 ╬
    {1, 2, 0, 2},  // 207 ╧
    {2, 1, 0, 1},  // 208 ╨
    {0, 2, 1, 2},  // 209 ╤
    {0, 1, 2, 1},  // 210 ╥
    {2, 1, 0, 0},  // 211 ╙
    {1, 2, 0, 0},  // 212 ╘
    {0, 2, 1, 0},  // 213 ╒
    {0, 1, 2, 0},  // 214 ╓
    {2, 1, 2, 1},  // 215 ╫
    {1, 2, 1, 2},  // 216 ╪
    {1, 0, 0, 1},  // 217 ┘
    {0, 1, 1, 0},  // 218 ┌
};

// The blocks and shades, drawn as filled rectangles: the part of the cell
// they cover (in cells) and how opaque they are.
struct Block {
  uint8_t ch;
  double x, y, width, height, opacity;
};
constexpr Block kBlocks[] = {
    {176, 0, 0, 1, 1, 0.25},   // ░
    {177, 0, 0, 1, 1, 0.5},    // ▒
    {178, 0, 0, 1, 1, 0.75},   // ▓
    {219, 0, 0, 1, 1, 1},      // █
    {220, 0, 0.5, 1, 0.5, 1},  // ▄
    {221, 0, 0, 0.5, 1, 1},    // ▌
    {222, 0.5, 0, 0.5, 1, 1},  // ▐
    {223, 0, 0, 1, 0.5, 1},    // ▀
};

const Block* FindBlock(uint8_t ch) {
  for (const Block& block : kBlocks)
    if (block.ch == ch) return &block;
  return nullptr;
}

// Cells drawn as shapes rather than as font text.
bool IsShape(uint8_t ch) {
  return IsBoxGlyph(ch) || FindBlock(ch) != nullptr;
}

// A coordinate, which is always a whole or half pixel.
std::string Number(double value) {
  const long halves = std::lround(value * 2);
  return std::to_string(halves / 2) + (halves % 2 != 0 ? ".5" : "");
}

// Where one of the parallel lines of a direction stops short of the centre
// (negative) or runs past it (positive), given the lines across it: `near`
// is the crossing direction on this line's side of the centre line, `far`
// the other. So the two lines of a double corner meet their partners and a
// single line meets a double one at its nearer line.
double LineEnd(int offset_sign, int near, int far) {
  if (offset_sign == 0) {
    if (near == 2 && far == 2) return -kDouble;
    return (near == 2 || far == 2) ? kDouble : 0;
  }
  if (near == 2) return -kDouble;
  return far == 2 ? kDouble : 0;
}

// Offsets, in units of kDouble, of the parallel lines of a direction with
// `weight` lines: none, one on the centre line, or one on either side of it.
std::span<const int> LineOffsets(int weight) {
  static constexpr int kOffsets[] = {0, -1, 1};
  if (weight == 2) return std::span<const int>(kOffsets + 1, 2);
  return std::span<const int>(kOffsets, weight == 1 ? 1 : 0);
}

// A straight line: horizontal at y = `across` from `from` to `to`, or
// vertical at x = `across`.
struct Segment {
  bool horizontal;
  double across, from, to;
  auto operator<=>(const Segment&) const = default;
};

// The lines of one box-drawing cell whose top left corner is (x, y).
void AddBoxSegments(uint8_t ch, double x, double y, std::vector<Segment>& segments) {
  const BoxLines& lines = kBoxLines[ch - 179];
  const double cx = x + kCentreX;
  const double cy = y + kCentreY;
  auto add = [&](bool horizontal, double across, double a, double b) {
    segments.push_back(Segment{horizontal, across, std::min(a, b), std::max(a, b)});
  };
  // Horizontal directions, left (-1) and right (+1), with up and down across.
  for (const auto& [sign, weight] : {std::pair{-1, lines.left}, std::pair{1, lines.right}}) {
    const double edge = sign < 0 ? x : x + kCellWidth;
    for (int o : LineOffsets(weight)) {
      const int near = o > 0 ? lines.down : lines.up;
      const int far = o > 0 ? lines.up : lines.down;
      add(true, cy + o * kDouble, edge, cx - sign * LineEnd(o, near, far));
    }
  }
  // Vertical directions, up (-1) and down (+1), with left and right across.
  for (const auto& [sign, weight] : {std::pair{-1, lines.up}, std::pair{1, lines.down}}) {
    const double edge = sign < 0 ? y : y + kCellHeight;
    for (int o : LineOffsets(weight)) {
      const int near = o > 0 ? lines.right : lines.left;
      const int far = o > 0 ? lines.left : lines.right;
      add(false, cx + o * kDouble, edge, cy - sign * LineEnd(o, near, far));
    }
  }
}

// Path data for the segments, with those that touch or overlap on one line
// merged, so that a frame side is one stroke with no seams.
std::string PathData(std::vector<Segment> segments) {
  std::sort(segments.begin(), segments.end());
  std::string d;
  for (std::size_t k = 0; k < segments.size();) {
    Segment merged = segments[k];
    for (++k; k < segments.size() && segments[k].horizontal == merged.horizontal &&
              segments[k].across == merged.across && segments[k].from <= merged.to;
         ++k)
      merged.to = std::max(merged.to, segments[k].to);
    const double x = merged.horizontal ? merged.from : merged.across;
    const double y = merged.horizontal ? merged.across : merged.from;
    d.append(1, 'M').append(Number(x)).append(1, ' ').append(Number(y));
    d.append(1, merged.horizontal ? 'H' : 'V').append(Number(merged.to));
  }
  return d;
}

const char* kBlinkAnimation =
    "<animate attributeName=\"opacity\" values=\"1;0\" dur=\"1s\" calcMode=\"discrete\" "
    "repeatCount=\"indefinite\"/>";

// Backgrounds: one rectangle per run of cells of the same colour in a row.
void AppendBackgrounds(std::string& out, const CellGrid& grid) {
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenColumns;) {
      const int bg = Background(grid[r][c].attr);
      int end = c;
      while (end < kScreenColumns && Background(grid[r][end].attr) == bg) ++end;
      out += "<rect x=\"" + std::to_string(c * kCellWidth) + "\" y=\"" +
             std::to_string(r * kCellHeight) + "\" width=\"" +
             std::to_string((end - c) * kCellWidth) + "\" height=\"" + std::to_string(kCellHeight) +
             "\" fill=\"" + VgaColour(bg) + "\"/>\n";
      c = end;
    }
  }
}

// A block or shade cell whose top left corner is (x, y), as a rectangle.
void AppendBlock(std::string& out, const Block& block, double x, double y, const char* colour,
                 bool blinks) {
  out += "<rect x=\"" + Number(x + block.x * kCellWidth) + "\" y=\"" +
         Number(y + block.y * kCellHeight) + "\" width=\"" + Number(block.width * kCellWidth) +
         "\" height=\"" + Number(block.height * kCellHeight) + "\" fill=\"" + colour + "\"";
  if (block.opacity < 1) {
    char opacity[16];
    std::snprintf(opacity, sizeof opacity, "%g", block.opacity);
    out += std::string(" fill-opacity=\"") + opacity + "\"";
  }
  out += blinks ? std::string(">") + kBlinkAnimation + "</rect>\n" : "/>\n";
}

// Box-drawing cells as lines that run to the cell's edges, so that they join
// their neighbours in every direction whatever the font; one path for each
// colour (and blinking or not). Blocks and shades as rectangles.
void AppendShapes(std::string& out, const CellGrid& grid) {
  std::map<int, std::vector<Segment>> paths;  // foreground colour, plus 16 when blinking
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenColumns; ++c) {
      const Cell& cell = grid[r][c];
      const double x = c * kCellWidth;
      const double y = r * kCellHeight;
      const int colour = Foreground(cell.attr);
      if (IsBoxGlyph(cell.ch)) {
        AddBoxSegments(cell.ch, x, y, paths[colour + (Blinks(cell.attr) ? 16 : 0)]);
      } else if (const Block* block = FindBlock(cell.ch)) {
        AppendBlock(out, *block, x, y, VgaColour(colour), Blinks(cell.attr));
      }
    }
  }
  for (const auto& [key, segments] : paths) {
    out += "<path d=\"" + PathData(segments) + "\" stroke=\"" + VgaColour(key % 16) +
           "\" stroke-width=\"1\" stroke-linecap=\"square\" fill=\"none\"";
    out += key >= 16 ? std::string(">") + kBlinkAnimation + "</path>\n" : "/>\n";
  }
}

// Characters: one text element per run of the same attribute, every glyph
// placed on its own cell so that the grid holds whatever the font. Blanks at
// either end of a run are left out; blanks inside it are kept, and
// xml:space="preserve" keeps renderers from collapsing them (which would
// move every later glyph onto the wrong cell's position).
void AppendText(std::string& out, const CellGrid& grid) {
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenColumns;) {
      const uint8_t attr = grid[r][c].attr;
      int end = c;
      while (end < kScreenColumns && grid[r][end].attr == attr) ++end;
      auto blank = [&](int k) {
        const uint8_t ch = grid[r][k].ch;
        return ch == ' ' || ch == 0 || ch == 255 || IsShape(ch);
      };
      int first = c;
      while (first < end && blank(first)) ++first;
      int last = end;
      while (last > first && blank(last - 1)) --last;
      std::string xs;
      std::string glyphs;
      for (int k = first; k < last; ++k) {
        if (!xs.empty()) xs += ' ';
        xs += std::to_string(k * kCellWidth);
        glyphs += IsShape(grid[r][k].ch) ? std::string(" ") : Glyph(grid[r][k].ch);
      }
      if (!glyphs.empty()) {
        out += "<text xml:space=\"preserve\" x=\"" + xs + "\" y=\"" +
               std::to_string(r * kCellHeight + 14) + "\" fill=\"" + VgaColour(Foreground(attr)) +
               "\">";
        AppendEscaped(out, glyphs);
        if (Blinks(attr)) out += kBlinkAnimation;
        out += "</text>\n";
      }
      c = end;
    }
  }
}

}  // namespace

CellGrid StartScreen(const ProgramState& catalogue, int menu, int16_t display_driver,
                     Clock& clock) {
  auto state = std::make_unique<ProgramState>(catalogue);
  state->CurrentMenu = static_cast<int8_t>(menu);
  state->CurrentItem = 1;
  state->DisplayDriver = display_driver;
  TextConsole console;
  Shell shell{*state, console, clock};
  DrawStartUp(shell);
  return console.Grid();
}

std::string ScreenAsText(const CellGrid& grid) {
  std::string out;
  for (const auto& row : grid) {
    std::string line;
    for (const Cell& cell : row) line += Glyph(cell.ch);
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + '\n';
  }
  return out;
}

std::string ScreenAsAnsi(const CellGrid& grid) {
  std::string out;
  for (const auto& row : grid) {
    int attr = -1;
    for (const Cell& cell : row) {
      if (cell.attr != attr) {
        attr = cell.attr;
        out += Sgr(cell.attr);
      }
      out += Glyph(cell.ch);
    }
    out += "\x1b[0m\n";
  }
  return out;
}

const char* VgaColour(int colour) {
  // The sixteen colours of a VGA text screen.
  static constexpr const char* kVgaColours[16] = {
      "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
      "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
  };
  return kVgaColours[colour & kForegroundBits];
}

std::string ScreenAsSvg(const CellGrid& grid, std::string_view title) {
  const int width = kScreenColumns * kCellWidth;
  const int height = kScreenRows * kCellHeight;
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
                    "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                    std::to_string(width) + ' ' + std::to_string(height) + "\">\n<title>";
  AppendEscaped(out, title);
  out +=
      "</title>\n<style>text{font-family:'DejaVu Sans Mono','Liberation Mono',Consolas,"
      "monospace;font-size:15px;white-space:pre}</style>\n";
  AppendBackgrounds(out, grid);
  AppendShapes(out, grid);
  AppendText(out, grid);
  out += "</svg>\n";
  return out;
}

}  // namespace velmorin
