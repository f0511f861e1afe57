// SPDX-License-Identifier: MIT
// The key decoder: a small state machine over the bytes of the keyboard.
// Plain bytes become keys at once; Escape starts a sequence that is matched
// against the terminal's own key strings and then read by the form it has
// (ESC [ ... ~, ESC [ 1 ; m X, ESC O X, ...) with the tables below, which
// cover xterm, VT220, the Linux console, rxvt and screen/tmux whatever TERM
// says. A key held with Shift, Ctrl or Alt becomes the PC code of that
// combination; a pasted text (between the terminal's paste brackets) is
// dropped whole.
#include "console/key_decoder.h"

#include <cstring>

#include "console/cp437.h"

namespace velmorin {
namespace {

constexpr uint8_t kEscape = 27;
constexpr uint8_t kCtrlC = 3;

// Modifier bits as xterm counts them: its parameter is 1 plus these.
constexpr int kShiftBit = 1;
constexpr int kAltBit = 2;
constexpr int kCtrlBit = 4;
constexpr int kMetaBit = 8;  // taken as Alt

// The PC scan codes of the keys terminals send with modifiers: the key
// alone, with Shift, with Ctrl and with Alt, as a PC keyboard gives them.
// Alt wins over Ctrl and Ctrl over Shift; Shift leaves the cursor keys as
// they are, since a PC gives them no codes of their own.
struct ModifiedScans {
  uint8_t plain, shift, ctrl, alt;
};
constexpr ModifiedScans kModifiedScans[] = {
    {59, 84, 94, 104},     // F1
    {60, 85, 95, 105},     // F2
    {61, 86, 96, 106},     // F3
    {62, 87, 97, 107},     // F4
    {63, 88, 98, 108},     // F5
    {64, 89, 99, 109},     // F6
    {65, 90, 100, 110},    // F7
    {66, 91, 101, 111},    // F8
    {67, 92, 102, 112},    // F9
    {68, 93, 103, 113},    // F10
    {133, 135, 137, 139},  // F11
    {134, 136, 138, 140},  // F12
    {71, 71, 119, 151},    // Home
    {72, 72, 141, 152},    // Up
    {73, 73, 132, 153},    // PgUp
    {75, 75, 115, 155},    // Left
    {77, 77, 116, 157},    // Right
    {79, 79, 117, 159},    // End
    {80, 80, 145, 160},    // Down
    {81, 81, 118, 161},    // PgDn
    {82, 82, 146, 162},    // Insert
    {83, 83, 147, 163},    // Delete
};

constexpr uint8_t kScanF11 = 133;
constexpr uint8_t kScanF12 = 134;

// `key` with the modifier bits held, or nothing when the PC has no code for
// that combination (Alt with a keypad digit).
bool Modified(PcKey key, int modifiers, PcKey* out) {
  *out = key;
  if ((modifiers & (kShiftBit | kAltBit | kCtrlBit | kMetaBit)) == 0) return true;
  if (key.code != 0) return (modifiers & (kAltBit | kMetaBit)) == 0;
  for (const ModifiedScans& row : kModifiedScans) {
    if (row.plain != key.scan) continue;
    const uint8_t scan = (modifiers & (kAltBit | kMetaBit)) ? row.alt
                         : (modifiers & kCtrlBit)           ? row.ctrl
                                                            : row.shift;
    *out = Extended(scan);
    return true;
  }
  return (modifiers & (kAltBit | kMetaBit)) == 0;
}

// ESC [ n ~ and the forms of the same key with modifiers: xterm's
// ESC [ n ; m ~, and rxvt's ESC [ n ^ (Ctrl), ESC [ n $ (Shift) and
// ESC [ n @ (Ctrl and Shift). `modifiers` are those the number itself
// stands for: rxvt and the Linux console send Shift-F3 to Shift-F10 as keys
// of their own (their Shift-F1 and Shift-F2 are F11 and F12).
struct NumberedKey {
  int number;
  PcKey key;
  int modifiers = 0;
};
constexpr NumberedKey kTildeKeys[] = {
    {1, Extended(kScanHome)},                // VT220 Find, Linux console and screen/tmux Home
    {2, Extended(kScanInsert)},              // Insert
    {3, Extended(kScanDelete)},              // Delete
    {4, Extended(kScanEnd)},                 // VT220 Select, Linux console and screen/tmux End
    {5, Extended(kScanPgUp)},                // Prior
    {6, Extended(kScanPgDn)},                // Next
    {7, Extended(kScanHome)},                // rxvt Home
    {8, Extended(kScanEnd)},                 // rxvt End
    {11, Extended(kScanF1)},                 // VT220 and rxvt F1
    {12, Extended(kScanF1 + 1)},             // F2
    {13, Extended(kScanF1 + 2)},             // F3
    {14, Extended(kScanF1 + 3)},             // F4
    {15, Extended(kScanF1 + 4)},             // F5 (xterm too)
    {17, Extended(kScanF1 + 5)},             // F6
    {18, Extended(kScanF1 + 6)},             // F7
    {19, Extended(kScanF1 + 7)},             // F8
    {20, Extended(kScanF1 + 8)},             // F9
    {21, Extended(kScanF10)},                // F10
    {23, Extended(kScanF11)},                // F11 (rxvt and the Linux console: Shift-F1 too)
    {24, Extended(kScanF12)},                // F12 (... Shift-F2)
    {25, Extended(kScanF1 + 2), kShiftBit},  // rxvt and Linux console Shift-F3
    {26, Extended(kScanF1 + 3), kShiftBit},  // Shift-F4
    {28, Extended(kScanF1 + 4), kShiftBit},  // Shift-F5
    {29, Extended(kScanF1 + 5), kShiftBit},  // Shift-F6
    {31, Extended(kScanF1 + 6), kShiftBit},  // Shift-F7
    {32, Extended(kScanF1 + 7), kShiftBit},  // Shift-F8
    {33, Extended(kScanF1 + 8), kShiftBit},  // Shift-F9
    {34, Extended(kScanF10), kShiftBit},     // Shift-F10
};

// The modifiers rxvt's final byte of a numbered key stands for.
int RxvtModifiers(uint8_t final) {
  if (final == '^') return kCtrlBit;
  if (final == '$') return kShiftBit;
  if (final == '@') return kCtrlBit | kShiftBit;
  return 0;
}

// The final letter of ESC [ X or ESC [ 1 ; m X (xterm with modifiers).
struct LetterKey {
  uint8_t final;
  PcKey key;
  int modifiers = 0;
};
constexpr LetterKey kCsiLetterKeys[] = {
    {'A', Extended(kScanUp)},                // cursor keys in normal mode: Up
    {'B', Extended(kScanDown)},              // Down
    {'C', Extended(kScanRight)},             // Right
    {'D', Extended(kScanLeft)},              // Left
    {'H', Extended(kScanHome)},              // xterm Home
    {'F', Extended(kScanEnd)},               // xterm End
    {'P', Extended(kScanF1)},                // xterm F1-F4 with modifiers (ESC [ 1 ; 2 P)
    {'Q', Extended(kScanF1 + 1)},            // F2
    {'R', Extended(kScanF1 + 2)},            // F3
    {'S', Extended(kScanF1 + 3)},            // F4
    {'Z', Extended(kScanShiftTab)},          // back tab, as the PC's Shift-Tab
    {'a', Extended(kScanUp), kShiftBit},     // rxvt Shift-Up
    {'b', Extended(kScanDown), kShiftBit},   // Shift-Down
    {'c', Extended(kScanRight), kShiftBit},  // Shift-Right
    {'d', Extended(kScanLeft), kShiftBit},   // Shift-Left
};

// The final byte of ESC O X (application cursor and keypad modes); xterm's
// older form puts the modifier parameter before it (ESC O 5 P: Ctrl-F1).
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
    {'a', Extended(kScanUp), kCtrlBit},  // rxvt Ctrl-Up
    {'b', Extended(kScanDown), kCtrlBit},
    {'c', Extended(kScanRight), kCtrlBit},
    {'d', Extended(kScanLeft), kCtrlBit},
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

// What a finished sequence of each form means, read by Read(): a sequence
// is its introducer ('[' or 'O'), an optional marker right after it (the
// Linux console's '['), numeric parameters and a final byte.
enum class Reading : uint8_t {
  kNumbered,       // ESC [ n ; m ~ and rxvt's ^ $ @ forms
  kLetter,         // ESC [ X and ESC [ 1 ; m X
  kSs3,            // ESC O X and ESC O m X
  kLinuxFunction,  // ESC [ [ X
  kStatus,         // ESC [ 0 n: the answer to a status request
};
struct SequenceForm {
  uint8_t introducer;
  uint8_t marker;      // 0: none
  const char* finals;  // nullptr: any final byte
  Reading reading;
};
constexpr SequenceForm kSequenceForms[] = {
    {'[', 0, "~^$@", Reading::kNumbered},
    {'[', 0, "n", Reading::kStatus},
    {'[', 0, "ABCDHFPQRSZabcd", Reading::kLetter},
    {'[', '[', "ABCDE", Reading::kLinuxFunction},
    {'O', 0, nullptr, Reading::kSs3},
};

// A paste bracket's number: ESC [ 200 ~ begins a pasted text, ESC [ 201 ~
// ends it.
constexpr int kPasteStart = 200;
constexpr std::string_view kPasteEnd = "\x1b[201~";

template <std::size_t N>
const LetterKey* FindLetter(const LetterKey (&table)[N], uint8_t final) {
  for (const LetterKey& row : table)
    if (row.final == final) return &row;
  return nullptr;
}

bool IsFinalByte(uint8_t b) {
  return b >= 0x40 && b <= 0x7E;
}
bool IsSequenceByte(uint8_t b) {
  return b >= 0x20 && b <= 0x7E;
}

// A finished sequence taken apart.
struct Sequence {
  uint8_t introducer = 0;
  uint8_t marker = 0;
  uint8_t final = 0;
  static constexpr int kMostParameters = 4;
  int parameters[kMostParameters] = {};  // -1: left out
  int count = 0;
};

// Takes `bytes` (ESC, introducer, ..., final) apart; false for a form no
// key has (a private marker, an intermediate byte, too many parameters).
bool Parse(const uint8_t* bytes, std::size_t n, Sequence& s) {
  s.introducer = bytes[1];
  s.final = bytes[n - 1];
  std::size_t i = 2;
  if (s.introducer == '[' && n > 3 && bytes[2] == '[') {
    s.marker = '[';
    ++i;
  }
  s.count = 0;
  if (i + 1 < n) s.parameters[s.count++] = -1;
  for (; i + 1 < n; ++i) {
    const uint8_t c = bytes[i];
    if (c == ';') {
      if (s.count == Sequence::kMostParameters) return false;
      s.parameters[s.count++] = -1;
    } else if (c >= '0' && c <= '9') {
      int& p = s.parameters[s.count - 1];
      p = p < 0 ? c - '0' : p * 10 + (c - '0');
      if (p > 9999) p = 9999;
    } else {
      return false;  // private markers and intermediates: not a key
    }
  }
  return true;
}

int Parameter(const Sequence& s, int k, int fallback) {
  return k < s.count && s.parameters[k] >= 0 ? s.parameters[k] : fallback;
}

// The modifier bits of xterm's parameter `k` (1 + the bits), 0 without
// one, -1 for a value no key has.
int ModifierBits(const Sequence& s, int k) {
  const int value = Parameter(s, k, 1);
  return value >= 1 && value <= 16 ? value - 1 : -1;
}

const SequenceForm* FormOf(const Sequence& s) {
  for (const SequenceForm& form : kSequenceForms) {
    if (form.introducer != s.introducer || form.marker != s.marker) continue;
    if (form.finals == nullptr || std::strchr(form.finals, s.final) != nullptr) return &form;
  }
  return nullptr;
}

// The key a finished sequence of `form` stands for, and the modifiers held
// with it; false when it is no key.
bool ReadKey(const SequenceForm& form, const Sequence& s, PcKey* key, int* modifiers) {
  const LetterKey* letter = nullptr;
  switch (form.reading) {
    case Reading::kNumbered:
      for (const NumberedKey& row : kTildeKeys) {
        if (row.number != Parameter(s, 0, 0)) continue;
        if (s.count > 2 || ModifierBits(s, 1) < 0) return false;
        *key = row.key;
        *modifiers = row.modifiers | ModifierBits(s, 1) | RxvtModifiers(s.final);
        return true;
      }
      return false;
    case Reading::kLetter:
      // ESC [ 1 ; 5 A is Ctrl-Up; ESC [ 2 A is a count, no key.
      if (Parameter(s, 0, 1) != 1 || s.count > 2 || ModifierBits(s, 1) < 0) return false;
      letter = FindLetter(kCsiLetterKeys, s.final);
      *modifiers = ModifierBits(s, 1);
      break;
    case Reading::kSs3:
      if (s.count > 1 || ModifierBits(s, 0) < 0) return false;
      letter = FindLetter(kSs3Keys, s.final);
      *modifiers = ModifierBits(s, 0);
      break;
    case Reading::kLinuxFunction:
      if (s.count > 0) return false;
      letter = FindLetter(kLinuxFunctionKeys, s.final);
      *modifiers = 0;
      break;
    case Reading::kStatus:
      return false;
  }
  if (letter == nullptr) return false;
  *key = letter->key;
  *modifiers |= letter->modifiers;
  return true;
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
  for (uint8_t b : bytes) DecodeByte(b);
}

void KeyDecoder::Feed(std::string_view bytes, int64_t now_ms) {
  Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
       now_ms);
}

int64_t KeyDecoder::Deadline() const {
  if (pasting_) return pending_since_ + kPasteWaitMs;
  if (pending_length_ == 1) return pending_since_ + kEscapeWaitMs;
  if (pending_length_ > 1 || utf8_left_ > 0 || discarding_) return pending_since_ + kSequenceWaitMs;
  return -1;
}

void KeyDecoder::Tick(int64_t now_ms) {
  int64_t deadline = Deadline();
  if (deadline < 0 || now_ms < deadline) return;
  now_ = now_ms;
  pasting_ = false;  // a paste whose end never came is over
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
    ++keys_popped_;
  }
  return key;
}

