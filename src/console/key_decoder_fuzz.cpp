// SPDX-License-Identifier: MIT
// Fuzzes the key decoder with arbitrary bytes cut into reads at arbitrary
// places, with time passing between some of them. Checks that it never
// crashes, that every key it gives is well formed, that how the bytes were
// cut into reads does not change the keys (and mouse events, in their
// places among them) when no time passes, that nothing stays pending once
// the waits are over, that the same bytes pasted (between paste brackets)
// give no key and no Ctrl-Break at all, and that whatever came before, a
// mouse report between two keys is one click between them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/key_decoder.h"

namespace {

using velmorin::KeyDecoder;
using velmorin::PcKey;

// Ctrl-@, Shift-Tab, F1 to F10 with and without Shift, Ctrl and Alt, the
// cursor keys and their Ctrl and Alt forms, F11 and F12 with theirs.
bool KnownScan(uint8_t scan) {
  return scan == 3 || scan == 15 || (scan >= 59 && scan <= 68) || scan == 71 || scan == 72 ||
         scan == 73 || scan == 75 || scan == 77 || (scan >= 79 && scan <= 83) ||
         (scan >= 84 && scan <= 113) || (scan >= 115 && scan <= 119) ||
         (scan >= 132 && scan <= 141) || scan == 145 || scan == 146 || scan == 147 || scan == 151 ||
         scan == 152 || scan == 153 || scan == 155 || scan == 157 || (scan >= 159 && scan <= 163);
}

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

const velmorin::KeyString kStrings[] = {
    {"\x1b[M", velmorin::Extended(59)},
    {"\x1b[224z", velmorin::Extended(60)},
    {"\x1bOP", velmorin::Extended(61)},
    {"\x1b[[", velmorin::Extended(62)},  // a prefix of the Linux F-keys
    {"\x1bx", velmorin::Plain(13)},
};

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckKey(PcKey key, bool utf8) {
  if (key.code == 0) {
    Check(KnownScan(key.scan));
  } else {
    Check(key.scan == 0);
    // Ctrl-C is Ctrl-Break, never a key, LF is Enter (13) and DEL is
    // Backspace (8): only typed glyphs give these codes, the heart (U+2665)
    // 3, the inverse circle (U+25D9) 10 and the house (U+2302) 127.
    if (!utf8) Check(key.code != 3 && key.code != 10 && key.code != 127);
  }
}

// A key, or a mouse event as a key no keyboard gives (code 0, scan 255)
// followed by its cell, so that one list keeps both in their order.
void Drain(KeyDecoder& decoder, std::vector<PcKey>& keys) {
  while (decoder.InputWaiting()) {
    if (!decoder.MouseNext()) {
      keys.push_back(decoder.Pop());
      continue;
    }
    const velmorin::MouseEvent e = decoder.PopMouse();
    Check(e.column >= 0 && e.column <= 1000000 && e.row >= 0 && e.row <= 1000000);
    keys.push_back(PcKey{0, 255});
    keys.push_back(PcKey{static_cast<uint8_t>(e.action), static_cast<uint8_t>(e.column)});
    keys.push_back(PcKey{static_cast<uint8_t>(e.row), 0});
  }
}

// Checks the keys of a list Drain made, passing over its mouse events.
void CheckKeys(const std::vector<PcKey>& keys, bool utf8, bool mouse) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == PcKey{0, 255}) {
      Check(mouse);  // events only once they are asked for
      i += 2;
      continue;
    }
    CheckKey(keys[i], utf8);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool utf8 = (data[0] & 1) != 0;
  const bool strings = (data[0] & 2) != 0;
  const bool mouse = (data[0] & 4) != 0;
  ++data;
  --size;
  if (size > KeyDecoder::kQueueCapacity) size = KeyDecoder::kQueueCapacity;

  static KeyDecoder chunked;  // large: kept off the stack
  static KeyDecoder whole;
  static KeyDecoder timed;
  for (KeyDecoder* d : {&chunked, &whole, &timed}) {
    *d = KeyDecoder(utf8);
    if (strings) d->LoadKeyStrings(kStrings);
    d->SetMouse(mouse);
  }

  // The same bytes in one read and in reads cut by the data itself.
  whole.Feed(std::span<const uint8_t>(data, size), 0);
  std::size_t at = 0;
  for (std::size_t i = 0; at < size; ++i) {
    std::size_t length = 1 + (data[i % size] % 7);
    if (length > size - at) length = size - at;
    chunked.Feed(std::span<const uint8_t>(data + at, length), 0);
    at += length;
  }
  whole.Tick(1000000);
  chunked.Tick(1000000);
  std::vector<PcKey> a, b;
  Drain(whole, a);
  Drain(chunked, b);
  Check(a == b);
  Check(whole.Deadline() == -1 && chunked.Deadline() == -1);
  int breaks_whole = 0, breaks_chunked = 0;
  while (whole.TakeCtrlBreak()) ++breaks_whole;
  while (chunked.TakeCtrlBreak()) ++breaks_chunked;
  Check(breaks_whole == breaks_chunked);
  CheckKeys(a, utf8, mouse);

  // After them, once their waits are over, a report between two keys is
  // one click between them (the SGR form: the legacy one is F1 among the
  // key strings here).
  whole.Feed("1\x1b[<0;28;10M\x1b[<0;28;10m2", 1000000);
  whole.Tick(2000000);
  std::vector<PcKey> around;
  Drain(whole, around);
  if (mouse)
    Check(around == std::vector<PcKey>{velmorin::Plain('1'), PcKey{0, 255}, PcKey{0, 28},
                                       PcKey{10, 0}, velmorin::Plain('2')});
  else
    Check(around == std::vector<PcKey>{velmorin::Plain('1'), velmorin::Plain('2')});

  // With time passing between reads, and keys taken now and then.
  int64_t now = 0;
  std::vector<PcKey> c;
  for (std::size_t i = 0; i < size;) {
    std::size_t length = 1 + (data[i] % 5);
    if (length > size - i) length = size - i;
    timed.Feed(std::span<const uint8_t>(data + i, length), now);
    i += length;
    now += data[i - 1] % 40;
    int64_t deadline = timed.Deadline();
    Check(deadline == -1 || deadline >= 0);
    timed.Tick(now);
    Check(timed.Size() <= KeyDecoder::kQueueCapacity);
    if (data[i - 1] & 0x80) Drain(timed, c);
  }
  timed.Tick(now + 1000);
  Check(timed.Deadline() == -1);
  Drain(timed, c);
  CheckKeys(c, utf8, mouse);

  // The same bytes pasted, any closing bracket among them broken: no key,
  // no Ctrl-Break, no status answer, and a key typed after it still comes.
  static KeyDecoder pasted;
  pasted = KeyDecoder(utf8);
  if (strings) pasted.LoadKeyStrings(kStrings);
  std::string inside(reinterpret_cast<const char*>(data), size);
  for (std::size_t end = inside.find(kPasteEnd); end != std::string::npos;
       end = inside.find(kPasteEnd, end))
    inside[end + kPasteEnd.size() - 1] = 'x';
  pasted.Feed(kPasteStart, 0);
  for (std::size_t i = 0; i < inside.size(); i += 11)
    pasted.Feed(std::string_view(inside).substr(i, 11), 1);
  pasted.Feed(kPasteEnd, 2);
  pasted.Feed("z", 2);
  pasted.Tick(1000000);
  std::vector<PcKey> after;
  Drain(pasted, after);
  Check(after.size() == 1 && after[0] == velmorin::Plain('z'));
  Check(!pasted.TakeCtrlBreak() && !pasted.TakeStatusReport());
  return 0;
}
