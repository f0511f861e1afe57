// SPDX-License-Identifier: MIT
// The system files --check-setup reads, under a root that stands for "/"
// (the running system, or an image given with --root), and their readers:
// the account and group databases, /etc/shells, PAM stacks with their
// includes, and systemd drop-ins. Parsing is kept apart from reading, so the
// readers work on plain text in tests.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/file_descriptor.h"

namespace velmorin {

// The directory that stands for "/" and the files under it. Links are
// resolved inside it, as if it were the root, so an image's absolute links
// never lead out to the running system's files.
class SystemRoot {
 public:
  // `directory` "" or "/" is the running system.
  explicit SystemRoot(const std::string& directory);

  // False with why() when the directory cannot be opened.
  bool IsOpen() const { return fd_.IsOpen(); }
  const std::string& why() const { return why_; }
  // The directory's descriptor (O_PATH), for walks that start there.
  int Fd() const { return fd_.Get(); }
  // True for the running system.
  bool IsSystem() const { return prefix_.empty(); }

  // The name of the system path `path` ("/etc/shells") as it is shown to the
  // administrator: the same for the running system, under the root otherwise.
  std::string Shown(std::string_view path) const;
  // The whole file `path`; nullopt with `error` (an errno) when it cannot be read.
  std::optional<std::string> Read(std::string_view path, int& error) const;
  // The names in the directory `path`, sorted; empty when there is none.
  std::vector<std::string> List(std::string_view path) const;

 private:
  std::string prefix_;  // "" for the running system
  FileDescriptor fd_;
  std::string why_;
};

// A line of a file, as a finding names it.
struct Place {
  std::string file;  // as shown
  int line = 0;      // from 1; 0 for the file as a whole
};

struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
  std::string shell;
};

struct GroupEntry {
  std::string name;
  gid_t gid = 0;
  std::vector<std::string> members;
};

// The entries of passwd(5) and group(5) text; malformed lines are skipped.
std::vector<Account> ParsePasswd(std::string_view text);
std::vector<GroupEntry> ParseGroups(std::string_view text);

// The names of the groups `account` is in: its primary group and every group
// that lists it.
std::vector<std::string> GroupsOf(const Account& account, const std::vector<GroupEntry>& groups);

// The lines of a file with what follows '#' and surrounding blanks removed,
// each with its line number; empty lines left out.
struct TextLine {
  int number = 0;
  std::string text;
};
std::vector<TextLine> MeaningfulLines(std::string_view text);

// The file's words, split at blanks.
std::vector<std::string> SplitWords(std::string_view text);

// The parts of `text` between the `separator`s, empty ones kept
// ("a::b" is "a", "", "b").
std::vector<std::string_view> SplitFields(std::string_view text, char separator);

// A path's last component: "agetty" of "/sbin/agetty".
std::string_view LastComponent(std::string_view path);

// One rule of a PAM stack, with the file and line it came from.
struct PamRule {
  Place place;
  std::string type;     // auth, account, session, password
  std::string control;  // required, requisite, sufficient, optional, or [...]
  std::string module;   // its last path component, "pam_env.so"
  std::vector<std::string> arguments;
};

// The rules of the PAM service `service` (/etc/pam.d/SERVICE), with every
// @include, include and substack followed; none when there is no such file,
// nullopt when it cannot be read.
std::optional<std::vector<PamRule>> ReadPamService(const SystemRoot& root,
                                                   const std::string& service);

// An ExecStart= that a systemd drop-in leaves in force, and where.
struct ExecStart {
  Place place;
  std::vector<std::string> words;
};

// The last ExecStart= of a unit file's text (an empty one clears those before
// it); nullopt when it has none, or clears them and sets none. Also gives the
// TERM of an Environment= line, when it sets one.
std::optional<ExecStart> LastExecStart(std::string_view text, const std::string& shown,
                                       std::string* term);

}  // namespace velmorin
