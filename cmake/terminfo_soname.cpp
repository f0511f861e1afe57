// Prints the file name under which the loader found the library that holds
// setupterm: the name velmorin-session loads terminfo by.
#include <dlfcn.h>
#include <term.h>

#include <cstdio>
#include <cstring>

int main() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&setupterm), &info) == 0 || info.dli_fname == nullptr)
    return 1;
  const char* slash = std::strrchr(info.dli_fname, '/');
  std::printf("%s", slash != nullptr ? slash + 1 : info.dli_fname);
  return 0;
}
