// SPDX-License-Identifier: MIT
// The order of --check-setup's parts and the ones that need no part of
// their own: the menu accounts, the menus' items, the kiosk's terminal type
// and TIOCSTI. Each part adds findings, notes or a reason it could not look,
// and the status comes from all of them at the end.
#include "session/setup_check.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "catalogue/definition_reader.h"
#include "catalogue/file_descriptor.h"
#include "console/terminal_capabilities.h"
#include "session/administrator_files.h"
#include "session/session_config.h"
#include "session/setup_pam.h"
#include "session/setup_sshd.h"
#include "session/shell_escapes.h"

namespace velmorin {
namespace {

constexpr const char* kTiocstiSwitch = "/proc/sys/dev/tty/legacy_tiocsti";
constexpr int kMenuRows = 25;  // the menu's screen is 80 x 25

// An account that cannot log in (nologin, false and the like) needs no check.
bool CanLogIn(const Account& account) {
  const std::string_view shell = LastComponent(account.shell);
  return shell != "nologin" && shell != "false" && shell != "sync" && shell != "halt" &&
         shell != "shutdown";
}

struct Accounts {
  std::vector<Account> all;
  std::vector<GroupEntry> groups;
};

bool ReadAccounts(const SystemRoot& root, Accounts& accounts, SetupReport& report) {
  int error = 0;
  const std::optional<std::string> passwd = root.Read("/etc/passwd", error);
  if (!passwd) {
    report.unchecked.push_back("the accounts: cannot read " + root.Shown("/etc/passwd") + ": " +
                               std::strerror(error));
    return false;
  }
  for (const Account& account : ParsePasswd(*passwd))
    if (CanLogIn(account)) accounts.all.push_back(account);
  if (const std::optional<std::string> group = root.Read("/etc/group", error))
    accounts.groups = ParseGroups(*group);
  else
    report.unchecked.push_back("the groups: cannot read " + root.Shown("/etc/group") + ": " +
                               std::strerror(error) + "; only primary groups are known");
  return true;
}

std::vector<MenuAccount> FindMenuAccounts(const Accounts& accounts, const SshdEvaluation& sshd) {
  std::vector<MenuAccount> menus;
  for (const Account& account : accounts.all) {
    MenuAccount menu{account, GroupsOf(account, accounts.groups), StartsSession(account.shell), ""};
    if (const auto found = sshd.by_account.find(account.name); found != sshd.by_account.end())
      if (const auto forced = found->second.find("forcecommand");
          forced != found->second.end() && StartsSession(forced->second))
        menu.forced = forced->second;
    if (menu.login_shell || !menu.forced.empty()) menus.push_back(std::move(menu));
  }
  return menus;
}

std::string MenuAccountsNote(const std::vector<MenuAccount>& menus) {
  if (menus.empty())
    return "no menu accounts: none has velmorin-session as its shell, and sshd forces it on none";
  std::string text = "menu accounts:";
  for (const MenuAccount& menu : menus)
    text += " " + menu.account.name +
            (menu.login_shell ? " (its shell)" : " (sshd's ForceCommand " + menu.forced + ")") +
            (&menu == &menus.back() ? "" : ",");
  return text;
}

// Tells the item advice where each command line stands.
class CommandLines : public DefinitionObserver {
 public:
  struct Line {
    int number, menu, item;
    std::string text;
  };
  void LineStart(uint64_t) override { ++line_; }
  void Record(const DefinitionRecord& record) override {
    if (record.use == RecordUse::kCommand)
      lines_.push_back({line_, record.menu, record.item, std::string(record.text)});
  }
  const std::vector<Line>& Lines() const { return lines_; }

