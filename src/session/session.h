// velmorin-session: the loop around velmorin that a menu handing over a batch
// file needs. velmorin shows the menu and writes the chosen item's command
// lines to temp.bat; the session runs them with /bin/sh and shows the menu
// again, until velmorin ends with a status other than 0.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin {

inline constexpr const char* kBatchFileName = "temp.bat";

// The batch file's command lines as a script for /bin/sh: CR LF (or a CR
// alone) ends a line as LF does. With `to_utf8`, code page 437 characters
// above 127 become the same characters in UTF-8, for a shell in a UTF-8
// locale; otherwise the bytes stay as they are.
std::string BatchScript(std::string_view batch, bool to_utf8);

// The status a child that ended with waitpid() status `wait_status` reports:
// its exit status, or 128 + the signal that ended it.
int StatusOfChild(int wait_status);

struct SessionOptions {
  bool pause = false;     // wait for Enter after the commands
  bool to_utf8 = false;   // the locale is UTF-8
  std::string velmorin;   // the velmorin to run; empty: beside this program, else on PATH
  std::string self_path;  // this program, for finding velmorin beside it
};

// Parses `arguments` (without the program name) into `options`; gives -1 to
// go on, or the status to end with after --help, --version or a bad argument.
int ParseSessionArguments(const std::vector<std::string>& arguments, SessionOptions& options,
                          std::ostream& out, std::ostream& err);

// Runs the loop in the current directory; gives velmorin's status once it is
// not 0, or 1 when a round cannot go on (velmorin cannot be started, temp.bat
// cannot be read).
int RunSession(const SessionOptions& options, std::ostream& out, std::ostream& err);

}  // namespace velmorin
