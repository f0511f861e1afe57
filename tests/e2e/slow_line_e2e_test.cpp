// SPDX-License-Identifier: MIT
// The program behind a slow line: its output is read at the rate of a 2400
// or 9600 baud line, as the far end of the line takes it, through a terminal
// model that answers status requests as they come through. What is checked
// is what the pacing promises, in bytes rather than in time: output the line
// has not carried yet never exceeds what it carries in about a quarter of a
// second once the first picture is through; the clock turns; the frame's
// recolouring goes where the line carries it and is left out where it does
// not; a key's update comes through; a choice made before the line is
// measured leaves no status answer behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <set>
#include <string>

#include "testing/pty_session_testing.h"
#include "testing/scratch_directory_testing.h"
#include "testing/scratch_folder_testing.h"
#include "testing/terminal_model_testing.h"

namespace velmorin {
namespace {

constexpr const char* kDefinition =
    "%Slow line\r\n"
    "*First\r\n?The first one\r\n+echo first\r\n"
    "*Second\r\n?The second one\r\n+echo second\r\n";

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The far end of a line of `rate` bytes a second: what the program wrote is
// read at that rate (in steps of 5 ms, banking no more than 50 ms) into a
// terminal model, and each status request is answered once it is through.
class SlowLine {
 public:
  SlowLine(PtySession& session, int rate) : session_(session), rate_(rate) {}

  // Carries the line for `ms`; returns the most bytes that waited in the
  // pseudo-terminal, not yet carried, at any step.
  std::size_t Run(int ms) {
    std::size_t worst = 0;
    int64_t last = NowMs();
    for (const int64_t end = last + ms; NowMs() < end;) {
      const int64_t now = NowMs();
      credit_ =
          std::min(credit_ + static_cast<double>(rate_ * (now - last)) / 1000.0, rate_ * 0.05 + 2);
      last = now;
      worst = std::max(worst, session_.Waiting());
      const std::size_t got = session_.ReadAtMost(static_cast<std::size_t>(credit_), 0);
      credit_ -= static_cast<double>(got);
      Take();
      poll(nullptr, 0, 5);
    }
    return worst;
  }

  // The time the clock shows.
  std::string Clock() const {
    std::string shown;
    for (int column = 63; column < 71; ++column)
      shown += static_cast<char>(terminal_.At(22, column).glyph);
    return shown;
  }
  const Look& FrameCorner() const { return terminal_.At(0, 4); }
  bool Shows(const std::u32string& text, int row) const {
    std::u32string line;
    for (int column = 0; column < 80; ++column) line += terminal_.At(row, column).glyph;
    return line.find(text) != std::u32string::npos;
  }
  const std::string& Carried() const { return session_.Output(); }

 private:
  void Take() {
    const std::string& output = session_.Output();
    terminal_.Feed(std::string_view(output).substr(fed_));
    for (std::size_t at = output.find("\x1b[5n", scanned_); at != std::string::npos;
         at = output.find("\x1b[5n", at + 1)) {
      session_.Type("\x1b[0n");
      scanned_ = at + 1;
    }
    fed_ = output.size();
    if (fed_ > scanned_ + 3) scanned_ = fed_ - 3;
  }

  PtySession& session_;
  int rate_;
  double credit_ = 0;
  std::size_t fed_ = 0;
  std::size_t scanned_ = 0;
  TerminalModel terminal_{25, 80};
};

class SlowLineEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { WriteBytes(folder_.Path() + "/velmorin.def", kDefinition); }

