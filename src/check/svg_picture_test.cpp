// SPDX-License-Identifier: MIT
// The SVG pictures as a non-browser viewer draws them: rendered by
// rsvg-convert and compared, cell by cell, with the screen model they were
// made from (background and glyph colours, blanks kept in place, box lines
// that reach their neighbours and meet at the corners).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "catalogue/definition_reader.h"
#include "catalogue/text_file.h"
#include "check/menu_preview.h"
#include "check/svg_render_testing.h"
#include "console/attribute.h"
#include "console/cp437.h"
#include "screen/colour_scheme.h"
#include "testing/scripted_device_testing.h"
#include "testing/terminal_model_testing.h"
#include "testing/test_requirements_testing.h"
#include "testing/tmux_session_testing.h"

namespace velmorin {
namespace {

constexpr int kW = kSvgCellWidth;
constexpr int kH = kSvgCellHeight;
// Anti-aliasing blends a little; a pixel within this of a colour is that colour.
constexpr int kTolerance = 24;

// What each box glyph the screens use means: the line weight (0 none, 1
// single, 2 double) going up, right, down and left from the cell's centre.
const std::map<uint8_t, std::string> kBoxMeaning = {
    {201, "0220"},  // ╔
    {187, "0022"},  // ╗
    {200, "2200"},  // ╚
    {188, "2002"},  // ╝
    {205, "0202"},  // ═
    {186, "2020"},  // ║
    {204, "2220"},  // ╠
    {185, "2022"},  // ╣
    {181, "1012"},  // ╡
    {198, "1210"},  // ╞
    {196, "0101"},  // ─
    {179, "1010"},  // │
    {197, "1111"},  // ┼
    {206, "2222"},  // ╬
};

bool IsBlock(uint8_t ch) {
  return (ch >= 176 && ch <= 178) || (ch >= 219 && ch <= 223);
}

bool IsBlank(uint8_t ch) {
  return ch == ' ' || ch == 0 || ch == 255;
}

Rgb Fg(const Cell& cell) {
  return ParseColour(std::string(VgaColour(Foreground(cell.attr))));
}
Rgb Bg(const Cell& cell) {
  return ParseColour(std::string(VgaColour(Background(cell.attr))));
}

// How much of the foreground colour a pixel holds, from 0 (the background)
// to 1, where the font's anti-aliasing blends the two; -1 when the pixel is
// not such a blend (another colour).
double InkOf(const Rgb& pixel, const Rgb& fg, const Rgb& bg) {
  double along = 0, length = 0;
  for (std::size_t k = 0; k < pixel.size(); ++k) {
    along += double(pixel[k] - bg[k]) * (fg[k] - bg[k]);
    length += double(fg[k] - bg[k]) * (fg[k] - bg[k]);
  }
  const double t = length > 0 ? std::clamp(along / length, 0.0, 1.0) : 0;
  Rgb blend;
  for (std::size_t k = 0; k < blend.size(); ++k)
    blend[k] = static_cast<int>(std::lround(bg[k] + t * (fg[k] - bg[k])));
  return ColourDistance(pixel, blend) <= kTolerance ? t : -1;
}

// Pixels on the line of each direction at the cell's edge, and the gap of a
// double line: the lines run to the edges, so they meet the neighbours'.
void ExpectBoxEdges(const Picture& picture, const Cell& cell, int x, int y,
                    const std::string& where) {
  const std::string& meaning = kBoxMeaning.at(cell.ch);
  struct Edge {
    int dx, dy;  // the edge pixel on the centre line
    int ox, oy;  // the step to a double line's two lines
  };
  const Edge edges[4] = {{4, 0, 2, 0}, {kW - 1, 8, 0, 2}, {4, kH - 1, 2, 0}, {0, 8, 0, 2}};
  for (std::size_t k = 0; k < std::size(edges); ++k) {
    const Edge& e = edges[k];
    const int weight = meaning[k] - '0';
    auto at = [&](int step) { return picture.At(x + e.dx + step * e.ox, y + e.dy + step * e.oy); };
    const std::string direction = where + " direction " + "URDL"[k];
    if (weight == 1) {
      EXPECT_LE(ColourDistance(at(0), Fg(cell)), kTolerance) << direction;
    } else {
      EXPECT_LE(ColourDistance(at(0), Bg(cell)), kTolerance) << direction << " (no line there)";
    }
    for (int step : {-1, 1}) {
      const Rgb want = weight == 2 ? Fg(cell) : Bg(cell);
      EXPECT_LE(ColourDistance(at(step), want), kTolerance) << direction << " line " << step;
    }
  }
}

// Compares every cell of the rendered `picture` with the model `grid`.
void ExpectLikeTheModel(const Picture& picture, const CellGrid& grid) {
  ASSERT_EQ(picture.width, kScreenColumns * kW);
  ASSERT_EQ(picture.height, kScreenRows * kH);
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenColumns; ++c) {
      const Cell& cell = grid[r][c];
      const int x = c * kW, y = r * kH;
      const std::string where = "row " + std::to_string(r) + " column " + std::to_string(c);
      if (IsBlock(cell.ch)) continue;  // BlocksFillTheirPartOfTheCell
      EXPECT_LE(ColourDistance(picture.At(x, y), Bg(cell)), kTolerance) << where << " background";
      if (kBoxMeaning.count(cell.ch)) {
        ExpectBoxEdges(picture, cell, x, y, where);
        continue;
      }
      int inked = 0, far_from_bg = 0;
      for (int py = 1; py < kH - 1; ++py)
        for (int px = 1; px < kW - 1; ++px) {
          inked += InkOf(picture.At(x + px, y + py), Fg(cell), Bg(cell)) >= 0.5;
          far_from_bg += ColourDistance(picture.At(x + px, y + py), Bg(cell)) > 64;
        }
      if (IsBlank(cell.ch)) {
        EXPECT_EQ(far_from_bg, 0) << where << " should be blank";
      } else {
        EXPECT_GE(inked, 2) << where << " should show its glyph in its colour";
      }
    }
  }
}

