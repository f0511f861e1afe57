// SPDX-License-Identifier: MIT
// sshd's effective settings for each account, as sshd itself computes them
// (sshd -T -C user=NAME), and what they leave open to a menu account. For an
// image the configuration is copied with its Include lines pointed inside
// the image and its Match Group criteria turned into the users that the
// image's group file puts in those groups, so that this machine's sshd can
// evaluate it without this machine's accounts.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "session/setup_check.h"
#include "session/setup_files.h"

namespace velmorin {

// OpenSSH's pattern lists: "*" and "?" wildcards, "," between patterns, "!"
// before one that excludes. 1 for a match, -1 for an excluding match, 0 for none.
int MatchPatternList(std::string_view text, std::string_view patterns);

// What sshd's Match Group criterion `patterns` gives for one account's groups:
// a match when a group matches and none is excluded.
bool GroupsMatch(const std::vector<std::string>& groups, std::string_view patterns);

// One file of sshd's configuration as read, with the files its Include lines take.
struct SshdConfigFile {
  std::string path;  // on the system
  std::vector<std::string> lines;
};

// The main file and every file it includes, in the order sshd reads them;
// empty when the main file cannot be read (`error` says why).
std::vector<SshdConfigFile> ReadSshdConfig(const SystemRoot& root, int& error);

// The paths an Include pattern names (relative ones under /etc/ssh), as sshd's
// glob finds them under `root`, sorted.
std::vector<std::string> IncludedPaths(const SystemRoot& root, std::string_view pattern);

// The Match lines that sshd -T -C user= cannot judge (Address, Host,
// LocalAddress, LocalPort, RDomain).
std::vector<Place> ConnectionMatches(const SystemRoot& root,
                                     const std::vector<SshdConfigFile>& files);

// `line`, a Match line, with each Group criterion replaced by a User
// criterion naming the accounts it selects ("!*" when none).
std::string MatchWithoutGroups(std::string_view line, const std::vector<Account>& accounts,
                               const std::vector<GroupEntry>& groups);

// sshd -T's output: lower-case keyword, then the value; repeated keywords
// (subsystem) keep every value.
using SshdSettings = std::multimap<std::string, std::string>;
SshdSettings ParseSshdSettings(std::string_view output);

struct SshdEvaluation {
  bool installed = true;  // false: no sshd and no configuration, nothing to check
  std::string unchecked;  // why the settings could not be had; "" when they were
  std::vector<std::string> notes;
  std::map<std::string, SshdSettings> by_account;
};

// sshd's settings for each of `accounts`.
SshdEvaluation EvaluateSshd(const SystemRoot& root, const std::vector<Account>& accounts,
                            const std::vector<GroupEntry>& groups);

// The findings about what `settings` leave open to `account`, one per
// setting, each naming every account it concerns.
void SshdFindings(const SshdEvaluation& evaluation, const std::vector<MenuAccount>& accounts,
                  SetupReport& report);

}  // namespace velmorin
