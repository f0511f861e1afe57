// Turning a changed cell model into terminal output: Terminal::Show on a
// pseudo-terminal of 80 x 25 (TERM xterm-256color, UTF-8), with the other
// side read by a thread so that writes never wait. Measured: a model in
// which every cell changes, the frame recoloured as the idle loop does it,
// and the bar moving one item down.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "console/terminal.h"
#include "console/text_console.h"
#include "screen/clock_line.h"
#include "screen/colour_scheme.h"
#include "screen/frame.h"
#include "screen/menu_page.h"

namespace velmorin {
namespace {

// Puts a fresh pseudo-terminal on standard input and output for the life of
// the object and reads everything written to it.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    winsize size{};
    size.ws_row = kScreenRows;
    size.ws_col = kScreenColumns;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    saved_in_ = dup(STDIN_FILENO);
    saved_out_ = dup(STDOUT_FILENO);
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
    reader_ = std::thread([this] {
      char buffer[1 << 16];
      while (!stop_) {
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, 20) <= 0) continue;
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) bytes_ += n;
      }
    });
    ok_ = true;
  }
  ~PseudoTerminal() {
    if (!ok_) return;
    dup2(saved_in_, STDIN_FILENO);
    dup2(saved_out_, STDOUT_FILENO);
    close(saved_in_);
    close(saved_out_);
    stop_ = true;
    reader_.join();
    close(slave_);
    close(master_);
  }
  bool ok() const { return ok_; }
  int64_t bytes() const { return bytes_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  int saved_in_ = -1;
  int saved_out_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> bytes_{0};
  std::thread reader_;
};

class StillClock final : public Clock {
 public:
  LocalTime Now() override { return LocalTime{2024, 1, 5, 9, 5, 3, 0}; }
  int64_t MonotonicMs() override { return 0; }
};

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

// Shows `a` and `b` in turn; each Show is one update of the terminal.
void ShowInTurn(benchmark::State& bench, const CellGrid& a, const CellGrid& b) {
  setenv("TERM", "xterm-256color", 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  PseudoTerminal pty;
  if (!pty.ok()) {
    bench.SkipWithError("no pseudo-terminal");
    return;
  }
  int64_t updates = 0;
  int64_t bytes_before = 0;
  {
    Terminal terminal;
    if (!terminal.Start().empty()) {
      bench.SkipWithError("the terminal did not start");
      return;
    }
    terminal.Show(a, 1, 1);
    bytes_before = pty.bytes();
    bool flip = false;
    for (auto _ : bench) {
      terminal.Show(flip ? a : b, 7, 5);
      flip = !flip;
      ++updates;
    }
  }
  usleep(50000);  // let the reader take the last update
  if (updates > 0)
    bench.counters["bytes_per_update"] =
        static_cast<double>(pty.bytes() - bytes_before) / static_cast<double>(updates);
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
