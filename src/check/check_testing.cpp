// SPDX-License-Identifier: MIT
// Runs velmorin-check in-process with a fake clock.
#include "check/check_testing.h"

#include <sstream>

#include "check/check_tool.h"
#include "testing/scratch_directory_testing.h"
#include "testing/scripted_device_testing.h"

namespace velmorin {

// A final LF adds no empty last line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "", "b". Empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

CheckRun RunCheck(const std::vector<std::string>& arguments) {
  // The tool draws its previews with this clock, so a fixed time keeps their output the same from
  // run to run.
  FakeClock clock(LocalTime{2024, 1, 5, 9, 5, 3, 0});
  std::ostringstream out;
  std::ostringstream err;
  CheckRun run;
  run.status = RunCheckTool(arguments, out, err, clock);
  run.out = out.str();
  run.err_lines = SplitLines(err.str());
  return run;
}

CheckRun RunCheckOn(const std::string& bytes, const std::vector<std::string>& arguments) {
  WriteBytes("velmorin.def", bytes);
  return RunCheck(arguments);
}

}  // namespace velmorin
