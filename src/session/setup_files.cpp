// SPDX-License-Identifier: MIT
// Reading under a root goes through openat2 with RESOLVE_IN_ROOT, which
// resolves "..", absolute links and every other lookup inside the root as
// chroot would, without changing this process's root.
#include "session/setup_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace velmorin {
namespace {

// Reads login-related system files (accounts, groups, PAM stacks, systemd unit text) beneath a
// chosen root and turns them into plain records. SystemRoot holds one directory descriptor, and
// its reads and listings resolve paths from it. The parsers take text already in memory, cut it
// into lines and fields as views, and copy what they keep into strings. PAM reading is the
// exception: it recurses through includes, so it needs the root itself and appends to one shared
// rule list in stack order.
constexpr int kMostIncludes = 10;  // as deep as PAM itself follows them

// Opens `path` (absolute, as on the system) inside the root `root_fd`.
int OpenInRoot(int root_fd, std::string_view path, std::uint64_t flags) {
  // The leading "." makes the path relative to `root_fd`: "/etc/shells" becomes "./etc/shells".
  const std::string relative = std::string(".") + std::string(path);
  // Must start zeroed: openat2 rejects a nonzero mode when nothing is being created.
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how));
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  // from_chars stops at the first character that doesn't fit, so `end` must reach the end of the
  // text: "12x" parses 12 but is refused. A value too large for Number comes back as an error.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines = SplitFields(text, '\n');
  // A final newline leaves one empty field after it, which is no line. Only that one is dropped,
  // so "a\n\n" still gives "a" and "" and line numbers stay right.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string_view Trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

// A PAM line's words, with a bracketed control such as
// "[success=ok default=bad]" kept as one word.
std::vector<std::string> PamWords(std::string_view line) {
  std::vector<std::string> words = SplitWords(line);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].front() != '[') continue;
    // Joins words until one ends in "]": "[success=ok", "default=bad]" become one word. The index
    // stays put because each erase brings the next word up to i + 1. Without a closing bracket,
    // the rest of the line is taken in.
    while (words[i].back() != ']' && i + 1 < words.size()) {
      words[i] += " " + words[i + 1];
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
  }
  return words;
}

// Reads the rules of `service`; with `only_type`, those of that type alone
// (what "TYPE include SERVICE" takes).
void ReadPamFile(const SystemRoot& root, const std::string& service, const std::string& only_type,
                 int depth, std::vector<PamRule>& rules, bool& readable) {
  const std::string path = "/etc/pam.d/" + service;
  int error = 0;
  const std::optional<std::string> text = root.Read(path, error);
  if (!text) {
    if (depth == 0 && error != ENOENT) readable = false;  // a missing service is PAM's "other"
    return;
  }
  for (const TextLine& line : MeaningfulLines(*text)) {
    std::vector<std::string> words = PamWords(line.text);
    if (words.size() >= 2 && words[0] == "@include") {
      // The depth limit also ends files that include each other. The type filter passes through
      // unchanged, since @include takes in the whole file.
      if (depth < kMostIncludes) ReadPamFile(root, words[1], only_type, depth + 1, rules, readable);
      continue;
    }
    if (words.size() < 3) continue;
    std::string type = words[0];
    if (type.front() == '-') type.erase(0, 1);  // "-session": skipped when the module is missing
    if (!only_type.empty() && type != only_type) continue;
    if (words[1] == "include" || words[1] == "substack") {
      // Narrows the included file to this line's type, with any "-" already removed. Its rules are
      // appended before the next line is read, which keeps the stack's order.
      if (depth < kMostIncludes) ReadPamFile(root, words[2], type, depth + 1, rules, readable);
      continue;
    }
    PamRule rule{
        {root.Shown(path), line.number}, type, words[1], std::string(LastComponent(words[2])), {}};
    rule.arguments.assign(words.begin() + 3, words.end());
    rules.push_back(std::move(rule));
  }
}

// The words of a systemd setting's value: blanks separate them, single and
// double quotes group, a backslash keeps the next character.
std::vector<std::string> UnitWords(std::string_view value) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty quoted word from no word at all: `a "" b` gives three words, the middle one
  // empty, while repeated blanks add none.
  bool in_word = false;
  char quote = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // Tested before the quotes, so an escaped quote neither opens nor closes a group. A backslash
    // that ends the value has nothing to escape and is kept as a character.
    if (c == '\\' && i + 1 < value.size()) {
      word += value[++i];
      in_word = true;
    } else if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

}  // namespace

