// The previews of velmorin-check. The drawing is the screen layer's own, so a
// preview is the picture velmorin itself would show; only the output differs.
#include "check/menu_preview.h"

#include <memory>

#include "check/definition_check.h"
#include "console/cp437.h"
#include "console/text_console.h"
#include "screen/clock_line.h"
#include "screen/frame.h"
#include "screen/menu_page.h"
#include "screen/shell.h"

namespace velmorin {
namespace {

// PC colour number to the ANSI colour of the same hue (blue is 1 on a PC and
// 4 in ANSI, red the other way round).
constexpr int kAnsiHue[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The sixteen colours of a VGA text screen.
constexpr const char* kVgaColours[16] = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};

int Foreground(uint8_t attr) {
  return attr & 0x0F;
}
int Background(uint8_t attr) {
  return (attr >> 4) & 0x07;
}
bool Blinks(uint8_t attr) {
  return (attr & 0x80) != 0;
}

// The glyph of a cell as UTF-8; 0 shows as a blank.
std::string Glyph(uint8_t ch) {
  std::string out;
  AppendUtf8(out, ch == 0 ? U' ' : kCp437Glyphs[ch]);
  return out;
}

std::string Sgr(uint8_t attr) {
  const int fg = Foreground(attr);
  std::string out = "\x1b[0;";
  if (Blinks(attr)) out += "5;";
  out += std::to_string(fg >= 8 ? 90 + kAnsiHue[fg - 8] : 30 + kAnsiHue[fg]);
  out += ';' + std::to_string(40 + kAnsiHue[Background(attr)]) + 'm';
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

constexpr int kCellWidth = 9;
constexpr int kCellHeight = 18;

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
  // Backgrounds: one rectangle per run of cells of the same colour in a row.
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenColumns;) {
      const int bg = Background(grid[r][c].attr);
      int end = c;
      while (end < kScreenColumns && Background(grid[r][end].attr) == bg) ++end;
      out += "<rect x=\"" + std::to_string(c * kCellWidth) + "\" y=\"" +
             std::to_string(r * kCellHeight) + "\" width=\"" +
             std::to_string((end - c) * kCellWidth) + "\" height=\"" + std::to_string(kCellHeight) +
             "\" fill=\"" + kVgaColours[bg] + "\"/>\n";
      c = end;
    }
  }
  // Characters: one text element per run of the same attribute, every glyph
  // placed on its own cell so that the grid holds whatever the font.
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenColumns;) {
      const uint8_t attr = grid[r][c].attr;
      int end = c;
      while (end < kScreenColumns && grid[r][end].attr == attr) ++end;
      // Blanks at either end of the run are left out; blanks inside it stay.
      auto blank = [&](int k) {
        const uint8_t ch = grid[r][k].ch;
        return ch == ' ' || ch == 0 || ch == 255;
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
        glyphs += Glyph(grid[r][k].ch);
      }
      if (!glyphs.empty()) {
        out += "<text x=\"" + xs + "\" y=\"" + std::to_string(r * kCellHeight + 14) + "\" fill=\"" +
               kVgaColours[Foreground(attr)] + "\">";
        AppendEscaped(out, glyphs);
        if (Blinks(attr))
          out +=
              "<animate attributeName=\"opacity\" values=\"1;0\" dur=\"1s\" calcMode=\"discrete\" "
              "repeatCount=\"indefinite\"/>";
        out += "</text>\n";
      }
      c = end;
    }
  }
  out += "</svg>\n";
  return out;
}

}  // namespace velmorin
