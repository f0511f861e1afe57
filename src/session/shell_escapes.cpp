// SPDX-License-Identifier: MIT
// The table of programs that hand out a shell whatever SHELL, LESSSECURE and
// a restricted EDITOR say, and the reading of a command line's first word and
// arguments against it.
#include "session/shell_escapes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

#include "session/setup_files.h"

namespace velmorin {
namespace {

// When a program in the table hands out a shell.
enum class When : uint8_t {
  kAlways,             // whatever its arguments
  kUnlessRestricted,   // unless -R or --restricted is given
  kByPath,             // only when named by a path, so not the restricted $EDITOR
  kInteractive,        // with no argument but those that ask for an interactive shell
  kUnlessCommand,      // unless -c or --command gives it a command to run
  kAsRootShellOrTool,  // sudo: -i or -s, or an editor or a shell as its command
};

struct EscapeRule {
  std::string_view program;  // the first word's last path component
  When when;
  std::string_view why;  // what the item hands out, and what to do instead
};

constexpr std::string_view kEditorByPath =
    "is an editor named by its path: its shell escape is whatever that editor allows; "
    "write $EDITOR instead, which the restricted mode sets to a restricted editor";
constexpr std::string_view kShell =
    "is a shell, whatever the restricted mode says; remove the item or have it run a script";
constexpr std::string_view kInterpreter =
    "without a script is an interpreter the user types into, which runs any program; "
    "have the item run a script";

constexpr auto kEscapeRules = std::to_array<EscapeRule>({
    {"mutt", When::kAlways,
     "runs ! through /bin/sh whatever SHELL says, and nothing closes it; offer mail another way"},
    {"neomutt", When::kAlways,
     "runs ! through /bin/sh whatever SHELL says, and nothing closes it; offer mail another way"},
    {"nano", When::kUnlessRestricted,
     "without -R runs its speller, which a ~/.nanorc the user can write may set to any "
     "program; write nano -R (or $EDITOR)"},
    {"emacs", When::kAlways, "runs a shell with M-x shell and M-!, and has no restricted mode"},
    {"tmux", When::kAlways, "opens new windows with a shell of the user's choosing"},
    {"screen", When::kAlways, "opens new windows with a shell of the user's choosing"},
    {"gdb", When::kAlways, "runs shell commands and any program it is asked to debug"},
    {"vi", When::kByPath, kEditorByPath},
    {"vim", When::kByPath, kEditorByPath},
    {"vim.basic", When::kByPath, kEditorByPath},
    {"vim.tiny", When::kByPath, kEditorByPath},
    {"view", When::kByPath, kEditorByPath},
    {"ex", When::kByPath, kEditorByPath},
    {"nvi", When::kByPath, kEditorByPath},
    {"nvim", When::kByPath, kEditorByPath},
    {"sudo", When::kAsRootShellOrTool,
     "hands out a shell as root (-i, -s, or an editor or shell as its command); give the item "
     "a sudo rule for the one command it needs"},
    {"su", When::kUnlessCommand,
     "without -c hands out the other account's shell to whoever knows its password"},
    {"sh", When::kInteractive, kShell},
    {"bash", When::kInteractive, kShell},
    {"rbash", When::kInteractive, kShell},
    {"dash", When::kInteractive, kShell},
    {"zsh", When::kInteractive, kShell},
    {"ksh", When::kInteractive, kShell},
    {"mksh", When::kInteractive, kShell},
    {"csh", When::kInteractive, kShell},
    {"tcsh", When::kInteractive, kShell},
    {"fish", When::kInteractive, kShell},
    {"busybox", When::kInteractive, kShell},
    {"python", When::kInteractive, kInterpreter},
    {"python3", When::kInteractive, kInterpreter},
    {"perl", When::kInteractive, kInterpreter},
    {"ruby", When::kInteractive, kInterpreter},
    {"irb", When::kInteractive, kInterpreter},
    {"lua", When::kInteractive, kInterpreter},
    {"tclsh", When::kInteractive, kInterpreter},
    {"node", When::kInteractive, kInterpreter},
});

// Arguments that still leave a shell or an interpreter reading what the user types.
constexpr auto kInteractiveArguments =
    std::to_array<std::string_view>({"-", "-i", "-l", "-s", "--login", "--norc", "--noprofile"});

// sudo's options that take a value as the next word.
constexpr std::string_view kSudoValueOptions = "CDghpRrTtUu";

// The words of a command line, split at blanks; a word that is quoted whole
// loses its quotes.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while ((at = line.find_first_not_of(" \t", at)) != std::string_view::npos) {
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    std::string_view word = line.substr(at, end - at);
    if (word.size() >= 2 && (word.front() == '\'' || word.front() == '"') &&
        word.back() == word.front())
      word = word.substr(1, word.size() - 2);
    words.push_back(word);
    at = end;
  }
  return words;
}

