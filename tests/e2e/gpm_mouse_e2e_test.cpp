// SPDX-License-Identifier: MIT
// The Linux console's mouse with the built program and the real libgpm,
// against a gpm of the test's own: in a mount namespace of its own, velmorin
// runs on "/dev/tty7" (a pseudo-terminal bound there) with TERM=linux, and
// /dev/gpmctl is the test's socket, which hears the connection and sends
// gpm's events.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "testing/file_bytes_testing.h"
#include "testing/pty_session_testing.h"
#include "testing/scratch_directory_testing.h"
#include "testing/scratch_folder_testing.h"
#include "testing/test_requirements_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

const std::string kBinary = VELMORIN_BINARY;
const std::string kExample = VELMORIN_SOURCE_DIR "/examples/velmorin.def";

// libgpm's Gpm_Connect and Gpm_Event, as they go over the socket.
struct Connect {
  unsigned short event_mask, default_mask, min_modifiers, max_modifiers;
  int pid, vc;
};
struct Event {
  unsigned char buttons, modifiers;
  unsigned short vc;
  short dx, dy, x, y;
  int type, clicks, margin;
  short wdx, wdy;
};
static_assert(sizeof(Connect) == 16 && sizeof(Event) == 28);

constexpr int kDown = 4, kUp = 8, kMove = 1, kSingle = 16;
constexpr unsigned char kLeft = 4;

bool LibgpmInstalled() {
  return std::system("ldconfig -p | grep -q 'libgpm.so.2 '") == 0;
}

// The namespace: a /dev of its own with the pseudo-terminal as tty7, a
// console to name (tty0) and the test's socket as gpmctl.
constexpr const char* kScript = R"script(#!/bin/sh
set -e
root=$ROOT
mkdir -p "$root/dev/pts"
touch "$root/dev/tty0" "$root/dev/tty7" "$root/dev/null"
exec unshare --mount --propagation private sh -c '
  set -e
  mount --bind /dev/pts "$ROOT/dev/pts"
  mount --bind /dev/null "$ROOT/dev/null"
  mount --bind "$(tty)" "$ROOT/dev/tty7"
  mount --rbind "$ROOT/dev" /dev
  exec "$VELMORIN" </dev/tty7 >/dev/tty7 2>"$ROOT/stderr"'
)script";

class FakeGpm {
 public:
  explicit FakeGpm(const std::string& path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ok_ = listener_ >= 0 &&
          ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(listener_, 1) == 0;
  }
  ~FakeGpm() {
    if (client_ >= 0) ::close(client_);
    if (listener_ >= 0) ::close(listener_);
  }
  bool Ok() const { return ok_; }
  // Takes velmorin's connection and the Gpm_Connect it sends.
  bool Accept(Connect& connect, int timeout_ms) {
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) != 1) return false;
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0 && ::recv(client_, &connect, sizeof connect, MSG_WAITALL) == sizeof connect;
  }
  void Send(unsigned char buttons, int type, short x, short y, short wdy = 0) {
    Event e{};
    e.buttons = buttons;
    e.vc = 7;
    e.x = x;
    e.y = y;
    e.type = type;
    e.wdy = wdy;
    ASSERT_EQ(::send(client_, &e, sizeof e, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof e));
  }
  void Click(short x, short y) {
    Send(kLeft, kDown | kSingle, x, y);
    Send(kLeft, kUp | kSingle, x, y);
  }
  // True once velmorin has closed its end.
  bool Closed(int timeout_ms) {
    pollfd ready{client_, POLLIN, 0};
    char byte = 0;
    return ::poll(&ready, 1, timeout_ms) == 1 && ::recv(client_, &byte, 1, 0) == 0;
  }

 private:
  int listener_ = -1;
  int client_ = -1;
  bool ok_ = false;
};

TEST(GpmMouseEndToEnd, ClicksAndTheWheelFromGpmOnAVirtualConsole) {
  if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root for a mount namespace");
  if (!LibgpmInstalled()) VELMORIN_SKIP_UNLESS_CI("libgpm2 is not installed");
  ScratchFolder folder("velmorin-gpm");
  const std::string& dir = folder.Path();
  fs::copy_file(kExample, dir + "/velmorin.def");
  fs::create_directories(dir + "/root/dev");
  FakeGpm gpm(dir + "/root/dev/gpmctl");
  ASSERT_TRUE(gpm.Ok());
  WriteBytes(dir + "/run.sh", kScript);
  fs::permissions(dir + "/run.sh", fs::perms::owner_all);

  PtyOptions options;
  options.program = dir + "/run.sh";
  options.cwd = dir;
  options.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                 "TERM=linux",
                 "LANG=C.UTF-8",
                 "VELMORIN_MOUSE=1",
                 "ROOT=" + dir + "/root",
                 "VELMORIN=" + kBinary};
  PtySession session(options);
  ASSERT_EQ(session.Error(), "");
  Connect connect{};
  ASSERT_TRUE(gpm.Accept(connect, 15000)) << session.Output();
  EXPECT_EQ(connect.vc, 7) << "the console velmorin runs on";
  EXPECT_EQ(connect.event_mask, kDown | kUp | kMove);
  EXPECT_EQ(connect.max_modifiers, 0) << "a click with Shift held stays gpm's";
  ASSERT_TRUE(session.ReadUntil("Show today's date")) << session.Output();

  gpm.Send(0, kMove, 28, 10, -1);  // the wheel: down
  ASSERT_TRUE(session.ReadUntil("Users working on this machine")) << session.Output();
  gpm.Click(28, 9);   // a blank row: nothing
  gpm.Click(30, 10);  // item 3
  ASSERT_TRUE(session.ReadUntil("Files in the current folder")) << session.Output();
  gpm.Click(40, 10);  // chosen
  ASSERT_TRUE(session.WaitForExit()) << session.Output();
  EXPECT_EQ(session.ExitStatus(), 0) << ReadWholeFile(dir + "/root/stderr");
  EXPECT_EQ(ReadBytes(dir + "/temp.bat").value_or("<missing>"), "ls -l\r\n");
  EXPECT_TRUE(gpm.Closed(5000)) << "the connection is closed on the way out";
  EXPECT_EQ(session.Output().find("\x1b[?1000h"), std::string::npos)
      << "no mouse reports asked of the console itself";
}

}  // namespace
}  // namespace velmorin
