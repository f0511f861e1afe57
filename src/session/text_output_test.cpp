// SPDX-License-Identifier: MIT
// TextOutput: what each kind of value writes, collected or through a C
// library file, and an output that cannot be written (/dev/full) named as
// such however the failure came: at the last flush or at an earlier write.
#include "session/text_output.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

namespace velmorin {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Everything that is written, collected: numbers of every size and sign in
// plain decimal, characters and texts as they are.
TEST(TextOutput, WritesEachKindOfValue) {
  TextOutput out;
  const std::string text = "line";
  out << "a " << std::string_view("view") << ' ' << text << '\n'
      << 0 << ' ' << -42 << ' ' << std::numeric_limits<int64_t>::min() << ' '
      << std::numeric_limits<uint64_t>::max() << ' ' << std::size_t{1234567} << ' '
      << static_cast<pid_t>(99) << ' ' << static_cast<unsigned char>(7) << ' '
      << static_cast<short>(-1) << '\0' << "end";
  using namespace std::string_literals;
  EXPECT_EQ(out.Text(),
            "a view line\n0 -42 -9223372036854775808 18446744073709551615 1234567 99 7 -1\0end"s);
  EXPECT_TRUE(out.Flush());
  EXPECT_EQ(out.Error(), 0);
}

// Through a file: what was written is in the file once flushed, and the
// same as a collecting output holds.
TEST(TextOutput, WritesThroughAFile) {
  File file(std::tmpfile());
  ASSERT_NE(file, nullptr);
  TextOutput out(file.get());
  out << "status " << 128 + 15 << '\n';
  EXPECT_TRUE(out.Flush());
  std::rewind(file.get());
  char read[32] = {};
  EXPECT_EQ(std::fread(read, 1, sizeof read, file.get()), 11u);
  EXPECT_STREQ(read, "status 143\n");
  EXPECT_TRUE(out.Text().empty());
}

// /dev/full takes nothing: a short text fails only when it is flushed, a
// long one at its own write already; either way the output says so, with
// the first failure's reason, and keeps saying so.
TEST(TextOutput, AnOutputThatCannotBeWrittenIsNamed) {
  const struct {
    const char* what;
    std::size_t size;
  } cases[] = {{"held back until the flush", 10}, {"too long to hold back", 1 << 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    File full(std::fopen("/dev/full", "w"));
    ASSERT_NE(full, nullptr);
    TextOutput out(full.get());
    out << std::string(c.size, 'x');
    TextOutput err;
    EXPECT_FALSE(FinishTextOutput(out, "velmorin-test", err));
    EXPECT_EQ(out.Error(), ENOSPC);
    EXPECT_EQ(err.Text(), "velmorin-test: cannot write the output: No space left on device\n");
    out << "more";
    EXPECT_FALSE(out.Flush());
    EXPECT_EQ(out.Error(), ENOSPC);
  }
  File null(std::fopen("/dev/null", "w"));
  ASSERT_NE(null, nullptr);
  TextOutput out(null.get());
  out << std::string(1 << 16, 'x');
  TextOutput err;
  EXPECT_TRUE(FinishTextOutput(out, "velmorin-test", err));
  EXPECT_EQ(err.Text(), "");
}

}  // namespace
}  // namespace velmorin
