// SPDX-License-Identifier: MIT
// --help and --version, answered alike by every velmorin program.
#include "catalogue/help_and_version.h"

#include <ostream>

namespace velmorin {

bool AnswerHelpOrVersion(std::string_view argument, const ProgramDescription& program,
                         std::ostream& out) {
  if (argument == "--help") {
    out << program.usage;
    return true;
  }
  if (argument == "--version") {
    out << program.name << ' ' << program.version << '\n';
    return true;
  }
  return false;
}

}  // namespace velmorin
