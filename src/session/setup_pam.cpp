// SPDX-License-Identifier: MIT
// pam_succeed_if's conditions are judged here for the account su is asked
// for, the fields that depend on the account alone (user, uid, gid, shell,
// home); a condition on anything else (the caller, the host, the terminal)
// is taken as passing, so a stack is only called closed when it is.
#include "session/setup_pam.h"

#include <fnmatch.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>

namespace velmorin {
namespace {

// The services a menu login passes through: ssh, the console and the
// kiosk's getty, and su trying an account.
constexpr const char* kLoginServices[] = {"sshd", "login", "su", "su-l"};
// Either service is enough to leave an account open, so CheckShellsAndSu tries both; su reads the
// second for a login shell (su -).
constexpr const char* kSuServices[] = {"su", "su-l"};

// Only a rule whose failure fails the whole stack counts; "sufficient" and "optional" do not. A
// bracketed control is judged by its default action alone: "[success=1 default=die]" counts,
// "[success=ok default=ignore]" does not.
bool Refusing(const std::string& control) {
  return control == "required" || control == "requisite" ||
         (control.front() == '[' && (control.find("default=die") != std::string::npos ||
                                     control.find("default=bad") != std::string::npos));
}

// The whole text has to be one decimal number: "1000" gives 1000, while "", "1000x" and a value
// too large for long give nullopt.
std::optional<long> Number(const std::string& text) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One condition "field test value" for `account`; nullopt when it depends on
// more than the account.
std::optional<bool> Condition(const std::string& field, const std::string& test,
                              const std::string& value, const Account& account,
                              const std::vector<GroupEntry>& groups) {
  // For these two tests the value is a colon-separated list of groups, and sharing one of them
  // makes the account a member: an account in "staff" meets "user ingroup wheel:staff" and fails
  // "user notingroup wheel:staff".
  if (field == "user" && (test == "ingroup" || test == "notingroup")) {
    const std::vector<std::string> in = GroupsOf(account, groups);
    const std::vector<std::string_view> wanted = SplitFields(value, ':');
    const bool member = std::any_of(wanted.begin(), wanted.end(), [&](std::string_view g) {
      return std::find(in.begin(), in.end(), g) != in.end();
    });
    return test == "ingroup" ? member : !member;
  }
  if (field == "uid" || field == "gid") {
    // Both ids are widened to long, the type Number returns, so the comparisons below do not mix
    // signed and unsigned values.
    const long have =
        field == "uid" ? static_cast<long>(account.uid) : static_cast<long>(account.gid);
    const std::optional<long> want = Number(value);
    // A limit that is no number leaves the condition undecided, which SucceedIfFails treats as
    // met.
    if (!want) return std::nullopt;
    if (test == "<") return have < *want;
    if (test == "<=") return have <= *want;
    if (test == "eq") return have == *want;
    if (test == ">=") return have >= *want;
    if (test == ">") return have > *want;
    if (test == "ne") return have != *want;
    return std::nullopt;
  }
  std::string have;
  if (field == "user")
    have = account.name;
  else if (field == "shell")
    have = account.shell;
  else if (field == "home")
    have = account.home;
  else
    return std::nullopt;
  // The list is split before the test is known, but only "in" and "notin" look at it; the other
  // tests take the value as one piece.
  const std::vector<std::string_view> items = SplitFields(value, ':');
  const bool listed = std::find(items.begin(), items.end(), have) != items.end();
  if (test == "=") return have == value;
  if (test == "!=") return have != value;
  if (test == "=~") return ::fnmatch(value.c_str(), have.c_str(), 0) == 0;
  if (test == "!~") return ::fnmatch(value.c_str(), have.c_str(), 0) != 0;
  if (test == "in") return listed;
  if (test == "notin") return !listed;
  return std::nullopt;
}

// True when pam_succeed_if with `arguments` fails for `account`.
bool SucceedIfFails(const std::vector<std::string>& arguments, const Account& account,
                    const std::vector<GroupEntry>& groups) {
  // Flags may stand anywhere among the arguments and are dropped, so that the words left line up
  // in threes: "quiet shell != /bin/sh" becomes one condition starting at "shell".
  static const std::set<std::string> kFlags = {"debug", "quiet", "quiet_fail", "quiet_success",
                                               "audit"};
  std::vector<std::string> words;
  for (const std::string& a : arguments) {
    if (a == "use_uid") return false;  // about the caller, not the account
    if (kFlags.count(a) == 0) words.push_back(a);
  }
  // The conditions are joined by "and", so the first one the account fails settles it. The bound i
  // + 2 keeps all three words within the vector, and one or two words left over at the end are
  // ignored.
  for (std::size_t i = 0; i + 2 < words.size(); i += 3) {
    const std::optional<bool> met =
        Condition(words[i], words[i + 1], words[i + 2], account, groups);
    // An undecided condition is passed over, not counted as a failure, because calling a stack
    // closed wrongly would hide an open account.
    if (met.has_value() && !*met) return true;
  }
  return false;
}

}  // namespace

// One refusing rule anywhere in the stack is enough; the group entries are needed only for ingroup
// and notingroup conditions.
bool SuRefuses(const std::vector<PamRule>& rules, const Account& account,
               const std::vector<GroupEntry>& groups) {
  return std::any_of(rules.begin(), rules.end(), [&](const PamRule& rule) {
    // Only auth and account rules decide whether su goes ahead; password and session rules are
    // left out.
    if ((rule.type != "auth" && rule.type != "account") || !Refusing(rule.control)) return false;
    const auto& a = rule.arguments;
    // With "deny" pam_wheel turns round and shuts out the members of the group, leaving su open to
    // everyone else, so such a rule does not count as refusing.
    if (rule.module == "pam_wheel.so") return std::find(a.begin(), a.end(), "deny") == a.end();
    return rule.module == "pam_succeed_if.so" && SucceedIfFails(a, account, groups);
  });
}

void CheckShellsAndSu(const SystemRoot& root, const std::vector<MenuAccount>& accounts,
                      const std::vector<GroupEntry>& groups, SetupReport& report) {
  int error = 0;
  const std::optional<std::string> shells = root.Read("/etc/shells", error);
  if (!shells) return;  // none: su takes no account's shell as a listed one
  // Each line of /etc/shells that starts the session gets a finding of its own, since each has to
  // be removed separately.
  for (const TextLine& line : MeaningfulLines(*shells)) {
    if (!StartsSession(line.text)) continue;
    std::vector<std::string> open;
    for (const MenuAccount& menu : accounts) {
      if (!menu.login_shell) continue;
      // The account counts as refused until one readable stack lets it through. A stack that
      // cannot be read changes nothing here; CheckPamEnvironment, which reads the same two
      // services, lists it as unchecked.
      bool refused = true;
      for (const char* service : kSuServices) {
        const auto rules = ReadPamService(root, service);
        if (rules && !SuRefuses(*rules, menu.account, groups)) refused = false;
      }
      if (!refused) open.push_back(menu.account.name);
    }
    if (open.empty()) continue;
    std::string names;
    for (const std::string& name : open) names += (names.empty() ? "" : ", ") + name;
    // The finding points at the line in /etc/shells, as removing that is the first remedy; the
    // first open account serves as the example in the su command.
    report.findings.push_back(
        {{root.Shown("/etc/shells"), line.number},
         line.text + " is listed, so su lets whoever knows the password of " + names +
             " choose another shell (su -s /bin/bash " + open.front() +
             "); remove the line (remove-shell " + line.text +
             ") unless a program needs it, and then refuse these accounts to su in "
             "/etc/pam.d/su, after pam_rootok: auth requisite pam_succeed_if.so quiet shell != " +
             line.text});
  }
}

void CheckPamEnvironment(const SystemRoot& root, SetupReport& report) {
  std::set<std::pair<std::string, int>> seen;  // a common file included by several services
  for (const char* service : kLoginServices) {
    const auto rules = ReadPamService(root, service);
    if (!rules) {
      // An unreadable service is recorded and the loop goes on, so the other stacks are still
      // examined.
      report.unchecked.push_back("PAM: cannot read " + root.Shown("/etc/pam.d/") + service);
      continue;
    }
    for (const PamRule& rule : *rules) {
      const auto& a = rule.arguments;
      if (rule.module != "pam_env.so" || std::find(a.begin(), a.end(), "user_readenv=1") == a.end())
        continue;
      if (!seen.insert({rule.place.file, rule.place.line}).second) continue;
      report.findings.push_back(
          {rule.place,
           "pam_env reads each user's own ~/.pam_environment here (user_readenv=1), so a menu "
           "user sets variables for their login, LD_PRELOAD among them; remove user_readenv=1"});
    }
  }
}

}  // namespace velmorin
