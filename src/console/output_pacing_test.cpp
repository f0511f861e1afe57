// SPDX-License-Identifier: MIT
// The pacing on its own, against a simulated line: lines that keep up, slow
// lines with and without latency, a mute terminal, a serial port, a first
// answer that comes late, a line that slows down, the recolouring's share,
// a write cut short and an answer still out at the end.
#include "console/output_pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace velmorin {
namespace {

constexpr std::size_t kRequest = OutputPacing::kStatusRequest.size();
constexpr std::size_t kEnter = 30;     // the enter sequence
constexpr std::size_t kPicture = 800;  // a first picture
constexpr std::size_t kTick = 18;      // a clock tick

// A line as the terminal sees it: bytes are carried at `rate` bytes a
// second (0: at once) in the order they were handed, and the answer to a
// status request comes back `latency_ms` after the request was carried.
class SimulatedLine {
 public:
  SimulatedLine(int rate, int64_t latency_ms, bool answers = true)
      : rate_(rate), latency_ms_(latency_ms), answers_(answers) {}

  void SetRate(int rate) { rate_ = rate; }

  // Hands `bytes` (a status request after them when `ask`) to the pacing
  // and the line at `now`.
  void Hand(OutputPacing& pacing, int64_t now, std::size_t bytes, bool ask) {
    const std::size_t total = bytes + (ask ? kRequest : 0);
    carried_at_ = std::max(carried_at_, static_cast<double>(now)) +
                  (rate_ > 0 ? static_cast<double>(total) * 1000.0 / rate_ : 0.0);
    pacing.Handed(now, total, ask);
    if (ask) {
      ++requests_;
      if (answers_) answers_at_.push_back(static_cast<int64_t>(carried_at_) + latency_ms_);
    }
  }

  // Bytes handed and not carried yet at `now`.
  std::size_t Queued(int64_t now) const {
    if (rate_ == 0 || carried_at_ <= static_cast<double>(now)) return 0;
    return static_cast<std::size_t>((carried_at_ - static_cast<double>(now)) * rate_ / 1000.0);
  }

  // Lets the pacing's time run to `until`, with each answer on time.
  void RunUntil(OutputPacing& pacing, int64_t until) {
    while (!answers_at_.empty() && answers_at_.front() <= until) {
      pacing.Tick(answers_at_.front());
      pacing.Answered(answers_at_.front());
      answers_at_.pop_front();
    }
    pacing.Tick(until);
  }

  // The start as the terminal makes it: a request alone, the enter
  // sequence, and the first picture with a request of its own.
  void Start(OutputPacing& pacing, int serial_rate = 0) {
    pacing.TakeTerminal(serial_rate);
    if (pacing.MayAsk()) Hand(pacing, 0, 0, true);
    Hand(pacing, 0, kEnter, false);
    Hand(pacing, 1, kPicture, pacing.MayAsk());
  }

  int Requests() const { return requests_; }
  // When the oldest answer still to come arrives; -1: none is to come.
  int64_t NextAnswerAt() const { return answers_at_.empty() ? -1 : answers_at_.front(); }

