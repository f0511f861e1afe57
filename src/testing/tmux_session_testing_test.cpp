// SPDX-License-Identifier: MIT
// How an end-to-end test starts in tmux: StartedShowing passes once the
// program shows the text, and a start that goes wrong fails with what went
// wrong in it (the pane as it stood when the text never came).
#include "testing/tmux_session_testing.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_requirements_testing.h"

namespace velmorin {
namespace {

TEST(TmuxStart, PassesOnTheTextAndFailsWithThePaneWithoutIt) {
  if (!TmuxSession::Available()) VELMORIN_SKIP_UNLESS_CI("tmux is not installed");
  TmuxOptions options;
  options.command = "printf 'READY %s\\n' NOW; exec sleep 30";
  TmuxSession session(options);
  EXPECT_TRUE(session.StartedShowing("READY NOW"));

  const ::testing::AssertionResult never = session.StartedShowing("NEVER SHOWN", 300);
  ASSERT_FALSE(never);
  const std::string message = never.message();
  EXPECT_NE(message.find("NEVER SHOWN"), std::string::npos) << message;
  EXPECT_NE(message.find("READY NOW"), std::string::npos) << "the pane is not in: " << message;
}

}  // namespace
}  // namespace velmorin
