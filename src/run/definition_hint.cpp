// SPDX-License-Identifier: MIT
// The end-of-run hint about the definition file. velmorin reads the file
// exactly as it stands; this only tells the administrator why a menu came
// out empty, once the terminal is the shell's again.
#include "run/definition_hint.h"

#include <sys/stat.h>

#include "catalogue/definition_reader.h"
#include "catalogue/text_file.h"

namespace velmorin {
namespace {

constexpr uint64_t kLookedAt = uint64_t{64} * 1024;

// True when the first bytes of velmorin.def hold an LF and no CR.
bool HasLfWithoutCr() {
  struct stat info {};
  if (::stat(kDefinitionFileName, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  TextFile file;
  if (!file.OpenForReading(kDefinitionFileName).IsOk()) return false;
  bool line_feed = false;
  for (int next; file.Offset() < kLookedAt && (next = file.PeekChar()) >= 0; file.ReadChar()) {
    if (next == '\r') return false;
    if (next == '\n') line_feed = true;
  }
  return line_feed;
}

}  // namespace

const char* DefinitionHint(const ProgramState& state) {
  if (HasLfWithoutCr())
    return "velmorin: velmorin.def has no CR LF line ends and was read as one line; "
           "velmorin-check --edit converts it";
  if (state.MenuCount == 0)
    return "velmorin: no menu was loaded from velmorin.def; velmorin-check tells why";
  return nullptr;
}

}  // namespace velmorin
