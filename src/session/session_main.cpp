// SPDX-License-Identifier: MIT
// velmorin-session's entry point, with the login's own paths and nothing
// that could change them.
#include "session/session_arguments.h"

int main(int argc, char** argv) {
  return velmorin::SessionProgram(argc, argv, velmorin::LoginPaths{});
}
