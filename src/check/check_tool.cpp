// SPDX-License-Identifier: MIT
// velmorin-check: reads a definition file with velmorin's own reader to tell
// what velmorin will load, walks it line by line for the traps of the format,
// draws each menu's start-up screen with velmorin's own drawing code, and
// can rewrite the file with the repairs that need no judgement.
#include "check/check_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "catalogue/definition_reader.h"
#include "catalogue/help_and_version.h"
#include "catalogue/text_file.h"
#include "check/definition_check.h"
#include "check/definition_file.h"
#include "check/definition_fix.h"
#include "check/definition_text.h"
#include "check/edit_session.h"
#include "check/menu_preview.h"
#include "screen/colour_scheme.h"

namespace velmorin {
namespace {

const char* const kNoMenu = "velmorin loads no menu from this file";
const char* const kUtf8WithLfEnds =
    "UTF-8 text with LF line ends: velmorin reads it as one line; velmorin-check --fix or "
    "--edit converts it";

constexpr const char* kUsage =
    "Usage: velmorin-check [OPTION]... [FILE]\n"
    "Tells what velmorin will load from the definition file FILE (velmorin.def in\n"
    "the current directory by default) and warns, as FILE:LINE: warning: TEXT,\n"
    "about every line that velmorin will not read the way it looks.\n"
    "\n"
    "  --preview       print the start-up screen of every menu instead of the list\n"
    "  --color         with --preview: show the colours as terminal escapes\n"
    "  --mono          draw the previews as on a terminal without colours\n"
    "  --svg DIR       write the start-up screen of every menu to DIR/menu-N.svg\n"
    "  --fix           rewrite FILE as velmorin reads it: UTF-8 text (LF line ends or\n"
    "                  a byte order mark) in code page 437, CR LF line ends, passwords\n"
    "                  in capitals, no empty line that loses the line after it; the\n"
    "                  original is kept as FILE.orig (then FILE.orig.1, FILE.orig.2, ...)\n"
    "  --edit          edit FILE as UTF-8 text in $VISUAL or $EDITOR, check it and\n"
    "                  write it back in code page 437 with CR LF, as --fix does\n"
    "  -q, --quiet     print the warnings only\n"
    "  --help          show this help and end\n"
    "  --version       show the version and end\n"
    "\n"
    "Exit status: 0 nothing to warn about, 1 warnings, 2 the file cannot be read or\n"
    "rewritten, or the arguments are wrong.\n";

struct Options {
  std::string file = kDefinitionFileName;
  bool preview = false;
  bool colour = false;
  bool mono = false;
  bool fix = false;
  bool edit = false;
  bool quiet = false;
  std::string svg_directory;
};

// Parses the arguments into `options`; gives the status to end with after
// --help, --version or a wrong argument, and nothing when the check goes on.
std::optional<int> ParseArguments(const std::vector<std::string>& arguments, Options& options,
                                  std::ostream& out, std::ostream& err) {
  bool have_file = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (AnswerHelpOrVersion(a, {"velmorin-check", VELMORIN_VERSION, kUsage}, out))
      return kCheckClean;
    if (a == "--preview") {
      options.preview = true;
    } else if (a == "--color" || a == "--colour") {
      options.colour = true;
    } else if (a == "--mono") {
      options.mono = true;
    } else if (a == "--fix") {
      options.fix = true;
    } else if (a == "--edit") {
      options.edit = true;
    } else if (a == "-q" || a == "--quiet") {
      options.quiet = true;
    } else if (a == "--svg") {
      if (i + 1 == arguments.size()) {
        err << "velmorin-check: --svg needs a directory (see --help)\n";
        return kCheckFailed;
      }
      options.svg_directory = arguments[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      err << "velmorin-check: unknown option " << a << " (see --help)\n";
      return kCheckFailed;
    } else if (have_file) {
      err << "velmorin-check: one file at a time (see --help)\n";
      return kCheckFailed;
    } else {
      options.file = a;
      have_file = true;
    }
  }
  if (options.edit && (options.fix || options.preview || options.quiet || options.mono ||
                       !options.svg_directory.empty())) {
    err << "velmorin-check: --edit takes no other option (see --help)\n";
    return kCheckFailed;
  }
  if (options.colour && !options.preview) {
    err << "velmorin-check: --color goes with --preview (see --help)\n";
    return kCheckFailed;
  }
  return std::nullopt;
}

std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

void PrintCatalogue(const std::string& name, const DefinitionAnalysis& analysis,
                    std::ostream& out) {
  const ProgramState& state = *analysis.catalogue;
  out << name << ": " << int{state.MenuCount} << (state.MenuCount == 1 ? " menu\n" : " menus\n");
  for (int m = 1; m <= state.MenuCount; ++m) {
    out << "menu " << m << ": \"" << Printable(Trimmed(state.MenuText[m][0].View())) << "\" (line "
        << analysis.menu_lines[m][0] << ")\n";
    for (int j = 1; j <= state.ItemCount[m]; ++j) {
      out << "  item " << j << ": \"" << Printable(state.MenuText[m][j].View()) << "\" (line "
          << analysis.menu_lines[m][j] << ")\n";
      const std::string help = Trimmed(state.ItemHelp[m][j].View());
      if (help.empty())
        out << "    no description\n";
      else
        out << "    description: \"" << Printable(help) << "\"\n";
      out << (state.ItemPassword[m][j].IsEmpty() ? "    no password\n" : "    password: set\n");
      int shown = 0;
      for (int k = 1; k <= MaxCommandLines; ++k) {
        const std::string_view command = state.ItemCommands[m][j][k].View();
        if (command.empty()) continue;
        out << "    command: " << Printable(command) << '\n';
        ++shown;
      }
      if (shown == 0) out << "    no commands (an empty temp.bat)\n";
    }
  }
}

// The folder for the pictures, with any missing parents, made before anything
// is printed or rewritten, so that a folder that cannot be had stops the run
// at once.
bool PrepareSvgDirectory(const std::string& directory, std::ostream& err) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (!error && !std::filesystem::is_directory(directory, error))
    error = std::make_error_code(std::errc::not_a_directory);
  if (!error && ::access(directory.c_str(), W_OK | X_OK) != 0)
    error = std::error_code(errno, std::generic_category());
  if (error) {
    err << "velmorin-check: cannot create " << directory << ": " << error.message() << '\n';
    return false;
  }
  return true;
}

bool WriteSvgs(const Options& options, const ProgramState& state, Clock& clock, int16_t driver,
               std::ostream& out, std::ostream& err) {
  const int screens = state.MenuCount > 0 ? state.MenuCount : 1;
  for (int m = 1; m <= screens; ++m) {
    const std::string path = options.svg_directory + "/menu-" + std::to_string(m) + ".svg";
    const std::string title = "velmorin: menu " + std::to_string(m) + " of " + options.file;
    const std::string svg = ScreenAsSvg(StartScreen(state, m, driver, clock), title);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const bool written = fd >= 0 && WriteAll(fd, svg) && ::fsync(fd) == 0;
    // A failed close names its own errno; otherwise the errno is the write's.
    if ((fd >= 0 && ::close(fd) != 0) || !written) {
      err << "velmorin-check: cannot write " << path << ": " << std::strerror(errno) << '\n';
      return false;
    }
    out << "wrote " << path << '\n';
  }
  return true;
}

// The notes and warnings of a rewrite, by line, and where the original is.
void TellFix(const std::string& name, const FixOutcome& fixed, const std::string& kept,
             std::ostream& err) {
  std::vector<std::pair<Diagnostic, const char*>> told;
  for (const Diagnostic& warning : fixed.warnings) told.push_back({warning, "warning"});
  for (const Diagnostic& note : fixed.notes) told.push_back({note, "note"});
  std::stable_sort(told.begin(), told.end(),
                   [](const auto& a, const auto& b) { return a.first.line < b.first.line; });
  for (const auto& [d, kind] : told)
    err << name << ':' << d.line << ": " << kind << ": " << d.text << '\n';
  err << name << ": rewritten; the original is kept as " << kept << '\n';
}

// --fix on the definition read into `bytes`: keeps a backup and replaces the
// file, or leaves it as it is. A file with nothing to fix is left without
// taking the lock, so that nothing at all is written; otherwise it is read
// again under the lock, since an --edit may have written it meanwhile.
// `bytes` becomes what the file now holds.
bool FixFile(const std::string& name, const DefinitionPath& target, std::string& bytes,
             std::vector<Diagnostic>& warnings, std::ostream& err) {
  FixOutcome fixed = FixDefinition(bytes);
  DefinitionLock lock;
  std::string why;
  if (fixed.bytes != bytes && !lock.Take(target, why)) {
    err << "velmorin-check: " << why << '\n';
    return false;
  }
  if (fixed.bytes != bytes) {
    std::string now;
    if (!ReadWholeDefinition(target.path, now, why)) {
      err << "velmorin-check: cannot read " << name << ": " << why << '\n';
      return false;
    }
    if (now != bytes) fixed = FixDefinition(bytes = now);
  }
  if (fixed.bytes == bytes) {
    err << name << ": nothing to fix\n";
    return true;
  }
  std::string kept;
  if (!ReplaceKeepingBackup(target, bytes, fixed.bytes, kept, why)) {
    err << "velmorin-check: cannot rewrite " << name << ": " << why << "; " << name
        << " is as it was\n";
    return false;
  }
  TellFix(name, fixed, kept, err);
  warnings = fixed.warnings;
  bytes = fixed.bytes;
  return true;
}

// The reading of UTF-8 text with LF line ends as it will be once converted,
// with the lines of the file as it stands.
DefinitionAnalysis AnalyseAsConverted(std::string_view bytes) {
  const DefinitionAnalysis as_is = AnalyseDefinition(bytes);
  const Cp437Conversion converted = Utf8TextToCp437(bytes);
  DefinitionAnalysis result = AnalyseDefinition(converted.bytes, converted.line_of);
  std::erase_if(result.diagnostics, [](const Diagnostic& d) { return d.text == kNoMenu; });
  result.diagnostics.insert(result.diagnostics.begin(), converted.warnings.begin(),
                            converted.warnings.end());
  result.diagnostics.insert(result.diagnostics.begin(), {1, kUtf8WithLfEnds});
  if (as_is.catalogue->MenuCount == 0) result.diagnostics.push_back({1, kNoMenu});
  SortByLine(result.diagnostics);
  return result;
}

bool HasLfLineEnds(std::string_view bytes) {
  return bytes.find('\n') != std::string_view::npos && bytes.find('\r') == std::string_view::npos;
}

// The listing or previews, the SVG files and the findings, for `bytes` or,
// when given, the stream `file`; gives the exit status.
int Report(const Options& options, std::string_view bytes, TextFile* file,
           const std::vector<Diagnostic>& fix_warnings, Clock& clock, std::ostream& out,
           std::ostream& err) {
  DefinitionAnalysis analysis;
  if (file) {
    if (FileResult read = AnalyseDefinition(*file, analysis); !read.IsOk()) {
      err << "velmorin-check: cannot read " << options.file << ": " << std::strerror(errno) << '\n';
      return kCheckFailed;
    }
  } else if (HasLfLineEnds(bytes)) {
    analysis = AnalyseAsConverted(bytes);
  } else {
    analysis = AnalyseDefinition(bytes);
  }
  const ProgramState& state = *analysis.catalogue;
  const int16_t driver = options.mono ? kMonochromeDisplay : kVgaDisplay;
  if (options.preview) {
    const int screens = state.MenuCount > 0 ? state.MenuCount : 1;
    for (int m = 1; m <= screens; ++m) {
      out << "menu " << m << " of " << int{state.MenuCount} << ":\n";
      const CellGrid grid = StartScreen(state, m, driver, clock);
      out << (options.colour ? ScreenAsAnsi(grid) : ScreenAsText(grid));
    }
  } else if (!options.quiet) {
    PrintCatalogue(options.file, analysis, out);
  }
  if (!options.svg_directory.empty() && !WriteSvgs(options, state, clock, driver, out, err))
    return kCheckFailed;

  for (const Diagnostic& d : analysis.diagnostics)
    err << options.file << ':' << d.line << ": warning: " << d.text << '\n';
  if (analysis.findings_not_kept > 0)
    err << options.file << ": " << analysis.findings_not_kept << " more warnings not shown\n";
  out.flush();
  return analysis.diagnostics.empty() && fix_warnings.empty() ? kCheckClean : kCheckWarnings;
}

// For --fix: the file the name stands for, which must be there.
bool FindForFix(const std::string& name, DefinitionPath& target, std::ostream& err) {
  std::string why;
  if (!FindDefinition(name, target, why) || !target.exists) {
    if (why.empty()) why = std::strerror(ENOENT);
    err << "velmorin-check: cannot read " << name << ": " << why << '\n';
    return false;
  }
  return true;
}

// A file too large to hold, read again from its start as a stream.
int ReportStream(const Options& options, int fd, Clock& clock, std::ostream& out,
                 std::ostream& err) {
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    err << "velmorin-check: cannot read " << options.file
        << " again from its start: " << std::strerror(errno) << '\n';
    return kCheckFailed;
  }
  TextFile file;
  static_cast<void>(file.OpenDescriptor(fd, options.file.c_str()));  // taking it cannot fail
  return Report(options, {}, &file, {}, clock, out, err);
}

