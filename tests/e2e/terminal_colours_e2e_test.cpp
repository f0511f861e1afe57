// SPDX-License-Identifier: MIT
// The real terminal shows the model: the start-up picture of the bundled
// example is drawn in-process on the cell model, the built program is run in
// tmux on the same file, and every cell of the pane (glyph, colours, bold,
// blink, reverse) is compared with what that model cell must look like on a
// terminal with 256, 16 or 8 colours or with none.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/definition_reader.h"
#include "console/cp437.h"
#include "screen/clock_line.h"
#include "screen/colour_scheme.h"
#include "screen/frame.h"
#include "screen/menu_page.h"
#include "testing/scratch_folder_testing.h"
#include "testing/scripted_device_testing.h"
#include "testing/terminal_model_testing.h"
#include "testing/test_requirements_testing.h"
#include "testing/tmux_session_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

using Picture = std::array<std::array<Look, kScreenColumns>, kScreenRows>;

enum class Colours { k256, k16, k8, kNone };

// What one model cell must look like on a terminal of the given kind: the
// same as on the output stage's own terminal model.
Look Expected(const Cell& cell, Colours colours) {
  const ColourMode mode = colours == Colours::k8      ? ColourMode::kEight
                          : colours == Colours::kNone ? ColourMode::kNone
                                                      : ColourMode::kSixteen;
  return Expected(cell, mode, Locale::kUtf8);
}

// Reads `capture-pane -e -p`: text with SGR sequences, the attributes
// carrying on from cell to cell and from row to row.
Picture ParseCapture(const std::string& capture) {
  Picture picture{};
  Look pen;
  std::istringstream in(capture);
  std::string line;
  for (int row = 0; row < kScreenRows && std::getline(in, line); ++row) {
    int column = 0;
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
        std::size_t end = line.find_first_of("ABCDEFGHJKSTfmhlr", i + 2);
        if (end == std::string::npos) break;
        if (line[end] == 'm') {
          std::vector<int> ps;
          std::stringstream params(line.substr(i + 2, end - i - 2));
          for (std::string p; std::getline(params, p, ';');)
            ps.push_back(p.empty() ? 0 : std::stoi(p));
          if (ps.empty()) ps.push_back(0);
          for (std::size_t k = 0; k < ps.size(); ++k) {
            int p = ps[k];
            if (p == 0) {
              pen = Look{};
            } else if (p == 1) {
              pen.bold = true;
            } else if (p == 5) {
              pen.blink = true;
            } else if (p == 7) {
              pen.reverse = true;
            } else if (p == 22) {
              pen.bold = false;
            } else if (p == 25) {
              pen.blink = false;
            } else if (p == 27) {
              pen.reverse = false;
            } else if (p >= 30 && p <= 37) {
              pen.fg = p - 30;
            } else if (p == 39) {
              pen.fg = -1;
            } else if (p >= 40 && p <= 47) {
              pen.bg = p - 40;
            } else if (p == 49) {
              pen.bg = -1;
            } else if (p >= 90 && p <= 97) {
              pen.fg = p - 90 + 8;
            } else if (p >= 100 && p <= 107) {
              pen.bg = p - 100 + 8;
            } else if ((p == 38 || p == 48) && k + 2 < ps.size() && ps[k + 1] == 5) {
              (p == 38 ? pen.fg : pen.bg) = ps[k + 2];
              k += 2;
            }
          }
        }
        i = end + 1;
        continue;
      }
      char32_t glyph = DecodeUtf8(line, i);
      if (column < kScreenColumns) {
        picture[row][column] = pen;
        picture[row][column].glyph = glyph;
      }
      ++column;
    }
    // tmux leaves out the blanks at the end of a row; they carry the pen.
    for (; column < kScreenColumns; ++column) {
      picture[row][column] = pen;
      picture[row][column].glyph = U' ';
    }
  }
  return picture;
}

