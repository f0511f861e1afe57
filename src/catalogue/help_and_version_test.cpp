// SPDX-License-Identifier: MIT
// --help and --version: the exact answer to each, and nothing at all for an
// argument that only looks like one of them.
#include "catalogue/help_and_version.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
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

// A stream buffer that takes nothing, as a full disk or /dev/full.
class RefusingBuffer : public std::streambuf {
 protected:
  int overflow(int) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// Output that was not all written is a failure the program names; output
// that was is none, and nothing is said.
TEST(FinishOutput, NamesAnOutputThatCouldNotBeWritten) {
  std::ostringstream written, quiet;
  written << "all of it";
  EXPECT_TRUE(FinishOutput(written, "velmorin-test", quiet));
  EXPECT_EQ(quiet.str(), "");

  RefusingBuffer refusing;
  std::ostream lost(&refusing);
  lost << "a report";
  std::ostringstream err;
  EXPECT_FALSE(FinishOutput(lost, "velmorin-test", err));
  EXPECT_EQ(err.str().rfind("velmorin-test: cannot write the output", 0), 0u) << err.str();
  EXPECT_EQ(err.str().back(), '\n');
}

}  // namespace
}  // namespace velmorin
