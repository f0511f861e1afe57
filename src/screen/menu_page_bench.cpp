// SPDX-License-Identifier: MIT
// Drawing a full menu page (eight items with 40-character labels and their
// descriptions) into the console model, with and without the highlight bar.
#include <benchmark/benchmark.h>

#include <string>

#include "console/text_console.h"
#include "screen/clock_line.h"
#include "screen/colour_scheme.h"
#include "screen/frame.h"
#include "screen/menu_page.h"
#include "screen/still_clock_bench.h"

namespace velmorin {
namespace {

// Times three pieces of screen work on a console model: drawing a page with its bar, moving the
// bar with its description, and refreshing the clock line. Each benchmark builds a BenchShell,
// which fills menu 1 and draws the frame and clock before the timed loop starts. Passing the grid
// or the time text to DoNotOptimize keeps the compiler from dropping the work.
void FillFullMenu(ProgramState& state) {
  state.MenuCount = 1;
  state.MenuText[1][0].Assign("          A MENU OF EIGHT ITEMS         ");
  state.ItemCount[1] = MaxItems;
  for (int k = 1; k <= MaxItems; ++k) {
    std::string label = "Item " + std::to_string(k) + " ";
    label.resize(40, 'x');
    state.MenuText[1][k].Assign(label);
    state.ItemHelp[1][k].Assign("   The description of one of the items  ");
  }
}

struct BenchShell {
  BenchShell() {
    state.DisplayDriver = kVgaDisplay;
    FillFullMenu(state);
    DrawFrame(shell);
    ShowClock(shell);
  }
  ProgramState state;
  TextConsole console;  // the model alone: no terminal behind it
  StillClock clock;
  // Members are initialised in declaration order, so this stays below the three objects it is
  // built from.
  Shell shell{state, console, clock};
};

void BM_DrawMenuPage(benchmark::State& bench) {
  BenchShell b;
  for (auto _ : bench) {
    DrawMenuPage(b.shell);
    HighlightItem(b.shell);
    ParkCursor(b.shell);
    benchmark::DoNotOptimize(b.console.Grid());
  }
}
BENCHMARK(BM_DrawMenuPage);

void BM_MoveHighlight(benchmark::State& bench) {
  BenchShell b;
  DrawMenuPage(b.shell);
  for (auto _ : bench) {
    UnhighlightItem(b.shell);
    // Steps down one item and wraps from MaxItems to 1. It must come after UnhighlightItem, which
    // redraws whichever item is current.
    b.state.CurrentItem = static_cast<int8_t>(b.state.CurrentItem % MaxItems + 1);
    HighlightItem(b.shell);
    ShowItemHelp(b.shell);
    ParkCursor(b.shell);
    benchmark::DoNotOptimize(b.console.Grid());
  }
}
BENCHMARK(BM_MoveHighlight);

void BM_RefreshClockSameSecond(benchmark::State& bench) {
  BenchShell b;
  for (auto _ : bench) {
    RefreshClock(b.shell);
    benchmark::DoNotOptimize(b.state.TimeText);
  }
}
BENCHMARK(BM_RefreshClockSameSecond);

}  // namespace
}  // namespace velmorin