// The start-up picture of the example on the cell model.
CellGrid ModelPicture(const std::string& definition_path, int16_t display_driver) {
  std::ifstream in(definition_path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static ProgramState state;
  state = ProgramState{};
  TextFile file;
  file.OpenMemory(bytes.data(), bytes.size(), kDefinitionFileName);
  EXPECT_TRUE(ReadMenuDefinition(file, state).IsOk());
  state.DisplayDriver = display_driver;
  FakeClock clock;
  TextConsole console;
  Shell shell{state, console, clock};
  DrawStartUp(shell);
  return console.Grid();
}

// Cells that the clock changes by itself: the date, the time, and the
// cursor parking cell of its first refresh.
bool Masked(int column, int row) {
  if (row == 23 && ((column >= 8 && column <= 16) || (column >= 64 && column <= 71))) return true;
  return row == 13 && column == 7;
}

struct Kind {
  const char* term;
  Colours colours;
  int16_t display_driver;
  bool no_colour = false;  // NO_COLOR set: drawn as on a terminal without colours
};

class TerminalColours : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) VELMORIN_SKIP_UNLESS_CI("tmux is not installed");
    fs::copy_file(VELMORIN_SOURCE_DIR "/examples/velmorin.def", scratch_ + "/velmorin.def");
  }

  // A terminal type of 16 colours, compiled into the scratch folder, since
  // the usual terminfo database has none.
  bool CompileSixteenColours(std::string& terminfo) {
    terminfo = scratch_ + "/terminfo";
    std::ofstream(scratch_ + "/16.src")
        << "velmorin-16color|xterm with 16 colours,\n\tcolors#16, pairs#256, use=xterm-256color,\n";
    std::string command = "tic -x -o " + ShellQuote(terminfo) + " " +
                          ShellQuote(scratch_ + "/16.src") + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
  }

  ScratchFolder folder_{"velmorin-colours"};
  const std::string scratch_ = folder_.Path();
};

TEST_P(TerminalColours, ThePaneShowsTheModelCellForCell) {
  const Kind& kind = GetParam();
  TmuxOptions options;
  options.term = kind.term;
  options.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  if (kind.no_colour) options.env.push_back("NO_COLOR=1");
  if (kind.colours == Colours::k16) {
    std::string terminfo;
    if (!CompileSixteenColours(terminfo))
      VELMORIN_SKIP_UNLESS_CI("tic cannot compile a terminal type");
    options.env.push_back("TERMINFO=" + terminfo);
  }
  options.cwd = scratch_;
  options.command = ShellQuote(VELMORIN_BINARY);

  const CellGrid model = ModelPicture(scratch_ + "/velmorin.def", kind.display_driver);
  // The frame first changes colour two seconds after start: a capture taken
  // later than that on a slow machine is taken again in a new run.
  for (int attempt = 1;; ++attempt) {
    const auto started = std::chrono::steady_clock::now();
    TmuxSession session(options);
    ASSERT_EQ(session.Error(), "");
    ASSERT_TRUE(session.WaitForText("MENU 1 OF 4")) << session.Capture();
    const std::string capture = session.CaptureWithAttributes();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    session.SendKeys({"C-c"});
    ASSERT_TRUE(session.WaitForExit());
    if (elapsed > std::chrono::milliseconds(1500) && attempt < 4) continue;

    const Picture pane = ParseCapture(capture);
    int differences = 0;
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int column = 1; column <= kScreenColumns; ++column) {
        if (Masked(column, row)) continue;
        const Look want = Expected(model[row - 1][column - 1], kind.colours);
        Look got = pane[row - 1][column - 1];
        // A blank shows only its background: the terminal may draw it with
        // an erase, which keeps no foreground, bold or blink.
        if (want.glyph == U' ' && got.glyph == U' ') {
          got.fg = want.fg;
          got.bold = want.bold;
          got.blink = want.blink;
        }
        if (want == got) continue;
        if (++differences <= 10)
          ADD_FAILURE() << kind.term << " column " << column << " row " << row << ": want "
                        << Describe(want) << ", got " << Describe(got);
      }
    }
    EXPECT_EQ(differences, 0) << capture;
    return;
  }
}

[[maybe_unused]] void PrintTo(const Kind& kind, std::ostream* out) {
  *out << kind.term;
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalColours,
                         ::testing::Values(Kind{"xterm-256color", Colours::k256, kVgaDisplay},
                                           Kind{"velmorin-16color", Colours::k16, kVgaDisplay},
                                           Kind{"xterm", Colours::k8, kVgaDisplay},
                                           Kind{"vt220", Colours::kNone, kMonochromeDisplay},
                                           Kind{"xterm-256color", Colours::kNone,
                                                kMonochromeDisplay, true}),
                         [](const auto& param_info) {
                           std::string name = param_info.param.term;
                           if (param_info.param.no_colour) name += "_NO_COLOR";
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace velmorin
