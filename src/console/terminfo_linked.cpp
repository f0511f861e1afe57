// SPDX-License-Identifier: MIT
// The terminfo table of the library the program is linked with: the only
// file whose object makes libtinfo one of the program's libraries.
#include "console/terminfo.h"

#include <curses.h>  // use_env
#include <term.h>

namespace velmorin {

const Terminfo& LinkedTerminfo() {
  static const Terminfo linked = [] {
    Terminfo t;
    t.setupterm = &::setupterm;
    t.tigetstr = &::tigetstr;
    t.tigetnum = &::tigetnum;
    t.tigetflag = &::tigetflag;
    t.set_curterm = &::set_curterm;
    t.del_curterm = &::del_curterm;
    t.use_env = &::use_env;
    t.tiparm = &::tiparm;
    return t;
  }();
  return linked;
}

}  // namespace velmorin
