// SPDX-License-Identifier: MIT
// Fuzzes ReadInteger against a plain restatement of its rules, and
// ReadLastSelection on the same bytes as a real LASTEXEC.DAT: the result is
// either two positions within 1 to 8 or error 106.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalogue/last_selection.h"

namespace {

// The expected result of one ReadInteger at `at` in `bytes`, moving `at`.
bool ExpectedInteger(const std::string& bytes, std::size_t& at, long long& value) {
  value = 0;
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) <= 32 && bytes[at] != 26) ++at;
  if (at == bytes.size() || bytes[at] == 26) return true;
  std::string token;
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) > 32) {
    if (token.size() < 32) token += bytes[at];
    ++at;
  }
  std::size_t i = 0;
  bool negative = false;
  if (token[0] == '+' || token[0] == '-') negative = token[i++] == '-';
  const bool hex = i < token.size() && token[i] == '$';
  if (hex) ++i;
  if (i == token.size()) return false;
  unsigned long long magnitude = 0;
  for (; i < token.size(); ++i) {
    const char ch = token[i];
    int digit = -1;
    if (ch >= '0' && ch <= '9') digit = ch - '0';
    if (hex && ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
    if (hex && ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
    if (digit < 0) return false;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    if (magnitude > (hex ? 0xFFFFFFFFull : 2147483647ull)) return false;
  }
  if (hex) {
    value = static_cast<int32_t>(static_cast<uint32_t>(negative ? 0 - magnitude : magnitude));
  } else {
    value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  }
  return true;
}

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

char scratch_directory[] = "/tmp/velmorin-fuzz-XXXXXX";
int scratch_fd = -1;
int start_fd = -1;  // the directory libFuzzer was started in, where its corpus paths lead

// ReadLastSelection reads LASTEXEC.DAT in the current directory: each input
// is written and read in a scratch directory, and libFuzzer gets its own
// directory back for the corpus and the artifacts, so corpus paths may be
// relative.
class InScratchDirectory {
 public:
  InScratchDirectory() { Check(::fchdir(scratch_fd) == 0, "enter the scratch directory"); }
  ~InScratchDirectory() { Check(::fchdir(start_fd) == 0, "leave the scratch directory"); }
};

void RemoveScratchDirectory() {
  ::unlinkat(scratch_fd, velmorin::kLastSelectionFileName, 0);
  ::rmdir(scratch_directory);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (::mkdtemp(scratch_directory) == nullptr) std::abort();
  scratch_fd = ::open(scratch_directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  start_fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scratch_fd < 0 || start_fd < 0) std::abort();
  std::atexit(RemoveScratchDirectory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // ReadInteger, number after number, as long as they are valid.
  velmorin::TextFile file;
  Check(file.OpenMemory(data, size, velmorin::kLastSelectionFileName).IsOk(), "open");
  std::size_t at = 0;
  for (int round = 0; round < 64; ++round) {
    long long expected = 0;
    const bool valid = ExpectedInteger(bytes, at, expected);
    velmorin::FileResult result;
    const int32_t value = velmorin::ReadInteger(file, result);
    Check(result.IsOk() == valid, "validity");
    Check(value == (valid ? expected : 0), "value");
    if (!valid) {
      Check(result.number == velmorin::kInvalidNumber, "error number");
      break;
    }
    Check(file.PeekChar() == (at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : -1),
          "position after the number");
    if (file.AtEndOfFile()) break;
    file.ReadChar();
    ++at;
  }
  Check(file.Close().IsOk(), "close");

  // The whole last-selection file.
  const InScratchDirectory scratch;
  FILE* out = std::fopen(velmorin::kLastSelectionFileName, "wb");
  Check(out != nullptr, "write LASTEXEC.DAT");
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  velmorin::ProgramState state;
  velmorin::FileResult read = velmorin::ReadLastSelection(state);
  if (read.IsOk()) {
    Check(state.CurrentMenu >= 1 && state.CurrentMenu <= 8, "menu within 1..8");
    Check(state.CurrentItem >= 1 && state.CurrentItem <= 8, "item within 1..8");
  } else {
    Check(read.number == velmorin::kInvalidNumber, "only 106 can fail");
  }
  return 0;
}
