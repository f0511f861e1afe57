// The definition file reader: one record per line, its first character the
// line code. Fills the catalogue in file order, then centres titles and
// descriptions. Lines the catalogue has no room for are read and dropped.
#include "catalogue/definition_reader.h"

namespace velmorin {

namespace {

using LineText = BoundedText<80>;

void EmptyCatalogue(ProgramState& state) {
  state.MenuCount = 0;
  for (int m = 1; m <= MaxMenus; ++m) {
    state.ItemCount[m] = 0;
    for (int j = 0; j <= MaxItems; ++j) state.MenuText[m][j].Clear();
    for (int j = 1; j <= MaxItems; ++j) {
      state.ItemPassword[m][j].Clear();
      state.ItemHelp[m][j].Clear();
      for (int k = 1; k <= MaxCommandLines; ++k) state.ItemCommands[m][j][k].Clear();
    }
  }
}

// Where the lines of the file go. A menu line beyond the eighth, an item line
// beyond the eighth of its menu or before the first menu, opens nothing: the
// lines that belong to it are dropped with it rather than added to whatever
// was stored before.
class CatalogueFiller {
 public:
  explicit CatalogueFiller(ProgramState& state) : state_(state) {}

  void Take(uint8_t line_code, std::string_view text) {
    switch (line_code) {
      case '%':
        menu_open_ = state_.MenuCount < MaxMenus;
        item_open_ = false;
        if (!menu_open_) return;
        ++state_.MenuCount;
        state_.MenuText[state_.MenuCount][0] = text;
        return;
      case '*': {
        command_line_counter_ = 0;
        item_open_ = menu_open_ && state_.ItemCount[state_.MenuCount] < MaxItems;
        if (!item_open_) return;
        int8_t& count = state_.ItemCount[state_.MenuCount];
        ++count;
        state_.MenuText[state_.MenuCount][count] = text;
        return;
      }
      case '+':
        if (!item_open_ || command_line_counter_ == MaxCommandLines) return;
        ++command_line_counter_;
        state_.ItemCommands[state_.MenuCount][CurrentItem()][command_line_counter_] = text;
        return;
      case '?':
        if (item_open_) state_.ItemHelp[state_.MenuCount][CurrentItem()] = text;
        return;
      case '^':
        if (item_open_) state_.ItemPassword[state_.MenuCount][CurrentItem()] = text;
        return;
      default:
        return;  // a line code with no meaning
    }
  }

 private:
  int CurrentItem() const { return state_.ItemCount[state_.MenuCount]; }

  ProgramState& state_;
  bool menu_open_ = false;  // the last "%" line started a stored menu
  bool item_open_ = false;  // the last "*" line of that menu started a stored item
  int16_t command_line_counter_ = 0;
};

}  // namespace

Text40 CentreText(std::string_view text) {
  if (text.size() > 40) text = text.substr(0, 40);
  const std::size_t before = (40 - text.size()) / 2;
  Text40 result;
  for (std::size_t i = 0; i < before; ++i) result.Append(' ');
  for (char ch : text) result.Append(ch);
  while (result.size() < 40) result.Append(' ');
  return result;
}

FileResult ReadMenuDefinition(TextFile& file, ProgramState& state) {
  EmptyCatalogue(state);
  CatalogueFiller filler(state);
  LineText line_buffer;
  while (!file.AtEndOfFile()) {
    uint8_t line_code = file.ReadChar();
    // No end test here: at the end ReadChar gives 26, a code with no meaning,
    // and a 26 after a comment line is read as the code of an ignored line.
    while (line_code == '.') {
      file.SkipLine();
      line_code = file.ReadChar();
    }
    line_buffer.Clear();
    while (!file.AtEndOfLine()) line_buffer.Append(static_cast<char>(file.ReadChar()));
    file.SkipLine();
    // The text assignments keep the first 40 (passwords 30) characters.
    filler.Take(line_code, line_buffer.view());
  }
  if (!file.Error().ok()) return file.Error();

  for (int m = 1; m <= state.MenuCount; ++m) {
    state.MenuText[m][0] = CentreText(state.MenuText[m][0].view());
    for (int j = 1; j <= state.ItemCount[m]; ++j)
      state.ItemHelp[m][j] = CentreText(state.ItemHelp[m][j].view());
  }
  return {};
}

FileResult LoadMenuDefinition(ProgramState& state) {
  TextFile file;
  if (FileResult opened = file.OpenForReading(kDefinitionFileName); !opened.ok()) return opened;
  if (FileResult read = ReadMenuDefinition(file, state); !read.ok()) {
    file.Close();
    return read;
  }
  return file.Close();
}

}  // namespace velmorin
