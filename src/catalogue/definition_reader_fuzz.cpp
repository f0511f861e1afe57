// SPDX-License-Identifier: MIT
// Fuzzes the definition reader with arbitrary bytes read from memory and
// checks that the catalogue stays sound: counts within 0 to 8, every text
// within its bounds, nothing stored for what does not exist.
#include <cstdio>
#include <cstdlib>

#include "catalogue/catalogue_invariants_testing.h"
#include "catalogue/definition_reader.h"

namespace {

velmorin::ProgramState state;  // large: kept out of the stack frame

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
  return 0;
}
