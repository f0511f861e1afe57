// velmorin-check: reads a definition file with velmorin's own reader to tell
// what velmorin will load, walks it line by line for the traps of the format,
// draws each menu's start-up screen with velmorin's own drawing code, and
// can rewrite the file with the repairs that need no judgement.
#include "check/check_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "catalogue/definition_reader.h"
#include "catalogue/text_file.h"
#include "check/definition_check.h"
#include "check/definition_fix.h"
#include "check/menu_preview.h"
#include "screen/colour_scheme.h"

#ifndef VELMORIN_VERSION
#define VELMORIN_VERSION "1.0.0"
#endif

namespace velmorin {
namespace {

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
    "  --fix           rewrite FILE with CR LF line ends, UTF-8 text in code page 437,\n"
    "                  passwords in capitals and without empty lines that lose the\n"
    "                  line after them; the original is kept as FILE.orig\n"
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
  bool quiet = false;
  std::string svg_directory;
};

// Parses the arguments; gives -1 to go on, or the status to end with.
int ParseArguments(const std::vector<std::string>& arguments, Options& options, std::ostream& out,
                   std::ostream& err) {
  bool have_file = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "--help") {
      out << kUsage;
      return kCheckClean;
    }
    if (a == "--version") {
      out << "velmorin-check " VELMORIN_VERSION "\n";
      return kCheckClean;
    }
    if (a == "--preview") {
      options.preview = true;
    } else if (a == "--color" || a == "--colour") {
      options.colour = true;
    } else if (a == "--mono") {
      options.mono = true;
    } else if (a == "--fix") {
      options.fix = true;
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
  if (options.colour && !options.preview) {
    err << "velmorin-check: --color goes with --preview (see --help)\n";
    return kCheckFailed;
  }
  return -1;
}

bool WriteWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::fsync(fd) == 0;
}

// Keeps the original as NAME.orig (never over an older one), then rewrites
// NAME in place, so that its owner, mode and links stay as they were.
bool Rewrite(const std::string& name, std::string_view original, std::string_view fixed,
             std::string& why) {
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) {
    why = std::strerror(errno);
    return false;
  }
  const std::string kept = name + ".orig";
  const int orig =
      ::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
  if (orig < 0) {
    why = errno == EEXIST ? kept + " exists already; move it away first"
                          : "cannot create " + kept + ": " + std::strerror(errno);
    return false;
  }
  const bool kept_ok = WriteWhole(orig, original);
  const int kept_errno = errno;
  if (::close(orig) != 0 || !kept_ok) {
    why = "cannot write " + kept + ": " + std::strerror(kept_ok ? errno : kept_errno);
    ::unlink(kept.c_str());
    return false;
  }
  const int fd = ::open(name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    ::unlink(kept.c_str());
    return false;
  }
  const bool written = WriteWhole(fd, fixed);
  const int write_errno = errno;
  if (::close(fd) != 0 || !written) {
    why =
        std::string(std::strerror(written ? errno : write_errno)) + "; the original is in " + kept;
    return false;
  }
  return true;
}

std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

