// SPDX-License-Identifier: MIT
// What PAM and /etc/shells leave open to the menu accounts: su -s, which su
// allows for an account whose shell /etc/shells lists unless its PAM stack
// refuses callers (pam_wheel) or the account (pam_succeed_if), and pam_env
// reading the user's own ~/.pam_environment.
#pragma once

#include <vector>

#include "session/setup_check.h"
#include "session/setup_files.h"

namespace velmorin {

// True when the su stack `rules` refuses a caller other than root who wants
// `account`: a required or requisite pam_wheel (callers outside its group),
// or a pam_succeed_if whose condition `account` fails.
bool SuRefuses(const std::vector<PamRule>& rules, const Account& account,
               const std::vector<GroupEntry>& groups);

// /etc/shells listing the session while su stays open to a menu account
// whose shell the session is.
void CheckShellsAndSu(const SystemRoot& root, const std::vector<MenuAccount>& accounts,
                      const std::vector<GroupEntry>& groups, SetupReport& report);

// pam_env with user_readenv=1 in the stacks a menu login passes through.
void CheckPamEnvironment(const SystemRoot& root, SetupReport& report);

}  // namespace velmorin
