// SPDX-License-Identifier: MIT
// --help and --version, answered alike by every velmorin program.
#include "catalogue/help_and_version.h"

#include <cstring>

namespace velmorin {

// Builds the text that answers an exact --help or --version, and the one-line message for output
// that failed; nothing here prints.
std::optional<std::string> HelpOrVersionText(std::string_view argument,
                                             const ProgramDescription& program) {
  if (argument == "--help") return std::string(program.usage);
  if (argument == "--version")
    return std::string(program.name) + ' ' + std::string(program.version) + '\n';
  return std::nullopt;
}

std::string OutputFailure(std::string_view name, int errno_value) {
  std::string message = std::string(name) + ": cannot write the output";
  // strerror gives a text even for 0, which would read as a reason though none is known.
  if (errno_value != 0) message += std::string(": ") + std::strerror(errno_value);
  return message + '\n';
}

}  // namespace velmorin
