// SPDX-License-Identifier: MIT
// The key decoder: a small state machine over the bytes of the keyboard.
// Plain bytes become keys at once; Escape starts a sequence that is matched
// against the terminal's own key strings and then read as a CSI (ESC [) or
// SS3 (ESC O) sequence with the tables below, which cover xterm, VT220, the
// Linux console, rxvt and screen/tmux whatever TERM says.
#include "console/key_decoder.h"

#include <cstring>

#include "console/cp437.h"

namespace velmorin {
namespace {

constexpr uint8_t kEscape = 27;
constexpr uint8_t kCtrlC = 3;

// ESC [ n ~ (also rxvt's ESC [ n ^, ESC [ n @ and ESC [ n $ for the same key
// with Ctrl or Shift held); a modifier parameter (ESC [ 5 ; 5 ~) is ignored.
struct NumberedKey {
  int number;
  PcKey key;
};
constexpr NumberedKey kTildeKeys[] = {
    {1, Extended(kScanHome)},     // VT220 Find, Linux console and screen/tmux Home
    {2, Extended(kScanInsert)},   // Insert
    {3, Extended(kScanDelete)},   // Delete
    {4, Extended(kScanEnd)},      // VT220 Select, Linux console and screen/tmux End
    {5, Extended(kScanPgUp)},     // Prior
    {6, Extended(kScanPgDn)},     // Next
    {7, Extended(kScanHome)},     // rxvt Home
    {8, Extended(kScanEnd)},      // rxvt End
    {11, Extended(kScanF1)},      // VT220 and rxvt F1
    {12, Extended(kScanF1 + 1)},  // F2
    {13, Extended(kScanF1 + 2)},  // F3
    {14, Extended(kScanF1 + 3)},  // F4
    {15, Extended(kScanF1 + 4)},  // F5 (xterm too)
    {17, Extended(kScanF1 + 5)},  // F6
    {18, Extended(kScanF1 + 6)},  // F7
    {19, Extended(kScanF1 + 7)},  // F8
    {20, Extended(kScanF1 + 8)},  // F9
    {21, Extended(kScanF10)},     // F10
};

// The final letter of ESC [ X or ESC [ 1 ; m X (xterm with modifiers).
struct LetterKey {
  uint8_t final;
  PcKey key;
};
constexpr LetterKey kCsiLetterKeys[] = {
    {'A', Extended(kScanUp)},        // cursor keys in normal mode: Up
    {'B', Extended(kScanDown)},      // Down
    {'C', Extended(kScanRight)},     // Right
    {'D', Extended(kScanLeft)},      // Left
    {'H', Extended(kScanHome)},      // xterm Home
    {'F', Extended(kScanEnd)},       // xterm End
    {'P', Extended(kScanF1)},        // xterm F1-F4 with modifiers (ESC [ 1 ; 2 P)
    {'Q', Extended(kScanF1 + 1)},    // F2
    {'R', Extended(kScanF1 + 2)},    // F3
    {'S', Extended(kScanF1 + 3)},    // F4
    {'Z', Extended(kScanShiftTab)},  // back tab, as the PC's Shift-Tab
    {'a', Extended(kScanUp)},        // rxvt Shift-arrows
    {'b', Extended(kScanDown)},      // Shift-Down
    {'c', Extended(kScanRight)},     // Shift-Right
    {'d', Extended(kScanLeft)},      // Shift-Left
};

// The final byte of ESC O X (application cursor and keypad modes).
constexpr LetterKey kSs3Keys[] = {
    {'A', Extended(kScanUp)},  // cursor keys in application mode
    {'B', Extended(kScanDown)},
    {'C', Extended(kScanRight)},
    {'D', Extended(kScanLeft)},
    {'H', Extended(kScanHome)},
    {'F', Extended(kScanEnd)},
    {'P', Extended(kScanF1)},  // xterm and screen/tmux F1-F4
    {'Q', Extended(kScanF1 + 1)},
    {'R', Extended(kScanF1 + 2)},
    {'S', Extended(kScanF1 + 3)},
    {'a', Extended(kScanUp)},  // rxvt Ctrl-arrows
    {'b', Extended(kScanDown)},
    {'c', Extended(kScanRight)},
    {'d', Extended(kScanLeft)},
    {'M', Plain(kEnter)},  // keypad Enter
    {'X', Plain('=')},     // keypad in application mode
    {'j', Plain('*')},
    {'k', Plain('+')},
    {'l', Plain(',')},
    {'m', Plain('-')},
    {'n', Plain('.')},
    {'o', Plain('/')},
    {'p', Plain('0')},
    {'q', Plain('1')},
    {'r', Plain('2')},
    {'s', Plain('3')},
    {'t', Plain('4')},
    {'u', Plain('5')},
    {'v', Plain('6')},
    {'w', Plain('7')},
    {'x', Plain('8')},
    {'y', Plain('9')},
};

// The Linux console's ESC [ [ A to ESC [ [ E.
constexpr LetterKey kLinuxFunctionKeys[] = {
    {'A', Extended(kScanF1)},      // F1
    {'B', Extended(kScanF1 + 1)},  // F2
    {'C', Extended(kScanF1 + 2)},  // F3
    {'D', Extended(kScanF1 + 3)},  // F4
    {'E', Extended(kScanF1 + 4)},  // F5
};

template <std::size_t N>
bool FindLetter(const LetterKey (&table)[N], uint8_t final, PcKey* key) {
  for (const LetterKey& row : table) {
    if (row.final == final) {
      *key = row.key;
      return true;
    }
  }
  return false;
}

bool IsFinalByte(uint8_t b) {
  return b >= 0x40 && b <= 0x7E;
}
bool IsSequenceByte(uint8_t b) {
  return b >= 0x20 && b <= 0x7E;
}

}  // namespace

void KeyDecoder::LoadKeyStrings(std::span<const KeyString> table) {
  string_count_ = 0;
  for (const KeyString& entry : table) {
    if (string_count_ == kMaxKeyStrings) break;
    if (entry.bytes.size() < 2 || entry.bytes.size() > kMaxSequence) continue;
    if (static_cast<uint8_t>(entry.bytes[0]) != kEscape) continue;
    StoredString& s = strings_[string_count_++];
    std::memcpy(s.bytes.data(), entry.bytes.data(), entry.bytes.size());
    s.length = static_cast<uint8_t>(entry.bytes.size());
    s.key = entry.key;
  }
}

void KeyDecoder::Feed(std::span<const uint8_t> bytes, int64_t now_ms) {
  now_ = now_ms;
  for (uint8_t b : bytes) Byte(b);
}

void KeyDecoder::Feed(std::string_view bytes, int64_t now_ms) {
  Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
       now_ms);
}

