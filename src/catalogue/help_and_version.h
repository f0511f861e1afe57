// SPDX-License-Identifier: MIT
// The answer every velmorin program gives to --help and --version, so that
// the menu and its two tools say them the same way.
#pragma once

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

}  // namespace velmorin
