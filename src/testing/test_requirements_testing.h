// SPDX-License-Identifier: MIT
// What a test does when the machine lacks a tool or a privilege it needs
// (tmux, groff, setpriv, rsvg-convert, root, ...): on a developer's machine it
// skips with its reason; in continuous integration (CI=true) it fails, so that
// a machine set up short cannot pass the suite by skipping.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace velmorin {

// True when the environment says the tests run in continuous integration.
inline bool RunningInCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && (std::string_view(ci) == "true" || std::string_view(ci) == "1");
}

}  // namespace velmorin

// Skips the current test with `message` (anything that can be streamed into a
// test message), or fails it when RunningInCi(). Like GTEST_SKIP it returns
// from the function it is used in, so it belongs in a test body or SetUp().
// `message` is a chain of << operands, so it cannot be put in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VELMORIN_SKIP_UNLESS_CI(message)                                         \
  do {                                                                           \
    if (::velmorin::RunningInCi()) {                                             \
      GTEST_FAIL() << "needed in continuous integration (CI=true): " << message; \
    } else {                                                                     \
      GTEST_SKIP() << message;                                                   \
    }                                                                            \
  } while (false)
// NOLINTEND(bugprone-macro-parentheses)

// True in a build with sanitizers (the build defines VELMORIN_SANITIZED): the
// program then runs slower and larger, and a fault is the sanitizer's to
// report, not the program's.
#ifdef VELMORIN_SANITIZED
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// Skips a test that counts or interrupts the real program's system calls
// (strace): a sanitizer build makes other calls, and its leak checker cannot
// run under ptrace. The normal build runs these tests, in CI as well.
#ifdef VELMORIN_SANITIZED
#define VELMORIN_SKIP_UNDER_SANITIZERS() \
  GTEST_SKIP() << "counts the system calls of the normal build, not of a sanitizer build"
#else
#define VELMORIN_SKIP_UNDER_SANITIZERS() \
  do {                                   \
  } while (false)
#endif
