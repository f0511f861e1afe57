// SPDX-License-Identifier: MIT
// How an end-to-end test starts in a pseudo-terminal of its own:
// StartedShowing passes once the program has written the text, and a start
// that goes wrong fails with what went wrong in it (the error, or the end of
// what the program wrote).
#include "testing/pty_session_testing.h"

#include <gtest/gtest.h>

#include <string>

namespace velmorin {
namespace {

TEST(PtyStart, PassesOnTheTextAndFailsWithTheErrorOrTheOutput) {
  PtyOptions options;
  options.program = "/bin/sh";
  options.env = {"PATH=/usr/bin:/bin", "PS1=READY> "};
  PtySession session(options);
  EXPECT_TRUE(session.StartedShowing("READY> "));
  const ::testing::AssertionResult never = session.StartedShowing("NEVER SHOWN", 300);
  ASSERT_FALSE(never);
  EXPECT_NE(std::string(never.message()).find("READY> "), std::string::npos) << never.message();

  options.program = "/nonexistent/velmorin-none";
  PtySession missing(options);
  const ::testing::AssertionResult failed = missing.StartedShowing("READY> ", 2000);
  ASSERT_FALSE(failed);
  EXPECT_NE(std::string(failed.message()).find("READY> "), std::string::npos) << failed.message();
}

}  // namespace
}  // namespace velmorin