std::optional<Picture> Render(const CellGrid& grid) {
  std::string why;
  std::optional<Picture> picture = RenderSvg(ScreenAsSvg(grid, "test"), why);
  EXPECT_TRUE(picture.has_value()) << why;
  return picture;
}

class SvgPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RsvgConvertAvailable()) VELMORIN_SKIP_UNLESS_CI("rsvg-convert is not installed");
  }
};

TEST_F(SvgPicture, TheExampleMenusLookLikeTheScreen) {
  const std::string bytes = ReadWholeFile(VELMORIN_SOURCE_DIR "/examples/velmorin.def");
  auto state = std::make_unique<ProgramState>();
  TextFile file;
  ASSERT_TRUE(file.OpenMemory(bytes.data(), bytes.size(), "velmorin.def").IsOk());
  ASSERT_TRUE(ReadMenuDefinition(file, *state).IsOk());
  FakeClock clock(LocalTime{2024, 1, 5, 9, 5, 3, 0});
  for (int menu = 1; menu <= state->MenuCount; ++menu) {
    SCOPED_TRACE("menu " + std::to_string(menu));
    const CellGrid grid = StartScreen(*state, menu, kVgaDisplay, clock);
    if (std::optional<Picture> picture = Render(grid)) ExpectLikeTheModel(*picture, grid);
  }
}

