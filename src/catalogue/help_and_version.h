// SPDX-License-Identifier: MIT
// The answer every velmorin program gives to --help and --version, so that
// the menu and its two tools say them the same way.
#pragma once

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

// The build passes the project's version to each program.
#ifndef VELMORIN_VERSION
#define VELMORIN_VERSION "1.0.0"
#endif

namespace velmorin {

struct ProgramDescription {
  std::string_view name;     // as the program calls itself: "velmorin-check"
  std::string_view version;  // VELMORIN_VERSION where the program is built
  std::string_view usage;    // the whole --help text, ending in a newline
};

// The usage for "--help", or the name and version for "--version"; nothing
// for any other argument. Apart from the stream below, so that the menu,
// which writes it with the C library, links no stream of the standard
// library (whose start-up and pages each running menu would pay for).
std::optional<std::string> HelpOrVersionText(std::string_view argument,
                                             const ProgramDescription& program);

// The same, written to `out`; true when `argument` was one of the two.
inline bool AnswerHelpOrVersion(std::string_view argument, const ProgramDescription& program,
                                std::ostream& out) {
  const std::optional<std::string> text = HelpOrVersionText(argument, program);
  if (text) out << *text;
  return text.has_value();
}

// What a program says when its output could not all be written (a full
// disk, a closed pipe, /dev/full): "NAME: cannot write the output: REASON",
// the reason left out when `errno_value` is 0.
std::string OutputFailure(std::string_view name, int errno_value);

// Writes out what `out` holds; when it could not all be written, says so on
// `err` and gives false, so that the program does not end as if it had been
// told. Inline, so that the menu, which needs none of it, links no stream.
inline bool FinishOutput(std::ostream& out, std::string_view name, std::ostream& err) {
  // The reason is known only when this flush is the write that failed.
  const bool was_good = out.good();
  errno = 0;
  out.flush();
  if (out.good()) return true;
  err << OutputFailure(name, was_good ? errno : 0);
  err.flush();
  return false;
}

}  // namespace velmorin
