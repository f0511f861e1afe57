// SPDX-License-Identifier: MIT
// The definition file reader: one record per line, its first character the
// line code. Fills the catalogue in file order, then centres titles and
// descriptions. Lines the catalogue has no room for are read and dropped.
#include "catalogue/definition_reader.h"

namespace velmorin {

namespace {

// Texts already empty are only read, so that the pages of a catalogue that
// was never filled stay untouched (each menu running on a machine keeps to
// itself only the pages it wrote).
template <typename Text>
void Empty(Text& text) {
  if (!text.IsEmpty()) text.Clear();
}

void EmptyCatalogue(ProgramState& state) {
  state.MenuCount = 0;
  for (int m = 1; m <= MaxMenus; ++m) {
    state.ItemCount[m] = 0;
    for (int j = 0; j <= MaxItems; ++j) Empty(state.MenuText[m][j]);
    for (int j = 1; j <= MaxItems; ++j) {
      Empty(state.ItemPassword[m][j]);
      Empty(state.ItemHelp[m][j]);
      for (int k = 1; k <= MaxCommandLines; ++k) Empty(state.ItemCommands[m][j][k]);
    }
  }
}

// Where a line went, as the filler tells it.
struct LineUse {
  RecordUse use = RecordUse::kNoMeaning;
  int ordinal = 0;
};

// Where the lines of the file go. A menu line beyond the eighth, an item line
// beyond the eighth of its menu or before the first menu, opens nothing: the
// lines that belong to it are dropped with it rather than added to whatever
// was stored before.
class CatalogueFiller {
 public:
  explicit CatalogueFiller(ProgramState& state) : state_(state) {}

  // Whether StoreLine would store the text of a line with this code; a reader
  // may pass over the text of any other line unread.
  // Whether only a menu line can change anything now: no item is open, and
  // the menu open (if any) is full.
  bool OnlyAMenuLineMatters() const {
    return !item_open_ && (!menu_open_ || state_.ItemCount[state_.MenuCount] == MaxItems);
  }

  bool Stores(uint8_t line_code) const {
    switch (line_code) {
      case '%':
        return MenuFits();
      case '*':
        return ItemFits();
      case '+':
        return item_open_ && command_line_counter_ < MaxCommandLines;
      case '?':
      case '^':
        return item_open_;
      default:
        return false;
    }
  }

  // Stores `text` where its line code sends it, and tells what became of it.
  LineUse StoreLine(uint8_t line_code, std::string_view text) {
    switch (line_code) {
      case '%':
        menu_seen_ = true;
        ++menus_seen_;
        items_seen_ = 0;
        menu_open_ = MenuFits();
        item_open_ = false;
        if (!menu_open_) return {RecordUse::kMenuBeyondCapacity, menus_seen_};
        ++state_.MenuCount;
        state_.MenuText[state_.MenuCount][0] = text;
        return {RecordUse::kTitle, menus_seen_};
      case '*': {
        ++items_seen_;
        command_line_counter_ = 0;
        commands_seen_ = 0;
        item_open_ = ItemFits();
        if (!item_open_) {
          if (!menu_seen_) return {RecordUse::kItemBeforeMenu, items_seen_};
          if (!menu_open_) return {RecordUse::kInIgnoredPart, items_seen_};
          return {RecordUse::kItemBeyondCapacity, items_seen_};
        }
        int8_t& count = state_.ItemCount[state_.MenuCount];
        ++count;
        state_.MenuText[state_.MenuCount][count] = text;
        return {RecordUse::kLabel, items_seen_};
      }
      case '+':
        if (!item_open_) return Orphan();
        ++commands_seen_;
        if (command_line_counter_ == MaxCommandLines)
          return {RecordUse::kCommandBeyondCapacity, commands_seen_};
        ++command_line_counter_;
        state_.ItemCommands[state_.MenuCount][CurrentItem()][command_line_counter_] = text;
        return {RecordUse::kCommand, commands_seen_};
      case '?':
        if (!item_open_) return Orphan();
        state_.ItemHelp[state_.MenuCount][CurrentItem()] = text;
        return {RecordUse::kHelp, 0};
      case '^':
        if (!item_open_) return Orphan();
        state_.ItemPassword[state_.MenuCount][CurrentItem()] = text;
        return {RecordUse::kPassword, 0};
      default:
        return {};  // a line code with no meaning
    }
  }

  int CurrentMenu() const { return state_.MenuCount; }
  int CurrentItem() const { return state_.ItemCount[state_.MenuCount]; }
  int16_t CommandLineCounter() const { return command_line_counter_; }

