// SPDX-License-Identifier: MIT
// The entry point of velmorin-session-for-tests, a build of the session that
// is never installed: the same program, except that a login's settings,
// menu and system log come from where the tests put them, so that a test
// of a login touches neither the machine's /etc/velmorin nor its /dev/log.
//   VELMORIN_TEST_ETC_DIR   stands for /etc/velmorin
//   VELMORIN_TEST_SYSTEM_LOG stands for /dev/log
#include <cstdlib>
#include <string>

#include "session/session_arguments.h"

int main(int argc, char** argv) {
  velmorin::LoginPaths paths;
  if (const char* etc = std::getenv("VELMORIN_TEST_ETC_DIR"); etc != nullptr) {
    paths.config = std::string(etc) + "/session.conf";
    paths.menu = std::string(etc) + "/velmorin.def";
  }
  if (const char* log = std::getenv("VELMORIN_TEST_SYSTEM_LOG"); log != nullptr)
    paths.system_log = log;
  return velmorin::SessionProgram(argc, argv, paths);
}
