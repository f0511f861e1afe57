// SPDX-License-Identifier: MIT
// --help and --version: the exact answer to each, and nothing at all for an
// argument that only looks like one of them.
#include "catalogue/help_and_version.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace velmorin {
namespace {

TEST(HelpAndVersion, AnswersExactlyTheTwoArguments) {
  const ProgramDescription program{"velmorin-test", "9.8.7", "Usage: velmorin-test\nline 2\n"};
  const struct {
    const char* argument;
    bool answered;
    const char* output;
  } cases[] = {
      {"--help", true, "Usage: velmorin-test\nline 2\n"},
      {"--version", true, "velmorin-test 9.8.7\n"},
      {"-h", false, ""},
      {"--helpme", false, ""},
      {"--versio", false, ""},
      {"help", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    std::ostringstream out;
    EXPECT_EQ(AnswerHelpOrVersion(c.argument, program, out), c.answered);
    EXPECT_EQ(out.str(), c.output);
  }
}

}  // namespace
}  // namespace velmorin
