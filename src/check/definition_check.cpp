// The checker's walk over a definition file. It reads the bytes with the same
// primitives and in the same order as the definition reader (a line code, the
// comment loop without an end test, the text up to CR or Ctrl-Z, the skip to
// the next line), and judges each record with the line number it started on.
#include "check/definition_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "catalogue/definition_reader.h"
#include "console/cp437.h"

namespace velmorin {
namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr std::size_t kTextLimit = 40;
constexpr std::size_t kPasswordLimit = 30;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Line number of every offset, counted the way an editor counts: CR LF, a CR
// alone and an LF alone each end a line. Offset size() is the end.
class LineNumbers {
 public:
  explicit LineNumbers(std::string_view bytes) : line_of_(bytes.size() + 1, 1) {
    int line = 1;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      line_of_[i] = line;
      const auto ch = static_cast<uint8_t>(bytes[i]);
      if (ch == kLf || (ch == kCr && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))) ++line;
    }
    line_of_[bytes.size()] = line;
  }
  int Of(std::size_t offset) const { return line_of_[std::min(offset, line_of_.size() - 1)]; }

 private:
  std::vector<int> line_of_;
};

enum class TextEnd { kCarriageReturn, kCtrlZ, kEndOfFile };

// One record as the reader takes it: its line code and the text after it.
struct Record {
  std::size_t code_at = 0;
  uint8_t code = 0;
  std::size_t text_at = 0;
  std::size_t text_length = 0;
  TextEnd end = TextEnd::kEndOfFile;
};

// The reader's primitives over a byte string.
class ByteWalk {
 public:
  explicit ByteWalk(std::string_view bytes) : bytes_(bytes) {}

