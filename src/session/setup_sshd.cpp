// SPDX-License-Identifier: MIT
// sshd is asked for its settings rather than its files being read here:
// Match blocks, Include files and defaults are sshd's to combine, and every
// version combines them its own way. Only what sshd cannot know of an image
// (where its Include files are, who is in which group) is rewritten.
#include "session/setup_sshd.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

#include "catalogue/file_descriptor.h"
#include "session/state_directory.h"

extern char** environ;

namespace velmorin {
namespace {

// The path is absolute because RunCaptured starts programs with posix_spawn, which does not search
// PATH.
constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kSshKeygen = "/usr/bin/ssh-keygen";
// This path is read through the SystemRoot, so for an image it means the image's file; sshd itself
// is this machine's.
constexpr const char* kSshdConfig = "/etc/ssh/sshd_config";
constexpr int kMostIncludeDepth = 16;  // sshd's own limit

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char is needed because std::tolower is undefined for a negative char,
  // which bytes above 127 can be.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Matches the whole text, case included: "*" stands for any run of characters, "?" for exactly
// one. "kiosk1" matches "kiosk?" and "k*1", but not "kiosk".
bool MatchPattern(std::string_view text, std::string_view pattern) {
  while (!pattern.empty()) {
    if (pattern.front() == '*') {
      pattern.remove_prefix(1);
      if (pattern.empty()) return true;
      // The rest of the pattern is tried against every remaining tail, the empty one included;
      // without that last try an empty text would not match "**".
      for (std::size_t skip = 0; skip <= text.size(); ++skip)
        if (MatchPattern(text.substr(skip), pattern)) return true;
      return false;
    }
    if (text.empty() || (pattern.front() != '?' && pattern.front() != text.front())) return false;
    text.remove_prefix(1);
    pattern.remove_prefix(1);
  }
  // The pattern is used up, so text left over means no match.
  return text.empty();
}

// The result of one program run by RunCaptured. Callers take a status other than 0 as failure and
// look in err for the reason.
struct Captured {
  int status = -1;  // the exit status, -1 when it could not run or was killed
  std::string out;
  std::string err;
};

// Runs `argv` with a plain environment and reads its output and errors.
Captured RunCaptured(const std::vector<std::string>& argv) {
  Captured result;
  // Close-on-exec keeps the pipe ends out of the child, except for the copies that dup2 puts on
  // descriptors 1 and 2, which do not inherit the flag.
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The pointers lead into the strings of argv, which outlive the call; posix_spawn wants the list
  // closed by a null pointer.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // PATH is the child's whole environment, so the caller's locale cannot translate the messages
  // that FirstLine searches for English words.
  char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* env[] = {path, nullptr};
  pid_t child = -1;
  // posix_spawn returns its error number instead of setting errno, so the value is kept for the
  // message at the end.
  const int spawned = ::posix_spawn(&child, args[0], &actions, nullptr, args.data(), env);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends have to be closed by now: while one stayed open, read would never
  // report the end of the output and the loop below would not finish.
  pollfd ready[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&result.out, &result.err};
  // Counts the pipes still open, none when the program did not start. Both are watched together
  // because a child blocked on a full error pipe would never finish its output, and the other way
  // round.
  for (int open = spawned == 0 ? 2 : 0; open > 0;) {
    if (::poll(ready, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up too, since data may still be waiting in the pipe; the
      // read that returns 0 then closes it.
      if (ready[i].fd < 0 || ready[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(ready[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(ready[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone and the clean-up loop
        // does not close this one twice.
        ready[i].fd = -1;
        --open;
      }
    }
  }
  // Closes what the loop left open, which is both read ends when the program did not start.
  for (const pollfd& p : ready)
    if (p.fd >= 0) ::close(p.fd);
  // The wait comes after the reading, because a child with more output than a pipe holds cannot
  // exit until it is read. A child killed by a signal leaves the status at -1.
  int status = 0;
  if (spawned == 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  if (spawned != 0)
    result.err = std::string("cannot run ") + argv[0] + ": " + std::strerror(spawned);
  return result;
}

// The first line of what a program said that is not about a host key
// (sshd tries every default key before it gives up for another reason).
std::string FirstLine(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    // Without a further newline find gives npos, and min turns that into the end of the text, so
    // an unfinished last line is still seen.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.find("host key") == std::string_view::npos) return std::string(line);
  }
  return "";
}

// Adds the file first and then, depth first, the files it includes, so the main configuration is
// always entry 0; AskSshdForImage relies on that when it passes 0.conf. A file included twice
// appears twice.
void ReadConfigFile(const SystemRoot& root, const std::string& path, int depth,
                    std::vector<SshdConfigFile>& files) {
  int error = 0;
  const std::optional<std::string> text = root.Read(path, error);
  if (!text) return;
  SshdConfigFile file{path, {}};
  std::size_t start = 0;
  while (start < text->size()) {
    const std::size_t end = std::min(text->find('\n', start), text->size());
    // Blank lines and comments are kept, so lines[i] is line i + 1 of the file, as
    // ConnectionMatches reports it.
    file.lines.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  files.push_back(file);
  // The main file has depth 0. A file at depth 16 is still read, but its own Include lines are not
  // followed, which also ends a file that includes itself.
  if (depth >= kMostIncludeDepth) return;
  for (const std::string& line : file.lines) {
    const std::vector<std::string> words = SplitWords(line);
    if (words.empty() || Lower(words[0]) != "include") continue;
    for (std::size_t i = 1; i < words.size(); ++i)
      for (const std::string& included : IncludedPaths(root, words[i]))
        ReadConfigFile(root, included, depth + 1, files);
  }
}

// The words are compared without regard to case, as sshd does with its keywords. User and Group
// are not among them, because those depend on the account alone.
bool IsConnectionCriterion(const std::string& word) {
  static const char* const kCriteria[] = {"address", "host", "localaddress", "localport",
                                          "rdomain"};
  return std::any_of(std::begin(kCriteria), std::end(kCriteria),
                     [&](const char* c) { return Lower(word) == c; });
}

// Writes `text` as the whole of the file `path`, made or emptied first;
// false when any of it could not be written.
bool WriteWholeFile(const std::string& path, std::string_view text) {
  // O_NOFOLLOW makes the open fail on a symbolic link in the file's place, and mode 0600 keeps the
  // copy of the configuration to its owner.
  const FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  return fd.IsOpen() && WriteAll(fd.Get(), text);
}

// What an image's configuration becomes in `scratch` for this machine's
// sshd: every file under a number of its own, Include lines naming those.
bool WriteImageConfig(const std::vector<SshdConfigFile>& files, const SystemRoot& root,
                      const std::vector<Account>& accounts, const std::vector<GroupEntry>& groups,
                      const std::string& scratch) {
  // Leads from a path in the image to its numbered copy. The number is the index in files, which
  // AskSshdForImage uses to translate back; for a file listed twice emplace keeps the first
  // number, and every Include names that copy.
  std::map<std::string, std::string> copy_of;
  for (std::size_t i = 0; i < files.size(); ++i)
    copy_of.emplace(files[i].path, scratch + "/" + std::to_string(i) + ".conf");
  for (const SshdConfigFile& file : files) {
    std::string copy;
    for (const std::string& line : file.lines) {
      const std::vector<std::string> words = SplitWords(line);
      const std::string keyword = words.empty() ? "" : Lower(words[0]);
      if (keyword == "include") {
        // All the files an Include line stands for go on one line in their sorted order. A path
        // with no copy, such as one beyond the depth limit, is dropped.
        std::string included;
        for (std::size_t i = 1; i < words.size(); ++i)
          for (const std::string& path : IncludedPaths(root, words[i]))
            if (copy_of.count(path) != 0) included += " " + copy_of[path];
        // Every line gives exactly one line in the copy, even an Include that finds nothing, so
        // the line numbers in sshd's messages also fit the image's file.
        copy += (included.empty() ? "# (included nothing)" : "Include" + included) + '\n';
      } else if (keyword == "match") {
        copy += MatchWithoutGroups(line, accounts, groups) + '\n';
      } else {
        copy += line + '\n';
      }
    }
    if (!WriteWholeFile(copy_of[file.path], copy)) return false;
  }
  return true;
}

// Asks sshd for each account's settings; "" or why it could not.
std::string AskSshd(const std::vector<std::string>& command, const std::vector<Account>& accounts,
                    SshdEvaluation& evaluation) {
  // sshd runs once per account, because Match blocks can give each user other settings. The first
  // failure ends the loop and leaves earlier answers in place, which EvaluateSshd then clears.
  for (const Account& account : accounts) {
    std::vector<std::string> argv = command;
    argv.insert(argv.end(), {"-C", "user=" + account.name});
    const Captured answer = RunCaptured(argv);
    if (answer.status != 0) {
      const std::string said = FirstLine(answer.err);
      return "sshd -T -C user=" + account.name + " failed" + (said.empty() ? "" : ": " + said);
    }
    evaluation.by_account[account.name] = ParseSshdSettings(answer.out);
  }
  return "";
}

// The fresh directory `path`, as RemoveFreshDirectory takes it away with
// the files in it.
WorkPlace FreshPlace(const std::string& path) {
  WorkPlace place;
  // The path must contain a slash. "/tmp/x" splits into "/tmp" and "x"; for "/x" the parent would
  // come out empty, so "/" is put in.
  const std::size_t slash = path.rfind('/');
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  // The directory itself may not be a symbolic link, but its parent may, since a temporary
  // directory is often reached through one.
  place.fd.Reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  place.parent.Reset(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  place.path = path;
  place.name = path.substr(slash + 1);
  place.fresh = true;
  return place;
}

// The image's settings, evaluated in a scratch directory with a host key of
// its own (sshd -T will not start without one).
std::string AskSshdForImage(const SystemRoot& root, const std::vector<SshdConfigFile>& files,
                            const std::vector<Account>& accounts,
                            const std::vector<GroupEntry>& groups, SshdEvaluation& evaluation) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so afterwards scratch
  // holds the real name.
  std::string scratch =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velmorin-check-setup.XXXXXX";
  if (::mkdtemp(scratch.data()) == nullptr)
    return "cannot make a scratch directory: " + std::string(std::strerror(errno));
  // From here on no path returns early: each failure only fills in why, so the scratch directory
  // is removed at the end whatever happens.
  WorkPlace place = FreshPlace(scratch);
  std::string why;
  if (!WriteImageConfig(files, root, accounts, groups, scratch)) {
    why = "cannot write a copy of the configuration in " + scratch;
  } else {
    // The key is made before sshd is asked, and a failure here skips sshd altogether. Standard
    // input is /dev/null in RunCaptured, so ssh-keygen cannot stop to ask a question.
    const Captured key = RunCaptured(
        {kSshKeygen, "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", scratch + "/host_key"});
    if (key.status != 0)
      why = "ssh-keygen could not make a host key" +
            (key.err.empty() ? std::string() : ": " + FirstLine(key.err));
    else
      why = AskSshd({kSshd, "-T", "-f", scratch + "/0.conf", "-h", scratch + "/host_key"}, accounts,
                    evaluation);
  }
  // sshd names the copies; the administrator needs the image's own files.
  for (std::size_t i = files.size(); i-- > 0;) {
    const std::string copy = scratch + "/" + std::to_string(i) + ".conf";
    for (std::size_t at; (at = why.find(copy)) != std::string::npos;)
      why.replace(at, copy.size(), root.Shown(files[i].path));
  }
  RemoveFreshDirectory(place);
  return why;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// A missing setting gives "", and each rule decides what that means: a test for != "no" then
// counts it as open, a test for == "yes" as closed.
std::string Value(const SshdSettings& settings, const std::string& key) {
  const auto found = settings.find(key);
  return found == settings.end() ? "" : found->second;
}

std::string FirstWord(const std::string& text) {
  const std::vector<std::string> words = SplitWords(text);
  return words.empty() ? "" : words[0];
}

// The command that serves sftp for these settings, "" when there is none.
std::string SftpServer(const SshdSettings& settings) {
  // A configuration can define several subsystems, so the entries are walked until the one named
  // sftp. "sftp internal-sftp -l INFO" gives "internal-sftp"; the arguments are dropped.
  const auto [from, to] = settings.equal_range("subsystem");
  for (auto it = from; it != to; ++it) {
    const std::vector<std::string> words = SplitWords(it->second);
    if (words.size() >= 2 && words[0] == "sftp") return words[1];
  }
  return "";
}

// DisableForwarding overrides the separate switches, so it is asked first. After that one open
// kind is enough.
bool ForwardingOpen(const SshdSettings& s) {
  if (Value(s, "disableforwarding") == "yes") return false;
  // These two settings also take "local" and "remote", which still allow one direction, so
  // everything but "no" counts as open.
  return Value(s, "allowtcpforwarding") != "no" || Value(s, "allowstreamlocalforwarding") != "no" ||
         Value(s, "x11forwarding") == "yes" || Value(s, "allowagentforwarding") == "yes";
}

bool SftpWithoutMenu(const SshdSettings& s) {
  // Only the first word counts, so a forced "internal-sftp -d /srv" is recognised too.
  const std::string forced = FirstWord(Value(s, "forcecommand"));
  if (forced == "internal-sftp") return true;
  // Any other forced command runs in place of the sftp server, so the Subsystem line matters only
  // when nothing is forced; sshd prints that as "none".
  return (forced.empty() || forced == "none") && SftpServer(s) == "internal-sftp";
}

// One question put to every account's settings. The function is a plain pointer, which lambdas
// without captures convert to, so the table below can be constexpr.
struct SshdRule {
  // True when the settings leave the account open, that is, when the finding applies.
  bool (*open)(const SshdSettings&);
  const char* text;  // after the accounts' names
};

// Findings come out in the order of this table. Each text starts with a space because SshdFindings
// puts "sshd lets" and the account names before it.
constexpr SshdRule kSshdRules[] = {
    {ForwardingOpen,
     " forward TCP ports, sockets, X11 or the agent (DisableForwarding no), and so reach the "
     "network from this machine without running a command; add DisableForwarding yes to a "
     "Match block for the menu accounts"},
    {[](const SshdSettings& s) { return Value(s, "permittunnel") != "no"; },
     " open tunnel devices (PermitTunnel is not no); add PermitTunnel no to a Match block for "
     "the menu accounts"},
    {[](const SshdSettings& s) { return Value(s, "permituserenvironment") != "no"; },
     " set variables for the login in ~/.ssh/environment (PermitUserEnvironment is not no), "
     "LD_PRELOAD among them; set PermitUserEnvironment no"},
    {[](const SshdSettings& s) { return Value(s, "permituserrc") != "no"; },
     " have ~/.ssh/rc run before the menu (PermitUserRC yes); add PermitUserRC no to a Match "
     "block for the menu accounts"},
    {SftpWithoutMenu,
     " use sftp, and scp, without the menu: Subsystem sftp internal-sftp runs inside sshd, "
     "not through the account's shell, so they read and write their own files, the menu's state "
     "among them; use Subsystem sftp /usr/lib/openssh/sftp-server (which sshd starts through "
     "the shell, and the session refuses), or a ForceCommand for them"},
};

}  // namespace

// Returns 1 for a match, 0 for none and -1 when a negated pattern matches. The negated one wins
// wherever it stands: "staff" against "s*,!staff" gives -1, though "s*" matched first.
int MatchPatternList(std::string_view text, std::string_view patterns) {
  bool positive = false;
  while (true) {
    const std::size_t comma = patterns.find(',');
    // For the last pattern comma is npos, and substr then takes all that is left.
    std::string_view pattern = patterns.substr(0, comma);
    const bool negated = !pattern.empty() && pattern.front() == '!';
    if (negated) pattern.remove_prefix(1);
    if (MatchPattern(text, pattern)) {
      if (negated) return -1;
      positive = true;
    }
    if (comma == std::string_view::npos) return positive ? 1 : 0;
    patterns.remove_prefix(comma + 1);
  }
}

// An account in staff and kiosk does not match "staff,!kiosk", although staff alone would; hence
// every group is looked at before a match is reported.
bool GroupsMatch(const std::vector<std::string>& groups, std::string_view patterns) {
  bool found = false;
  for (const std::string& group : groups) {
    const int match = MatchPatternList(group, patterns);
    if (match < 0) return false;  // an excluded group wins
    found = found || match > 0;
  }
  return found;
}

// Expands one Include argument inside the root, one path component at a time, so that wildcards
// are matched against the image's directories and not this machine's. The pattern must not be
// empty, as its first character is read; a relative one is taken under /etc/ssh.
std::vector<std::string> IncludedPaths(const SystemRoot& root, std::string_view pattern) {
  const std::string absolute =
      pattern.front() == '/' ? std::string(pattern) : "/etc/ssh/" + std::string(pattern);
  std::vector<std::string> paths = {""};
  std::size_t start = 1;
  while (start <= absolute.size()) {
    const std::size_t end = std::min(absolute.find('/', start), absolute.size());
    const std::string name = absolute.substr(start, end - start);
    start = end + 1;
    // A doubled or trailing slash adds no component.
    if (name.empty()) continue;
    std::vector<std::string> next;
    for (const std::string& directory : paths) {
      // A name without wildcards is appended unchecked; whether the path exists is settled by the
      // reads at the end.
      if (name.find_first_of("*?[") == std::string::npos) {
        next.push_back(std::string(directory).append("/").append(name));
        continue;
      }
      // FNM_PERIOD keeps a wildcard from matching a leading dot, so "*.conf" leaves out
      // ".old.conf", as a shell would.
      for (const std::string& entry : root.List(directory.empty() ? "/" : directory))
        if (::fnmatch(name.c_str(), entry.c_str(), FNM_PERIOD) == 0)
          next.push_back(std::string(directory).append("/").append(entry));
    }
    paths = std::move(next);
  }
  // The order matters, because sshd keeps the first value it meets for most keywords, and files
  // from a wildcard are read in sorted order.
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> existing;
  for (const std::string& path : paths) {
    int error = 0;
    if (root.Read(path, error)) existing.push_back(path);
  }
  return existing;
}

std::vector<SshdConfigFile> ReadSshdConfig(const SystemRoot& root, int& error) {
  std::vector<SshdConfigFile> files;
  // An empty result means the main file could not be read, and error then says why; included files
  // that cannot be read are left out without a word.
  if (!root.Read(kSshdConfig, error)) return files;
  ReadConfigFile(root, kSshdConfig, 0, files);
  return files;
}

// Looks at the files as they were read, not at the rewritten copies, so each place names a file
// and line the administrator can open.
std::vector<Place> ConnectionMatches(const SystemRoot& root,
                                     const std::vector<SshdConfigFile>& files) {
  std::vector<Place> places;
  for (const SshdConfigFile& file : files) {
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
      const std::vector<std::string> words = SplitWords(file.lines[i]);
      if (words.empty() || Lower(words[0]) != "match") continue;
      // The search starts after the keyword Match itself, and one connection criterion makes the
      // whole block count.
      if (std::any_of(words.begin() + 1, words.end(), IsConnectionCriterion))
        places.push_back({root.Shown(file.path), static_cast<int>(i + 1)});
    }
  }
  return places;
}

// With kiosk1 and kiosk2 in the group menu, "Match Group menu" becomes "Match User kiosk1,kiosk2".
// Only the accounts passed in are tried, which is enough because sshd is asked about no others.
std::string MatchWithoutGroups(std::string_view line, const std::vector<Account>& accounts,
                               const std::vector<GroupEntry>& groups) {
  const std::vector<std::string> words = SplitWords(line);
  std::string rewritten = words.empty() ? "" : words[0];
  for (std::size_t i = 1; i < words.size(); ++i) {
    // A Group with no pattern after it is copied as it stands, which leaves it to sshd to judge.
    if (Lower(words[i]) != "group" || i + 1 == words.size()) {
      rewritten += " " + words[i];
      continue;
    }
    std::vector<std::string> users;
    for (const Account& account : accounts)
      if (GroupsMatch(GroupsOf(account, groups), words[i + 1])) users.push_back(account.name);
    std::string list;
    for (const std::string& user : users) list += (list.empty() ? "" : ",") + user;
    // "!*" excludes every user, so a block for a group with none of these accounts applies to
    // nobody. Dropping the criterion instead would widen the block.
    rewritten += " User " + (list.empty() ? std::string("!*") : list);
    // Steps over the group pattern, which the user list has replaced.
    ++i;
  }
  return rewritten;
}

// Splits each line of sshd -T at its first space. sshd prints the keywords in lower case, which is
// why the rules look them up that way.
SshdSettings ParseSshdSettings(std::string_view output) {
  SshdSettings settings;
  std::size_t start = 0;
  while (start < output.size()) {
    const std::size_t end = std::min(output.find('\n', start), output.size());
    const std::string_view line = output.substr(start, end - start);
    start = end + 1;
    const std::size_t space = line.find(' ');
    // A line without a value is left out, and Value then answers "" for it.
    if (space == std::string_view::npos || space == 0) continue;
    settings.emplace(std::string(line.substr(0, space)), std::string(line.substr(space + 1)));
  }
  return settings;
}

// Ends in one of three ways: sshd is not installed, its settings are unchecked with a reason, or
// every account has an answer and the notes say what those answers do not cover.
SshdEvaluation EvaluateSshd(const SystemRoot& root, const std::vector<Account>& accounts,
                            const std::vector<GroupEntry>& groups) {
  SshdEvaluation evaluation;
  int error = 0;
  const std::vector<SshdConfigFile> files = ReadSshdConfig(root, error);
  const bool have_sshd = ::access(kSshd, X_OK) == 0;
  // A missing configuration file, or an unreadable one on a machine without sshd, counts as not
  // installed. A file that fails to open for another reason while sshd is there goes on to be
  // reported as unchecked.
  if (files.empty() && (error == ENOENT || !have_sshd)) {
    evaluation.installed = false;
    return evaluation;
  }
  if (files.empty()) {
    evaluation.unchecked =
        "sshd's settings: cannot read " + root.Shown(kSshdConfig) + ": " + std::strerror(error);
    return evaluation;
  }
  // The configuration was read but nothing here can evaluate it, as can happen when an image is
  // checked on a machine without sshd.
  if (!have_sshd) {
    evaluation.unchecked = "sshd's settings: there is no " + std::string(kSshd) +
                           " on this machine to evaluate " + root.Shown(kSshdConfig);
    return evaluation;
  }
  // On the running system sshd reads its own files directly; an image needs the rewritten copy and
  // a temporary host key.
  const std::string why = root.IsSystem()
                              ? AskSshd({kSshd, "-T"}, accounts, evaluation)
                              : AskSshdForImage(root, files, accounts, groups, evaluation);
  if (!why.empty()) {
    evaluation.unchecked = "sshd's settings: " + why;
    // Answers gathered before the failure are dropped, since findings on some accounts would make
    // the rest look as if they had passed.
    evaluation.by_account.clear();
    return evaluation;
  }
  evaluation.notes.push_back(
      "sshd's settings are its own answers to sshd -T -C user=NAME, which leave out every Match "
      "block on Address, Host, LocalAddress, LocalPort or RDomain; check those blocks by hand");
  if (!root.IsSystem())
    evaluation.notes.push_back(
        "sshd's settings of " + root.Shown(kSshdConfig) + " come from this machine's " + kSshd +
        ", given a copy of the files with their Include lines taken under " + root.Shown("") +
        " and each Match Group turned into Match User with the users that " +
        root.Shown("/etc/group") + " and " + root.Shown("/etc/passwd") + " put in those groups");
  for (const Place& place : ConnectionMatches(root, files))
    evaluation.notes.push_back(place.file + ":" + std::to_string(place.line) +
                               ": a Match on the connection, not judged for any account");
  return evaluation;
}

// Goes rule by rule rather than account by account, so each problem gives one finding that names
// all the accounts it affects.
void SshdFindings(const SshdEvaluation& evaluation, const std::vector<MenuAccount>& accounts,
                  SetupReport& report) {
  for (const SshdRule& rule : kSshdRules) {
    std::vector<std::string> open;
    for (const MenuAccount& menu : accounts) {
      const auto found = evaluation.by_account.find(menu.account.name);
      // An account without an answer is passed over, so after a failed evaluation there are no
      // findings here and the reason stands in unchecked.
      if (found != evaluation.by_account.end() && rule.open(found->second))
        open.push_back(menu.account.name);
    }
    // The place stays empty because the setting is sshd's combined answer and belongs to no single
    // line of a file.
    if (!open.empty()) report.findings.push_back({{}, "sshd lets " + Joined(open) + rule.text});
  }
}

}  // namespace velmorin
