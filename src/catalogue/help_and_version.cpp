// SPDX-License-Identifier: MIT
// --help and --version, answered alike by every velmorin program.
#include "catalogue/help_and_version.h"

namespace velmorin {

std::optional<std::string> HelpOrVersionText(std::string_view argument,
                                             const ProgramDescription& program) {
  if (argument == "--help") return std::string(program.usage);
  if (argument == "--version")
    return std::string(program.name) + ' ' + std::string(program.version) + '\n';
  return std::nullopt;
}

}  // namespace velmorin
