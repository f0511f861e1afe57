// SPDX-License-Identifier: MIT
// The calls into ncurses' terminfo library that the capability reader makes,
// as a table, so that a program chooses how it reaches the library: linked,
// as the menu's output stage uses it for the whole run, or loaded with
// dlopen by a program that reads an entry only for a moment and would
// otherwise carry the library's relocated pages for as long as it waits.
#pragma once

struct term;  // terminfo's TERMINAL

namespace velmorin {

struct Terminfo {
  int (*setupterm)(const char* type, int fd, int* status) = nullptr;
  char* (*tigetstr)(const char* name) = nullptr;
  int (*tigetnum)(const char* name) = nullptr;
  int (*tigetflag)(const char* name) = nullptr;
  ::term* (*set_curterm)(::term* entry) = nullptr;
  int (*del_curterm)(::term* entry) = nullptr;
  void (*use_env)(bool use) = nullptr;
  char* (*tiparm)(const char* capability, ...) = nullptr;

  // False for a library that could not be loaded: every look-up then finds
  // no entry.
  bool Usable() const { return setupterm != nullptr; }
};

// The library linked into the program (console/terminfo_linked.cpp).
const Terminfo& LinkedTerminfo();

// The library loaded by its soname the first time it is asked for, and kept
// loaded; a table that is not Usable() when it cannot be loaded
// (console/terminfo_loaded.cpp). A program that calls only this one has no
// terminfo library among the libraries it starts with.
const Terminfo& LoadedTerminfo();

}  // namespace velmorin
