// SPDX-License-Identifier: MIT
// velmorin-check's entry point; the work is done by RunCheckTool.
#include <iostream>
#include <string>
#include <vector>

#include "check/check_tool.h"
#include "console/clock.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  velmorin::SystemClock clock;
  return velmorin::RunCheckTool(arguments, std::cout, std::cerr, clock);
}