 private:
  int rate_;
  int64_t latency_ms_;
  bool answers_;
  double carried_at_ = 0;
  std::deque<int64_t> answers_at_;
  int requests_ = 0;
};

// What an idle menu did on the line: a clock tick due each second, sent as
// soon as the pacing gives it room, and more idle output than the line
// carries (a recolouring every two seconds) sent in whatever pieces the
// room allows.
struct IdleRun {
  int ticks_sent = 0;
  std::size_t worst_queued = 0;  // bytes on the line right after idle output went
  std::size_t recoloured = 0;    // bytes of recolouring sent
  int requests = 0;              // sent while idling
};

constexpr std::size_t kRecolouring = 400;
constexpr std::size_t kSmallestPiece = 10;

// Hands what of the idle output may go now, as the terminal does: the tick
// first, then a piece of the recolouring, which is dropped where the line
// cannot carry it.
void HandIdle(OutputPacing& pacing, SimulatedLine& line, int64_t now, bool& tick_due,
              std::size_t& recolouring, IdleRun& run) {
  const IdleRoom room = pacing.RoomForIdle(now);
  std::size_t bytes = 0;
  if (tick_due) {
    if (room.bytes < kTick && !room.line_clear) return;
    bytes = kTick;
    tick_due = false;
    ++run.ticks_sent;
  } else if (recolouring > 0 && pacing.CarriesRecolouring(kRecolouring) &&
             (room.bytes >= kSmallestPiece || room.line_clear)) {
    bytes = std::min(recolouring, std::max(room.bytes, kSmallestPiece));
    recolouring -= bytes;
    run.recoloured += bytes;
  }
  if (bytes == 0) return;
  line.Hand(pacing, now, bytes, pacing.WantsStatusRequest(now, bytes));
  run.worst_queued = std::max(run.worst_queued, line.Queued(now));
}

IdleRun Idle(OutputPacing& pacing, SimulatedLine& line, int64_t from_ms, int64_t seconds) {
  IdleRun run;
  const int requests_before = line.Requests();
  bool tick_due = false;
  std::size_t recolouring = 0;
  for (int64_t now = from_ms; now < from_ms + seconds * 1000; now += 5) {
    const int64_t into = now - from_ms;
    if (into % 1000 == 0) tick_due = true;             // a tick not sent in its second is merged
    if (into % 2000 == 0) recolouring = kRecolouring;  // the newest replaces what is left
    line.RunUntil(pacing, now);
    HandIdle(pacing, line, now, tick_due, recolouring, run);
  }
  line.RunUntil(pacing, from_ms + seconds * 1000);
  run.requests = line.Requests() - requests_before;
  return run;
}

struct LineCase {
  const char* name;
  int rate;  // bytes a second, 0: keeps up
  int64_t latency_ms;
  bool recolours;  // the line carries a recolouring of kRecolouring in half a second
};

const LineCase kLines[] = {
    {"keeps up", 0, 1, true},      {"keeps up, 100 ms away", 0, 100, true},
    {"9600 baud", 960, 10, true},  {"2400 baud", 240, 10, false},
    {"1200 baud", 120, 20, false}, {"1200 baud, 300 ms away", 120, 300, false},
    {"300 baud", 30, 20, false},
};

// The first picture measures the line; from then on idle output never keeps
// more on the line than it carries in about a quarter of a second (a tick
// bigger than that goes alone on a clear line), every clock tick goes, the
// recolouring goes (in pieces) only where the line carries it in half a
// second, and a request goes at most once every 10 s.
TEST(OutputPacing, MeasuresTheLineAndKeepsIdleOutputWithinItsShare) {
  for (const LineCase& c : kLines) {
    SCOPED_TRACE(c.name);
    OutputPacing pacing;
    SimulatedLine line(c.rate, c.latency_ms);
    line.Start(pacing);
    const auto start_bytes = static_cast<int64_t>(kRequest + kEnter + kPicture + kRequest);
    const int64_t shown = c.rate > 0 ? start_bytes * 1000 / c.rate : 0;
    line.RunUntil(pacing, shown + c.latency_ms + 100);
    if (c.rate == 0) {
      EXPECT_EQ(pacing.LineRate(), 0);
    } else {
      EXPECT_NEAR(pacing.LineRate(), c.rate, c.rate * 0.2);
    }
    const IdleRun run = Idle(pacing, line, shown + c.latency_ms + 100, 60);
    EXPECT_GE(run.ticks_sent, 59);
    if (c.recolours) {
      EXPECT_GE(run.recoloured, 29 * kRecolouring);
    } else {
      EXPECT_EQ(run.recoloured, 0u);
    }
    const std::size_t share = static_cast<std::size_t>(c.rate) / 4;
    if (c.rate > 0) {
      EXPECT_LE(run.worst_queued, std::max(share * 5 / 4, kTick + kRequest));
    }
    EXPECT_LE(run.requests, 6);
  }
}

// A terminal that never answers is asked at the start only; once the first
// answer is given up its idle output goes unpaced, but on a serial port
// still paced by the port's own speed.
TEST(OutputPacing, AMuteTerminalIsPacedByTheSerialPortAlone) {
  struct MuteCase {
    const char* name;
    int serial_rate;
  };
  for (const MuteCase& c : {MuteCase{"pseudo-terminal", 0}, MuteCase{"serial, 1200 baud", 120}}) {
    SCOPED_TRACE(c.name);
    OutputPacing pacing;
    SimulatedLine line(c.serial_rate, 0, false);
    line.Start(pacing, c.serial_rate);
    EXPECT_TRUE(pacing.AnswerOutstanding());
    EXPECT_EQ(pacing.RoomForIdle(100).bytes, 0u) << "the first picture is not taken yet";
    line.RunUntil(pacing, 2999);
    EXPECT_TRUE(pacing.TerminalAnswers()) << "given up too soon";
    line.RunUntil(pacing, 3001);
    EXPECT_FALSE(pacing.TerminalAnswers());
    EXPECT_FALSE(pacing.AnswerOutstanding());
    EXPECT_EQ(pacing.AnswerWaitAtEndMs(3001), 0);
    const IdleRun run = Idle(pacing, line, 8000, 30);  // the picture has gone meanwhile
    EXPECT_EQ(run.requests, 0);
    EXPECT_GE(run.ticks_sent, 29);
    if (c.serial_rate == 0) {
      EXPECT_EQ(pacing.RoomForIdle(40000).bytes, OutputPacing::kNoLimit);
    } else {
      EXPECT_EQ(pacing.LineRate(), c.serial_rate);
      EXPECT_LE(run.worst_queued, static_cast<std::size_t>(c.serial_rate) / 4 * 5 / 4);
    }
  }
}

// An answer that comes after the terminal was taken as mute brings the
// pacing back: it asks again, and answers are not taken for later requests.
TEST(OutputPacing, AFirstAnswerThatComesLateBringsThePacingBack) {
  OutputPacing pacing;
  SimulatedLine line(0, 4000);
  line.Start(pacing);
  line.RunUntil(pacing, 3500);
  EXPECT_FALSE(pacing.TerminalAnswers());
  EXPECT_EQ(pacing.RoomForIdle(3500).bytes, OutputPacing::kNoLimit);
  line.RunUntil(pacing, 4100);  // both answers of the start, late
  EXPECT_TRUE(pacing.TerminalAnswers());
  EXPECT_FALSE(pacing.AnswerOutstanding());
  EXPECT_TRUE(pacing.WantsStatusRequest(4100, 100));
  line.Hand(pacing, 4100, 100, true);
  EXPECT_TRUE(pacing.AnswerOutstanding()) << "an old answer was taken for the new request";
  line.RunUntil(pacing, 8200);
  EXPECT_FALSE(pacing.AnswerOutstanding());
}

// Answers come in order: the answer to a request given up is not taken for
// the request sent after it.
TEST(OutputPacing, TheAnswerToARequestGivenUpIsNotTakenForTheNext) {
  OutputPacing pacing;
  pacing.TakeTerminal(0);
  pacing.Handed(0, kRequest, true);
  pacing.Answered(5);  // answered once: later requests are waited for long
  pacing.Handed(100, 300 + kRequest, true);
  pacing.Tick(30099);
  EXPECT_TRUE(pacing.AnswerOutstanding());
  pacing.Tick(30100);
  EXPECT_FALSE(pacing.AnswerOutstanding()) << "waited for longer than 30 s";
  pacing.Handed(31000, 300 + kRequest, true);
  pacing.Answered(31010);  // the one given up
  EXPECT_TRUE(pacing.AnswerOutstanding());
  pacing.Answered(31500);
  EXPECT_FALSE(pacing.AnswerOutstanding());
}

// A line that kept up and slows down: the late answer shows it, and from
// then on idle output waits for answers until a burst measures the line.
TEST(OutputPacing, ALineThatSlowsDownIsPacedByItsAnswers) {
  OutputPacing pacing;
  SimulatedLine line(0, 5);
  line.Start(pacing);
  Idle(pacing, line, 100, 20);
  ASSERT_EQ(pacing.LineRate(), 0);
  line.SetRate(120);
  Idle(pacing, line, 20100, 15);  // the next request finds it out
  const IdleRun slowed = Idle(pacing, line, 35100, 30);
  EXPECT_LE(slowed.worst_queued, 2 * (kTick + kRequest));
  EXPECT_GE(slowed.ticks_sent, 25);
  // A key's update, handed on a clear line, measures it.
  line.RunUntil(pacing, 70000);
  line.Hand(pacing, 70000, 110, pacing.WantsStatusRequest(70000, 110));
  line.RunUntil(pacing, 72000);
  EXPECT_NEAR(pacing.LineRate(), 120, 24);
}

// The recolouring goes only where the line carries all of it in half a
// second; on a line that keeps up, always.
TEST(OutputPacing, TheRecolouringGoesOnlyWhereTheLineCarriesItInHalfASecond) {
  struct RecolourCase {
    int serial_rate;
    std::size_t bytes;
    bool carried;
  };
  const RecolourCase cases[] = {
      {0, 5000, true},    {960, 419, true},  {960, 480, true},   {960, 481, false},
      {960, 1081, false}, {240, 419, false}, {3840, 1081, true}, {120, 60, true},
  };
  for (const RecolourCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.serial_rate) + " B/s, " + std::to_string(c.bytes) + " bytes");
    OutputPacing pacing;
    pacing.TakeTerminal(c.serial_rate);
    EXPECT_EQ(pacing.CarriesRecolouring(c.bytes), c.carried);
  }
}

