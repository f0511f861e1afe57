// SPDX-License-Identifier: MIT
// The first-word test of menu command lines against the programs that hand
// out a shell: which lines it names, which it lets pass, and why.
#include "session/shell_escapes.h"

#include <gtest/gtest.h>

namespace velmorin {
namespace {

TEST(ShellEscapes, NamesTheProgramsThatHandOutAShell) {
  const struct {
    const char* line;
    const char* named;  // the start of the advice; nullptr when the line passes
  } cases[] = {
      {"mutt", "mutt runs ! through /bin/sh"},
      {"mutt -f /var/mail/desk", "mutt runs ! through /bin/sh"},
      {"  /usr/bin/neomutt", "/usr/bin/neomutt runs !"},
      {"TERM=vt100 LANG=C mutt", "mutt runs !"},
      {"exec mutt", "mutt runs !"},
      {"'mutt'", "mutt runs !"},
      {"env mutt", nullptr},  // only the first word is looked at
      {"nano notes.txt", "nano without -R runs its speller"},
      {"/bin/nano notes.txt", "/bin/nano without -R"},
      {"nano -R notes.txt", nullptr},
      {"nano --restricted notes.txt", nullptr},
      {"rnano notes.txt", nullptr},
      {"vim notes.txt", nullptr},  // goes restricted by itself when SHELL is nologin
      {"/usr/bin/vim notes.txt", "/usr/bin/vim is an editor named by its path"},
      {"/usr/bin/vi", "/usr/bin/vi is an editor named by its path"},
      {"env vim notes.txt", nullptr},
      {"$EDITOR notes.txt", nullptr},
      {"\"$EDITOR\" notes.txt", nullptr},
      {"rvim notes.txt", nullptr},
      {"sudo -i", "sudo hands out a shell as root"},
      {"sudo -s", "sudo hands out a shell as root"},
      {"sudo -Es", "sudo hands out a shell as root"},
      {"sudo --login", "sudo hands out a shell as root"},
      {"sudo vim /etc/hosts", "sudo hands out a shell as root"},
      {"sudo -u backup /bin/bash", "sudo hands out a shell as root"},
      {"sudo -- nano /etc/motd", "sudo hands out a shell as root"},
      {"sudo /usr/local/sbin/backup-now", nullptr},
      {"sudo -u backup /usr/local/sbin/backup-now", nullptr},
      {"sudo -u sidney tar cf x", nullptr},  // the user's name holds an s and an i
      {"sudo -e /etc/motd", nullptr},        // the editor runs as the user, restricted
      {"bash", "bash is a shell"},
      {"/bin/bash --login", "/bin/bash is a shell"},
      {"sh -i", "sh is a shell"},
      {"bash /usr/local/bin/report.sh", nullptr},
      {"sh -c 'df -h'", nullptr},
      {"python3", "python3 without a script is an interpreter"},
      {"python3 /usr/local/bin/tool.py", nullptr},
      {"su", "su without -c"},
      {"su - operator", "su without -c"},
      {"su -c 'id' operator", nullptr},
      {"emacs notes.txt", "emacs runs a shell"},
      {"tmux attach", "tmux opens new windows"},
      {"less /var/log/syslog", nullptr},
      {"man 5 velmorin.def", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"LANG=C", nullptr},
      {"=mutt", nullptr},  // not an assignment, and not mutt either
  };
  for (const auto& c : cases) {
    const auto advice = ShellEscapeOf(c.line);
    if (c.named == nullptr) {
      EXPECT_FALSE(advice.has_value()) << c.line << ": " << advice.value_or("");
    } else {
      ASSERT_TRUE(advice.has_value()) << c.line;
      EXPECT_EQ(advice->rfind(c.named, 0), 0u) << c.line << ": " << *advice;
    }
  }
}

}  // namespace
}  // namespace velmorin
