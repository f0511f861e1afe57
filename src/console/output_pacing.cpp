// SPDX-License-Identifier: MIT
// The pacing's model of the line: a queue that a paced line (a measured rate,
// or a serial port's own) drains at its rate, set right by each answer to a
// status request, which shows that everything before the request has been
// taken. A round (from a request to its answer) that carries a burst of
// output, such as a whole picture or a key's update, measures the rate.
#include "console/output_pacing.h"

#include <algorithm>

namespace velmorin {
namespace {

// A terminal that has never answered is taken as one that cannot after a
// few seconds; one that has answered is slow, not mute, and is waited for
// much longer.
constexpr int64_t kFirstAnswerWaitMs = 3000;
constexpr int64_t kAnswerWaitMs = 30000;
// Output after which an update asks whether the terminal has caught up.
constexpr std::size_t kAskAfterBytes = 64;
// Once the line is measured a request is sent this seldom at most: each
// answer wakes the program, and the line seldom changes.
constexpr int64_t kMeasuredAskGapMs = 20000;
// A round measures the line when its bytes were handed at once (within this
// time) after the previous answer, and are at least this many.
constexpr int64_t kBurstMs = 20;
constexpr std::size_t kMeasuredBytes = 64;
// A measured round whose bytes take less than this beyond the line's latency
// shows a line that keeps up, when it carried this much at least.
constexpr int64_t kSlowRoundMs = 50;
constexpr std::size_t kKeptUpBytes = 256;
// The way out waits this long beyond the time the line needs for what is
// still outstanding (no longer than the request is waited for at all).
constexpr int64_t kLeavingAnswerWaitMs = 1000;
// The slowest line the way out waits for when no answer has measured it:
// 1200 baud.
constexpr int kSlowestUnmeasuredRate = 120;

// Milliseconds a line of `rate` bytes a second takes for `bytes`, rounded up.
int64_t CarryMs(std::size_t bytes, int rate) {
  return (static_cast<int64_t>(bytes) * 1000 + rate - 1) / rate;
}

}  // namespace

void OutputPacing::TakeTerminal(int serial_bytes_per_second) {
  serial_rate_ = serial_bytes_per_second;
  given_up_ += static_cast<int>(asking_);  // their answers may still come
  asking_ = 0;
}

bool OutputPacing::WantsStatusRequest(int64_t now, std::size_t bytes) const {
  if (!answers_ || asking_ > 0) return false;
  if (handed_ + bytes - confirmed_ < kAskAfterBytes) return false;
  if (!measured_) return true;
  return now - last_request_ms_ >= kMeasuredAskGapMs;
}

// Whether the line has carried everything, as far as the pacing can tell.
bool OutputPacing::LineClear(int64_t now) const {
  if (LineRate() > 0) return clear_at_ms_ <= now;
  return asking_ == 0 && (handed_ == 0 || now - last_handed_ms_ > kBurstMs);
}

void OutputPacing::Handed(int64_t now, std::size_t bytes, bool with_request) {
  if (bytes == 0) return;
  // Bytes handed on a clear line start a burst, and bytes that follow them
  // closely carry it on.
  if (LineClear(now)) {
    in_burst_ = true;
    burst_ = 0;
    burst_start_ms_ = now;
  } else if (now - last_handed_ms_ > kBurstMs) {
    in_burst_ = false;  // after a pause: queued behind older output
  }
  if (in_burst_) burst_ += bytes;
  if (const int rate = LineRate(); rate > 0)
    clear_at_ms_ = std::max(clear_at_ms_, now) + CarryMs(bytes, rate);
  handed_ += bytes;
  last_handed_ms_ = now;
  if (!with_request || asking_ == kMaxRequests) return;
  requests_[asking_++] = Request{now, handed_, in_burst_ ? burst_ : 0, burst_start_ms_};
  last_request_ms_ = now;
}

void OutputPacing::Answered(int64_t now) {
  answers_ = true;
  answered_once_ = true;
  if (given_up_ > 0) {  // answers come in order: this one is for a request given up
    --given_up_;
    return;
  }
  if (asking_ == 0) return;  // nobody asked: typed by hand, say
  const Request request = requests_[0];
  for (std::size_t k = 1; k < asking_; ++k) requests_[k - 1] = requests_[k];
  --asking_;
  confirmed_ = request.position;
  // An answer that comes late on a line that kept up: it may not any more,
  // and the next burst measures it again.
  if (measured_ && LineRate() == 0 &&
      now - request.sent_ms > std::max<int64_t>(latency_ms_, 0) + 2 * kSlowRoundMs)
    measured_ = false;
  Learn(request, now);
  // Everything before the request has been taken; what came after it may
  // all be outstanding still.
  if (const int rate = LineRate(); rate > 0)
    clear_at_ms_ = now + CarryMs(static_cast<std::size_t>(handed_ - confirmed_), rate);
}

// What a round tells of the line: its rate where it carried a burst big
// enough to measure, else its latency (the time beyond carrying the bytes).
// A request queued behind older output tells neither.
void OutputPacing::Learn(const Request& request, int64_t now) {
  if (request.burst == 0) return;
  const int64_t since_start = now - request.burst_start_ms;
  if (request.burst >= kMeasuredBytes && serial_rate_ == 0) {
    LearnRate(request.burst, since_start - std::max<int64_t>(latency_ms_, 0));
    return;
  }
  const int rate = LineRate();
  const int64_t latency = since_start - (rate > 0 ? CarryMs(request.burst, rate) : 0);
  if (latency >= 0 && (latency_ms_ < 0 || latency < latency_ms_)) latency_ms_ = latency;
}

void OutputPacing::LearnRate(std::size_t burst, int64_t carried_ms) {
  const auto bytes = static_cast<int64_t>(burst);
  if (carried_ms >= kSlowRoundMs) {
    measured_rate_ = static_cast<int>(std::max<int64_t>(1, bytes * 1000 / carried_ms));
    measured_ = true;
  } else if (burst >= kKeptUpBytes) {
    measured_rate_ = 0;
    measured_ = true;
  } else if (measured_rate_ > 0) {
    // Too few bytes to call the line one that keeps up, enough to show it
    // carries at least this much.
    measured_rate_ = std::max(measured_rate_, static_cast<int>(bytes * 1000 / kSlowRoundMs));
  }
}

int64_t OutputPacing::AnswerWaitMs() const {
  return answered_once_ ? kAnswerWaitMs : kFirstAnswerWaitMs;
}

void OutputPacing::Tick(int64_t now) {
  if (asking_ == 0 || now - requests_[0].sent_ms < AnswerWaitMs()) return;
  if (!answered_once_) {
    answers_ = false;  // paced by the serial port alone from now on
    given_up_ += static_cast<int>(asking_);
    asking_ = 0;
    return;
  }
  for (std::size_t k = 1; k < asking_; ++k) requests_[k - 1] = requests_[k];
  --asking_;
  ++given_up_;
}

std::size_t OutputPacing::Outstanding(int64_t now) const {
  const int rate = LineRate();
  if (rate <= 0 || clear_at_ms_ <= now) return 0;
  return static_cast<std::size_t>((clear_at_ms_ - now) * rate / 1000);
}

IdleRoom OutputPacing::RoomForIdle(int64_t now) const {
  if (const int rate = LineRate(); rate > 0) {
    const auto share = static_cast<std::size_t>(std::max<int64_t>(1, rate * kIdleShareMs / 1000));
    if (clear_at_ms_ <= now) return {share, true};
    const std::size_t outstanding = Outstanding(now);
    return {outstanding < share ? share - outstanding : 0, false};
  }
  // Not measured yet, or a line that keeps up while a request is out: the
  // answer tells whether it still does.
  if (AnswerOutstanding()) return {0, false};
  return {kNoLimit, true};
}

bool OutputPacing::CarriesRecolouring(std::size_t bytes) const {
  const int rate = LineRate();
  return rate <= 0 || static_cast<int64_t>(bytes) * 1000 <= rate * kRecolouringMs;
}

int64_t OutputPacing::MsUntilRoom(int64_t now, std::size_t bytes) const {
  const int rate = LineRate();
  if (rate <= 0) return AnswerOutstanding() ? -1 : 0;
  // Until what is outstanding leaves room for the piece, or is all taken
  // when the piece needs more than the idle share.
  const auto share = static_cast<std::size_t>(std::max<int64_t>(1, rate * kIdleShareMs / 1000));
  const std::size_t may_stay = bytes <= share ? share - bytes : 0;
  const int64_t until = clear_at_ms_ - static_cast<int64_t>(may_stay) * 1000 / rate;
  return std::max<int64_t>(0, until - now);
}

int64_t OutputPacing::MsUntilGivingUp(int64_t now) const {
  if (!AnswerOutstanding()) return -1;
  return std::max<int64_t>(0, requests_[0].sent_ms + AnswerWaitMs() - now);
}

int64_t OutputPacing::AnswerWaitAtEndMs(int64_t now) const {
  if (!AnswerOutstanding()) return 0;
  // An answer that does not come in before the end reaches whatever reads
  // the terminal next (a command, the shell's echo): on a measured slow line
  // it is waited for as long as the line needs. A terminal that has answered
  // before, on a line not measured yet, whose answer is already late (the
  // first picture still on its way, say), is on a slow line rather than
  // mute: its answer is waited for as long as a 1200 baud line would need
  // for what went before the request. Before any answer nothing tells a
  // slow line from a terminal that cannot answer, and the wait stays short;
  // so it does for an answer not late yet, which a line that keeps up
  // brings within its latency.
  const int64_t latency = std::max<int64_t>(latency_ms_, 0);
  int64_t expected = latency;
  const Request& request = requests_[0];
  if (LineRate() > 0) {
    expected += std::max<int64_t>(0, clear_at_ms_ - now);
  } else if (answered_once_ && !measured_ && now - request.sent_ms > latency + 2 * kSlowRoundMs) {
    const auto before = static_cast<std::size_t>(request.position - confirmed_);
    expected = std::max<int64_t>(
        latency, request.sent_ms + latency + CarryMs(before, kSlowestUnmeasuredRate) - now);
  }
  return std::min(MsUntilGivingUp(now), expected + kLeavingAnswerWaitMs);
}

}  // namespace velmorin