SystemRoot::SystemRoot(const std::string& directory) {
  if (!directory.empty() && directory != "/") {
    prefix_ = directory;
    while (prefix_.size() > 1 && prefix_.back() == '/') prefix_.pop_back();
  }
  // O_PATH suffices because the descriptor only anchors later lookups; O_DIRECTORY makes the open
  // fail on anything else.
  fd_.Reset(::open(prefix_.empty() ? "/" : prefix_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd_.IsOpen()) why_ = "cannot open " + directory + ": " + std::strerror(errno);
}

std::string SystemRoot::Shown(std::string_view path) const {
  return prefix_ + std::string(path);
}

std::optional<std::string> SystemRoot::Read(std::string_view path, int& error) const {
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO, and O_NOCTTY keeps
  // a terminal from becoming the controlling one.
  const FileDescriptor fd(OpenInRoot(fd_.Get(), path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd.IsOpen()) {
    error = errno;
    return std::nullopt;
  }
  std::string text;
  char buffer[8192];
  ssize_t n = 0;
  while ((n = ::read(fd.Get(), buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  // A read that fails midway discards the text gathered so far, so a caller never gets a truncated
  // file as if it were whole.
  error = n < 0 ? errno : 0;
  if (n < 0) return std::nullopt;
  return text;
}

std::vector<std::string> SystemRoot::List(std::string_view path) const {
  std::vector<std::string> names;
  const int fd = OpenInRoot(fd_.Get(), path, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return names;
  // On success the stream owns `fd` and closedir closes it; on failure it is still ours to close.
  DIR* directory = ::fdopendir(fd);
  if (directory == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(directory);
  // readdir promises no order, so sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<Account> ParsePasswd(std::string_view text) {
  std::vector<Account> accounts;
  for (std::string_view line : Lines(text)) {
    const std::vector<std::string_view> f = SplitFields(line, ':');
    Account account;
    // An entry such as "+::::::" has seven fields but no numeric uid, so it is skipped. Home and
    // shell may be empty.
    if (f.size() != 7 || f[0].empty() || !ParseNumber(f[2], account.uid) ||
        !ParseNumber(f[3], account.gid))
      continue;
    account.name = f[0];
    account.home = f[5];
    account.shell = f[6];
    accounts.push_back(std::move(account));
  }
  return accounts;
}

std::vector<GroupEntry> ParseGroups(std::string_view text) {
  std::vector<GroupEntry> groups;
  for (std::string_view line : Lines(text)) {
    const std::vector<std::string_view> f = SplitFields(line, ':');
    GroupEntry group;
    if (f.size() != 4 || f[0].empty() || !ParseNumber(f[2], group.gid)) continue;
    group.name = f[0];
    // An empty member list still splits into one empty field, as in "tty:x:5:", so empty names are
    // left out.
    for (std::string_view member : SplitFields(f[3], ','))
      if (!member.empty()) group.members.emplace_back(member);
    groups.push_back(std::move(group));
  }
  return groups;
}

std::vector<std::string> GroupsOf(const Account& account, const std::vector<GroupEntry>& groups) {
  std::vector<std::string> names;
  // One test covers both kinds of membership, so an account listed in its own primary group gets
  // that entry once. Names follow the order of `groups`.
  for (const GroupEntry& group : groups)
    if (group.gid == account.gid ||
        std::find(group.members.begin(), group.members.end(), account.name) != group.members.end())
      names.push_back(group.name);
  return names;
}

std::vector<TextLine> MeaningfulLines(std::string_view text) {
  std::vector<TextLine> lines;
  int number = 0;
  for (std::string_view line : Lines(text)) {
    // Counted before blank and comment lines are dropped, so numbers match the file.
    ++number;
    // Without a '#', find gives npos and substr keeps the whole line.
    const std::string_view meant = Trimmed(line.substr(0, line.find('#')));
    if (!meant.empty()) lines.push_back({number, std::string(meant)});
  }
  return lines;
}

// Always returns at least one field: empty text gives one empty field. The views point into
// `text`, which must outlive them.
std::vector<std::string_view> SplitFields(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    fields.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

std::string_view LastComponent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(" \t", at)) != std::string_view::npos) {
    // The last word has no blank after it, so npos is cut down to the text's length.
    const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
    words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

std::optional<std::vector<PamRule>> ReadPamService(const SystemRoot& root,
                                                   const std::string& service) {
  std::vector<PamRule> rules;
  bool readable = true;
  // The empty type lets every type through, and depth 0 marks the service's own file, the only one
  // whose failed read can give nullopt.
  ReadPamFile(root, service, "", 0, rules, readable);
  if (!readable) return std::nullopt;
  return rules;
}

std::optional<ExecStart> LastExecStart(std::string_view text, const std::string& shown,
                                       std::string* term) {
  std::optional<ExecStart> last;
  int number = 0;
  for (std::string_view line : Lines(text)) {
    ++number;
    line = Trimmed(line);
    // systemd takes '#' and ';' as comments only at the start of a line.
    const std::size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == ';' || equals == std::string_view::npos)
      continue;
    const std::string_view key = Trimmed(line.substr(0, equals));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    if (key == "Environment" && term != nullptr) {
      // Splitting into words first removes quotes, so `"TERM=linux"` matches too. A later
      // assignment replaces an earlier one, and `*term` is left alone when there is none.
      for (const std::string& assignment : UnitWords(value))
        if (assignment.rfind("TERM=", 0) == 0) *term = assignment.substr(5);
    }
    if (key != "ExecStart") continue;
    // "-", "@", "+", "!" and ":" before the program change how it is run, not what runs.
    const std::size_t program = value.find_first_not_of("-@+!:");
    if (program == std::string_view::npos) {
      last.reset();
      continue;
    }
    last = ExecStart{{shown, number}, UnitWords(value.substr(program))};
  }
  return last;
}

}  // namespace velmorin
