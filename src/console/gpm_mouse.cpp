// SPDX-License-Identifier: MIT
// gpm through libgpm.so.2, looked up with dlopen and dlsym. The two structs
// libgpm takes are written out here with its layout (the library's ABI has
// kept it since 1.20), so that its header is not needed either. The
// connection takes presses, releases and moves (a wheel's turn comes as a
// move), none with a modifier held; moves and drags also stay with gpm,
// which draws the pointer and selects text with them as usual.
#include "console/gpm_mouse.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace velmorin {
namespace {

constexpr const char* kLibraryName = "libgpm.so.2";

// libgpm's Gpm_Connect.
struct Connect {
  unsigned short event_mask;
  unsigned short default_mask;
  unsigned short min_modifiers;
  unsigned short max_modifiers;
  int pid;
  int vc;
};
static_assert(sizeof(Connect) == 16);

// libgpm's Gpm_Event, 28 bytes; read into a larger buffer, so that a
// libgpm whose event has grown at its end writes nothing beyond it.
struct RawEvent {
  unsigned char buttons;
  unsigned char modifiers;
  unsigned short vc;
  short dx, dy, x, y;
  int type;
  int clicks;
  int margin;
  short wdx, wdy;
};
static_assert(sizeof(RawEvent) == 28 && offsetof(RawEvent, wdy) == 26);
constexpr std::size_t kEventRoom = 128;

constexpr int kMove = 1;
constexpr int kDrag = 2;
constexpr int kDown = 4;
constexpr int kUp = 8;
constexpr int kBareTypes = 0x0f;
constexpr int kHard = 256;  // an event taken is also passed on to gpm's own handling

constexpr uint8_t kLeft = 4;
constexpr uint8_t kMiddle = 2;
constexpr uint8_t kRight = 1;
constexpr uint8_t kWheelUp = 16;
constexpr uint8_t kWheelDown = 32;

// Runs `call` with standard error on /dev/null: libgpm writes its
// complaints there, which would land on the menu's screen.
template <typename Call>
auto Quietly(Call call) {
  const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
  if (null >= 0) ::close(null);
  auto result = call();
  if (saved >= 0) {
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
  }
  return result;
}

}  // namespace

std::optional<MouseReport> ReportOfGpmEvent(const GpmEvent& event) {
  MouseReport report;
  report.column = event.x;
  report.row = event.y;
  const int bare = event.type & kBareTypes;
  if (event.wdy != 0 || (bare == kDown && (event.buttons & (kWheelUp | kWheelDown)))) {
    const bool up = event.wdy > 0 || (event.wdy == 0 && (event.buttons & kWheelUp));
    report.kind = up ? MouseReport::Kind::kWheelUp : MouseReport::Kind::kWheelDown;
    return report;
  }
  if (bare != kDown && bare != kUp) return std::nullopt;  // kMove, kDrag
  if (event.buttons & kLeft)
    report.button = 0;
  else if (event.buttons & kMiddle)
    report.button = 1;
  else if (event.buttons & kRight)
    report.button = 2;
  else
    return std::nullopt;
  report.kind = bare == kDown ? MouseReport::Kind::kPress : MouseReport::Kind::kRelease;
  return report;
}

bool IsVirtualConsole(const char* tty) {
  if (tty == nullptr) return false;
  const char* number = nullptr;
  if (std::strncmp(tty, "/dev/tty", 8) == 0) number = tty + 8;
  if (std::strncmp(tty, "/dev/vc/", 8) == 0) number = tty + 8;
  if (number == nullptr || *number == '\0' || *number == '0')
    return false;  // tty0: the current one
  for (const char* p = number; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

bool GpmMouse::Load() {
  if (library_ != nullptr) return true;
  library_ = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) return false;
  open_ = reinterpret_cast<int (*)(void*, int)>(::dlsym(library_, "Gpm_Open"));
  close_ = reinterpret_cast<int (*)()>(::dlsym(library_, "Gpm_Close"));
  get_event_ = reinterpret_cast<int (*)(void*)>(::dlsym(library_, "Gpm_GetEvent"));
  if (open_ != nullptr && close_ != nullptr && get_event_ != nullptr) return true;
  ::dlclose(library_);
  library_ = nullptr;
  return false;
}

bool GpmMouse::Open() {
  if (fd_ >= 0) return true;
  if (!IsVirtualConsole(::ttyname(STDIN_FILENO)) || !Load()) return false;
  Connect connect{};
  connect.event_mask = kDown | kUp | kMove;
  connect.default_mask = static_cast<unsigned short>(kMove | kDrag | kHard);
  connect.min_modifiers = 0;
  connect.max_modifiers = 0;  // with a modifier held the event is gpm's own
  const int fd = Quietly([&] { return open_(&connect, 0); });
  if (fd < 0) return false;
  fd_ = fd;
  return true;
}

void GpmMouse::Close() {
  if (fd_ < 0) return;
  fd_ = -1;
  Quietly([&] { return close_(); });
}

std::optional<GpmEvent> GpmMouse::Read() {
  if (fd_ < 0) return std::nullopt;
  alignas(8) unsigned char room[kEventRoom] = {};
  const int got = Quietly([&] { return get_event_(room); });
  if (got == 0) fd_ = -1;  // gpm went away; libgpm has closed its end already
  if (got != 1) return std::nullopt;
  RawEvent raw;
  std::memcpy(&raw, room, sizeof raw);
  return GpmEvent{raw.buttons, raw.x, raw.y, raw.type, raw.wdy};
}

}  // namespace velmorin
