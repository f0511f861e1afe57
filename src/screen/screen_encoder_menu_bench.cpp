// SPDX-License-Identifier: MIT
// Turning a changed cell model into terminal output: the output stage's
// encoder with xterm-256color's terminfo entry in a UTF-8 locale, 80 x 25.
// The terminal itself paces idle updates by its answers to status requests,
// so the cost of an update is measured on the encoder, which every update
// goes through. Measured: a model in which every cell changes, the frame
// recoloured as the idle loop does it, and the bar moving one item down.
// It lives in screen/, as screen_encoder_menu_test.cpp does, because the
// pictures it encodes are drawn by the screen layer's own code.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>

#include "console/cp437.h"
#include "console/screen_encoder.h"
#include "console/terminal_capabilities.h"
#include "console/text_console.h"
#include "screen/clock_line.h"
#include "screen/colour_scheme.h"
#include "screen/frame.h"
#include "screen/menu_page.h"
#include "screen/still_clock_bench.h"

namespace velmorin {
namespace {

// The start-up picture of a full menu, drawn into a model without a device.
struct MenuModel {
  MenuModel() {
    state.DisplayDriver = kVgaDisplay;
    state.MenuCount = 1;
    state.MenuText[1][0].Assign("              BENCHMARK MENU            ");
    state.ItemCount[1] = MaxItems;
    for (int k = 1; k <= MaxItems; ++k) {
      state.MenuText[1][k].Assign(std::string("Item number ") + char('0' + k));
      state.ItemHelp[1][k].Assign(std::string("      The description of item ") + char('0' + k) +
                                  "         ");
    }
    state.CurrentMenu = 1;
    state.CurrentItem = 1;
    DrawFrame(shell);
    ShowClock(shell);
    DrawMenuPage(shell);
    HighlightItem(shell);
    ParkCursor(shell);
  }
  ProgramState state;
  TextConsole console;
  StillClock clock;
  Shell shell{state, console, clock};
};

// Encodes `a` and `b` in turn; each is one update of the terminal.
void ShowInTurn(benchmark::State& bench, const CellGrid& a, const CellGrid& b) {
  TerminalCapabilities caps;
  if (!LoadCapabilities(LinkedTerminfo(), "xterm-256color", STDOUT_FILENO, &caps).empty()) {
    bench.SkipWithError("xterm-256color is not in the terminfo database");
    return;
  }
  char32_t glyphs[256];
  for (int code = 0; code < 256; ++code) glyphs[code] = CellGlyph(static_cast<uint8_t>(code));
  auto encoder = std::make_unique<ScreenEncoder>();
  encoder->Configure(caps, ColourMode::kSixteen, true, glyphs);
  encoder->SetSize(kScreenRows, kScreenColumns);
  encoder->Encode(a, 1, 1);
  int64_t updates = 0;
  int64_t bytes = 0;
  bool flip = false;
  for (auto _ : bench) {
    bytes += static_cast<int64_t>(encoder->Encode(flip ? a : b, 7, 5).size());
    flip = !flip;
    ++updates;
  }
  if (updates > 0)
    bench.counters["bytes_per_update"] = static_cast<double>(bytes) / static_cast<double>(updates);
}

void BM_ShowWholeChangedModel(benchmark::State& bench) {
  CellGrid a{};
  CellGrid b{};
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenColumns; ++c) {
      a[r][c] = Cell{static_cast<uint8_t>('A' + (r + c) % 26), 0x1F};
      b[r][c] = Cell{static_cast<uint8_t>(176 + (r * 7 + c) % 48), 0x4E};  // shades and boxes
    }
  }
  ShowInTurn(bench, a, b);
}
BENCHMARK(BM_ShowWholeChangedModel)->Unit(benchmark::kMicrosecond);

void BM_ShowRecolouredFrame(benchmark::State& bench) {
  MenuModel model;
  RecolourFrame(model.shell, 1);
  CellGrid a = model.console.Grid();
  RecolourFrame(model.shell, 2);
  CellGrid b = model.console.Grid();
  ShowInTurn(bench, a, b);
}
BENCHMARK(BM_ShowRecolouredFrame)->Unit(benchmark::kMicrosecond);

void BM_ShowBarMove(benchmark::State& bench) {
  MenuModel model;
  CellGrid a = model.console.Grid();
  UnhighlightItem(model.shell);
  model.state.CurrentItem = 2;
  HighlightItem(model.shell);
  ShowItemHelp(model.shell);
  CellGrid b = model.console.Grid();
  ShowInTurn(bench, a, b);
}
BENCHMARK(BM_ShowBarMove)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmorin
