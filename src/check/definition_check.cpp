// SPDX-License-Identifier: MIT
// The checker's reading of a definition file. velmorin's reader takes the
// records; the observer here judges each one, and a line counter fed with
// the blocks the reader reads gives every record the line an editor shows it
// on, and finds the line ends and UTF-8 text between records.
#include "check/definition_check.h"

#include <algorithm>
#include <cstdio>

#include "catalogue/definition_reader.h"
#include "catalogue/text_file.h"
#include "console/cp437.h"

namespace velmorin {
namespace {

// What the catalogue keeps of a text, and what the reader sees of a line.
constexpr std::size_t kTextLimit = Text40::Capacity();
constexpr std::size_t kPasswordLimit = Text30::Capacity();
constexpr std::size_t kLineBufferSize = LineText::Capacity();
constexpr std::size_t kFindingsKept = 2000;  // of each kind; the rest are counted

const char* const kNoMenu = "velmorin loads no menu from this file";

// The findings in the order of the kinds, each kind in reading order; the
// report sorts them by line, keeping that order within a line.
struct Findings {
  enum Kind { kRecord, kStop, kLineEnd, kUtf8, kKinds };
  std::vector<Diagnostic> of[kKinds];
  std::uint64_t not_kept = 0;

  void Add(Kind kind, int line, std::string text) {
    if (of[kind].size() == kFindingsKept) {
      ++not_kept;
      return;
    }
    of[kind].push_back({line, std::move(text)});
  }
};

std::string Quoted(std::string_view cp437) {
  return "\"" + Printable(cp437) + "\"";
}

// Counts the lines of the bytes the reader reads, as an editor counts them
// (CR LF, a CR alone or an LF alone ends a line; in a converted file only CR
// LF), and reports LF line ends and UTF-8 text on the way. It looks only at
// bytes the reader has moved past, so it never reports past a Ctrl-Z that
// ends the reading.
class LineCounter : public ReadTap {
 public:
  LineCounter(const std::vector<int>& line_of, Findings& findings)
      : line_of_(line_of), converted_(!line_of.empty()), findings_(findings) {}

  void Taken(const unsigned char* bytes, std::size_t size) override {
    Process(block_.size());  // the block before has been read past to its end
    block_.assign(reinterpret_cast<const char*>(bytes), size);
    done_in_block_ = 0;
  }

  // The line of the byte at `at`, the next one the reader takes.
  int LineAt(uint64_t at) {
    Process(static_cast<std::size_t>(at - (processed_ - done_in_block_)));
    return Map(cr_before_ ? line_ + 1 : line_);
  }
  // A line number of the bytes (from 1 on) as the administrator's text
  // numbers it.
  int Map(int line) const {
    if (!converted_) return line;
    const int mapped = static_cast<int>(line_of_.size());
    if (line < mapped) return line_of_[static_cast<std::size_t>(line)];
    return line_of_.back() + line - mapped + 1;
  }
  // A Ctrl-Z after a comment does not end the reading; it matters when
  // anything but line ends follows from `from` on.
  void WatchForContent(uint64_t from, int line) {
    if (content_seen_ && last_content_at_ >= from) return ReportCtrlZ(line);
    watched_.push_back({from, line});
  }
  // The reading has ended at `at`: the last line end is judged.
  void End(uint64_t at) {
    LineAt(at);
    if (lf_alone_line_) ReportLfAlone(false);
    if (not_utf8_ || continuations_ > 0) findings_.of[Findings::kUtf8].clear();
  }
  // What follows the end of the reading holds something.
  void ContentAfterTheEnd() {
    for (const auto& [from, line] : watched_) ReportCtrlZ(line);
    watched_.clear();
  }

 private:
  void ReportCtrlZ(int line) {
    findings_.Add(Findings::kRecord, line,
                  "this Ctrl-Z (26) follows a comment line, so it does not end the reading: "
                  "velmorin ignores the rest of this line and reads on");
  }

  void ReportLfAlone(bool line_follows) {
    const int line = lf_alone_line_;
    lf_alone_line_ = 0;
    findings_.Add(
        Findings::kLineEnd, line,
        "the line ends with LF alone, which velmorin does not take as a line end: " +
            (line_follows ? "it reads line " + std::to_string(line + 1) + " as part of this one"
                          : std::string("it keeps the LF as part of this line")));
  }

  // Counts the bytes of the current block up to `until`.
  void Process(std::size_t until) {
    until = std::min(until, block_.size());
    for (; done_in_block_ < until; ++done_in_block_, ++processed_)
      Step(static_cast<uint8_t>(block_[done_in_block_]));
  }

  void Step(uint8_t byte) {
    if (lf_alone_line_) ReportLfAlone(true);
    if (cr_before_) {
      cr_before_ = false;
      if (byte == kLineFeed) {  // CR LF: one line end
        ++line_;
        window_size_ = 0;
        return;
      }
      ++line_;
    }
    if (byte != kCarriageReturn && byte != kLineFeed && byte != kCtrlZ) {
      content_seen_ = true;
      last_content_at_ = processed_;
      if (!watched_.empty()) ContentAfterTheEnd();
    }
    if (byte == kCarriageReturn) {
      cr_before_ = true;
      window_size_ = 0;
      if (continuations_ > 0) not_utf8_ = true;
      continuations_ = 0;
      return;
    }
    if (byte == kLineFeed && !converted_) {
      lf_alone_line_ = line_;  // reported once the next byte shows whether a line follows
      ++line_;
      window_size_ = 0;
      return;
    }
    if (!converted_) {
      ValidateUtf8(byte);
      LookForUtf8(byte);
    }
  }

  // Any byte of 128 or more that is no part of valid UTF-8 (box lines, most
  // accents of code page 437) shows the file is not UTF-8 at all.
  void ValidateUtf8(uint8_t byte) {
    if (continuations_ > 0) {
      if ((byte & 0xC0) == 0x80) {
        --continuations_;
        return;
      }
      not_utf8_ = true;
      continuations_ = 0;
    }
    if (byte < 0x80) return;
    if (byte >= 0xC2 && byte <= 0xDF) {
      continuations_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      continuations_ = 2;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      continuations_ = 3;
    } else {
      not_utf8_ = true;
    }
  }

  // A UTF-8 sequence ending with `byte`; one report a line.
  void LookForUtf8(uint8_t byte) {
    if (window_size_ == 4) {
      std::copy(window_ + 1, window_ + 4, window_);
      --window_size_;
    }
    window_[window_size_++] = static_cast<char>(byte);
    for (std::size_t n = 2; n <= window_size_; ++n) {
      const std::string_view sequence(window_ + window_size_ - n, n);
      const Utf8Step step = NextUtf8(sequence, 0);
      if (step.byte_only || step.length != n) continue;
      window_size_ = 0;
      const uint64_t at = processed_ + 1 - n;
      if (at == 0 && n == 3 && step.ch == 0xFEFF) {
        byte_order_mark_ = true;
        return;
      }
      if (line_ == reported_line_) return;
      reported_line_ = line_;
      ReportUtf8(sequence, step.ch);
      return;
    }
  }

  void ReportUtf8(std::string_view sequence, char32_t ch) {
    std::string as_utf8;
    AppendUtf8(as_utf8, ch);
    std::string text =
        "\"" + as_utf8 + "\" looks like UTF-8: velmorin shows its bytes as " + Quoted(sequence);
    if (UnicodeToCp437(ch) < 0x80)
      text += "; it has no code page 437 form";
    else if (byte_order_mark_)
      text += "; velmorin-check --fix turns it into code page 437";
    else
      text +=
          "; a UTF-8 file needs LF line ends or a byte order mark for velmorin-check --fix "
          "to convert it";
    findings_.Add(Findings::kUtf8, line_, std::move(text));
  }

  const std::vector<int>& line_of_;
  const bool converted_;
  Findings& findings_;
  std::string block_;  // the block last read
  std::size_t done_in_block_ = 0;
  uint64_t processed_ = 0;  // bytes counted
  int line_ = 1;            // the line of the next byte, unless a CR came just before
  bool cr_before_ = false;
  bool content_seen_ = false;
  uint64_t last_content_at_ = 0;
  std::vector<std::pair<uint64_t, int>> watched_;
  char window_[4] = {};
  std::size_t window_size_ = 0;
  bool byte_order_mark_ = false;
  int reported_line_ = 0;
  int lf_alone_line_ = 0;  // the line of an LF alone not yet reported
  int continuations_ = 0;  // UTF-8 continuation bytes still due
  bool not_utf8_ = false;
};

std::string Ordinal(int n) {
  const int last_two = n % 100;
  const int last = n % 10;
  const char* suffix = "th";
  if (last_two < 11 || last_two > 13) {
    if (last == 1) suffix = "st";
    if (last == 2) suffix = "nd";
    if (last == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

// "a 9th", "an 11th".
std::string WithArticle(int n) {
  const std::string number = std::to_string(n);
  const bool vowel = number[0] == '8' || n == 11 || n == 18;
  return (vowel ? "an " : "a ") + Ordinal(n);
}

const char* KindOf(uint8_t code) {
  switch (code) {
    case '%':
      return "menu title";
    case '*':
      return "item label";
    case '+':
      return "command line";
    case '?':
      return "description";
    case '^':
      return "password";
    default:
      return "line";
  }
}

bool HasSmallLetter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; });
}

// Judges each record the reader takes, with the line it stands on.
class Judge : public DefinitionObserver {
 public:
  Judge(LineCounter& lines, Findings& findings, DefinitionAnalysis& result)
      : lines_(lines), findings_(findings), result_(result) {}

  void LineStart(uint64_t at) override { line_ = lines_.LineAt(at); }

  void Record(const DefinitionRecord& record) override {
    if (!record.real) return;  // the Ctrl-Z that stands for the end of the file
    if (record.code != kCarriageReturn) empty_run_ = 0;
    switch (record.use) {
      case RecordUse::kTitle:
      case RecordUse::kMenuBeyondCapacity:
        return TakeMenu(record);
      case RecordUse::kLabel:
      case RecordUse::kItemBeforeMenu:
      case RecordUse::kItemBeyondCapacity:
        return TakeItem(record);
      case RecordUse::kCommand:
      case RecordUse::kCommandBeyondCapacity:
      case RecordUse::kHelp:
      case RecordUse::kPassword:
        return TakeItemLine(record);
      case RecordUse::kBeforeFirstItem:
        return Warn(std::string("a ") + KindOf(record.code) +
                    " before the first item of its menu: velmorin ignores it");
      case RecordUse::kInIgnoredPart:
        if (record.code == '*') label_.clear();
        return;  // reported with the menu or item it belongs to
      case RecordUse::kNoMeaning:
        return TakeUnknownCode(record);
    }
  }

 private:
  void Warn(std::string text) { findings_.Add(Findings::kRecord, line_, std::move(text)); }
  void Warn(int line, std::string text) { findings_.Add(Findings::kRecord, line, std::move(text)); }

  // Reports the part of the text beyond `limit` and gives the part kept.
  std::string Kept(const DefinitionRecord& record, std::size_t limit) {
    std::string_view text = record.text;
    const uint64_t length = record.text_end - record.text_at;
    if (length > limit) {
      std::string dropped = Quoted(text.substr(limit));
      if (length > kLineBufferSize) dropped = "the rest, which begins " + dropped;
      Warn(std::string("the ") + KindOf(record.code) + " is " + std::to_string(length) +
           " characters long: velmorin keeps the first " + std::to_string(limit) + " and drops " +
           dropped);
      text = text.substr(0, limit);
    }
    return std::string(text);
  }

  // Bell, backspace and line feed are acted on by the screen, not shown.
  void CheckShownText(uint8_t code, std::string_view shown) {
    static constexpr struct {
      char ch;
      const char* name;
      const char* effect;
    } kActedOn[] = {
        {7, "a bell (7)", "beeps"},
        {8, "a backspace (8)", "moves the cursor back"},
        {10, "a line feed (10)", "moves to the next row"},
    };
    for (const auto& control : kActedOn)
      if (shown.find(control.ch) != std::string_view::npos)
        Warn(std::string("the ") + KindOf(code) + " holds " + control.name + ": the screen " +
             control.effect + " there instead of showing a character");
  }

  void TakeMenu(const DefinitionRecord& record) {
    label_.clear();
    if (record.use == RecordUse::kMenuBeyondCapacity) {
      return Warn(WithArticle(record.ordinal) +
                  " menu: velmorin reads at most 8 menus and ignores this one with its items");
    }
    result_.menu_lines[record.menu][0] = line_;
    title_ = Kept(record, kTextLimit);
    CheckShownText('%', title_);
  }

  void TakeItem(const DefinitionRecord& record) {
    label_.clear();
    if (record.use == RecordUse::kItemBeforeMenu)
      return Warn("an item before the first menu line: velmorin ignores it with its lines");
    if (record.use == RecordUse::kItemBeyondCapacity)
      return Warn(WithArticle(record.ordinal) + " item in menu " + Quoted(title_) +
                  ": velmorin reads at most 8 items a menu and ignores this one with its lines");
    result_.menu_lines[record.menu][record.item] = line_;
    label_ = Kept(record, kTextLimit);
    help_line_ = password_line_ = 0;
    CheckShownText('*', label_);
    if (CentreText(title_) == std::string_view(label_))
      Warn("the item label equals the menu title as shown, so velmorin does not draw it");
  }

  void TakeItemLine(const DefinitionRecord& record) {
    const std::string label = Quoted(label_);
    switch (record.use) {
      case RecordUse::kCommandBeyondCapacity:
        return Warn(WithArticle(record.ordinal) + " command line for item " + label +
                    ": velmorin keeps 10 command lines an item and ignores this one");
      case RecordUse::kCommand:
        Kept(record, kTextLimit);
        return;
      case RecordUse::kHelp:
        if (help_line_)
          Warn("a second description for item " + label + " (the first is on line " +
               std::to_string(help_line_) + "): velmorin keeps only this one");
        help_line_ = line_;
        CheckShownText('?', Kept(record, kTextLimit));
        return;
      default:
        break;
    }
    if (password_line_)
      Warn("a second password for item " + label + " (the first is on line " +
           std::to_string(password_line_) + "): velmorin keeps only this one");
    password_line_ = line_;
    if (HasSmallLetter(Kept(record, kPasswordLimit))) {
      Warn(
          "the password holds small letters, but typed keys are upper-cased, so it can never "
          "be typed: write it in capitals");
      result_.repairs.passwords_to_raise.emplace_back(record.text_at,
                                                      record.text_end - record.text_at);
      result_.repairs.password_line_numbers.push_back(line_);
    }
  }

  // An empty line: its CR is taken as a line code, and the text runs on over
  // its LF to the end of the following line, which is lost.
  void TakeEmptyLine(const DefinitionRecord& record) {
    if (empty_run_ == 0) first_empty_line_ = line_;
    const std::string_view text = record.text;
    const bool after_line_feed = !text.empty() && text[0] == '\n';
    const std::string_view swallowed = after_line_feed ? text.substr(1) : text;
    if (swallowed.empty()) {
      // Either the next line is empty too and both go together, or the file ends.
      empty_run_ += record.end == TextEnd::kAtCarriageReturn ? 2 : 1;
      return;
    }
    ++empty_run_;
    const char code = swallowed[0];
    if (std::string_view("%*+?^").find(code) != std::string_view::npos) {
      const std::string run =
          empty_run_ == 1
              ? "the empty line before it (line " + std::to_string(line_) + ")"
              : "the odd run of " + std::to_string(empty_run_) + " empty lines before it (lines " +
                    std::to_string(first_empty_line_) + " to " + std::to_string(line_) + ")";
      Warn(line_ + 1, "this line is lost: velmorin reads " + run +
                          " together with it; an even number of empty lines is harmless");
      result_.repairs.empty_lines_to_drop.push_back(record.code_at);
      result_.repairs.empty_line_numbers.push_back(line_);
    }
    empty_run_ = 0;
  }

