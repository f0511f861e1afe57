// SPDX-License-Identifier: MIT
// The answer every velmorin program gives to --help and --version, so that
// the menu and its two tools say them the same way.
#pragma once

#include <iosfwd>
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

// Writes the usage for "--help", or the name and version for "--version",
// to `out`; true when `argument` was one of the two.
bool AnswerHelpOrVersion(std::string_view argument, const ProgramDescription& program,
                         std::ostream& out);

// Writes out what `out` holds; when it could not all be written (a full
// disk, a closed pipe, /dev/full), says so on `err` as "NAME: cannot write
// the output: REASON" and gives false, so that the program does not end as
// if it had been told.
bool FinishOutput(std::ostream& out, std::string_view name, std::ostream& err);

}  // namespace velmorin