int64_t KeyDecoder::Deadline() const {
  if (pending_length_ == 1) return pending_since_ + kEscapeWaitMs;
  if (pending_length_ > 1 || utf8_left_ > 0 || discarding_) return pending_since_ + kSequenceWaitMs;
  return -1;
}

void KeyDecoder::Tick(int64_t now_ms) {
  int64_t deadline = Deadline();
  if (deadline < 0 || now_ms < deadline) return;
  now_ = now_ms;
  if (pending_length_ > 0) FlushPending();
  utf8_left_ = 0;  // a character cut short means nothing
  discarding_ = false;
}

PcKey KeyDecoder::Pop() {
  PcKey key = queue_[head_];
  if (count_ > 0) {
    queue_[head_] = PcKey{};  // a key taken leaves no copy behind (passwords)
    head_ = (head_ + 1) % kQueueCapacity;
    --count_;
  }
  return key;
}

bool KeyDecoder::TakeStatusReport() {
  if (status_reports_ == 0) return false;
  --status_reports_;
  return true;
}

bool KeyDecoder::TakeCtrlBreak() {
  if (ctrl_breaks_ == 0) return false;
  --ctrl_breaks_;
  return true;
}

void KeyDecoder::Push(PcKey key) {
  if (count_ == kQueueCapacity) return;  // the caller reads no more than there is room for
  queue_[(head_ + count_) % kQueueCapacity] = key;
  ++count_;
}

void KeyDecoder::PushChar(char32_t ch) {
  int code = UnicodeToCp437(ch);
  if (code > 0) Push(Plain(static_cast<uint8_t>(code)));
}

void KeyDecoder::Byte(uint8_t b) {
  if (discarding_) {
    if (IsSequenceByte(b)) {
      if (IsFinalByte(b)) discarding_ = false;
      return;
    }
    discarding_ = false;  // a control or a character ends the broken sequence
  }
  if (utf8_left_ > 0) {
    Utf8Byte(b);
  } else if (pending_length_ > 0) {
    SequenceByte(b);
  } else {
    Ground(b);
  }
}

void KeyDecoder::Ground(uint8_t b) {
  switch (b) {
    case kEscape:
      pending_[0] = b;
      pending_length_ = 1;
      pending_since_ = now_;
      return;
    case kCtrlC:
      ++ctrl_breaks_;
      return;
    case 13:  // Enter as CR ...
    case 10:  // ... or LF
      Push(Plain(kEnter));
      return;
    case 127:  // Backspace as DEL ...
    case 8:    // ... or BS
      Push(Plain(8));
      return;
    case 0:  // Ctrl-@ / Ctrl-Space, as on the PC
      Push(Extended(3));
      return;
    default:
      break;
  }
  if (b < 0x80) {
    Push(Plain(b));
    return;
  }
  if (!utf8_) {
    PushChar(b);  // Latin-1
    return;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    utf8_value_ = b & 0x1F;
    utf8_left_ = utf8_length_ = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    utf8_value_ = b & 0x0F;
    utf8_left_ = utf8_length_ = 3;
  } else if (b >= 0xF0 && b <= 0xF4) {
    utf8_value_ = b & 0x07;
    utf8_left_ = utf8_length_ = 4;
  } else {
    return;  // not a lead byte: dropped
  }
  --utf8_left_;
  pending_since_ = now_;
}