// A word that sets a variable for the command, as NAME=value does.
bool IsAssignment(std::string_view word) {
  const std::size_t equals = word.find('=');
  if (equals == 0 || equals == std::string_view::npos) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(equals), [](char c) {
    return c == '_' || std::isalnum(static_cast<unsigned char>(c));
  });
}

const EscapeRule* RuleFor(std::string_view program) {
  for (const EscapeRule& rule : kEscapeRules)
    if (rule.program == LastComponent(program)) return &rule;
  return nullptr;
}

bool Contains(const std::vector<std::string_view>& words, std::string_view wanted) {
  return std::find(words.begin(), words.end(), wanted) != words.end();
}

// sudo -i, -s (also inside a bundle such as -Es), or a command that is itself a shell escape.
bool SudoHandsOutShell(const std::vector<std::string_view>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view a = arguments[i];
    if (a == "--login" || a == "--shell") return true;
    if (a == "--") return i + 1 < arguments.size() && RuleFor(arguments[i + 1]) != nullptr;
    if (a.size() < 2 || a[0] != '-') return RuleFor(a) != nullptr;  // the command
    if (a[1] == '-') continue;                                      // another long option
    for (std::size_t k = 1; k < a.size(); ++k) {
      if (a[k] == 'i' || a[k] == 's') return true;
      if (kSudoValueOptions.find(a[k]) != std::string_view::npos) {
        if (k + 1 == a.size()) ++i;  // its value is the next word
        break;
      }
    }
  }
  return false;
}

bool Applies(const EscapeRule& rule, std::string_view program,
             const std::vector<std::string_view>& arguments) {
  switch (rule.when) {
    case When::kAlways:
      return true;
    case When::kUnlessRestricted:
      return !Contains(arguments, "-R") && !Contains(arguments, "--restricted");
    case When::kByPath:
      return program.find('/') != std::string_view::npos;
    case When::kInteractive:
      return std::all_of(arguments.begin(), arguments.end(), [](std::string_view a) {
        return std::find(kInteractiveArguments.begin(), kInteractiveArguments.end(), a) !=
               kInteractiveArguments.end();
      });
    case When::kUnlessCommand:
      return !Contains(arguments, "-c") && !Contains(arguments, "--command");
    case When::kAsRootShellOrTool:
      return SudoHandsOutShell(arguments);
  }
  return false;
}

}  // namespace

std::optional<std::string> ShellEscapeOf(std::string_view line) {
  std::vector<std::string_view> words = Words(line);
  // Assignments and exec are the shell's own syntax; the program comes after them.
  std::size_t first = 0;
  while (first < words.size() && (IsAssignment(words[first]) || words[first] == "exec")) ++first;
  if (first == words.size()) return std::nullopt;
  const std::string_view program = words[first];
  const EscapeRule* rule = RuleFor(program);
  const std::vector<std::string_view> arguments(
      words.begin() + static_cast<std::ptrdiff_t>(first) + 1, words.end());
  if (rule == nullptr || !Applies(*rule, program, arguments)) return std::nullopt;
  return std::string(program) + " " + std::string(rule->why);
}

}  // namespace velmorin
