// SPDX-License-Identifier: MIT
// velmorin-session's entry point; the loop is RunSession. A name beginning
// with '-' (how login, sshd and su start a login shell) makes it a login.
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "session/session.h"
#include "session/setup_check.h"

int main(int argc, char** argv) {
  velmorin::SessionOptions options;
  options.login = argc > 0 && argv[0] != nullptr && argv[0][0] == '-';
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The administrator's check of a deployment; never part of a login.
  if (!options.login && !arguments.empty() && arguments[0] == "--check-setup")
    return velmorin::RunSetupCheck(arguments, std::cout, std::cerr);
  if (int status = velmorin::ParseSessionArguments(arguments, options, std::cout, std::cerr);
      status >= 0)
    return status;
  std::setlocale(LC_CTYPE, "");
  options.to_utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) options.self_path.assign(self, static_cast<std::size_t>(n));
  return velmorin::RunSession(options, std::cout, std::cerr);
}