void KeyDecoder::SetMouse(bool on) {
  mouse_on_ = on;
  if (on) return;
  mouse_count_ = 0;
  gestures_.Reset();
}

void KeyDecoder::Mouse(const MouseReport& report) {
  const std::optional<MouseEvent> event = gestures_.Take(report);
  if (!event || !mouse_on_ || mouse_count_ == kMouseCapacity) return;
  mouse_queue_[(mouse_head_ + mouse_count_) % kMouseCapacity] = QueuedMouse{*event, keys_pushed_};
  ++mouse_count_;
}

bool KeyDecoder::MouseNext() const {
  return mouse_count_ > 0 && mouse_queue_[mouse_head_].after_keys <= keys_popped_;
}

MouseEvent KeyDecoder::PopMouse() {
  const MouseEvent event = mouse_queue_[mouse_head_].event;
  if (mouse_count_ > 0) {
    mouse_head_ = (mouse_head_ + 1) % kMouseCapacity;
    --mouse_count_;
  }
  return event;
}

bool KeyDecoder::MouseUnfinished() const {
  const bool sgr_pending =
      pending_length_ >= 3 && pending_[1] == '[' && pending_[2] == kSgrReportMarker;
  return gestures_.ButtonHeld() || legacy_report_ || sgr_pending;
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
  ++keys_pushed_;
}

