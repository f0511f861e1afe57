// SPDX-License-Identifier: MIT
// The environment of a restricted session's commands: no shell behind SHELL,
// a pager in secure mode, a restricted editor or none, whichever programs
// the system has.
#include "session/restricted_environment.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

namespace velmorin {
namespace {

TEST(RestrictedEnvironment, PagerSecureEditorRestrictedNoShell) {
  const auto with = [](std::set<std::string> present) {
    std::map<std::string, std::optional<std::string>> result;
    for (const auto& change : RestrictedEnvironment(
             [&](const std::string& program) { return present.count(program) > 0; }))
      result[change.name] = change.value;
    return result;
  };
  auto full = with({"/usr/sbin/nologin", "rvim", "nano"});
  EXPECT_EQ(full["SHELL"], "/usr/sbin/nologin");
  EXPECT_EQ(full["VISUAL"], "rvim");
  EXPECT_EQ(full["EDITOR"], "rvim");
  EXPECT_EQ(full["LESSSECURE"], "1");
  EXPECT_EQ(full["PAGER"], "less");
  EXPECT_EQ(full["MANPAGER"], "less");
  for (const char* removed : {"LESSSECURE_ALLOW", "LESSOPEN", "LESSCLOSE", "BASH_ENV", "ENV"}) {
    ASSERT_TRUE(full.count(removed)) << removed;
    EXPECT_EQ(full[removed], std::nullopt) << removed;
  }
  auto nano = with({"/sbin/nologin", "nano"});
  EXPECT_EQ(nano["SHELL"], "/sbin/nologin");
  EXPECT_EQ(nano["EDITOR"], "nano --restricted");
  auto bare = with({});
  // Even with no nologin and no false, SHELL names no shell: unset, programs
  // would take /bin/sh.
  EXPECT_EQ(bare["SHELL"], "/usr/sbin/nologin");
  EXPECT_EQ(bare["VISUAL"], std::nullopt);
  EXPECT_EQ(bare["EDITOR"], std::nullopt);
  EXPECT_TRUE(ProgramExists("sh", "/nonexistent:/usr/bin:/bin"));
  EXPECT_FALSE(ProgramExists("sh", "/nonexistent"));
  EXPECT_FALSE(ProgramExists("no-such-program-anywhere", "/usr/bin:/bin"));
}

}  // namespace
}  // namespace velmorin
