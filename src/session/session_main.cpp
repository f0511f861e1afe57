// velmorin-session's entry point; the loop is RunSession.
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "session/session.h"

int main(int argc, char** argv) {
  velmorin::SessionOptions options;
  std::vector<std::string> arguments(argv + 1, argv + argc);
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
