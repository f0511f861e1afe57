// SPDX-License-Identifier: MIT
// Turns the bytes a terminal sends for keystrokes into PC key codes, a key
// held with Shift, Ctrl or Alt into the PC code of that combination, mouse
// reports into mouse events, and drops a pasted text whole. A pure parser: bytes and the passing of
// time go in, keys come out; it makes no system call and allocates nothing, so it runs in tests
// without a terminal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "console/console_device.h"
#include "console/mouse_report.h"

namespace velmorin {

constexpr PcKey Extended(uint8_t scan) {
  return PcKey{0, scan};
}
constexpr PcKey Plain(uint8_t code) {
  return PcKey{code, 0};
}

// One key string from the terminal's own description (terminfo), with the
// key it stands for.
struct KeyString {
  std::string_view bytes;
  PcKey key;
};

class KeyDecoder {
 public:
  // Room for this many keys typed ahead; beyond it the caller stops reading
  // the terminal until keys are taken, so nothing is lost (the terminal's
  // own input queue holds the rest). Small, since every running menu keeps
  // the queue's pages to itself.
  static constexpr std::size_t kQueueCapacity = 512;
  // A lone Escape becomes key 27 when nothing follows it for this long.
  static constexpr int64_t kEscapeWaitMs = 25;
  // A started sequence that stops half way is given up after this long.
  static constexpr int64_t kSequenceWaitMs = 100;
  // A paste whose closing bracket does not come is taken as ended once no
  // byte has come for this long, so that a lost bracket cannot swallow the
  // keyboard.
  static constexpr int64_t kPasteWaitMs = 1000;
  // Room for this many mouse events not yet taken; a report beyond them is dropped.
  static constexpr std::size_t kMouseCapacity = 64;
  static constexpr std::size_t kMaxKeyStrings = 32;
  static constexpr std::size_t kMaxSequence = 32;

  // `utf8`: typed characters arrive as UTF-8; otherwise each byte above 127 is
  // taken as a Latin-1 character.
  explicit KeyDecoder(bool utf8 = true) : utf8_(utf8) {}

  void SetUtf8(bool utf8) { utf8_ = utf8; }
  // Replaces the terminal's own key strings. Strings that do not begin with
  // Escape, are empty or too long are skipped (plain bytes are decoded anyway).
  void LoadKeyStrings(std::span<const KeyString> table);

  // Bytes just read from the terminal at `now_ms`. Bytes fed in separate
  // calls still join into one sequence: only Tick() lets time pass.
  void Feed(std::span<const uint8_t> bytes, int64_t now_ms);
  // The same, for tests, which write the bytes as string literals.
  void Feed(std::string_view bytes, int64_t now_ms);
  // Tells the decoder that nothing more arrived up to `now_ms`; a lone Escape
  // or a broken sequence whose wait is over is settled.
  void Tick(int64_t now_ms);
  // When Tick() next has something to settle, or -1 when nothing is pending.
  int64_t Deadline() const;

  // Mouse reports are always read whole, so that none leaves stray keys;
  // they give mouse events (in terminal cells) only once asked for here.
  void SetMouse(bool on);
  // A report read elsewhere (gpm's), taken as one read from the bytes.
  void Mouse(const MouseReport& report);
  // True when the oldest input is a mouse event rather than a key.
  bool MouseNext() const;
  // Takes that mouse event; only when MouseNext().
  MouseEvent PopMouse();
  // A button is down, or a report is read half: more of it is to come.
  bool MouseUnfinished() const;

  // A key or a mouse event waits.
  bool InputWaiting() const { return count_ > 0 || mouse_count_ > 0; }

  // No key waits (mouse events aside).
  bool Empty() const { return count_ == 0; }
  std::size_t Size() const { return count_; }
  std::size_t FreeSpace() const { return kQueueCapacity - count_; }
  // The oldest key; only when !Empty().
  PcKey Front() const { return queue_[head_]; }
  PcKey Pop();

  // True once for each Ctrl-C (byte 3) decoded since the last call: the
  // Ctrl-Break of a PC keyboard, which is not a key of the queue.
  bool TakeCtrlBreak();
  // True once for each answer to a device status request (ESC [ 0 n, or
  // ESC [ 3 n from a terminal in trouble) decoded since the last call. An
  // answer is no key and never reaches the queue.
  bool TakeStatusReport();

 private:
  enum class Match { kNone, kPrefix, kFull };

  // One byte from the terminal, handed on by what is pending: a paste, a
  // sequence broken off, a UTF-8 character, an escape sequence, or nothing.
  void DecodeByte(uint8_t b);
  // The first byte of a new key: the key itself, or the start of an escape
  // sequence or a UTF-8 character.
  void NewKeyByte(uint8_t b);
  void SequenceByte(uint8_t b);
  void Utf8Byte(uint8_t b);
  // A byte of a pasted text: dropped, watched for the closing bracket.
  void PasteByte(uint8_t b);
  // Acts on the finished sequence in pending_: a key, a status answer, a
  // mouse report or the start of a paste.
  void Finish();
  // Whether `b`, just added to pending_, ends the sequence; false also when
  // it broke the sequence off.
  bool SequenceEnds(uint8_t b);
  // A raw byte of a legacy mouse report (ESC [ M and three bytes).
  void LegacyReportByte(uint8_t b);
  // Settles an unfinished sequence: Escape alone (or with its introducer)
  // becomes keys, anything longer is dropped.
  void FlushPending();
  void Push(PcKey key);
  // Pushes `key` with the modifier bits held (and Alt when an Escape came
  // right before it).
  void PushModified(PcKey key, int modifiers);
  void PushChar(char32_t ch);
  Match MatchKeyStrings(PcKey* key) const;

  struct StoredString {
    std::array<uint8_t, kMaxSequence> bytes{};
    uint8_t length = 0;
    PcKey key;
  };

  bool utf8_;
  std::array<StoredString, kMaxKeyStrings> strings_{};
  std::size_t string_count_ = 0;

  std::array<PcKey, kQueueCapacity> queue_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;

  std::array<uint8_t, kMaxSequence> pending_{};
  std::size_t pending_length_ = 0;
  int64_t pending_since_ = 0;
  int64_t now_ = 0;                // the time of the bytes being fed
  bool discarding_ = false;        // inside an over-long sequence, until its final byte
  bool alt_prefix_ = false;        // an Escape before the sequence pending: Alt, or a key
  bool pasting_ = false;           // inside a pasted text, until its closing bracket
  std::size_t paste_matched_ = 0;  // how much of the closing bracket has come

  char32_t utf8_value_ = 0;
  int utf8_left_ = 0;
  int utf8_length_ = 0;

  int ctrl_breaks_ = 0;
  int status_reports_ = 0;

  // Mouse events, each with the number of keys pushed before it, so that
  // keys and events come out in the order they went in.
  struct QueuedMouse {
    MouseEvent event;
    uint64_t after_keys = 0;
  };
  std::array<QueuedMouse, kMouseCapacity> mouse_queue_{};
  std::size_t mouse_head_ = 0;
  std::size_t mouse_count_ = 0;
  uint64_t keys_pushed_ = 0;
  uint64_t keys_popped_ = 0;
  bool mouse_on_ = false;
  bool legacy_report_ = false;  // pending_ holds ESC [ M and its raw bytes so far
  MouseGestures gestures_;
};

}  // namespace velmorin
