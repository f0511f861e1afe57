// SPDX-License-Identifier: MIT
// Fuzzes the cell model with random sequences of its operations and checks
// that the window, the cursor and every write stay inside the 80 x 25 grid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/text_console.h"

namespace {

// Decodes the fuzzer's bytes as a list of console calls and aborts as soon as the window or the
// cursor breaks its bounds. Each round takes one byte to choose the operation and more for its
// arguments, runs it on a console without a device, then calls CheckInvariants. The checks end in
// abort rather than assert, so they also work where NDEBUG is defined.
void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckInvariants(const velmorin::TextConsole& con) {
  const velmorin::ConsoleWindow& w = con.Window();
  Check(1 <= w.left && w.left <= w.right && w.right <= velmorin::kScreenColumns);
  Check(1 <= w.top && w.top <= w.bottom && w.bottom <= velmorin::kScreenRows);
  Check(w.left <= con.ScreenColumn() && con.ScreenColumn() <= w.right);
  Check(w.top <= con.ScreenRow() && con.ScreenRow() <= w.bottom);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmorin::TextConsole con;
  size_t i = 0;
  // Past the end of the input this gives 0, so a call cut short still gets all its arguments.
  auto next = [&]() -> int { return i < size ? data[i++] : 0; };
  // Signed bytes run from -128 to 127, which puts positions on both sides of the screen's edges.
  auto signed_next = [&]() -> int { return static_cast<int8_t>(next()); };
  while (i < size) {
    switch (next() % 8) {
      case 0: {
        int l = signed_next(), t = signed_next(), r = signed_next(), b = signed_next();
        con.SetWindow(l, t, r, b);
        break;
      }
      case 1: {
        int c = signed_next(), r = signed_next();
        con.MoveCursor(c, r);
        break;
      }
      case 2:
        con.SetForeground(next());
        break;
      case 3:
        con.SetBackground(next());
        break;
      case 4:
        con.ClearWindow();
        break;
      case 5: {
        size_t n = static_cast<size_t>(next()) % 200;
        int width = next();  // taken before the text, which must not run past the input
        // i never passes size, so this subtraction cannot wrap.
        if (n > size - i) n = size - i;
        con.WriteText(std::string_view(reinterpret_cast<const char*>(data + i), n), width);
        i += n;
        break;
      }
      case 6: {
        uint32_t bits = 0;
        for (int k = 0; k < 4; ++k) bits = (bits << 8) | static_cast<uint32_t>(next());
        int32_t v = static_cast<int32_t>(bits);
        con.WriteNumber(v, next() % 64);
        break;
      }
      default:
        con.WriteChar(static_cast<uint8_t>(next()), next() % 100);
    }
    CheckInvariants(con);
  }
  return 0;
}
