// SPDX-License-Identifier: MIT
// The terminfo table of the library loaded with dlopen by its soname, which
// the build takes from the library it found (VELMORIN_TERMINFO_SONAME). A
// statically linked build has no loader to ask: there the linked table
// serves.
#include <dlfcn.h>

#include "console/terminfo.h"

namespace velmorin {
#ifndef VELMORIN_TERMINFO_LINKED_ONLY
namespace {

template <typename Call>
void Look(void* library, const char* name, Call& call) {
  call = reinterpret_cast<Call>(::dlsym(library, name));
}

Terminfo Load() {
  Terminfo t;
  void* const library = ::dlopen(VELMORIN_TERMINFO_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return t;
  Look(library, "setupterm", t.setupterm);
  Look(library, "tigetstr", t.tigetstr);
  Look(library, "tigetnum", t.tigetnum);
  Look(library, "tigetflag", t.tigetflag);
  Look(library, "set_curterm", t.set_curterm);
  Look(library, "del_curterm", t.del_curterm);
  Look(library, "use_env", t.use_env);
  Look(library, "tiparm", t.tiparm);
  if (t.setupterm && t.tigetstr && t.tigetnum && t.tigetflag && t.set_curterm && t.del_curterm &&
      t.use_env && t.tiparm)
    return t;
  ::dlclose(library);
  return Terminfo{};
}

}  // namespace
#endif

const Terminfo& LoadedTerminfo() {
#ifdef VELMORIN_TERMINFO_LINKED_ONLY
  return LinkedTerminfo();
#else
  static const Terminfo loaded = Load();
  return loaded;
#endif
}

}  // namespace velmorin
