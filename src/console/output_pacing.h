// SPDX-License-Identifier: MIT
// The pacing of the output stage: how many idle bytes (the clock, the
// frame's recolouring) the line may be given now, so that a key's update
// never queues behind output the terminal has not taken yet. A pure part, as
// the key decoder is: the time, the bytes handed to the terminal and its
// answers to status requests go in; whether to ask, how much idle output may
// go and how long to wait come out. It makes no system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace velmorin {

// What idle output the line may be given now.
struct IdleRoom {
  std::size_t bytes = 0;    // at most this many; kNoLimit on a line that keeps up
  bool line_clear = false;  // nothing is outstanding: one piece may go whatever it needs
};

class OutputPacing {
 public:
  static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
  // The device status request. Its answer comes once the terminal has taken
  // everything sent before it.
  static constexpr std::string_view kStatusRequest = "\x1b[5n";
  // Idle output may keep the line busy for this long at most, so a key's
  // update waits no longer than this behind it.
  static constexpr int64_t kIdleShareMs = 250;
  // A recolouring the line cannot carry within this time is not sent.
  static constexpr int64_t kRecolouringMs = 500;

  // The terminal is taken, at the start or back after a stop: no request is
  // out any more. `serial_bytes_per_second` is a real serial port's speed, 0
  // on anything else (a pseudo-terminal says nothing of what lies behind it).
  void TakeTerminal(int serial_bytes_per_second);

  // Whether a status request should go right after `bytes` about to be handed
  // over at `now`.
  bool WantsStatusRequest(int64_t now, std::size_t bytes) const;
  // Whether one more request may be out now, for one the terminal sends
  // whatever the rule above says (before the first picture).
  bool MayAsk() const { return answers_ && asking_ < kMaxRequests; }
  // Whether the terminal is still taken to answer status requests.
  bool TerminalAnswers() const { return answers_; }
  // `bytes` were handed to the terminal at `now`, a whole status request at
  // their end when `with_request`. A write cut short counts what it handed.
  void Handed(int64_t now, std::size_t bytes, bool with_request);
  // The terminal answered a status request.
  void Answered(int64_t now);
  // Lets time pass: a request unanswered for too long is given up, and a
  // terminal that never answered is taken as one that cannot.
  void Tick(int64_t now);

  IdleRoom RoomForIdle(int64_t now) const;
  // Whether a whole recolouring of `bytes` is worth sending on this line.
  bool CarriesRecolouring(std::size_t bytes) const;
  // Milliseconds until an idle piece of `bytes` may go: 0 now, -1 not
  // before an answer comes.
  int64_t MsUntilRoom(int64_t now, std::size_t bytes) const;
  // Milliseconds until the oldest request out is given up; -1: none is out.
  int64_t MsUntilGivingUp(int64_t now) const;

  bool AnswerOutstanding() const { return asking_ > 0 && answers_; }
  // How long the way out waits for the answer to the request still out:
  // the time a measured slow line needs for what it still carries, the
  // latency and a second.
  int64_t AnswerWaitAtEndMs(int64_t now) const;

  // The bytes a second the line is paced by; 0 when it keeps up (or is not
  // known yet).
  int LineRate() const { return serial_rate_ > 0 ? serial_rate_ : measured_rate_; }
  // Idle bytes handed over and not yet taken by the terminal, as estimated.
  std::size_t Outstanding(int64_t now) const;

 private:
  // One status request sent and not answered yet.
  struct Request {
    int64_t sent_ms = 0;
    uint64_t position = 0;  // bytes handed up to its end
    std::size_t burst = 0;  // bytes of the burst it ends; 0: not a burst that measures
    int64_t burst_start_ms = 0;
  };
  static constexpr std::size_t kMaxRequests = 4;

  int64_t AnswerWaitMs() const;
  bool LineClear(int64_t now) const;
  void Learn(const Request& request, int64_t now);
  void LearnRate(std::size_t burst, int64_t carried_ms);

  int serial_rate_ = 0;
  int measured_rate_ = 0;  // 0: keeps up, or nothing measured yet
  bool measured_ = false;
  int64_t latency_ms_ = -1;  // a round's time beyond carrying its bytes; -1: not known

  bool answers_ = true;  // false once the first request went unanswered
  bool answered_once_ = false;
  Request requests_[kMaxRequests];  // oldest first
  std::size_t asking_ = 0;          // how many are out
  int given_up_ = 0;                // requests given up whose answers may still come
  int64_t last_request_ms_ = 0;

  uint64_t handed_ = 0;     // bytes handed since the start
  uint64_t confirmed_ = 0;  // of them, taken by the terminal as an answer showed
  int64_t last_handed_ms_ = 0;
  bool in_burst_ = false;  // the bytes handed last went close together from a
  std::size_t burst_ = 0;  // clear line: how many, since when
  int64_t burst_start_ms_ = 0;
  int64_t clear_at_ms_ = 0;  // when the paced line will have carried everything
};

}  // namespace velmorin