// On a paced line the room for idle output shrinks by what is outstanding
// and comes back as the line carries it; MsUntilRoom says when.
TEST(OutputPacing, RoomComesBackAsTheLineCarriesWhatIsOutstanding) {
  OutputPacing pacing;
  pacing.TakeTerminal(240);  // 2400 baud: a share of 60 bytes
  EXPECT_EQ(pacing.RoomForIdle(0).bytes, 60u);
  EXPECT_TRUE(pacing.RoomForIdle(0).line_clear);
  pacing.Handed(0, 110, false);  // a key's update
  EXPECT_EQ(pacing.RoomForIdle(0).bytes, 0u);
  EXPECT_FALSE(pacing.RoomForIdle(0).line_clear);
  const int64_t tick_room = pacing.MsUntilRoom(0, kTick);
  EXPECT_GT(tick_room, 0);
  EXPECT_LT(pacing.RoomForIdle(tick_room - 10).bytes, kTick);
  EXPECT_GE(pacing.RoomForIdle(tick_room).bytes, kTick);
  // A piece bigger than the share waits for a clear line.
  const int64_t clear = pacing.MsUntilRoom(0, 200);
  EXPECT_EQ(clear, (110 * 1000 + 239) / 240);
  EXPECT_FALSE(pacing.RoomForIdle(clear - 1).line_clear);
  EXPECT_TRUE(pacing.RoomForIdle(clear).line_clear);
}

