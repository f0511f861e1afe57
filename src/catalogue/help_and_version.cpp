// SPDX-License-Identifier: MIT
// --help and --version, answered alike by every velmorin program.
#include "catalogue/help_and_version.h"

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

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

bool FinishOutput(std::ostream& out, std::string_view name, std::ostream& err) {
  // The reason is known only when this flush is the write that failed.
  const bool was_good = out.good();
  errno = 0;
  out.flush();
  if (out.good()) return true;
  const int reason = was_good ? errno : 0;
  err << name << ": cannot write the output"
      << (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()) << '\n';
  err.flush();
  return false;
}

}  // namespace velmorin
