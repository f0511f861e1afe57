// SPDX-License-Identifier: MIT
// Fuzzes the definition reader with arbitrary bytes read from memory and
// checks that the catalogue stays sound (counts within 0 to 8, every text
// within its bounds, nothing stored for what does not exist) and that the
// reader, which scans a block at a time and passes over texts nothing
// keeps, reads what taking the bytes one at a time gives: the same records,
// and the same catalogue whether every line's text is read or not.
#include <cstdio>
#include <cstdlib>

#include "catalogue/catalogue_invariants_testing.h"
#include "catalogue/definition_reader.h"
#include "catalogue/line_by_line_testing.h"

namespace {

// Large: kept out of the stack frame.
velmorin::ProgramState state;
velmorin::ProgramState observed_state;

void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmorin::TextFile file;
  if (!file.OpenMemory(data, size, velmorin::kDefinitionFileName).IsOk()) std::abort();
  if (!velmorin::ReadMenuDefinition(file, state).IsOk()) std::abort();  // memory never fails
  if (const char* violation = velmorin::CatalogueViolation(state)) {
    std::fprintf(stderr, "catalogue broken: %s\n", violation);
    std::abort();
  }
  // The reader walks to the end unless a 26 stopped it.
  if (!file.AtEndOfFile()) std::abort();
  if (!file.Close().IsOk()) std::abort();

  velmorin::RecordingObserver observer;
  if (!file.OpenMemory(data, size, velmorin::kDefinitionFileName).IsOk()) std::abort();
  if (!velmorin::ReadMenuDefinition(file, observed_state, &observer).IsOk()) std::abort();
  if (!file.Close().IsOk()) std::abort();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (observer.records != velmorin::SplitLineByLine(bytes)) Fail("records differ byte by byte");
  if (!velmorin::CatalogueDifference(state, observed_state).empty())
    Fail("the catalogue differs when every text is read");
  return 0;
}