// A write cut short (a terminal gone, a signal that ends the run) counts
// what it handed; a request cut in two is no request, and the way out does
// not wait for its answer.
TEST(OutputPacing, AWriteCutShortCountsWhatWentAndNoCutRequest) {
  OutputPacing pacing;
  pacing.TakeTerminal(240);
  pacing.Handed(0, 50, false);  // of an update of 100 and its request
  EXPECT_FALSE(pacing.AnswerOutstanding());
  EXPECT_EQ(pacing.AnswerWaitAtEndMs(0), 0);
  EXPECT_NEAR(static_cast<double>(pacing.Outstanding(0)), 50, 1);
  EXPECT_TRUE(pacing.WantsStatusRequest(0, 14)) << "the 50 bytes count towards the next request";
}

// The way out waits for the answer to a request still out, so that it
// reaches neither a command nor the shell's echo: about a second on a line
// that keeps up or has not answered yet; on a measured slow line the time it
// needs for what it still carries, its latency and a second, however much
// that is; on a line that answered but is not measured yet, until the answer
// would be given up; no longer than a first answer is waited for; not at all
// once it came or for a mute terminal.
TEST(OutputPacing, TheWayOutWaitsForAnAnswerStillOut) {
  OutputPacing kept_up;
  SimulatedLine fast(0, 1);
  fast.Start(kept_up);
  EXPECT_TRUE(kept_up.AnswerOutstanding());
  EXPECT_GE(kept_up.AnswerWaitAtEndMs(1), 1000);
  EXPECT_LE(kept_up.AnswerWaitAtEndMs(1), 1100);
  fast.RunUntil(kept_up, 10);
  EXPECT_EQ(kept_up.AnswerWaitAtEndMs(10), 0);

  OutputPacing slow;
  SimulatedLine serial(120, 10);
  serial.Start(slow, 120);
  EXPECT_EQ(slow.AnswerWaitAtEndMs(2), 2998) << "no longer than a first answer is waited for";
  serial.RunUntil(slow, 7100);
  serial.Hand(slow, 7100, 60, true);
  EXPECT_GE(slow.AnswerWaitAtEndMs(7100), 1500);
  EXPECT_LT(slow.AnswerWaitAtEndMs(7100), 2000);
  // A menu change of 2,400 bytes on the answering serial line: 20 s of it.
  serial.RunUntil(slow, 9000);
  serial.Hand(slow, 9000, 2400, true);
  EXPECT_GE(9000 + slow.AnswerWaitAtEndMs(9000), serial.NextAnswerAt());
  EXPECT_LE(9000 + slow.AnswerWaitAtEndMs(9000), serial.NextAnswerAt() + 1100);

  // A choice while the first picture still crosses a slow line whose rate
  // no answer has measured yet: the terminal answered the first request and
  // the picture's answer is late, so it is waited for as long as a 1200
  // baud line needs for what went before it, and a second; a terminal that
  // answered once and never again is not waited for longer than that. An
  // answer not late yet is waited for as on a line that keeps up.
  {
    OutputPacing just_asked;
    SimulatedLine quick(0, 10, /*answers=*/false);
    quick.Start(just_asked);
    just_asked.Answered(12);  // the first answer alone
    EXPECT_LE(just_asked.AnswerWaitAtEndMs(20), 12 + 1000);
  }
  for (const int rate : {120, 240, 0}) {
    OutputPacing unmeasured;
    SimulatedLine picture(rate, 10, /*answers=*/rate > 0);
    picture.Start(unmeasured);
    if (rate == 0) unmeasured.Answered(12);  // the first answer alone
    picture.RunUntil(unmeasured, 2000);
    ASSERT_TRUE(unmeasured.AnswerOutstanding()) << rate;
    ASSERT_EQ(unmeasured.LineRate(), 0) << rate;
    const int64_t until = 2000 + unmeasured.AnswerWaitAtEndMs(2000);
    if (rate > 0) {
      EXPECT_GE(until, picture.NextAnswerAt()) << rate;
    }
    const int64_t at_1200_baud = 1 + (kEnter + kPicture + kRequest) * 1000 / 120;
    EXPECT_LE(until, at_1200_baud + 10 + 1000 + 50) << rate;
    EXPECT_GE(until, at_1200_baud) << rate;
  }

  // The same on a line whose rate the answers measured.
  OutputPacing measured;
  SimulatedLine line(120, 10);
  line.Start(measured);
  line.RunUntil(measured, 9000);
  ASSERT_GT(measured.LineRate(), 100);
  line.Hand(measured, 9000, 2400, true);
  EXPECT_GE(9000 + measured.AnswerWaitAtEndMs(9000), line.NextAnswerAt());
  EXPECT_LE(9000 + measured.AnswerWaitAtEndMs(9000), line.NextAnswerAt() + 1500);
}

}  // namespace
}  // namespace velmorin