  void TakeUnknownCode(const DefinitionRecord& record) {
    if (record.code == kCarriageReturn) return TakeEmptyLine(record);
    if (record.code == kCtrlZ) return lines_.WatchForContent(record.text_at, line_);
    if (record.code == kLineFeed) return;  // the line before ends with LF alone, reported there
    std::string what;
    if (record.code_at == 0 && record.code == 0xEF && record.text.substr(0, 2) == "\xBB\xBF")
      what = "a UTF-8 byte order mark";
    else if (record.code == ' ')
      what = "a blank";
    else if (record.code == '\t')
      what = "a tab";
    else
      what = Quoted(std::string(1, static_cast<char>(record.code))) + " (code " +
             std::to_string(record.code) + ")";
    Warn("the line starts with " + what +
         ", which is no line code: velmorin ignores the whole line");
  }

  LineCounter& lines_;
  Findings& findings_;
  DefinitionAnalysis& result_;
  int line_ = 1;       // the line of the record being judged
  std::string title_;  // of the menu being filled, as stored
  std::string label_;  // of the item being filled, as stored
  int help_line_ = 0;
  int password_line_ = 0;
  int empty_run_ = 0;
  int first_empty_line_ = 0;
};

// After the reading: a Ctrl-Z that ended it with more after it, and what
// follows it at all. Reads on only as far as the first byte of content.
void JudgeTheEnd(TextFile& file, LineCounter& lines, Findings& findings) {
  const int line = lines.LineAt(file.Offset());
  const bool stopped = file.PeekChar() == kCtrlZ;
  lines.End(file.Offset());  // a last LF alone is followed by nothing velmorin reads
  if (!stopped) return;
  findings.Add(Findings::kStop, line, "");
  file.SetTap(nullptr);
  file.ReadChar();
  for (int next; (next = file.PeekChar()) >= 0; file.ReadChar()) {
    if (next != kCarriageReturn && next != kLineFeed && next != kCtrlZ) {
      findings.of[Findings::kStop].back().text =
          "a Ctrl-Z (26) ends the reading here: velmorin never reads what follows it";
      lines.ContentAfterTheEnd();
      return;
    }
  }
  findings.of[Findings::kStop].clear();
}

}  // namespace

std::string Printable(std::string_view cp437) {
  std::string out;
  for (char byte : cp437) {
    const auto code = static_cast<uint8_t>(byte);
    if (code < 32 || code == 127) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", code);
      out += escaped;
    } else {
      AppendUtf8(out, kCp437Glyphs[code]);
    }
  }
  return out;
}

FileResult AnalyseDefinition(TextFile& file, DefinitionAnalysis& result,
                             const std::vector<int>& line_of) {
  Findings findings;
  LineCounter lines(line_of, findings);
  Judge judge(lines, findings, result);
  file.SetTap(&lines);
  FileResult read = ReadMenuDefinition(file, *result.catalogue, &judge);
  if (read.IsOk()) JudgeTheEnd(file, lines, findings);
  file.SetTap(nullptr);
  if (!read.IsOk()) return read;
  if (!file.Error().IsOk()) return file.Error();

  for (auto& kind : findings.of)
    for (Diagnostic& d : kind) result.diagnostics.push_back(std::move(d));
  if (result.catalogue->MenuCount == 0) result.diagnostics.push_back({1, kNoMenu});
  SortByLine(result.diagnostics);
  result.findings_not_kept = findings.not_kept;
  return {};
}

DefinitionAnalysis AnalyseDefinition(std::string_view bytes, const std::vector<int>& line_of) {
  DefinitionAnalysis result;
  TextFile file;
  // Bytes in memory are opened, read and closed without a failure.
  static_cast<void>(file.OpenMemory(bytes.data(), bytes.size(), "velmorin.def"));
  static_cast<void>(AnalyseDefinition(file, result, line_of));
  static_cast<void>(file.Close());
  return result;
}

}  // namespace velmorin