  std::unique_ptr<PtySession> Start() {
    PtyOptions options;
    options.program = VELMORIN_BINARY;
    options.cwd = folder_.Path();
    options.env = {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
    auto session = std::make_unique<PtySession>(options);
    EXPECT_EQ(session->Error(), "");
    return session;
  }

  ScratchFolder folder_{"velmorin-slow-line"};
};

// At 2400 baud (240 bytes a second, a quarter of a second 60 bytes) a
// recolouring of about 400 bytes is more than the line carries in half a
// second: it is left out, and what waits is at most the share and a tick.
TEST_F(SlowLineEndToEnd, At2400BaudTheClockTurnsAndTheRecolouringIsLeftOut) {
  std::unique_ptr<PtySession> session = Start();
  SlowLine line(*session, 240);
  line.Run(5000);  // the first picture: about 800 bytes
  ASSERT_TRUE(line.Shows(U"MENU 1 OF 1", 22)) << "no first picture";
  const std::string corner = Describe(line.FrameCorner());
  std::set<std::string> clocks;
  std::size_t worst = 0;
  for (int second = 0; second < 8; ++second) {
    worst = std::max(worst, line.Run(1000));
    clocks.insert(line.Clock());
  }
  EXPECT_LE(worst, 60u + 30u) << "idle output queued behind the line";
  EXPECT_GE(clocks.size(), 6u) << "the clock stood still";
  EXPECT_EQ(Describe(line.FrameCorner()), corner) << "recoloured on a line too slow for it";
  session->Type("\x1b[B");
  line.Run(2000);
  EXPECT_TRUE(line.Shows(U"The second one", 21)) << "the key's update did not come through";
}

// At 9600 baud (a quarter of a second 240 bytes) the recolouring fits the
// line: it goes, in pieces within the share.
TEST_F(SlowLineEndToEnd, At9600BaudTheFrameIsRecolouredInPieces) {
  std::unique_ptr<PtySession> session = Start();
  SlowLine line(*session, 960);
  line.Run(1500);
  ASSERT_TRUE(line.Shows(U"MENU 1 OF 1", 22)) << "no first picture";
  std::set<std::string> corners;
  std::size_t worst = 0;
  for (int step = 0; step < 10; ++step) {
    worst = std::max(worst, line.Run(700));
    corners.insert(Describe(line.FrameCorner()));
  }
  EXPECT_LE(worst, 240u + 40u) << "idle output queued behind the line";
  EXPECT_GE(corners.size(), 3u) << "the frame was not recoloured";
}

// An item chosen while the first picture is still crossing a 1200 baud
// line, before any answer has measured it: velmorin waits for the picture's
// status answer before it ends, so that the answer reaches neither the
// commands nor the shell's echo. The shell after it reads what is left
// for 8 s (the picture's answer would come about 7 s after the start).
TEST_F(SlowLineEndToEnd, AChoiceDuringTheFirstPictureLeavesNoAnswerBehind) {
  const std::string script = folder_.Path() + "/menu-then-shell";
  WriteBytes(script,
             std::string("#!/bin/sh\n") + VELMORIN_BINARY +
                 "\nstty -icanon -echo min 1 time 0\n"
                 "printf 'LEFT['; timeout --foreground 8 head -c 4 | od -An -c | tr -d ' \\n';"
                 " echo ']END'\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  PtyOptions options;
  options.program = script;
  options.cwd = folder_.Path();
  options.env = {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
  PtySession session(options);
  ASSERT_EQ(session.Error(), "");
  SlowLine line(session, 120);
  line.Run(1500);  // the enter sequence and the start of the first picture
  ASSERT_FALSE(line.Shows(U"MENU 1 OF 1", 22)) << "the picture was through already";
  session.Type("\r");
  for (int waited = 0; waited < 30000 && line.Carried().find("]END") == std::string::npos;
       waited += 500)
    line.Run(500);
  const std::string& carried = line.Carried();
  const std::size_t left = carried.find("LEFT[");
  ASSERT_NE(left, std::string::npos) << "velmorin did not end";
  EXPECT_EQ(carried.substr(left, carried.find("]END", left) + 4 - left), "LEFT[]END")
      << "a status answer was left for the shell";
}

}  // namespace
}  // namespace velmorin
