// SPDX-License-Identifier: MIT
// The end-of-run hint: named for an LF file and for a file with no menu,
// silent for a good file, and never waiting on a FIFO.
#include "run/definition_hint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "catalogue/definition_reader.h"
#include "testing/scratch_directory_testing.h"

namespace velmorin {
namespace {

using DefinitionHintTest = ScratchDirectoryTest;

TEST_F(DefinitionHintTest, NamesTheReasonForAnEmptyMenu) {
  const std::string lf_hint =
      "velmorin: velmorin.def has no CR LF line ends and was read as one line; velmorin-check "
      "--edit converts it";
  const std::string no_menu =
      "velmorin: no menu was loaded from velmorin.def; velmorin-check tells why";
  const struct {
    std::string bytes;
    std::string hint;  // "" for none
  } cases[] = {
      {"%Main\n*One\n+ls\n", lf_hint},    // one line, a garbled title
      {".note\n%Main\n*One\n", lf_hint},  // one comment line, no menu
      {"%Main\r\n*One\r\n+ls\r\n", ""},   // as velmorin reads it
      {"%Main\r\n*One\n+ls\r\n", ""},     // one LF alone among CR LF
      {".only a comment\r\n", no_menu},   // CR LF but no menu
      {"", no_menu},
  };
  for (const auto& c : cases) {
    WriteBytes(kDefinitionFileName, c.bytes);
    auto state = std::make_unique<ProgramState>();
    ASSERT_TRUE(LoadMenuDefinition(*state).IsOk());
    const char* hint = DefinitionHint(*state);
    EXPECT_EQ(hint ? std::string(hint) : "", c.hint) << c.bytes;
  }
}

TEST_F(DefinitionHintTest, NeverOpensAFifo) {
  ASSERT_EQ(::mkfifo(kDefinitionFileName, 0600), 0);
  ProgramState state;
  state.MenuCount = 1;
  EXPECT_EQ(DefinitionHint(state), nullptr);  // would block for ever in open()
}

}  // namespace
}  // namespace velmorin
