// SPDX-License-Identifier: MIT
// The key decoder on its own: byte sequences of each terminal family, the
// terminal's own key strings, the lone Escape and its wait, broken and unknown
// sequences, typed characters, Ctrl-C and a long type-ahead.
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace velmorin {
namespace {

// Shows a key as "0,72" or "'a'" in failure messages.
[[maybe_unused]] void PrintTo(const PcKey& key, std::ostream* out) {
  if (key.code >= 0x20 && key.code < 0x7F)
    *out << "'" << static_cast<char>(key.code) << "'";
  else
    *out << static_cast<int>(key.code) << "," << static_cast<int>(key.scan);
}

std::vector<PcKey> Drain(KeyDecoder& decoder) {
  std::vector<PcKey> keys;
  while (!decoder.Empty()) keys.push_back(decoder.Pop());
  return keys;
}

// Feeds `bytes` at once, lets enough time pass to settle anything pending
// and returns the keys.
std::vector<PcKey> Decode(KeyDecoder& decoder, std::string_view bytes) {
  decoder.Feed(bytes, 0);
  decoder.Tick(1000);
  return Drain(decoder);
}

std::vector<PcKey> Decode(std::string_view bytes) {
  KeyDecoder decoder;
  return Decode(decoder, bytes);
}

struct SequenceCase {
  const char* family;
  std::string bytes;
  PcKey key;
};

const SequenceCase kSequences[] = {
    // xterm, normal and application cursor modes, and its modifier forms
    {"xterm", "\x1bOP", Extended(59)},
    {"xterm", "\x1bOQ", Extended(60)},
    {"xterm", "\x1bOR", Extended(61)},
    {"xterm", "\x1bOS", Extended(62)},
    {"xterm", "\x1b[15~", Extended(63)},
    {"xterm", "\x1b[17~", Extended(64)},
    {"xterm", "\x1b[18~", Extended(65)},
    {"xterm", "\x1b[19~", Extended(66)},
    {"xterm", "\x1b[20~", Extended(67)},
    {"xterm", "\x1b[21~", Extended(68)},
    {"xterm", "\x1b[A", Extended(72)},
    {"xterm", "\x1b[B", Extended(80)},
    {"xterm", "\x1b[C", Extended(77)},
    {"xterm", "\x1b[D", Extended(75)},
    {"xterm", "\x1bOA", Extended(72)},
    {"xterm", "\x1bOB", Extended(80)},
    {"xterm", "\x1bOC", Extended(77)},
    {"xterm", "\x1bOD", Extended(75)},
    {"xterm", "\x1b[H", Extended(71)},
    {"xterm", "\x1b[F", Extended(79)},
    {"xterm", "\x1bOH", Extended(71)},
    {"xterm", "\x1bOF", Extended(79)},
    {"xterm", "\x1b[5~", Extended(73)},
    {"xterm", "\x1b[6~", Extended(81)},
    {"xterm", "\x1b[2~", Extended(82)},
    {"xterm", "\x1b[3~", Extended(83)},
    {"xterm", "\x1bOM", Plain(13)},
    {"xterm", "\x1bOq", Plain('1')},
    {"xterm", "\x1bOx", Plain('8')},
    {"xterm", "\x1b[Z", Extended(15)},
    {"xterm", "\x1b[23~", Extended(133)},  // F11
    {"xterm", "\x1b[24~", Extended(134)},  // F12
    // VT220
    {"vt220", "\x1b[11~", Extended(59)},
    {"vt220", "\x1b[12~", Extended(60)},
    {"vt220", "\x1b[13~", Extended(61)},
    {"vt220", "\x1b[14~", Extended(62)},
    {"vt220", "\x1b[1~", Extended(71)},
    {"vt220", "\x1b[4~", Extended(79)},
    // Linux console
    {"linux", "\x1b[[A", Extended(59)},
    {"linux", "\x1b[[B", Extended(60)},
    {"linux", "\x1b[[C", Extended(61)},
    {"linux", "\x1b[[D", Extended(62)},
    {"linux", "\x1b[[E", Extended(63)},
    {"linux", "\x1b[17~", Extended(64)},
    // rxvt, with its Ctrl (^) and Shift ($) forms
    {"rxvt", "\x1b[7~", Extended(71)},
    {"rxvt", "\x1b[8~", Extended(79)},
    {"rxvt", "\x1b[11~", Extended(59)},
    {"rxvt", "\x1b[21~", Extended(68)},
    {"rxvt", "\x1b[a", Extended(72)},
    {"rxvt", "\x1b[d", Extended(75)},
    // screen and tmux
    {"screen", "\x1bOP", Extended(59)},
    {"screen", "\x1b[1~", Extended(71)},
    {"screen", "\x1b[4~", Extended(79)},
    {"screen", "\x1b[5~", Extended(73)},
    {"screen", "\x1bOB", Extended(80)},
    // plain bytes
    {"plain", "\r", Plain(13)},
    {"plain", "\n", Plain(13)},
    {"plain", "\x7f", Plain(8)},
    {"plain", "\b", Plain(8)},
    {"plain", "\t", Plain(9)},
    {"plain", "a", Plain('a')},
    {"plain", "7", Plain('7')},
    {"plain", "\x1a", Plain(26)},  // Ctrl-Z: an ordinary key
    {"plain", "\x1c", Plain(28)},  // Ctrl-\ .
    {"plain", "\x13", Plain(19)},  // Ctrl-S
    {"plain", std::string(1, '\0'), Extended(3)},
};

TEST(KeyDecoderTest, EachFamilysSequencesGiveTheirKey) {
  for (const SequenceCase& c : kSequences) {
    SCOPED_TRACE(std::string(c.family) + " " + testing::PrintToString(c.bytes));
    EXPECT_EQ(Decode(c.bytes), std::vector<PcKey>{c.key});
  }
}

// Keys held with Shift, Ctrl or Alt, as each family sends them, give the PC
// code of that combination (which the menu gives no effect) instead of the
// plain key's: Alt wins over Ctrl and Ctrl over Shift, and Shift leaves the
// cursor keys as they are, as on a PC.
const SequenceCase kModifiedSequences[] = {
    // xterm: ESC [ 1 ; m X and ESC [ n ; m ~, m = 1 + Shift 1, Alt 2, Ctrl 4, Meta 8
    {"xterm Shift-F3", "\x1b[1;2R", Extended(86)},
    {"xterm Ctrl-Down", "\x1b[1;5B", Extended(145)},
    {"xterm Alt-Down", "\x1b[1;3B", Extended(160)},
    {"xterm Ctrl-PgUp", "\x1b[5;5~", Extended(132)},
    {"xterm Ctrl-Up", "\x1b[1;5A", Extended(141)},
    {"xterm Ctrl-Left", "\x1b[1;5D", Extended(115)},
    {"xterm Ctrl-Right", "\x1b[1;5C", Extended(116)},
    {"xterm Ctrl-End", "\x1b[1;5F", Extended(117)},
    {"xterm Ctrl-PgDn", "\x1b[6;5~", Extended(118)},
    {"xterm Ctrl-Home", "\x1b[1;5H", Extended(119)},
    {"xterm Ctrl-Insert", "\x1b[2;5~", Extended(146)},
    {"xterm Ctrl-Delete", "\x1b[3;5~", Extended(147)},
    {"xterm Alt-Home", "\x1b[1;3H", Extended(151)},
    {"xterm Alt-Up", "\x1b[1;3A", Extended(152)},
    {"xterm Alt-PgUp", "\x1b[5;3~", Extended(153)},
    {"xterm Alt-Left", "\x1b[1;3D", Extended(155)},
    {"xterm Alt-Right", "\x1b[1;3C", Extended(157)},
    {"xterm Alt-End", "\x1b[1;3F", Extended(159)},
    {"xterm Alt-PgDn", "\x1b[6;3~", Extended(161)},
    {"xterm Alt-Insert", "\x1b[2;3~", Extended(162)},
    {"xterm Alt-Delete", "\x1b[3;3~", Extended(163)},
    {"xterm Shift-F1", "\x1b[1;2P", Extended(84)},
    {"xterm Shift-F5", "\x1b[15;2~", Extended(88)},
    {"xterm Shift-F10", "\x1b[21;2~", Extended(93)},
    {"xterm Ctrl-F1", "\x1b[1;5P", Extended(94)},
    {"xterm Ctrl-F4", "\x1b[1;5S", Extended(97)},
    {"xterm Ctrl-F10", "\x1b[21;5~", Extended(103)},
    {"xterm Alt-F2", "\x1b[1;3Q", Extended(105)},
    {"xterm Alt-F9", "\x1b[20;3~", Extended(112)},
    {"xterm Shift-F11", "\x1b[23;2~", Extended(135)},
    {"xterm Shift-F12", "\x1b[24;2~", Extended(136)},
    {"xterm Ctrl-F11", "\x1b[23;5~", Extended(137)},
    {"xterm Ctrl-F12", "\x1b[24;5~", Extended(138)},
    {"xterm Alt-F11", "\x1b[23;3~", Extended(139)},
    {"xterm Alt-F12", "\x1b[24;3~", Extended(140)},
    {"xterm Ctrl-Alt-Shift-F10: Alt wins", "\x1b[21;8~", Extended(113)},
    {"xterm Ctrl-Shift-Down: Ctrl wins", "\x1b[1;6B", Extended(145)},
    {"xterm Meta-Down as Alt", "\x1b[1;9B", Extended(160)},
    {"xterm Shift-Up is Up", "\x1b[1;2A", Extended(72)},
    {"xterm Shift-Down is Down", "\x1b[1;2B", Extended(80)},
    {"xterm Shift-Home is Home", "\x1b[1;2H", Extended(71)},
    {"xterm Shift-Delete is Delete", "\x1b[3;2~", Extended(83)},
    {"xterm Shift-PgUp is PgUp", "\x1b[5;2~", Extended(73)},
    {"xterm, older form: Ctrl-F1", "\x1bO5P", Extended(94)},
    {"xterm, older form: Shift-F3", "\x1bO2R", Extended(86)},
    {"xterm Ctrl-Up, application mode", "\x1bO5A", Extended(141)},
    // tmux and screen pass xterm's forms on
    {"tmux C-Up", "\x1b[1;5A", Extended(141)},
    {"tmux M-Down", "\x1b[1;3B", Extended(160)},
    {"tmux S-F3", "\x1b[1;2R", Extended(86)},
    {"tmux C-PPage", "\x1b[5;5~", Extended(132)},
    {"tmux C-F5", "\x1b[15;5~", Extended(98)},
    {"tmux C-Home, VT220 form", "\x1b[1;5~", Extended(119)},
    // rxvt: ^ Ctrl, $ Shift, @ Ctrl and Shift; Ctrl-arrows by SS3, Shift-arrows
    // by CSI small letters, Alt as an Escape before the key
    {"rxvt Ctrl-PgUp", "\x1b[5^", Extended(132)},
    {"rxvt Ctrl-Home", "\x1b[7^", Extended(119)},
    {"rxvt Ctrl-End", "\x1b[8^", Extended(117)},
    {"rxvt Ctrl-Insert", "\x1b[2^", Extended(146)},
    {"rxvt Ctrl-Shift-Delete", "\x1b[3@", Extended(147)},
    {"rxvt Shift-PgDn is PgDn", "\x1b[6$", Extended(81)},
    {"rxvt Shift-End is End", "\x1b[8$", Extended(79)},
    {"rxvt Ctrl-F1", "\x1b[11^", Extended(94)},
    {"rxvt Ctrl-F10", "\x1b[21^", Extended(103)},
    {"rxvt Shift-F3", "\x1b[25~", Extended(86)},
    {"rxvt Shift-F4", "\x1b[26~", Extended(87)},
    {"rxvt Shift-F5", "\x1b[28~", Extended(88)},
    {"rxvt Shift-F6", "\x1b[29~", Extended(89)},
    {"rxvt Shift-F7", "\x1b[31~", Extended(90)},
    {"rxvt Shift-F8", "\x1b[32~", Extended(91)},
    {"rxvt Shift-F9", "\x1b[33~", Extended(92)},
    {"rxvt Shift-F10", "\x1b[34~", Extended(93)},
    {"rxvt Ctrl-Shift-F3: Ctrl wins", "\x1b[25^", Extended(96)},
    {"rxvt Shift-F11", "\x1b[23$", Extended(135)},
    {"rxvt Ctrl-F12", "\x1b[24^", Extended(138)},
    {"rxvt Ctrl-Up", "\x1bOa", Extended(141)},
    {"rxvt Ctrl-Down", "\x1bOb", Extended(145)},
    {"rxvt Ctrl-Right", "\x1bOc", Extended(116)},
    {"rxvt Ctrl-Left", "\x1bOd", Extended(115)},
    {"rxvt Shift-Up is Up", "\x1b[a", Extended(72)},
    {"rxvt Shift-Left is Left", "\x1b[d", Extended(75)},
    {"rxvt Alt-Down", "\x1b\x1b[B", Extended(160)},
    {"rxvt Alt-Up", "\x1b\x1b[A", Extended(152)},
    {"rxvt Alt-F1", "\x1b\x1b[11~", Extended(104)},
    {"rxvt Alt-Ctrl-Up: Alt wins", "\x1b\x1bOa", Extended(152)},
    {"rxvt Alt-PgUp", "\x1b\x1b[5~", Extended(153)},
    // the Linux console: Shift-F1 and Shift-F2 are F11 and F12
    {"linux Shift-F1 (F11)", "\x1b[23~", Extended(133)},
    {"linux Shift-F2 (F12)", "\x1b[24~", Extended(134)},
    {"linux Shift-F3", "\x1b[25~", Extended(86)},
    {"linux Shift-F8", "\x1b[32~", Extended(91)},
    {"linux Alt-Down (meta sends Escape)", "\x1b\x1b[B", Extended(160)},
    {"linux Alt-F5", "\x1b\x1b[[E", Extended(108)},
};

TEST(KeyDecoderTest, ModifiedKeysGiveThePcCodeOfTheCombination) {
  for (const SequenceCase& c : kModifiedSequences) {
    SCOPED_TRACE(std::string(c.family) + " " + testing::PrintToString(c.bytes));
    EXPECT_EQ(Decode(c.bytes), std::vector<PcKey>{c.key});
    // Byte by byte, apart in time within the waits, the same key.
    KeyDecoder decoder;
    for (std::size_t i = 0; i < c.bytes.size(); ++i)
      decoder.Feed(std::string_view(c.bytes).substr(i, 1), static_cast<int64_t>(i) * 20);
    decoder.Tick(1000);
    EXPECT_EQ(Drain(decoder), std::vector<PcKey>{c.key});
  }
}

// An Escape before a key that has no PC code with Alt (a keypad digit, a
// character) stays a key of its own; so does an Escape whose wait ran out
// before the key came.
TEST(KeyDecoderTest, EscapeBeforeAKeyWithoutAnAltCode) {
  EXPECT_EQ(Decode("\x1b\x1bOq"), (std::vector<PcKey>{Plain(27), Plain('1')}));
  EXPECT_EQ(Decode("\x1b\x1b[Z"), (std::vector<PcKey>{Plain(27), Extended(15)}));
  EXPECT_EQ(Decode("\x1b\x1b[0n"), std::vector<PcKey>{Plain(27)});  // and a status answer
  EXPECT_EQ(Decode("\x1b\x1b[99~"), std::vector<PcKey>{Plain(27)});
  KeyDecoder decoder;
  decoder.Feed("\x1b", 0);
  decoder.Tick(KeyDecoder::kEscapeWaitMs);
  decoder.Feed("\x1b[B", 100);
  EXPECT_EQ(Drain(decoder), (std::vector<PcKey>{Plain(27), Extended(80)}));
}

TEST(KeyDecoderTest, SequencesFedOneByteAtATimeGiveTheSameKey) {
  for (const SequenceCase& c : kSequences) {
    SCOPED_TRACE(std::string(c.family) + " " + testing::PrintToString(c.bytes));
    KeyDecoder decoder;
    for (std::size_t i = 0; i < c.bytes.size(); ++i) {
      // Reads apart in time: only Tick() lets the Escape wait run out.
      decoder.Feed(std::string_view(c.bytes).substr(i, 1), static_cast<int64_t>(i) * 50);
    }
    decoder.Tick(static_cast<int64_t>(c.bytes.size()) * 50 + 1000);
    EXPECT_EQ(Drain(decoder), std::vector<PcKey>{c.key});
  }
}

TEST(KeyDecoderTest, AllSequencesInOneStreamKeepTheirOrder) {
  std::string stream;
  std::vector<PcKey> expected;
  for (const SequenceCase& c : kSequences) {
    stream += c.bytes;
    expected.push_back(c.key);
  }
  EXPECT_EQ(Decode(stream), expected);
}

TEST(KeyDecoderTest, TerminalKeyStringsAreDecodedFirst) {
  // A FreeBSD console (cons25) and a Sun keyboard send keys no built-in row knows.
  const KeyString cons25[] = {
      {"\x1b[M", Extended(59)},     // kf1
      {"\x1b[N", Extended(60)},     // kf2
      {"\x1b[I", Extended(73)},     // kpp
      {"\x1b[G", Extended(81)},     // knp
      {"\x1b[L", Extended(82)},     // kich1
      {"\x1b[224z", Extended(59)},  // Sun kf1
      {"\x1b[11~", Extended(71)},   // overrides the VT220 F1
      {"\x7f", Extended(83)},       // no Escape: not a sequence, skipped
      {"", Extended(83)},           // empty: skipped
      {"\r", Plain(27)},            // skipped: Enter stays Enter
  };
  KeyDecoder decoder;
  decoder.LoadKeyStrings(cons25);
  EXPECT_EQ(Decode(decoder, "\x1b[M\x1b[N\x1b[I\x1b[G\x1b[L\x1b[224z\x1b[11~\x7f\r"),
            (std::vector<PcKey>{Extended(59), Extended(60), Extended(73), Extended(81),
                                Extended(82), Extended(59), Extended(71), Plain(8), Plain(13)}));
  // The built-in rows still hold beside them.
  EXPECT_EQ(Decode(decoder, "\x1b[A\x1bOP"), (std::vector<PcKey>{Extended(72), Extended(59)}));
  // Without the table the same bytes are unknown sequences and give nothing.
  EXPECT_EQ(Decode("\x1b[M\x1b[I\x1b[224z"), std::vector<PcKey>{});
}

TEST(KeyDecoderTest, LoneEscapeWaitsItsTimeThenBecomesKey27) {
  KeyDecoder decoder;
  decoder.Feed("\x1b", 1000);
  EXPECT_TRUE(decoder.Empty());
  EXPECT_EQ(decoder.Deadline(), 1000 + KeyDecoder::kEscapeWaitMs);
  decoder.Tick(1000 + KeyDecoder::kEscapeWaitMs - 1);
  EXPECT_TRUE(decoder.Empty()) << "Escape let out before its wait";
  decoder.Tick(1000 + KeyDecoder::kEscapeWaitMs);
  EXPECT_EQ(Drain(decoder), std::vector<PcKey>{Plain(27)});
  EXPECT_EQ(decoder.Deadline(), -1);

  // After the wait the next bytes are keys of their own.
  decoder.Feed("[A", 1100);
  decoder.Tick(2000);
  EXPECT_EQ(Drain(decoder), (std::vector<PcKey>{Plain('['), Plain('A')}));

  // Within the wait they join the Escape, however they were split.
  decoder.Feed("\x1b", 3000);
  decoder.Tick(3010);
  decoder.Feed("[", 3012);
  decoder.Feed("B", 3020);
  EXPECT_EQ(Drain(decoder), std::vector<PcKey>{Extended(80)});
}

TEST(KeyDecoderTest, EscapeBeforeOrdinaryBytes) {
  const struct {
    std::string bytes;
    std::vector<PcKey> keys;
  } cases[] = {
      {"\x1bx", {Plain(27), Plain('x')}},
      {"\x1b"
       "1",
       {Plain(27), Plain('1')}},
      {"\x1b\x1b", {Plain(27), Plain(27)}},
      {"\x1b\r", {Plain(27), Plain(13)}},
      {"\x1b\x1b\x1b", {Plain(27), Plain(27), Plain(27)}},
      {"\x1b[", {Plain(27), Plain('[')}},  // Escape, then "[" with nothing after
      {"\x1bO", {Plain(27), Plain('O')}},
      {"\x1bO\r", {Plain(27), Plain('O'), Plain(13)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(Decode(c.bytes), c.keys);
  }
}

TEST(KeyDecoderTest, UnknownAndBrokenSequencesAreDroppedWhole) {
  const struct {
    std::string bytes;
    std::vector<PcKey> keys;
  } cases[] = {
      {"\x1b[99~a", {Plain('a')}},
      {"\x1b[?25hb", {Plain('b')}},                 // private marker
      {"\x1b[1;5Ec", {Plain('c')}},                 // keypad 5 with Ctrl
      {"\x1b[201~d", {Plain('d')}},                 // a paste's closing bracket outside one
      {"\x1b[22~\x1b[27~\x1b[30~e", {Plain('e')}},  // numbers no key has
      {"\x1b[1;40Rf", {Plain('f')}},                // a modifier no key has
      {"\x1b[5;5;5~g", {Plain('g')}},
      {"\x1b[2Af", {Plain('f')}},  // a count, not a key
      {"\x1b[2;5Af", {Plain('f')}},
      {"\x1bOzg", {Plain('g')}},
      {"\x1b[[Zh", {Plain('h')}},         // not a Linux F-key
      {"\x1b[12;40Ri", {Plain('i')}},     // a cursor report
      {"\x1b[1\r", {Plain(13)}},          // broken by a control: the control stays
      {"\x1b[1;\x1b[B", {Extended(80)}},  // broken by the next sequence
      {"\x1bO5\x7f", {Plain(8)}},
      {"\x1b[" + std::string(100, '1') + "~j", {Plain('j')}},  // far too long
      {"\x1b[" + std::string(100, '1') + "\rk", {Plain(13), Plain('k')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(Decode(c.bytes), c.keys);
  }
}

TEST(KeyDecoderTest, SequenceThatStopsHalfWayIsDroppedAfterItsWait) {
  KeyDecoder decoder;
  decoder.Feed("\x1b[1;", 0);
  decoder.Tick(KeyDecoder::kEscapeWaitMs);
  EXPECT_TRUE(decoder.Empty());
  EXPECT_EQ(decoder.Deadline(), KeyDecoder::kSequenceWaitMs);
  decoder.Tick(KeyDecoder::kSequenceWaitMs);
  EXPECT_EQ(decoder.Deadline(), -1);
  decoder.Feed("A", 500);  // no longer part of it
  EXPECT_EQ(Drain(decoder), std::vector<PcKey>{Plain('A')});
}

TEST(KeyDecoderTest, TypedCharactersBecomeCodePage437) {
  const struct {
    std::string bytes;
    std::vector<PcKey> keys;
  } cases[] = {
      {"\xc3\xa9", {Plain(130)}},           // é
      {"\xc3\x87", {Plain(128)}},           // Ç
      {"\xc2\xa3", {Plain(156)}},           // £
      {"\xc3\x9f", {Plain(225)}},           // ß
      {"\xe2\x96\x91", {Plain(176)}},       // ░
      {"\xe2\x82\xac", {}},                 // € has no code: dropped
      {"\xf0\x9f\x98\x80x", {Plain('x')}},  // an emoji: dropped
      {"\xc3(", {Plain('(')}},              // cut short
      {"\xe2\x96", {}},                     // cut short at the end
      {"\xff\xfe"
       "a",
       {Plain('a')}},        // never in UTF-8
      {"\xc0\xaf", {}},      // overlong
      {"\xed\xa0\x80", {}},  // a surrogate
      {"\x80", {}},          // a stray continuation byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(Decode(c.bytes), c.keys);
  }

  KeyDecoder latin1(false);
  EXPECT_EQ(Decode(latin1, "\xe9\xc7\xa3z"),
            (std::vector<PcKey>{Plain(130), Plain(128), Plain(156), Plain('z')}));
}

TEST(KeyDecoderTest, CtrlCIsCtrlBreakNotAKey) {
  KeyDecoder decoder;
  EXPECT_FALSE(decoder.TakeCtrlBreak());
  EXPECT_EQ(Decode(decoder,
                   "a\x03"
                   "b"),
            (std::vector<PcKey>{Plain('a'), Plain('b')}));
  EXPECT_TRUE(decoder.TakeCtrlBreak());
  EXPECT_FALSE(decoder.TakeCtrlBreak());

  // Inside a sequence it still counts, and Escape before it is a key.
  EXPECT_EQ(Decode(decoder, "\x1b\x03"), std::vector<PcKey>{Plain(27)});
  EXPECT_TRUE(decoder.TakeCtrlBreak());
  EXPECT_EQ(Decode(decoder, "\x1b[1\x03"), std::vector<PcKey>{});
  EXPECT_TRUE(decoder.TakeCtrlBreak());
}

// The terminal's answer to a status request is taken by the decoder and
// never becomes keys, wherever it falls among typed keys and however it is
// split across reads; a request echoed back or another report is no answer.
TEST(KeyDecoderTest, StatusAnswersAreCountedAndNeverBecomeKeys) {
  const struct {
    const char* name;
    std::vector<std::string> reads;
    std::vector<PcKey> keys;
    int answers;
  } cases[] = {
      {"alone", {"\x1b[0n"}, {}, 1},
      {"terminal in trouble", {"\x1b[3n"}, {}, 1},
      {"between typed keys", {"a\x1b[0nb"}, {Plain('a'), Plain('b')}, 1},
      {"after an arrow", {"\x1b[B\x1b[0n"}, {Extended(kScanDown)}, 1},
      {"split in every place", {"\x1b", "[", "0", "n"}, {}, 1},
      {"two answers", {"\x1b[0n\x1b[0n"}, {}, 2},
      {"a request is no answer", {"\x1b[5n"}, {}, 0},
      {"a cursor report is no answer", {"\x1b[12;5R"}, {}, 0},
      {"another number", {"\x1b[10n"}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    for (const std::string& bytes : c.reads) decoder.Feed(bytes, 0);
    decoder.Tick(1000);
    EXPECT_EQ(Drain(decoder), c.keys);
    int answers = 0;
    while (decoder.TakeStatusReport()) ++answers;
    EXPECT_EQ(answers, c.answers);
  }
}

// On a slow line an answer comes a byte at a time (33 ms apart at 300
// baud). While the pacing says one is on its way, its pieces wait for each
// other; a real Escape still becomes its key, later; with no answer on its
// way the usual waits hold and the same pieces are Escape and keys.
TEST(KeyDecoderTest, AnAnswerOnItsWayIsWaitedForAcrossSlowReads) {
  const struct {
    const char* name;
    bool expected;
    std::vector<std::string> reads;  // each 33 ms after the one before
    std::vector<PcKey> keys;
    int answers;
  } cases[] = {
      {"answer expected", true, {"\x1b", "[", "0", "n"}, {}, 1},
      {"answer expected, after a key", true, {"x\x1b", "[", "0", "n"}, {Plain('x')}, 1},
      {"answer expected, an Escape typed", true, {"\x1b"}, {Plain(27)}, 0},
      {"none expected",
       false,
       {"\x1b", "[", "0", "n"},
       {Plain(27), Plain('['), Plain('0'), Plain('n')},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    decoder.ExpectAnswer(c.expected);
    int64_t now = 1000;
    for (const std::string& bytes : c.reads) {
      decoder.Feed(bytes, now);
      now += 33;
      decoder.Tick(now - 1);  // the wait before the next piece
    }
    EXPECT_LE(decoder.Deadline(), 1000 + KeyDecoder::kAnswerPiecesWaitMs);
    decoder.Tick(1000 + KeyDecoder::kAnswerPiecesWaitMs);
    EXPECT_EQ(Drain(decoder), c.keys);
    int answers = 0;
    while (decoder.TakeStatusReport()) ++answers;
    EXPECT_EQ(answers, c.answers);
  }
  // Once the answer is in, a lone Escape waits only its own time again.
  KeyDecoder decoder;
  decoder.ExpectAnswer(true);
  decoder.Feed("\x1b", 0);
  EXPECT_EQ(decoder.Deadline(), KeyDecoder::kAnswerPiecesWaitMs);
  decoder.ExpectAnswer(false);
  EXPECT_EQ(decoder.Deadline(), KeyDecoder::kEscapeWaitMs);
}

// A pasted text (between ESC [ 200 ~ and ESC [ 201 ~) is dropped whole, so
// that a paste never chooses: its line ends, sequences, Ctrl-C and status
// answers alike; the keys around it stay, however the reads cut it.
TEST(KeyDecoderTest, PastedTextIsDroppedWhole) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<PcKey> keys;
  } cases[] = {
      {"between typed keys", "a\x1b[200~1\r\n2\x1b[B\x1bOP\x1b[201~b", {Plain('a'), Plain('b')}},
      {"a paste of Ctrl-C", "\x1b[200~\x03\x1b[201~", {}},
      {"an almost closing bracket inside", "\x1b[200~\x1b[201x\r\x1b[20\r\x1b[201~c", {Plain('c')}},
      {"closed after an Escape inside", "\x1b[200~\x1b\x1b[201~d", {Plain('d')}},
      {"UTF-8 inside", "\x1b[200~\xc3\xa9\xe2\x95\x94\x1b[201~e", {Plain('e')}},
      {"two pastes", "\x1b[200~x\x1b[201~f\x1b[200~y\x1b[201~g", {Plain('f'), Plain('g')}},
      {"after an Escape typed", "\x1b\x1b[200~\r\x1b[201~", {Plain(27)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder whole;
    EXPECT_EQ(Decode(whole, c.bytes), c.keys);
    EXPECT_FALSE(whole.TakeCtrlBreak());
    EXPECT_FALSE(whole.TakeStatusReport());
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
      KeyDecoder parts;
      parts.Feed(std::string_view(c.bytes).substr(0, cut), 0);
      parts.Feed(std::string_view(c.bytes).substr(cut), 10);
      parts.Tick(2000);
      EXPECT_EQ(Drain(parts), c.keys) << "cut at " << cut;
    }
  }
}

// A paste whose closing bracket never comes ends once nothing has come for
// its wait, so that a lost bracket cannot swallow the keyboard; while bytes
// keep coming it goes on.
TEST(KeyDecoderTest, PasteWithoutItsClosingBracketEndsAfterItsWait) {
  KeyDecoder decoder;
  decoder.Feed("\x1b[200~first line\r", 0);
  EXPECT_EQ(decoder.Deadline(), KeyDecoder::kPasteWaitMs);
  decoder.Tick(KeyDecoder::kPasteWaitMs - 1);
  decoder.Feed("second line\r", KeyDecoder::kPasteWaitMs - 1);
  decoder.Tick(KeyDecoder::kPasteWaitMs + 10);
  EXPECT_TRUE(decoder.Empty()) << "the paste went on";
  decoder.Tick(2 * KeyDecoder::kPasteWaitMs);
  EXPECT_EQ(decoder.Deadline(), -1);
  decoder.Feed("\r", 2 * KeyDecoder::kPasteWaitMs + 5);
  EXPECT_EQ(Drain(decoder), std::vector<PcKey>{Plain(13)});
}

TEST(KeyDecoderTest, ThousandsOfKeysTypedAheadComeOutInOrder) {
  const std::pair<std::string, PcKey> pattern[] = {
      {"1", Plain('1')},        {"\x1b[B", Extended(80)}, {"\r", Plain(13)},
      {"\x1bOS", Extended(62)}, {"\xc3\xa9", Plain(130)}, {"\x1b[6~", Extended(81)},
      {"z", Plain('z')},
  };
  std::string stream;
  std::vector<PcKey> expected;
  for (std::size_t i = 0; i < 5000; ++i) {
    const auto& [bytes, key] = pattern[i % std::size(pattern)];
    stream += bytes;
    expected.push_back(key);
  }
  KeyDecoder decoder;
  // Fed in reads of odd sizes that cut sequences anywhere, never more bytes
  // than the queue has room for, as the terminal reads them; the keys are
  // taken whenever the queue is full, many times round the ring.
  std::vector<PcKey> keys;
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t room = std::min<std::size_t>(decoder.FreeSpace(), 37);
    if (room == 0) {
      for (const PcKey& key : Drain(decoder)) keys.push_back(key);
      continue;
    }
    decoder.Feed(std::string_view(stream).substr(at, room), 0);
    at += room;
  }
  decoder.Tick(1000);
  for (const PcKey& key : Drain(decoder)) keys.push_back(key);
  ASSERT_GT(expected.size(), 4 * KeyDecoder::kQueueCapacity);
  EXPECT_EQ(keys, expected);
}

TEST(KeyDecoderTest, QueueHoldsItsCapacityAndReportsFreeSpace) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.FreeSpace(), KeyDecoder::kQueueCapacity);
  decoder.Feed(std::string(KeyDecoder::kQueueCapacity - 1, 'q'), 0);
  decoder.Feed("r", 0);
  EXPECT_EQ(decoder.FreeSpace(), 0u);
  EXPECT_EQ(decoder.Front(), Plain('q'));
  decoder.Pop();
  decoder.Feed("s", 0);  // wraps round the ring
  std::vector<PcKey> keys = Drain(decoder);
  ASSERT_EQ(keys.size(), KeyDecoder::kQueueCapacity);
  EXPECT_EQ(keys[keys.size() - 2], Plain('r'));
  EXPECT_EQ(keys.back(), Plain('s'));
}

}  // namespace
}  // namespace velmorin

namespace velmorin {
namespace {

// What a decoder gives, keys and mouse events in the order they came.
struct Input {
  std::vector<PcKey> keys;  // in order
  std::vector<MouseEvent> mouse;
  std::string order;  // 'k' for a key, 'm' for a mouse event
  bool operator==(const Input&) const = default;
};

Input DrainInput(KeyDecoder& decoder) {
  Input in;
  while (decoder.InputWaiting()) {
    if (decoder.MouseNext()) {
      in.mouse.push_back(decoder.PopMouse());
      in.order += 'm';
    } else {
      in.keys.push_back(decoder.Pop());
      in.order += 'k';
    }
  }
  return in;
}

KeyDecoder MouseDecoder() {
  KeyDecoder decoder;
  decoder.SetMouse(true);
  return decoder;
}

constexpr MouseEvent Click(int column, int row) {
  return MouseEvent{MouseAction::kClick, column, row};
}

TEST(KeyDecoderMouseTest, ReportsOfBothFormsAreClicksAndWheelSteps) {
  const struct {
    const char* what;
    std::string bytes;
    std::vector<MouseEvent> mouse;
  } cases[] = {
      {"an SGR click", "\x1b[<0;28;10M\x1b[<0;28;10m", {Click(28, 10)}},
      {"a legacy click", "\x1b[M <*\x1b[M#<*", {Click(28, 10)}},
      {"the wheel",
       "\x1b[<65;3;4M\x1b[<64;5;6M",
       {{MouseAction::kWheelDown, 3, 4}, {MouseAction::kWheelUp, 5, 6}}},
      {"a press alone", "\x1b[<0;28;10M", {}},
      {"the right button", "\x1b[<2;28;10M\x1b[<2;28;10m", {}},
      {"a legacy column past 95 (a byte above 127) in UTF-8",
       "\x1b[M \xa0*\x1b[M#\xa0*",
       {Click(128, 10)}},
      {"an SGR form that is no report", "\x1b[<1;2x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KeyDecoder decoder = MouseDecoder();
    decoder.Feed(c.bytes, 0);
    decoder.Tick(1000);
    const Input in = DrainInput(decoder);
    EXPECT_EQ(in.keys, std::vector<PcKey>{}) << "no stray key";
    EXPECT_EQ(in.mouse, c.mouse);
  }
}

// Without the mouse asked for, reports still leave no key behind (a
// program before velmorin may have left reporting on).
TEST(KeyDecoderMouseTest, WithoutTheMouseReportsAreDroppedWhole) {
  KeyDecoder decoder;
  decoder.Feed("1\x1b[<0;28;10M\x1b[<0;28;10m\x1b[M <*\x1b[M#<*2", 0);
  decoder.Tick(1000);
  const Input in = DrainInput(decoder);
  EXPECT_EQ(in.keys, (std::vector<PcKey>{Plain('1'), Plain('2')}));
  EXPECT_TRUE(in.mouse.empty());
}

// Fed read by read, a report cut at any byte is the same one click, with
// the keys around it in their places.
TEST(KeyDecoderMouseTest, AReportCutAnywhereIsOneClickInItsPlace) {
  for (const std::string_view report :
       {std::string_view("\x1b[<0;28;10M\x1b[<0;28;10m"), std::string_view("\x1b[M <*\x1b[M#<*")}) {
    const std::string stream = "3" + std::string(report) + "4";
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
      SCOPED_TRACE(cut);
      KeyDecoder decoder = MouseDecoder();
      decoder.Feed(std::string_view(stream).substr(0, cut), 0);
      // Time passes between the reads, less than a lone Escape's wait.
      decoder.Tick(KeyDecoder::kEscapeWaitMs - 5);
      decoder.Feed(std::string_view(stream).substr(cut), KeyDecoder::kEscapeWaitMs - 5);
      decoder.Tick(1000);
      const Input in = DrainInput(decoder);
      EXPECT_EQ(in.keys, (std::vector<PcKey>{Plain('3'), Plain('4')}));
      EXPECT_EQ(in.mouse, std::vector<MouseEvent>{Click(28, 10)});
      EXPECT_EQ(in.order, "kmk");
    }
  }
}

// A report that stops half way is given up after the sequence wait, and
// dropped whole: none of its bytes become keys.
TEST(KeyDecoderMouseTest, AReportCutShortIsDroppedWhole) {
  for (const char* start : {"\x1b[<0;28", "\x1b[M ", "\x1b[M <"}) {
    SCOPED_TRACE(start);
    KeyDecoder decoder = MouseDecoder();
    decoder.Feed(start, 0);
    EXPECT_TRUE(decoder.MouseUnfinished());
    EXPECT_EQ(decoder.Deadline(), KeyDecoder::kSequenceWaitMs);
    decoder.Tick(KeyDecoder::kSequenceWaitMs);
    EXPECT_FALSE(decoder.MouseUnfinished());
    decoder.Feed("5", 200);
    const Input in = DrainInput(decoder);
    EXPECT_EQ(in.keys, std::vector<PcKey>{Plain('5')});
    EXPECT_TRUE(in.mouse.empty());
  }
}

TEST(KeyDecoderMouseTest, AHeldButtonIsUnfinishedUntilItsRelease) {
  KeyDecoder decoder = MouseDecoder();
  EXPECT_FALSE(decoder.MouseUnfinished());
  decoder.Feed("\x1b[<0;1;1M", 0);
  EXPECT_TRUE(decoder.MouseUnfinished());
  decoder.Feed("\x1b[<0;1;1m", 0);
  EXPECT_FALSE(decoder.MouseUnfinished());
  decoder.Mouse(MouseReport{MouseReport::Kind::kPress, 0, 2, 2});  // from gpm
  EXPECT_TRUE(decoder.MouseUnfinished());
  decoder.Mouse(MouseReport{MouseReport::Kind::kRelease, 0, 2, 2});
  EXPECT_EQ(DrainInput(decoder).mouse, (std::vector<MouseEvent>{Click(1, 1), Click(2, 2)}));
}

TEST(KeyDecoderMouseTest, KeysAndEventsKeepTheirOrderAndTheEventQueueItsSize) {
  KeyDecoder decoder = MouseDecoder();
  std::string stream;
  for (std::size_t i = 0; i < KeyDecoder::kMouseCapacity + 5; ++i) stream += "a\x1b[<65;1;1M";
  decoder.Feed(stream, 0);
  const Input in = DrainInput(decoder);
  std::string order;
  for (std::size_t i = 0; i < KeyDecoder::kMouseCapacity + 5; ++i)
    order += i < KeyDecoder::kMouseCapacity ? "km" : "k";
  EXPECT_EQ(in.order, order) << "events beyond the room are dropped, keys never";
}

// A terminal whose F1 is ESC [ M (cons25): its key string wins, no report.
TEST(KeyDecoderMouseTest, AKeyStringOfTheSameBytesIsAKey) {
  KeyDecoder decoder = MouseDecoder();
  const KeyString f1[] = {{"\x1b[M", Extended(59)}};
  decoder.LoadKeyStrings(f1);
  decoder.Feed("\x1b[M1", 0);
  decoder.Tick(1000);
  const Input in = DrainInput(decoder);
  EXPECT_EQ(in.keys, (std::vector<PcKey>{Extended(59), Plain('1')}));
  EXPECT_TRUE(in.mouse.empty());
}

}  // namespace
}  // namespace velmorin