 private:
  int line_ = 0;
  std::vector<Line> lines_;
};

void CheckItems(const std::string& shown, const std::string& bytes, SetupReport& report) {
  TextFile file;
  const auto state = std::make_unique<ProgramState>();
  CommandLines lines;
  if (!file.OpenMemory(bytes.data(), bytes.size(), kDefinitionFileName).IsOk() ||
      !ReadMenuDefinition(file, *state, &lines).IsOk()) {
    report.unchecked.push_back("the items of " + shown + ": it cannot be read as a menu");
    return;
  }
  for (const CommandLines::Line& line : lines.Lines()) {
    const std::optional<std::string> why = ShellEscapeOf(line.text);
    if (!why) continue;
    const std::string label(state->MenuText[line.menu][line.item].View());
    report.findings.push_back({{shown, line.number},
                               "item \"" + label + "\" (menu " + std::to_string(line.menu) +
                                   ", item " + std::to_string(line.item) + "): " + *why});
  }
}

// The administrator's file `path` as a login takes it, with the session's
// own checks of its owner, its mode and the directories above it. Its bytes
// when a login would take it; otherwise a finding (none for a missing file
// when `missing_ok`) and, where the file can be read at all, its bytes for
// the checks that read it, in `anyway`.
std::optional<std::string> AdministratorsFile(const SystemRoot& root, const std::string& path,
                                              const char* what, bool missing_ok,
                                              SetupReport& report, std::string* anyway) {
  AdministratorFile file =
      OpenAdministratorFile(path, what, true, 0, root.IsSystem() ? -1 : root.Fd());
  if (file.fd.IsOpen()) {
    std::optional<std::string> bytes = ReadAll(file.fd.Get());
    if (!bytes)
      report.unchecked.push_back(std::string(what) + " " + root.Shown(path) + ": " +
                                 std::strerror(errno));
    return bytes;
  }
  if (file.missing && missing_ok) return std::nullopt;
  report.findings.push_back(
      {{root.Shown(path), 0}, file.why + "; no login that takes it starts until it is mended"});
  int error = 0;
  if (const std::optional<std::string> bytes = root.Read(path, error); bytes && anyway != nullptr)
    *anyway = *bytes;
  return std::nullopt;
}

// session.conf's settings over a login's defaults; false, with the finding
// on the line the session stops at, when it would not start.
bool ReadSettings(const std::string& text, const std::string& shown, SessionOptions& options,
                  SetupReport& report) {
  TextOutput why;
  if (ApplySessionConfig(text, shown, options, why)) return true;
  // "velmorin-session: FILE:LINE: WHY" becomes a finding on that line.
  std::string said = why.Text();
  const std::string head = "velmorin-session: " + shown + ":";
  int line = 0;
  if (said.rfind(head, 0) == 0) {
    std::size_t at = head.size();
    while (at < said.size() && std::isdigit(static_cast<unsigned char>(said[at])) != 0)
      line = line * 10 + (said[at++] - '0');
    said.erase(0, said.find_first_not_of(": ", at));
  }
  while (!said.empty() && said.back() == '\n') said.pop_back();
  report.findings.push_back({{shown, line}, said + "; no login starts until it is mended"});
  return false;
}

// session.conf and every menu it names (menu.GROUP ones too), each as a
// login takes it, then the items of each.
void CheckMenus(const SystemRoot& root, const std::vector<MenuAccount>& menus,
                SetupReport& report) {
  SessionOptions options;
  options.menu = kLoginMenuPath;
  std::string refused;
  std::optional<std::string> settings =
      AdministratorsFile(root, kSessionConfigPath, "the settings", true, report, &refused);
  if (!settings && !refused.empty()) settings = refused;
  if (settings && !ReadSettings(*settings, root.Shown(kSessionConfigPath), options, report)) return;
  std::vector<std::string> files = {options.menu};
  for (const GroupMenu& group : options.group_menus)
    if (std::find(files.begin(), files.end(), group.menu) == files.end())
      files.push_back(group.menu);
  for (const std::string& menu : files) {
    // A menu not there yet is a deployment not made yet, until someone logs in to it.
    const bool in_use = !menus.empty() || menu != options.menu;
    std::string anyway;
    std::optional<std::string> bytes =
        AdministratorsFile(root, menu, "the menu", !in_use, report, &anyway);
    if (!bytes && !anyway.empty()) bytes = anyway;
    if (bytes)
      CheckItems(root.Shown(menu), *bytes, report);
    else if (!in_use)
      report.notes.push_back("there is no menu at " + root.Shown(menu) + " yet");
  }
}

// The terminal type that agetty's command line `words` gives the line, and
// the account it logs in by itself; "" where there is none.
void ReadAgetty(const std::vector<std::string>& words, std::string& user, std::string& term) {
  static const char* const kWithValue[] = {"-a",
                                           "--autologin",
                                           "-l",
                                           "--login-program",
                                           "-o",
                                           "--login-options",
                                           "-I",
                                           "--init-string",
                                           "-f",
                                           "--issue-file",
                                           "-H",
                                           "--host",
                                           "-t",
                                           "--timeout",
                                           "-r",
                                           "--chroot",
                                           "--delay",
                                           "--nice",
                                           "--erase-chars",
                                           "--kill-chars"};
  std::vector<std::string> positional;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    const bool takes_value = std::any_of(std::begin(kWithValue), std::end(kWithValue),
                                         [&](const char* o) { return w == o; });
    if (takes_value && i + 1 < words.size()) {
      if (w == "-a" || w == "--autologin") user = words[i + 1];
      ++i;
    } else if (w.rfind("--autologin=", 0) == 0) {
      user = w.substr(std::strlen("--autologin="));
    } else if (w.size() > 1 && w[0] == '-') {
      continue;  // an option without a value
    } else if (w.find_first_not_of("0123456789,") != std::string::npos) {
      positional.push_back(w);  // the line and the type; baud rates are left out
    }
  }
  term = positional.size() >= 2 ? positional.back() : "";
}

// The TERM that systemd gives a getty when the drop-in says $TERM: its own
// Environment=, else systemd's for a terminal that is not a virtual console.
std::string TermFor(const std::string& term, const std::string& set) {
  if (term != "$TERM" && term != "${TERM}") return term;
  return set.empty() ? "vt220" : set;
}

void CheckGettyDropIn(const SystemRoot& root, const std::string& path,
                      const std::vector<MenuAccount>& menus, SetupReport& report) {
  int error = 0;
  const std::optional<std::string> text = root.Read(path, error);
  std::string set_term;
  const std::optional<ExecStart> start =
      text ? LastExecStart(*text, root.Shown(path), &set_term) : std::nullopt;
  if (!start || start->words.empty() || LastComponent(start->words[0]) != "agetty") return;
  std::string user, term;
  ReadAgetty(start->words, user, term);
  const bool kiosk = std::any_of(menus.begin(), menus.end(),
                                 [&](const MenuAccount& m) { return m.account.name == user; });
  if (!kiosk || term.empty()) return;
  term = TermFor(term, set_term);
  const int lines = LoadEntryLines(LoadedTerminfo(), term.c_str());
  if (lines < 0)
    report.findings.push_back({start->place, "the kiosk's terminal type " + term +
                                                 " is not in terminfo, so the menu cannot start; "
                                                 "name a type that terminfo knows"});
  else if (lines > 0 && lines < kMenuRows)
    report.findings.push_back(
        {start->place,
         "the kiosk's terminal type " + term + " has " + std::to_string(lines) +
             " lines, and agetty gives a serial line 24 rows where nothing else sets them, so the "
             "menu shows only its notice to make the terminal 80 x 25; on a terminal that really "
             "shows 25 lines name a type with lines#25 and set stty rows 25 in the login "
             "program (DEPLOYING.md, the kiosk)"});
}

// The instance a drop-in directory is for: "ttyS0" of "serial-getty@ttyS0.service.d",
// "" for the template's; nullopt for a directory of another unit.
std::optional<std::string> GettyInstance(const std::string& directory) {
  const std::string suffix = ".service.d";
  if (directory.rfind("getty@", 0) != 0 && directory.rfind("serial-getty@", 0) != 0)
    return std::nullopt;
  if (directory.size() < suffix.size() ||
      directory.compare(directory.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::nullopt;
  const std::size_t at = directory.find('@') + 1;
  return directory.substr(at, directory.size() - suffix.size() - at);
}

// Drop-ins of getty@ and serial-getty@ for the lines a kiosk account logs
// in on by itself. A virtual console gives the menu its real size whatever
// the type, so only serial lines are judged.
void CheckGettys(const SystemRoot& root, const std::vector<MenuAccount>& menus,
                 SetupReport& report) {
  const std::string units = "/etc/systemd/system";
  for (const std::string& directory : root.List(units)) {
    const std::optional<std::string> instance = GettyInstance(directory);
    if (!instance) continue;
    const bool virtual_console = instance->size() > 3 && instance->rfind("tty", 0) == 0 &&
                                 instance->find_first_not_of("0123456789", 3) == std::string::npos;
    if (directory.rfind("getty@", 0) == 0 && (instance->empty() || virtual_console)) continue;
    const std::string drop_ins = std::string(units).append("/").append(directory);
    for (const std::string& name : root.List(drop_ins))
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0)
        CheckGettyDropIn(root, std::string(drop_ins).append("/").append(name), menus, report);
  }
}

// The image's terminfo database before this machine's, for the kiosk's type.
void UseTerminfoOf(const SystemRoot& root) {
  if (root.IsSystem()) return;
  const std::string dirs = root.Shown("/etc/terminfo") + ":" + root.Shown("/lib/terminfo") + ":" +
                           root.Shown("/usr/share/terminfo");
  ::setenv("TERMINFO_DIRS", dirs.c_str(), 1);
  ::unsetenv("TERMINFO");
}

void CheckTiocsti(const SystemRoot& root, SetupReport& report) {
  int error = 0;
  const std::optional<std::string> value = root.Read(kTiocstiSwitch, error);
  const std::string fix =
      "a process a menu user leaves behind can push input into the terminal, and so into the "
      "shell of whoever uses it next, root trying the account among them; ";
  if (value) {
    if (!value->empty() && value->front() == '0') return;
    report.findings.push_back(
        {{},
         "TIOCSTI is allowed (dev.tty.legacy_tiocsti = 1): " + fix +
             "set dev.tty.legacy_tiocsti = 0 in a file of /etc/sysctl.d and run sysctl --system"});
    return;
  }
  if (root.Read("/proc/sys/kernel/ostype", error)) {
    report.findings.push_back(
        {{},
         "TIOCSTI cannot be switched off on this kernel (it has no dev.tty.legacy_tiocsti): " +
             fix + "run a kernel of 6.2 or later and set dev.tty.legacy_tiocsti = 0"});
    return;
  }
  report.unchecked.push_back("TIOCSTI: there is no kernel at " + root.Shown("/proc/sys") +
                             "; look at dev.tty.legacy_tiocsti where the image runs");
}

}  // namespace

bool StartsSession(const std::string& program) {
  const std::vector<std::string> words = SplitWords(program);
  return !words.empty() && LastComponent(words[0]) == "velmorin-session";
}

SetupReport CheckSetup(const SystemRoot& root) {
  SetupReport report;
  if (::geteuid() != 0)
    report.notes.push_back("not run as root: sshd's host keys and some PAM files are root's alone");
  Accounts accounts;
  const bool have_accounts = ReadAccounts(root, accounts, report);
  const SshdEvaluation sshd = EvaluateSshd(root, accounts.all, accounts.groups);
  if (!sshd.unchecked.empty()) report.unchecked.push_back(sshd.unchecked);
  const std::vector<MenuAccount> menus = FindMenuAccounts(accounts, sshd);
  if (have_accounts) report.notes.push_back(MenuAccountsNote(menus));
  report.notes.insert(report.notes.end(), sshd.notes.begin(), sshd.notes.end());

  CheckMenus(root, menus, report);
  CheckShellsAndSu(root, menus, accounts.groups, report);
  SshdFindings(sshd, menus, report);
  CheckPamEnvironment(root, report);
  CheckTiocsti(root, report);
  UseTerminfoOf(root);
  CheckGettys(root, menus, report);
  return report;
}

int PrintSetupReport(const SetupReport& report, TextOutput& out) {
  for (const Finding& finding : report.findings) {
    if (!finding.place.file.empty()) {
      out << finding.place.file << ':';
      if (finding.place.line > 0) out << finding.place.line << ':';
      out << ' ';
    }
    out << "warning: " << finding.text << '\n';
  }
  for (const std::string& note : report.notes) out << "note: " << note << '\n';
  for (const std::string& part : report.unchecked) out << "not checked: " << part << '\n';
  if (!report.findings.empty()) return 1;
  return report.unchecked.empty() ? 0 : 2;
}

int RunSetupCheck(const std::vector<std::string>& arguments, TextOutput& out, TextOutput& err) {
  std::string directory;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--check-setup") continue;
    if (arguments[i] == "--root" && i + 1 < arguments.size()) {
      directory = arguments[++i];
      continue;
    }
    err << "velmorin-session: --check-setup takes only --root DIR, not " << arguments[i] << '\n';
    return 2;
  }
  const SystemRoot root(directory);
  if (!root.IsOpen()) {
    err << "velmorin-session: " << root.why() << '\n';
    return 2;
  }
  const int status = PrintSetupReport(CheckSetup(root), out);
  // A report that was not all written must not pass for a clean one.
  return FinishTextOutput(out, "velmorin-session", err) ? status : 2;
}

}  // namespace velmorin