void KeyDecoder::PushModified(PcKey key, int modifiers) {
  if (alt_prefix_) modifiers |= kAltBit;
  PcKey modified;
  if (Modified(key, modifiers, &modified)) {
    Push(modified);
  } else {
    Push(Plain(kEscape));  // no PC code for it with Alt: the Escape stays a key
    Push(key);
  }
  alt_prefix_ = false;
}

void KeyDecoder::PushChar(char32_t ch) {
  int code = UnicodeToCp437(ch);
  if (code > 0) Push(Plain(static_cast<uint8_t>(code)));
}

void KeyDecoder::DecodeByte(uint8_t b) {
  if (pasting_) {
    PasteByte(b);
    return;
  }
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
    NewKeyByte(b);
  }
}

void KeyDecoder::PasteByte(uint8_t b) {
  pending_since_ = now_;
  if (b == static_cast<uint8_t>(kPasteEnd[paste_matched_])) {
    if (++paste_matched_ == kPasteEnd.size()) pasting_ = false;
    return;
  }
  paste_matched_ = b == static_cast<uint8_t>(kPasteEnd[0]) ? 1 : 0;
}

void KeyDecoder::NewKeyByte(uint8_t b) {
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
    DecodeByte(b);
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
  legacy_report_ = false;                 // a report cut short is dropped whole with the rest
  if (alt_prefix_) Push(Plain(kEscape));  // Escape typed before another
  alt_prefix_ = false;
  if (length >= 1 && length <= 2) Push(Plain(kEscape));
  if (length == 2) NewKeyByte(introducer);
  // anything longer was a sequence that broke off: dropped whole
}