void PrintCatalogue(const std::string& name, const ProgramState& state,
                    const DefinitionAnalysis& analysis, std::ostream& out) {
  // The walk's line numbers belong to the reader's menus when both agree.
  const bool lines_known = analysis.menus.size() == static_cast<std::size_t>(state.MenuCount);
  out << name << ": " << int{state.MenuCount} << (state.MenuCount == 1 ? " menu\n" : " menus\n");
  for (int m = 1; m <= state.MenuCount; ++m) {
    out << "menu " << m << ": \"" << Printable(Trimmed(state.MenuText[m][0].view())) << '"';
    if (lines_known) out << " (line " << analysis.menus[m - 1].line << ')';
    out << '\n';
    for (int j = 1; j <= state.ItemCount[m]; ++j) {
      out << "  item " << j << ": \"" << Printable(state.MenuText[m][j].view()) << '"';
      if (lines_known && analysis.menus[m - 1].items.size() >= static_cast<std::size_t>(j))
        out << " (line " << analysis.menus[m - 1].items[j - 1].line << ')';
      out << '\n';
      const std::string help = Trimmed(state.ItemHelp[m][j].view());
      if (help.empty())
        out << "    no description\n";
      else
        out << "    description: \"" << Printable(help) << "\"\n";
      out << (state.ItemPassword[m][j].empty() ? "    no password\n" : "    password: set\n");
      int shown = 0;
      for (int k = 1; k <= MaxCommandLines; ++k) {
        const std::string_view command = state.ItemCommands[m][j][k].view();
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
    const bool written = fd >= 0 && WriteWhole(fd, svg);
    if (fd >= 0 && ::close(fd) != 0) {
      err << "velmorin-check: cannot write " << path << ": " << std::strerror(errno) << '\n';
      return false;
    }
    if (!written) {
      err << "velmorin-check: cannot write " << path << ": " << std::strerror(errno) << '\n';
      return false;
    }
    out << "wrote " << path << '\n';
  }
  return true;
}

}  // namespace

bool ReadFileBytes(const std::string& name, std::string& bytes, std::string& why) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

int RunCheckTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                 Clock& clock) {
  Options options;
  if (int status = ParseArguments(arguments, options, out, err); status >= 0) return status;

  if (!options.svg_directory.empty() && !PrepareSvgDirectory(options.svg_directory, err))
    return kCheckFailed;
  std::string bytes;
  std::string why;
  if (!ReadFileBytes(options.file, bytes, why)) {
    err << "velmorin-check: cannot read " << options.file << ": " << why << '\n';
    return kCheckFailed;
  }

  if (options.fix) {
    const FixOutcome fixed = FixDefinition(bytes);
    if (!fixed.ok) {
      for (const Diagnostic& refusal : fixed.refusals)
        err << options.file << ':' << refusal.line << ": error: " << refusal.text << '\n';
      err << "velmorin-check: nothing was written; " << options.file << " is as it was\n";
      return kCheckFailed;
    }
    if (fixed.bytes == bytes) {
      err << options.file << ": nothing to fix\n";
    } else {
      if (!Rewrite(options.file, bytes, fixed.bytes, why)) {
        err << "velmorin-check: cannot rewrite " << options.file << ": " << why << '\n';
        return kCheckFailed;
      }
      for (const Diagnostic& note : fixed.notes)
        err << options.file << ':' << note.line << ": note: " << note.text << '\n';
      err << options.file << ": rewritten; the original is kept as " << options.file << ".orig\n";
      bytes = fixed.bytes;
    }
  }

  // What velmorin loads comes from velmorin's own reader.
  auto state = std::make_unique<ProgramState>();
  TextFile file;
  file.OpenMemory(bytes.data(), bytes.size(), options.file.c_str());
  if (FileResult read = ReadMenuDefinition(file, *state); !read.ok()) {
    err << "velmorin-check: cannot read " << options.file << '\n';
    return kCheckFailed;
  }
  file.Close();

  const DefinitionAnalysis analysis = AnalyseDefinition(bytes);
  const int16_t driver = options.mono ? kMonochromeDisplay : kVgaDisplay;
  if (options.preview) {
    const int screens = state->MenuCount > 0 ? state->MenuCount : 1;
    for (int m = 1; m <= screens; ++m) {
      out << "menu " << m << " of " << int{state->MenuCount} << ":\n";
      const CellGrid grid = StartScreen(*state, m, driver, clock);
      out << (options.colour ? ScreenAsAnsi(grid) : ScreenAsText(grid));
    }
  } else if (!options.quiet) {
    PrintCatalogue(options.file, *state, analysis, out);
  }
  if (!options.svg_directory.empty() && !WriteSvgs(options, *state, clock, driver, out, err))
    return kCheckFailed;

  for (const Diagnostic& d : analysis.diagnostics)
    err << options.file << ':' << d.line << ": warning: " << d.text << '\n';
  out.flush();
  return analysis.diagnostics.empty() ? kCheckClean : kCheckWarnings;
}

}  // namespace velmorin