// The tool's work, without the last word on its output.
int CheckAndReport(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   Clock& clock) {
  Options options;
  if (const std::optional<int> ended = ParseArguments(arguments, options, out, err)) return *ended;
  if (options.edit) return RunEditSession(options.file, std::cin, out, err);

  if (!options.svg_directory.empty() && !PrepareSvgDirectory(options.svg_directory, err))
    return kCheckFailed;
  DefinitionPath target;
  std::string why;
  if (options.fix && !FindForFix(options.file, target, err)) return kCheckFailed;
  const std::string reading = options.fix ? target.path : options.file;

  const int fd = OpenDefinitionForReading(reading, why);
  if (fd < 0) {
    err << "velmorin-check: cannot read " << options.file << ": " << why << '\n';
    return kCheckFailed;
  }
  std::string bytes;
  bool whole = false;
  if (!ReadAtMost(fd, kRewriteLimit, bytes, whole, why)) {
    ::close(fd);
    err << "velmorin-check: cannot read " << options.file << ": " << why << '\n';
    return kCheckFailed;
  }

  std::vector<Diagnostic> fix_warnings;
  if (options.fix) {
    ::close(fd);
    if (!whole) {
      err << "velmorin-check: " << options.file << " is larger than " << kRewriteLimit
          << " bytes, far beyond any menu: --fix leaves it as it is\n";
      return kCheckFailed;
    }
    if (!FixFile(options.file, target, bytes, fix_warnings, err)) return kCheckFailed;
    return Report(options, bytes, {}, fix_warnings, clock, out, err);
  }
  if (whole) {
    ::close(fd);
    return Report(options, bytes, {}, fix_warnings, clock, out, err);
  }
  return ReportStream(options, fd, clock, out, err);
}

}  // namespace

int RunCheckTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                 Clock& clock) {
  const int status = CheckAndReport(arguments, out, err, clock);
  // A listing or preview that was not all written is a failure, never a pass.
  if (!FinishOutput(out, "velmorin-check", err)) return kCheckFailed;
  return status;
}

}  // namespace velmorin
