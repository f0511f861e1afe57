// SPDX-License-Identifier: MIT
// The login environment built from a hostile inherited one: what velmorin
// and the commands each get, in order, with and without the restricted
// values, and the loader's variables found at the start.
#include "session/login_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmorin {
namespace {

using Entries = std::vector<std::string>;

// What a login may bring along: the user's own PATH, HOME and USER, a
// locale from a directory of theirs, a loader variable, escapes for man and
// less, and settings velmorin and the commands do want.
EnvironmentSource Source() {
  EnvironmentSource source;
  source.inherited = {"TERM=xterm-256color",
                      "LANG=en_GB.UTF-8",
                      "LC_ALL=/home/desk1/locale",
                      "LC_TIME=de_DE.UTF-8",
                      "TZ=Europe/Berlin",
                      "HOME=/tmp/elsewhere",
                      "USER=root",
                      "PATH=/home/desk1/bin:/usr/bin",
                      "LD_PRELOAD=/home/desk1/x.so",
                      "MANOPT=-H",
                      "LESSOPEN=|/home/desk1/x %s",
                      "NO_COLOR=1",
                      "TMUX=/tmp/tmux-1001/default,42,0",
                      "STY=42.pts-0.host",
                      "VELMORIN_CURSOR=block",
                      "VELMORIN_IDLE_LOGOUT=0",
                      "PGHOST=db",
                      "EDITOR=vim",
                      "SHELL=/bin/bash"};
  source.home = "/home/desk1";
  source.user = "desk1";
  source.keep = {"PGHOST", "EDITOR", "LESSOPEN", "LD_PRELOAD"};
  source.restricted_values = {{"SHELL", "/usr/sbin/nologin"},
                              {"EDITOR", "rvim"},
                              {"LESSOPEN", std::nullopt},
                              {"LESSSECURE", "1"}};
  return source;
}

const Entries kBase = {"TERM=xterm-256color", "TZ=Europe/Berlin",
                       "LANG=en_GB.UTF-8",    "LC_TIME=de_DE.UTF-8",
                       "HOME=/home/desk1",    "USER=desk1",
                       "LOGNAME=desk1",       "PATH=/usr/local/bin:/usr/bin:/bin"};

Entries Joined(Entries first, const Entries& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

TEST(LoginEnvironment, BuiltFromTheListOnly) {
  EnvironmentSource source = Source();
  const Entries display = {"NO_COLOR=1", "TMUX=/tmp/tmux-1001/default,42,0", "STY=42.pts-0.host",
                           "VELMORIN_CURSOR=block"};
  // Kept names as they came; the loader's is never kept, even when named.
  const Entries kept = {"PGHOST=db", "EDITOR=vim", "LESSOPEN=|/home/desk1/x %s"};
  EXPECT_EQ(BuiltEnvironment(source, EnvironmentFor::kCommands), Joined(kBase, kept));
  EXPECT_EQ(BuiltEnvironment(source, EnvironmentFor::kVelmorin),
            Joined(Joined(kBase, display), kept));

  // Restricted: its values last, over what keep_env brought.
  source.restricted = true;
  const Entries restricted = {"PGHOST=db", "EDITOR=rvim", "SHELL=/usr/sbin/nologin",
                              "LESSSECURE=1"};
  EXPECT_EQ(BuiltEnvironment(source, EnvironmentFor::kCommands), Joined(kBase, restricted));
  EXPECT_EQ(BuiltEnvironment(source, EnvironmentFor::kVelmorin),
            Joined(Joined(kBase, display), restricted));

  // A PATH of the administrator's, and nothing inherited but nothing asked.
  source.path = "/opt/desk/bin:/usr/bin";
  source.inherited = {"LANG=C/../../home/desk1", "TZ="};
  source.keep.clear();
  source.restricted = false;
  EXPECT_EQ(BuiltEnvironment(source, EnvironmentFor::kVelmorin),
            (Entries{"TZ=", "HOME=/home/desk1", "USER=desk1", "LOGNAME=desk1",
                     "PATH=/opt/desk/bin:/usr/bin"}));
}

TEST(LoginEnvironment, LoaderVariablesFound) {
  EXPECT_EQ(LoaderVariables(Source().inherited), Entries{"LD_PRELOAD"});
  EXPECT_EQ(LoaderVariables({"LD_LIBRARY_PATH=/x", "PATH=/usr/bin", "LD_AUDIT=/y", "OLD_X=1"}),
            (Entries{"LD_LIBRARY_PATH", "LD_AUDIT"}));
  EXPECT_TRUE(LoaderVariables({"TERM=xterm", "LDFLAGS=-s"}).empty());
}

}  // namespace
}  // namespace velmorin