// A double box with a tee, a cross and a single cross, every line colour of
// its own, and blanks between words on one run of text.
CellGrid BoxesAndWords() {
  CellGrid grid{};
  for (auto& row : grid)
    for (Cell& cell : row) cell = Cell{' ', 0x07};
  const char* rows[] = {"╔═╦═╗ ┼─┼", "║ ║ ║ │ │", "╠═╬═╣ ┼─┼", "╚═╩═╝"};
  for (int r = 0; r < 4; ++r) {
    int c = 10;
    const std::string_view row = rows[r];
    for (std::size_t at = 0; at < row.size();) {
      const char32_t glyph = DecodeUtf8(row, at);
      grid[r + 2][c++] = Cell{static_cast<uint8_t>(UnicodeToCp437(glyph)), 0x1E};  // yellow on blue
    }
  }
  const std::string words = "A  few   words";
  for (std::size_t k = 0; k < words.size(); ++k)
    grid[10][20 + k] = Cell{static_cast<uint8_t>(words[k]), 0x4F};  // white on red
  return grid;
}

TEST_F(SvgPicture, BoxLinesMeetAtTheirCorners) {
  const CellGrid grid = BoxesAndWords();
  const std::optional<Picture> picture = Render(grid);
  if (!picture) return;
  ExpectLikeTheModel(*picture, grid);
  // The middle 5 x 5 pixels of a cell, lines marked #: the two lines of a
  // double corner meet their partners, a cross leaves four corners.
  const struct {
    int row, column;
    const char* centre[5];
  } cases[] = {
      {2, 10, {"#####", "#....", "#....", "#....", "#...#"}},  // ╔
      {4, 12, {"#...#", ".....", ".....", ".....", "#...#"}},  // ╬
      {5, 14, {"#...#", "....#", "....#", "....#", "#####"}},  // ╝
      {2, 16, {"..#..", "..#..", "#####", "..#..", "..#.."}},  // ┼
  };
  for (const auto& one : cases) {
    const Cell& cell = grid[one.row][one.column];
    for (int dy = 0; dy < 5; ++dy)
      for (int dx = 0; dx < 5; ++dx) {
        const Rgb got = picture->At(one.column * kW + 2 + dx, one.row * kH + 6 + dy);
        const Rgb want = one.centre[dy][dx] == '#' ? Fg(cell) : Bg(cell);
        EXPECT_LE(ColourDistance(got, want), kTolerance)
            << "row " << one.row << " column " << one.column << " pixel " << dx << "," << dy;
      }
  }
}

TEST_F(SvgPicture, BlocksFillTheirPartOfTheCell) {
  CellGrid grid = BoxesAndWords();
  // █ ▄ ▌ ▐ ▀ ▒, light cyan on blue, each at the start of row 12 and on.
  const uint8_t blocks[] = {219, 220, 221, 222, 223, 177};
  for (std::size_t k = 0; k < std::size(blocks); ++k) grid[12][30 + 2 * k] = Cell{blocks[k], 0x1B};
  const std::optional<Picture> picture = Render(grid);
  if (!picture) return;
  ExpectLikeTheModel(*picture, grid);
  // Ink (1) or background (0) at the cell's top left, top right, bottom left
  // and bottom right, two pixels in from each edge.
  const char* corners[] = {"1111", "0011", "1010", "0101", "1100"};
  const Cell& any = grid[12][30];
  for (std::size_t k = 0; k < 5; ++k) {
    const int x = (30 + 2 * static_cast<int>(k)) * kW, y = 12 * kH;
    const int at[4][2] = {{2, 2}, {kW - 3, 2}, {2, kH - 3}, {kW - 3, kH - 3}};
    for (int corner = 0; corner < 4; ++corner) {
      const Rgb want = corners[k][corner] == '1' ? Fg(any) : Bg(any);
      EXPECT_LE(ColourDistance(picture->At(x + at[corner][0], y + at[corner][1]), want), kTolerance)
          << "block " << int{blocks[k]} << " corner " << corner;
    }
  }
  // The medium shade is half of each colour.
  const double ink = InkOf(picture->At(40 * kW + 4, 12 * kH + 9), Fg(any), Bg(any));
  EXPECT_NEAR(ink, 0.5, 0.1);
}

}  // namespace
}  // namespace velmorin
