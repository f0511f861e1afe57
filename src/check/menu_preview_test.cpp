// SPDX-License-Identifier: MIT
// The previews: the bundled example's start-up screens as text against a
// fixture, and the colour escapes and SVG written for known cells.
#include "check/menu_preview.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "check/check_testing.h"
#include "testing/scratch_directory_testing.h"

namespace velmorin {
namespace {

// Compares `text` with the fixture at `path` under the source tree; with
// VELMORIN_UPDATE_FIXTURES=1 a differing fixture is written instead.
void ExpectFixture(const std::string& text, const std::string& path) {
  const std::string full = std::string(VELMORIN_SOURCE_DIR) + "/" + path;
  const std::optional<std::string> fixture = ReadBytes(full);
  if (fixture != text && std::getenv("VELMORIN_UPDATE_FIXTURES")) {
    WriteBytes(full, text);
    return;
  }
  ASSERT_TRUE(fixture.has_value()) << "no fixture " << path;
  const std::vector<std::string> want = SplitLines(*fixture);
  const std::vector<std::string> got = SplitLines(text);
  for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i)
    EXPECT_EQ(i < got.size() ? got[i] : "<missing>", i < want.size() ? want[i] : "<missing>")
        << "line " << i + 1 << " of " << path;
}

TEST(MenuPreview, TheBundledExampleAsText) {
  const CheckRun run = RunCheck({"--preview", VELMORIN_SOURCE_DIR "/examples/velmorin.def"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.err_lines.empty());
  ExpectFixture(run.out, "src/check/testdata/example_preview.txt");
}

CellGrid SampleGrid() {
  CellGrid grid{};
  grid[0][0] = Cell{'A', 0x1F};  // white on blue
  grid[0][1] = Cell{'B', 0x1F};
  grid[0][2] = Cell{201, 0x74};  // ╔ red on light grey
  grid[0][3] = Cell{'<', 0x8F};  // blinking white on black
  grid[0][4] = Cell{0, 0x1E};    // 0 shows as a blank, yellow on blue
  return grid;
}

TEST(MenuPreview, ColourEscapesFollowTheAttributes) {
  const std::string ansi = ScreenAsAnsi(SampleGrid());
  const std::string first_row = ansi.substr(0, ansi.find('\n'));
  EXPECT_EQ(first_row,
            "\x1b[0;97;44mAB\x1b[0;31;47m\xE2\x95\x94\x1b[0;5;97;40m<\x1b[0;93;44m \x1b[0;37;40m" +
                std::string(75, ' ') + "\x1b[0m");
  EXPECT_EQ(SplitLines(ansi).size(), 25u);
  EXPECT_EQ(SplitLines(ScreenAsText(SampleGrid()))[0], "AB\xE2\x95\x94<");
}

TEST(MenuPreview, SvgPlacesEveryGlyphOnItsCell) {
  const std::string svg = ScreenAsSvg(SampleGrid(), "a <test>");
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"720\" height=\"450\"", 0),
            0u);
  EXPECT_NE(svg.find("<title>a &lt;test&gt;</title>"), std::string::npos);
  EXPECT_NE(svg.find("<rect x=\"0\" y=\"0\" width=\"18\" height=\"18\" fill=\"#0000AA\"/>"),
            std::string::npos);
  EXPECT_NE(svg.find("<rect x=\"18\" y=\"0\" width=\"9\" height=\"18\" fill=\"#AAAAAA\"/>"),
            std::string::npos);
  EXPECT_NE(svg.find("<text xml:space=\"preserve\" x=\"0 9\" y=\"14\" fill=\"#FFFFFF\">AB</text>"),
            std::string::npos);
  // The ╔ is two lines from the cell's right and bottom edges, meeting at
  // its corners, not a glyph of the font.
  EXPECT_NE(svg.find("<path d=\"M20.5 6.5V18M24.5 10.5V18M20.5 6.5H27M24.5 10.5H27\" "
                     "stroke=\"#AA0000\""),
            std::string::npos)
      << svg;
  EXPECT_EQ(svg.find("\xE2\x95\x94"), std::string::npos);
  EXPECT_NE(
      svg.find("<text xml:space=\"preserve\" x=\"27\" y=\"14\" fill=\"#FFFFFF\">&lt;<animate"),
      std::string::npos);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

using MenuPreviewFiles = ScratchDirectoryTest;

TEST_F(MenuPreviewFiles, SvgOfEveryMenu) {
  WriteBytes("velmorin.def", "%One\r\n*First\r\n%Two\r\n*Second\r\n");
  const CheckRun run = RunCheck({"--quiet", "--svg", "pictures"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "wrote pictures/menu-1.svg\nwrote pictures/menu-2.svg\n");
  const std::optional<std::string> second = ReadBytes("pictures/menu-2.svg");
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->find("MENU 2 OF 2"), std::string::npos);
  EXPECT_NE(second->find(">1 - Second</text>"), std::string::npos);
}

TEST_F(MenuPreviewFiles, TheSvgFolderIsMadeWithItsParentsOrRefusedBeforeAnyOutput) {
  WriteBytes("velmorin.def", "%One\r\n*First\r\n");
  const CheckRun made = RunCheck({"--quiet", "--svg", "out/of/sight"});
  EXPECT_EQ(made.status, 0);
  EXPECT_EQ(made.out, "wrote out/of/sight/menu-1.svg\n");
  EXPECT_TRUE(ReadBytes("out/of/sight/menu-1.svg").has_value());

  WriteBytes("in-the-way", "a file");
  for (const char* folder : {"in-the-way", "in-the-way/below"}) {
    const CheckRun refused = RunCheck({"--svg", folder});
    EXPECT_EQ(refused.status, 2) << folder;
    EXPECT_EQ(refused.out, "") << folder;
    ASSERT_EQ(refused.err_lines.size(), 1u) << folder;
    EXPECT_EQ(refused.err_lines[0].rfind(std::string("velmorin-check: cannot create ") + folder, 0),
              0u)
        << refused.err_lines[0];
  }
}

TEST_F(MenuPreviewFiles, MonoDrawsThePlainDisplay) {
  WriteBytes("velmorin.def", "%One\r\n*First\r\n");
  const CheckRun run = RunCheck({"--preview", "--color", "--mono"});
  // The highlight bar of a display without colours blinks, bright on black.
  EXPECT_NE(run.out.find("\x1b[0;5;97;40m   1 - First   "), std::string::npos) << run.out;
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace velmorin
