// SPDX-License-Identifier: MIT
// Loading a definition file at full capacity: eight menus of eight items,
// each with a 40-character label and description, a 30-character password
// and ten 40-character command lines, between comment lines. Read from
// memory (the reader alone) and from velmorin.def on disk (with the file's
// open, reads and close).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalogue/definition_reader.h"
#include "catalogue/program_state.h"
#include "catalogue/text_file.h"

namespace velmorin {
namespace {

// `prefix` and a running number, padded with letters to `width` characters.
std::string Field(const std::string& prefix, int number, std::size_t width) {
  std::string text = prefix + " " + std::to_string(number) + " ";
  while (text.size() < width) text += static_cast<char>('a' + text.size() % 26);
  text.resize(width);
  return text;
}

std::string FullDefinition() {
  std::string file = ".A definition with every menu, item and command line in use\r\n";
  for (int m = 1; m <= MaxMenus; ++m) {
    file += "%" + Field("Menu", m, 40) + "\r\n";
    for (int j = 1; j <= MaxItems; ++j) {
      file += "*" + Field("Item", m * 10 + j, 40) + "\r\n";
      file += "?" + Field("What item", m * 10 + j, 40) + "\r\n";
      file += "^" + Field("SECRET", m * 10 + j, 30) + "\r\n";
      for (int k = 1; k <= MaxCommandLines; ++k)
        file += "+" + Field("command", m * 100 + j * 10 + k, 40) + "\r\n";
      file += ".end of the item\r\n";
    }
  }
  return file;
}

void CheckFull(benchmark::State& bench, const ProgramState& state) {
  if (state.MenuCount != MaxMenus || state.ItemCount[MaxMenus] != MaxItems ||
      state.ItemCommands[MaxMenus][MaxItems][MaxCommandLines].IsEmpty())
    bench.SkipWithError("the definition did not load at full capacity");
}

void BM_ReadFullDefinitionFromMemory(benchmark::State& bench) {
  const std::string definition = FullDefinition();
  static ProgramState state;
  for (auto _ : bench) {
    TextFile file;
    static_cast<void>(file.OpenMemory(definition.data(), definition.size(), kDefinitionFileName));
    FileResult result = ReadMenuDefinition(file, state);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(state);
  }
  CheckFull(bench, state);
  bench.SetBytesProcessed(bench.iterations() * std::ssize(definition));
}
BENCHMARK(BM_ReadFullDefinitionFromMemory);

// velmorin.def in a scratch directory, made the current one for the run.
void BM_LoadFullDefinitionFile(benchmark::State& bench) {
  const std::string definition = FullDefinition();
  char scratch[] = "/tmp/velmorin-bench-XXXXXX";
  char previous[4096];
  if (mkdtemp(scratch) == nullptr || getcwd(previous, sizeof previous) == nullptr ||
      chdir(scratch) != 0) {
    bench.SkipWithError("no scratch directory");
    return;
  }
  if (FILE* out = std::fopen(kDefinitionFileName, "wb")) {
    std::fwrite(definition.data(), 1, definition.size(), out);
    std::fclose(out);
  }
  static ProgramState state;
  for (auto _ : bench) {
    FileResult result = LoadMenuDefinition(state);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(state);
  }
  CheckFull(bench, state);
  bench.SetBytesProcessed(bench.iterations() * std::ssize(definition));
  std::remove(kDefinitionFileName);
  if (chdir(previous) != 0) bench.SkipWithError("cannot go back to the working directory");
  rmdir(scratch);
}
BENCHMARK(BM_LoadFullDefinitionFile);

}  // namespace
}  // namespace velmorin