void KeyDecoder::SequenceByte(uint8_t b) {
  if (legacy_report_) {
    LegacyReportByte(b);
    return;
  }
  if (!IsSequenceByte(b)) {
    // Escape right after Escape: the first may be Alt held with the key the
    // second begins (rxvt and the Linux console send Alt so).
    if (b == kEscape && pending_length_ == 1 && !alt_prefix_) {
      alt_prefix_ = true;
      pending_since_ = now_;
      return;
    }
    FlushPending();  // a control, Escape or a character ends the sequence
    DecodeByte(b);
    return;
  }
  if (pending_length_ == kMaxSequence) {
    pending_length_ = 0;  // far too long for a key: skip to its end
    if (alt_prefix_) Push(Plain(kEscape));
    alt_prefix_ = false;
    discarding_ = true;
    pending_since_ = now_;
    DecodeByte(b);
    return;
  }
  pending_[pending_length_++] = b;

  PcKey key;
  Match match = MatchKeyStrings(&key);
  if (match == Match::kFull) {
    pending_length_ = 0;
    PushModified(key, 0);
    return;
  }
  if (pending_length_ == 2) {
    if (b == '[' || b == 'O' || match == Match::kPrefix) return;
    pending_length_ = 0;  // Escape, then an ordinary key
    if (alt_prefix_) Push(Plain(kEscape));
    alt_prefix_ = false;
    Push(Plain(kEscape));
    NewKeyByte(b);
    return;
  }
  if (match == Match::kPrefix) return;
  if (SequenceEnds(b)) Finish();
}