  bool AtEndOfFile() const { return pos_ >= bytes_.size() || Byte(pos_) == kCtrlZ; }
  bool AtEndOfLine() const { return AtEndOfFile() || Byte(pos_) == kCr; }
  uint8_t ReadChar() { return pos_ < bytes_.size() ? Byte(pos_++) : kCtrlZ; }
  void SkipLine() {
    while (pos_ < bytes_.size()) {
      const uint8_t ch = Byte(pos_);
      if (ch == kCtrlZ) return;
      ++pos_;
      if (ch == kCr) {
        if (pos_ < bytes_.size() && Byte(pos_) == kLf) ++pos_;
        return;
      }
    }
  }
  std::size_t Position() const { return pos_; }
  uint8_t Byte(std::size_t at) const { return static_cast<uint8_t>(bytes_[at]); }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// The records of the file in reading order, and where the reading stopped.
std::vector<Record> ReadRecords(std::string_view bytes, std::size_t& stopped_at) {
  std::vector<Record> records;
  ByteWalk walk(bytes);
  while (!walk.AtEndOfFile()) {
    Record record;
    record.code_at = walk.Position();
    record.code = walk.ReadChar();
    while (record.code == '.') {
      walk.SkipLine();
      record.code_at = walk.Position();
      record.code = walk.ReadChar();
    }
    record.text_at = walk.Position();
    while (!walk.AtEndOfLine()) walk.ReadChar();
    record.text_length = walk.Position() - record.text_at;
    if (walk.Position() >= bytes.size())
      record.end = TextEnd::kEndOfFile;
    else
      record.end = walk.Byte(walk.Position()) == kCr ? TextEnd::kCarriageReturn : TextEnd::kCtrlZ;
    walk.SkipLine();
    // At the very end ReadChar gives a Ctrl-Z that stands for no byte at all.
    if (record.code_at < bytes.size()) records.push_back(record);
  }
  stopped_at = walk.Position();
  return records;
}

// True when anything but line ends and Ctrl-Z follows `from`.
bool HasContentFrom(std::string_view bytes, std::size_t from) {
  for (std::size_t i = from; i < bytes.size(); ++i) {
    const auto ch = static_cast<uint8_t>(bytes[i]);
    if (ch != kCr && ch != kLf && ch != kCtrlZ) return true;
  }
  return false;
}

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

std::string Quoted(std::string_view cp437) {
  return "\"" + Printable(cp437) + "\"";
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

// Judges the records in order, building the catalogue as the reader fills it.
class Judge {
 public:
  Judge(std::string_view bytes, const LineNumbers& lines, DefinitionAnalysis& result)
      : bytes_(bytes), lines_(lines), result_(result) {}

  void Take(const Record& record) {
    const std::string_view text = bytes_.substr(record.text_at, record.text_length);
    const int line = lines_.Of(record.code_at);
    if (record.code != kCr) empty_run_ = 0;
    switch (record.code) {
      case '%':
        return TakeMenu(line, text);
      case '*':
        return TakeItem(line, text);
      case '+':
      case '?':
      case '^':
        return TakeItemLine(record.code, line, record.text_at, text);
      case kCr:
        return TakeEmptyLine(record, line, text);
      case kCtrlZ:
        if (HasContentFrom(bytes_, record.text_at))
          Warn(line,
               "this Ctrl-Z (26) follows a comment line, so it does not end the reading: "
               "velmorin ignores the rest of this line and reads on");
        return;
      case kLf:
        return;  // the line before ends with LF alone, which is reported there
      default:
        return TakeUnknownCode(record, line);
    }
  }

 private:
  void Warn(int line, std::string text) { result_.diagnostics.push_back({line, std::move(text)}); }

  // Reports the part of `text` beyond `limit` and gives the part kept.
  std::string Kept(uint8_t code, int line, std::string_view text, std::size_t limit) {
    if (text.size() > limit) {
      Warn(line, std::string("the ") + KindOf(code) + " is " + std::to_string(text.size()) +
                     " characters long: velmorin keeps the first " + std::to_string(limit) +
                     " and drops " + Quoted(text.substr(limit)));
      text = text.substr(0, limit);
    }
    return std::string(text);
  }

  // Bell, backspace and line feed are acted on by the screen, not shown.
  void CheckShownText(uint8_t code, int line, std::string_view shown) {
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
        Warn(line, std::string("the ") + KindOf(code) + " holds " + control.name + ": the screen " +
                       control.effect + " there instead of showing a character");
  }

  void TakeMenu(int line, std::string_view text) {
    ++menus_seen_;
    items_seen_ = 0;
    item_ = nullptr;
    if (result_.menus.size() == MaxMenus) {
      menu_ = nullptr;
      Warn(line, WithArticle(menus_seen_) +
                     " menu: velmorin reads at most 8 menus and ignores this one with its items");
      return;
    }
    menu_ = &result_.menus.emplace_back();
    menu_->line = line;
    menu_->title = Kept('%', line, text, kTextLimit);
    CheckShownText('%', line, menu_->title);
  }

  void TakeItem(int line, std::string_view text) {
    ++items_seen_;
    item_ = nullptr;
    commands_seen_ = 0;
    if (menus_seen_ == 0) {
      Warn(line, "an item before the first menu line: velmorin ignores it with its lines");
      return;
    }
    if (!menu_) return;  // part of a menu that is ignored, reported there
    if (menu_->items.size() == MaxItems) {
      Warn(line, WithArticle(items_seen_) + " item in menu " + Quoted(menu_->title) +
                     ": velmorin reads at most 8 items a menu and ignores this one with its "
                     "lines");
      return;
    }
    item_ = &menu_->items.emplace_back();
    item_->line = line;
    item_->label = Kept('*', line, text, kTextLimit);
    CheckShownText('*', line, item_->label);
    if (CentreText(menu_->title) == std::string_view(item_->label))
      Warn(line, "the item label equals the menu title as shown, so velmorin does not draw it");
  }

  void TakeItemLine(uint8_t code, int line, std::size_t text_at, std::string_view text) {
    if (!item_) {
      if (items_seen_ == 0 && (menus_seen_ == 0 || menu_))
        Warn(line, std::string("a ") + KindOf(code) +
                       " before the first item of its menu: velmorin ignores it");
      return;  // otherwise part of an ignored menu or item, reported there
    }
    const std::string label = Quoted(item_->label);
    if (code == '+') {
      ++commands_seen_;
      if (item_->commands.size() == MaxCommandLines) {
        Warn(line, WithArticle(commands_seen_) + " command line for item " + label +
                       ": velmorin keeps 10 command lines an item and ignores this one");
        return;
      }
      item_->commands.push_back(Kept(code, line, text, kTextLimit));
      return;
    }
    if (code == '?') {
      if (item_->help_line)
        Warn(line, "a second description for item " + label + " (the first is on line " +
                       std::to_string(item_->help_line) + "): velmorin keeps only this one");
      item_->help = Kept(code, line, text, kTextLimit);
      item_->help_line = line;
      CheckShownText(code, line, item_->help);
      return;
    }
    if (item_->password_line)
      Warn(line, "a second password for item " + label + " (the first is on line " +
                     std::to_string(item_->password_line) + "): velmorin keeps only this one");
    item_->password = Kept(code, line, text, kPasswordLimit);
    item_->password_line = line;
    if (HasSmallLetter(item_->password)) {
      Warn(line,
           "the password holds small letters, but typed keys are upper-cased, so it can never "
           "be typed: write it in capitals");
      result_.repairs.passwords_to_raise.emplace_back(text_at, text.size());
      result_.repairs.password_line_numbers.push_back(line);
    }
  }

  // An empty line: its CR is taken as a line code, and the text runs on over
  // its LF to the end of the following line, which is lost.
  void TakeEmptyLine(const Record& record, int line, std::string_view text) {
    if (empty_run_ == 0) first_empty_line_ = line;
    const bool after_line_feed = !text.empty() && text[0] == '\n';
    const std::string_view swallowed = after_line_feed ? text.substr(1) : text;
    if (swallowed.empty()) {
      // Either the next line is empty too and both go together, or the file ends.
      empty_run_ += record.end == TextEnd::kCarriageReturn ? 2 : 1;
      return;
    }
    ++empty_run_;
    const int lost_line = lines_.Of(record.text_at + (after_line_feed ? 1 : 0));
    const char code = swallowed[0];
    if (std::string_view("%*+?^").find(code) != std::string_view::npos) {
      std::string run =
          empty_run_ == 1
              ? "the empty line before it (line " + std::to_string(line) + ")"
              : "the odd run of " + std::to_string(empty_run_) + " empty lines before it (lines " +
                    std::to_string(first_empty_line_) + " to " + std::to_string(line) + ")";
      Warn(lost_line, "this line is lost: velmorin reads " + run +
                          " together with it; an even number of empty lines is harmless");
      result_.repairs.empty_lines_to_drop.push_back(record.code_at);
      result_.repairs.empty_line_numbers.push_back(line);
    }
    empty_run_ = 0;
  }

  void TakeUnknownCode(const Record& record, int line) {
    std::string what;
    if (record.code_at == 0 && bytes_.substr(0, 3) == kByteOrderMark)
      what = "a UTF-8 byte order mark";
    else if (record.code == ' ')
      what = "a blank";
    else if (record.code == '\t')
      what = "a tab";
    else
      what = Quoted(std::string_view(bytes_.data() + record.code_at, 1)) + " (code " +
             std::to_string(record.code) + ")";
    Warn(line, "the line starts with " + what +
                   ", which is no line code: velmorin ignores the whole line");
  }

  std::string_view bytes_;
  const LineNumbers& lines_;
  DefinitionAnalysis& result_;
  int menus_seen_ = 0;
  int items_seen_ = 0;  // of the current menu, ignored ones included
  int commands_seen_ = 0;
  CheckedMenu* menu_ = nullptr;  // the menu being filled; null when ignored
  CheckedItem* item_ = nullptr;  // the item being filled; null when ignored
  int empty_run_ = 0;
  int first_empty_line_ = 0;
};

void CheckUtf8(std::string_view bytes, std::size_t until, const LineNumbers& lines,
               std::vector<Diagnostic>& out) {
  std::size_t from = bytes.substr(0, 3) == kByteOrderMark ? 3 : 0;
  int reported_line = 0;
  std::size_t at = 0;
  std::size_t length = 0;
  char32_t ch = 0;
  while (FindUtf8Sequence(bytes.substr(0, until), from, at, length, ch)) {
    from = at + length;
    const int line = lines.Of(at);
    if (line == reported_line) continue;
    reported_line = line;
    std::string as_utf8;
    AppendUtf8(as_utf8, ch);
    std::string text = "\"" + as_utf8 + "\" looks like UTF-8: velmorin shows its bytes as " +
                       Quoted(bytes.substr(at, length));
    text += UnicodeToCp437(ch) >= 0x80 ? "; velmorin-check --fix turns it into code page 437"
                                       : "; it has no code page 437 form";
    out.push_back({line, std::move(text)});
  }
}

// One walk over `bytes`: the catalogue, the findings and the repairs.
DefinitionAnalysis Walk(std::string_view bytes) {
  DefinitionAnalysis result;
  const LineNumbers lines(bytes);
  std::size_t stopped_at = 0;
  const std::vector<Record> records = ReadRecords(bytes, stopped_at);
  Judge judge(bytes, lines, result);
  for (const Record& record : records) judge.Take(record);

  if (stopped_at < bytes.size() && HasContentFrom(bytes, stopped_at + 1))
    result.diagnostics.push_back(
        {lines.Of(stopped_at),
         "a Ctrl-Z (26) ends the reading here: velmorin never reads what follows it"});
  for (std::size_t i = 0; i < stopped_at; ++i)
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
      result.diagnostics.push_back(
          {lines.Of(i),
           "the line ends with LF alone, which velmorin does not take as a line "
           "end: it reads line " +
               std::to_string(lines.Of(i) + 1) + " as part of this one"});
  CheckUtf8(bytes, stopped_at, lines, result.diagnostics);
  return result;
}

const char* const kNoMenu = "velmorin loads no menu from this file";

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

bool FindUtf8Sequence(std::string_view bytes, std::size_t from, std::size_t& at,
                      std::size_t& length, char32_t& ch) {
  for (std::size_t i = from; i < bytes.size(); ++i) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    std::size_t n = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      n = 2, value = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      n = 3, value = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      n = 4, value = lead & 0x07, smallest = 0x10000;
    } else {
      continue;
    }
    if (i + n > bytes.size()) continue;
    bool valid = true;
    for (std::size_t k = 1; k < n && valid; ++k) {
      const auto next = static_cast<uint8_t>(bytes[i + k]);
      valid = (next & 0xC0) == 0x80;
      value = (value << 6) | (next & 0x3F);
    }
    if (!valid || value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
      continue;
    at = i;
    length = n;
    ch = value;
    return true;
  }
  return false;
}

DefinitionAnalysis AnalyseDefinition(std::string_view bytes) {
  DefinitionAnalysis result = Walk(bytes);
  const bool has_cr = bytes.find('\r') != std::string_view::npos;
  const bool has_lf = bytes.find('\n') != std::string_view::npos;
  if (has_lf && !has_cr) {
    // Judged as written, the file is one line; judge it as meant instead.
    std::string with_cr_lf;
    for (char ch : bytes) {
      if (ch == '\n') with_cr_lf += '\r';
      with_cr_lf += ch;
    }
    DefinitionAnalysis as_meant = Walk(with_cr_lf);
    result.diagnostics = std::move(as_meant.diagnostics);
    result.diagnostics.insert(
        result.diagnostics.begin(),
        {1,
         "every line ends with LF alone: velmorin needs CR LF and reads this whole file as one "
         "single line (velmorin-check --fix rewrites the line ends); the other warnings are for "
         "the file with CR LF line ends"});
    std::erase_if(result.diagnostics, [](const Diagnostic& d) { return d.text == kNoMenu; });
    result.lf_only = true;
    result.repairs = RepairPlan{};  // offsets of the rewritten bytes; --fix walks them itself
  }
  if (result.menus.empty()) result.diagnostics.push_back({1, kNoMenu});
  std::stable_sort(result.diagnostics.begin(), result.diagnostics.end(),
                   [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
  return result;
}

void FillCatalogue(const DefinitionAnalysis& analysis, ProgramState& state) {
  state.MenuCount = static_cast<int8_t>(analysis.menus.size());
  for (std::size_t m = 0; m < analysis.menus.size(); ++m) {
    const CheckedMenu& menu = analysis.menus[m];
    const std::size_t mi = m + 1;
    state.MenuText[mi][0] = CentreText(menu.title);
    state.ItemCount[mi] = static_cast<int8_t>(menu.items.size());
    for (std::size_t j = 0; j < menu.items.size(); ++j) {
      const CheckedItem& item = menu.items[j];
      state.MenuText[mi][j + 1] = std::string_view(item.label);
      state.ItemHelp[mi][j + 1] = CentreText(item.help);
      state.ItemPassword[mi][j + 1] = std::string_view(item.password);
      for (std::size_t k = 0; k < item.commands.size(); ++k)
        state.ItemCommands[mi][j + 1][k + 1] = std::string_view(item.commands[k]);
    }
  }
}

}  // namespace velmorin