 private:
  bool MenuFits() const { return state_.MenuCount < MaxMenus; }
  bool ItemFits() const { return menu_open_ && state_.ItemCount[state_.MenuCount] < MaxItems; }
  // A command, description or password line with no stored item to go to.
  LineUse Orphan() const {
    if (items_seen_ == 0 && (!menu_seen_ || menu_open_)) return {RecordUse::kBeforeFirstItem, 0};
    return {RecordUse::kInIgnoredPart, 0};
  }

  ProgramState& state_;
  bool menu_open_ = false;  // the last "%" line started a stored menu
  bool item_open_ = false;  // the last "*" line of that menu started a stored item
  int16_t command_line_counter_ = 0;
  // Counts for telling why a line is ignored; they change nothing stored.
  bool menu_seen_ = false;
  int menus_seen_ = 0;
  int items_seen_ = 0;     // item lines since the last menu line, ignored ones included
  int commands_seen_ = 0;  // command lines of the current stored item
};

void StartLine(DefinitionObserver& observer, DefinitionRecord& record, const TextFile& file) {
  record.code_at = file.Offset();
  observer.LineStart(record.code_at);
}

// Tells `observer` what became of the record just read.
void Report(DefinitionObserver& observer, DefinitionRecord& record, const CatalogueFiller& filler,
            LineUse use, std::string_view text) {
  record.real = record.text_at > record.code_at;
  record.text = text;
  record.use = use.use;
  record.ordinal = use.ordinal;
  const bool stored = use.use <= RecordUse::kPassword;
  record.menu = stored ? filler.CurrentMenu() : 0;
  record.item = stored && use.use != RecordUse::kTitle ? filler.CurrentItem() : 0;
  record.command = use.use == RecordUse::kCommand ? filler.CommandLineCounter() : 0;
  observer.Record(record);
}

}  // namespace

Text40 CentreText(std::string_view text) {
  if (text.size() > 40) text = text.substr(0, 40);
  const std::size_t before = (40 - text.size()) / 2;
  Text40 result;
  for (std::size_t i = 0; i < before; ++i) result.Append(' ');
  for (char ch : text) result.Append(ch);
  while (result.Size() < 40) result.Append(' ');
  return result;
}

FileResult ReadMenuDefinition(TextFile& file, ProgramState& state, DefinitionObserver* observer) {
  EmptyCatalogue(state);
  CatalogueFiller filler(state);
  LineText line_buffer;
  // Offsets are taken only for an observer; velmorin's own reading is the
  // same with or without one.
  DefinitionRecord record;
  while (!file.AtEndOfFile()) {
    // Lines that can change nothing (items of a full menu, menus past the
    // eighth, comments) go by at the speed of the scan for line ends.
    if (!observer && filler.OnlyAMenuLineMatters()) {
      file.SkipLinesUntil('%');
      if (file.AtEndOfFile()) break;
    }
    if (observer) StartLine(*observer, record, file);
    uint8_t line_code = file.ReadChar();
    // No end test here: at the end ReadChar gives 26, a code with no meaning,
    // and a 26 after a comment line is read as the code of an ignored line.
    while (line_code == '.') {
      file.SkipLine();
      if (observer) StartLine(*observer, record, file);
      line_code = file.ReadChar();
    }
    if (observer) record.text_at = file.Offset();
    // The text of a line nothing keeps is passed over unread, unless an
    // observer is to see it: a long file's further lines go at the speed of
    // the scan for their ends.
    char text[LineText::Capacity()];
    const std::size_t wanted = observer || filler.Stores(line_code) ? sizeof text : 0;
    line_buffer.Assign(std::string_view(text, file.ReadToEndOfLine(text, wanted)));
    if (observer) {
      record.text_end = file.Offset();
      const int next = file.PeekChar();
      record.end = next < 0     ? TextEnd::kAtEndOfFile
                   : next == 13 ? TextEnd::kAtCarriageReturn
                                : TextEnd::kAtCtrlZ;
      record.code = line_code;
    }
    file.SkipLine();
    // The text assignments keep the first 40 (passwords 30) characters.
    const LineUse use = filler.StoreLine(line_code, line_buffer.View());
    if (observer) Report(*observer, record, filler, use, line_buffer.View());
  }
  if (!file.Error().IsOk()) return file.Error();

  for (int m = 1; m <= state.MenuCount; ++m) {
    state.MenuText[m][0] = CentreText(state.MenuText[m][0].View());
    for (int j = 1; j <= state.ItemCount[m]; ++j)
      state.ItemHelp[m][j] = CentreText(state.ItemHelp[m][j].View());
  }
  return {};
}

FileResult LoadMenuDefinition(ProgramState& state) {
  TextFile file;
  if (FileResult opened = file.OpenForReading(kDefinitionFileName); !opened.IsOk()) return opened;
  if (FileResult read = ReadMenuDefinition(file, state); !read.IsOk()) {
    static_cast<void>(file.Close());  // the read failure is the one to report
    return read;
  }
  return file.Close();
}

}  // namespace velmorin