void KeyDecoder::Utf8Byte(uint8_t b) {
  if ((b & 0xC0) != 0x80) {
    utf8_left_ = 0;  // the character broke off; the byte starts afresh
    Byte(b);
    return;
  }
  utf8_value_ = (utf8_value_ << 6) | (b & 0x3F);
  if (--utf8_left_ > 0) return;
  char32_t ch = utf8_value_;
  bool valid = (utf8_length_ == 2) ||
               (utf8_length_ == 3 && ch >= 0x800 && (ch < 0xD800 || ch > 0xDFFF)) ||
               (utf8_length_ == 4 && ch >= 0x10000 && ch <= 0x10FFFF);
  if (valid) PushChar(ch);
}

void KeyDecoder::FlushPending() {
  std::size_t length = pending_length_;
  uint8_t introducer = pending_[1];
  pending_length_ = 0;
  if (length >= 1 && length <= 2) Push(Plain(kEscape));
  if (length == 2) Ground(introducer);
  // anything longer was a sequence that broke off: dropped whole
}

void KeyDecoder::SequenceByte(uint8_t b) {
  if (!IsSequenceByte(b)) {
    FlushPending();  // a control, Escape or a character ends the sequence
    Byte(b);
    return;
  }
  if (pending_length_ == kMaxSequence) {
    pending_length_ = 0;  // far too long for a key: skip to its end
    discarding_ = true;
    pending_since_ = now_;
    Byte(b);
    return;
  }
  pending_[pending_length_++] = b;

  PcKey key;
  Match match = MatchKeyStrings(&key);
  if (match == Match::kFull) {
    pending_length_ = 0;
    Push(key);
    return;
  }
  const std::size_t n = pending_length_;
  const uint8_t introducer = pending_[1];
  if (n == 2) {
    if (b == '[' || b == 'O' || match == Match::kPrefix) return;
    pending_length_ = 0;  // Escape, then an ordinary key
    Push(Plain(kEscape));
    Ground(b);
    return;
  }
  if (match == Match::kPrefix) return;

  bool complete = false;
  if (introducer == '[') {
    if (n == 3 && b == '[') return;  // the Linux console's ESC [ [ X
    if (n == 4 && pending_[2] == '[') {
      pending_length_ = 0;
      if (FindLetter(kLinuxFunctionKeys, b, &key)) Push(key);
      return;
    }
    complete = IsFinalByte(b) || (b == '$' && n > 3);  // rxvt's ESC [ n $
  } else if (introducer == 'O') {
    if ((b >= '0' && b <= '9') || b == ';') return;  // a modifier before the final
    complete = true;                                 // anything else ends it
    if (!IsFinalByte(b)) {
      pending_length_ = 0;
      return;
    }
  } else {
    complete = IsFinalByte(b);  // the tail of a key string that did not match
    if (!complete) return;
  }
  if (!complete) return;
  if (IsStatusReport()) {
    ++status_reports_;
  } else if (InterpretSequence(&key)) {
    Push(key);
  }
  pending_length_ = 0;
}

KeyDecoder::Match KeyDecoder::MatchKeyStrings(PcKey* key) const {
  Match best = Match::kNone;
  for (std::size_t i = 0; i < string_count_; ++i) {
    const StoredString& s = strings_[i];
    if (s.length < pending_length_) continue;
    if (std::memcmp(s.bytes.data(), pending_.data(), pending_length_) != 0) continue;
    if (s.length == pending_length_) {
      *key = s.key;
      return Match::kFull;
    }
    best = Match::kPrefix;
  }
  return best;
}

bool KeyDecoder::IsStatusReport() const {
  return pending_length_ == 4 && pending_[1] == '[' && (pending_[2] == '0' || pending_[2] == '3') &&
         pending_[3] == 'n';
}

bool KeyDecoder::InterpretSequence(PcKey* key) const {
  const std::size_t n = pending_length_;
  if (n < 3) return false;
  const uint8_t introducer = pending_[1];
  const uint8_t final = pending_[n - 1];
  // Parameters: numbers separated by ';'. Only the first one names the key;
  // the rest are modifiers (Shift, Ctrl, Alt), which the PC keys here ignore.
  int first = 0;
  bool in_first = true;
  for (std::size_t i = 2; i + 1 < n; ++i) {
    uint8_t c = pending_[i];
    if (c == ';') {
      in_first = false;
    } else if (c >= '0' && c <= '9') {
      if (in_first && first < 1000) first = first * 10 + (c - '0');
    } else {
      return false;  // private markers and intermediates: not a key
    }
  }
  if (introducer == 'O') return FindLetter(kSs3Keys, final, key);
  if (introducer != '[') return false;
  if (final == '~' || final == '^' || final == '@' || final == '$') {
    for (const NumberedKey& row : kTildeKeys) {
      if (row.number == first) {
        *key = row.key;
        return true;
      }
    }
    return false;
  }
  if (first > 1) return false;  // ESC [ 1 ; 5 A is Ctrl-Up; ESC [ 2 A is no key
  return FindLetter(kCsiLetterKeys, final, key);
}

}  // namespace velmorin
