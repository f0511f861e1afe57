// SPDX-License-Identifier: MIT
// The real terminal shows the model: the start-up picture of the bundled
// example is drawn in-process on the cell model, the built program is run in
// tmux on the same file, and every cell of the pane (glyph, colours, bold,
// blink, reverse) is compared with what that model cell must look like on a
// terminal with 256, 16 or 8 colours or with none.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "catalogue/definition_reader.h"
#include "console/cp437.h"
#include "screen/clock_line.h"
#include "screen/colour_scheme.h"
#include "screen/frame.h"
#include "screen/menu_page.h"
#include "testing/file_bytes_testing.h"
#include "testing/scratch_directory_testing.h"
#include "testing/scratch_folder_testing.h"
#include "testing/scripted_device_testing.h"
#include "testing/terminal_model_testing.h"
#include "testing/test_requirements_testing.h"
#include "testing/tmux_session_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

enum class Colours { k256, k16, k8, kNone };

// What one model cell must look like on a terminal of the given kind: the
// same as on the output stage's own terminal model.
Look Expected(const Cell& cell, Colours colours) {
  const ColourMode mode = colours == Colours::k8      ? ColourMode::kEight
                          : colours == Colours::kNone ? ColourMode::kNone
                                                      : ColourMode::kSixteen;
  return Expected(cell, mode, Locale::kUtf8);
}

// The start-up picture of the example on the cell model.
CellGrid ModelPicture(const std::string& definition_path, int16_t display_driver) {
  std::string bytes = ReadWholeFile(definition_path);
  static ProgramState state;
  state = ProgramState{};
  TextFile file;
  EXPECT_TRUE(file.OpenMemory(bytes.data(), bytes.size(), kDefinitionFileName).IsOk());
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
    WriteBytes(
        scratch_ + "/16.src",
        "velmorin-16color|xterm with 16 colours,\n\tcolors#16, pairs#256, use=xterm-256color,\n");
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
    ASSERT_TRUE(session.StartedShowing("MENU 1 OF 4"));
    const std::string capture = session.CaptureWithAttributes();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    session.SendKeys({"C-c"});
    ASSERT_TRUE(session.WaitForExit());
    if (elapsed > std::chrono::milliseconds(1500) && attempt < 4) continue;

    const LookGrid pane = ParseCapture(capture);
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
