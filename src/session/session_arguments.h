// SPDX-License-Identifier: MIT
// velmorin-session's command line, and the entry point both of its builds
// share. A login takes no argument but -l: whatever else it is given (what
// su, sshd or a user's own choice hand a login shell) is refused as a
// command is, since any option of the session's could open what a login
// keeps shut.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "session/session.h"
#include "session/text_output.h"

namespace velmorin {

// Parses `arguments` (without the program name) into `options`. A login
// (`options.login` already set, or -l among the arguments) takes only -l,
// then its settings file; anything else, -c, and a command sent over ssh
// (SSH_ORIGINAL_COMMAND) are refused with kOnlyAMenu and an audit line.
// Gives the status to end with after --help, --version, a refusal or a bad
// argument, and nothing when the session goes on.
[[nodiscard]] std::optional<int> ParseSessionArguments(const std::vector<std::string>& arguments,
                                                       SessionOptions& options, TextOutput& out,
                                                       TextOutput& err);

// True when `shell` (an account's shell in the password database) is the
// program `self` (/proc/self/exe): the same file, by whatever path.
bool IsSameProgram(const std::string& shell, const std::string& self);

// The whole program: a login is an argv[0] beginning with "-", -l, or a
// real user whose shell is this program; then the arguments, the locale,
// and the session with `paths`.
[[nodiscard]] int SessionProgram(int argc, char** argv, const LoginPaths& paths);

}  // namespace velmorin
