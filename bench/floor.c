// SPDX-License-Identifier: MIT
/* The floor of the start-up measurement: a program that writes one line to
   the terminal and waits, so fork, exec and the harness's own reading are
   all it costs. */
#include <unistd.h>

int main(void) {
  static const char line[] = "floor: one line\r\n";
  if (write(STDOUT_FILENO, line, sizeof line - 1) < 0) return 1;
  pause();
  return 0;
}