bool KeyDecoder::SequenceEnds(uint8_t b) {
  const std::size_t n = pending_length_;
  const uint8_t introducer = pending_[1];
  if (introducer == '[') {
    if (n == 3 && b == '[') return false;  // the Linux console's ESC [ [ X
    if (n == 3 && b == kLegacyReportIntroducer) {
      legacy_report_ = true;  // three raw bytes follow, whatever their values
      return false;
    }
    // rxvt's ESC [ n $ ends with what is otherwise an intermediate byte.
    return IsFinalByte(b) || (b == '$' && n > 3);
  }
  if (introducer == 'O') {
    if ((b >= '0' && b <= '9') || b == ';') return false;  // a modifier before the final
    if (IsFinalByte(b)) return true;
    pending_length_ = 0;  // anything else ends it: no key
    if (alt_prefix_) Push(Plain(kEscape));
    alt_prefix_ = false;
    return false;
  }
  return IsFinalByte(b);  // else the tail of a key string that did not match
}

void KeyDecoder::LegacyReportByte(uint8_t b) {
  pending_[pending_length_++] = b;
  if (pending_length_ < 3 + kLegacyReportBytes) return;
  pending_length_ = 0;
  legacy_report_ = false;
  if (alt_prefix_) Push(Plain(kEscape));  // an Escape typed before it stays one
  alt_prefix_ = false;
  Mouse(ReadLegacyReport(pending_[3], pending_[4], pending_[5]));
}

void KeyDecoder::Finish() {
  const std::size_t n = pending_length_;
  pending_length_ = 0;
  if (n >= 4 && pending_[1] == '[' && pending_[2] == kSgrReportMarker) {
    const std::span<const uint8_t> parameters(pending_.data() + 3, n - 4);
    if (const std::optional<MouseReport> report = ReadSgrReport(parameters, pending_[n - 1]))
      Mouse(*report);
    if (alt_prefix_) Push(Plain(kEscape));  // an Escape typed before it stays one
    alt_prefix_ = false;
    return;
  }
  Sequence s;
  const SequenceForm* form =
      n >= 3 && (pending_[1] == '[' || pending_[1] == 'O') && Parse(pending_.data(), n, s)
          ? FormOf(s)
          : nullptr;
  if (form != nullptr && form->reading == Reading::kStatus) {
    if (s.count == 1 && (s.parameters[0] == 0 || s.parameters[0] == 3)) {
      ++status_reports_;
      form = nullptr;  // an answer, no key; an Escape typed before it stays one
    }
  }
  if (form != nullptr && form->reading == Reading::kNumbered && Parameter(s, 0, 0) == kPasteStart &&
      s.final == '~') {
    if (alt_prefix_) Push(Plain(kEscape));
    alt_prefix_ = false;
    pasting_ = true;
    paste_matched_ = 0;
    pending_since_ = now_;
    return;
  }
  PcKey key;
  int modifiers = 0;
  if (form != nullptr && ReadKey(*form, s, &key, &modifiers)) {
    PushModified(key, modifiers);
    return;
  }
  if (alt_prefix_) Push(Plain(kEscape));
  alt_prefix_ = false;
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

}  // namespace velmorin
