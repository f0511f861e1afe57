// SPDX-License-Identifier: MIT
// The --edit session: lock, copy into a private UTF-8 file, run the editor,
// read the text back with the rules of --fix, ask when something is amiss,
// and replace the definition atomically, keeping the old one as a backup.
#include "check/edit_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "check/check_tool.h"
#include "check/definition_check.h"
#include "check/definition_file.h"
#include "check/definition_fix.h"
#include "check/definition_text.h"
#include "check/edit_folder.h"

namespace velmorin {
namespace {

// The signal that asked the session to stop (SIGHUP, SIGTERM), for the
// handler to leave and the session to act on: the private copy is removed
// and nothing is written.
volatile sig_atomic_t stop_signal = 0;

void NoteStop(int signal_number) {
  stop_signal = signal_number;
}

// Catches SIGHUP and SIGTERM for as long as it lives.
class StopSignals {
 public:
  StopSignals() {
    struct sigaction note {};
    note.sa_handler = NoteStop;  // no SA_RESTART: a wait or a read returns
    ::sigaction(SIGHUP, &note, &saved_hup_);
    ::sigaction(SIGTERM, &note, &saved_term_);
  }
  ~StopSignals() {
    ::sigaction(SIGHUP, &saved_hup_, nullptr);
    ::sigaction(SIGTERM, &saved_term_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction saved_hup_ {
  }, saved_term_{};
};

bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string directory(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    if (!directory.empty() && ::access((directory + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// $VISUAL, then $EDITOR, then sensible-editor where there is one, then vi.
std::string ChosenEditor() {
  for (const char* variable : {"VISUAL", "EDITOR"})
    if (const char* value = std::getenv(variable); value && *value) return value;
  return OnPath("sensible-editor") ? "sensible-editor" : "vi";
}

// Runs `editor` on `path` through /bin/sh, so that it may hold arguments
// ("code --wait"). Gives its exit status, or -1 when it could not run.
int RunEditor(const std::string& editor, const std::string& path) {
  struct sigaction ignore {
  }, saved_int{}, saved_quit{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &saved_int);  // Ctrl-C belongs to the editor now
  ::sigaction(SIGQUIT, &ignore, &saved_quit);
  const std::string command = editor + " \"$1\"";
  const pid_t child = ::fork();
  if (child == 0) {
    ::sigaction(SIGINT, &saved_int, nullptr);
    ::sigaction(SIGQUIT, &saved_quit, nullptr);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), "sh", path.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = -1;
  bool passed_on = false;
  if (child > 0)
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      if (stop_signal != 0 && !passed_on) {
        ::kill(child, stop_signal);  // the editor stops with the session
        passed_on = true;
      }
    }
  ::sigaction(SIGINT, &saved_int, nullptr);
  ::sigaction(SIGQUIT, &saved_quit, nullptr);
  if (child < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

enum class Answer { kEditAgain, kWrite, kQuit };

Answer AskWhatNow(std::istream& in, std::ostream& out) {
  for (;;) {
    out << "What now? (e)dit again, (w)rite anyway, (q)uit without writing: " << std::flush;
    std::string answer;
    if (!std::getline(in, answer)) return Answer::kQuit;
    if (answer == "e" || answer == "E") return Answer::kEditAgain;
    if (answer == "w" || answer == "W") return Answer::kWrite;
    if (answer == "q" || answer == "Q") return Answer::kQuit;
  }
}

// The warnings about the edited text, by its own line numbers.
std::vector<Diagnostic> WarningsAbout(const FixOutcome& fixed) {
  std::vector<Diagnostic> warnings = fixed.warnings;
  const DefinitionAnalysis analysis = AnalyseDefinition(fixed.bytes, fixed.line_of);
  warnings.insert(warnings.end(), analysis.diagnostics.begin(), analysis.diagnostics.end());
  SortByLine(warnings);
  return warnings;
}

struct Session {
  const std::string& name;
  DefinitionPath target;
  std::string original;  // the file's bytes; empty for a new file
  std::ostream& out;
  std::ostream& err;

  int Fail(const std::string& why) const {
    err << "velmorin-check: " << why << '\n';
    return kCheckFailed;
  }
  // A failure that left the definition untouched.
  int FailUnchanged(std::string why) const {
    return Fail(why.append("; ").append(name).append(" is as it was"));
  }

  bool ReadOriginal(std::string& why) {
    if (!target.exists) return true;
    return ReadWholeDefinition(target.path, original, why);
  }

  // The editor on the copy at `path` until the text is written, left or
  // given up; gives the exit status.
  int Edit(const std::string& path, const std::string& text, std::istream& in) {
    const std::string editor = ChosenEditor();
    const StopSignals stop_signals;
    const auto stopped = [&] {
      return FailUnchanged("stopped by signal " + std::to_string(stop_signal));
    };
    for (;;) {
      const int status = RunEditor(editor, path);
      if (stop_signal != 0) return stopped();
      if (status != 0)
        return FailUnchanged("the editor (" + editor + ") ended with status " +
                             std::to_string(status));
      std::string edited, why;
      if (!ReadWholeDefinition(path, edited, why)) return FailUnchanged("the edited text: " + why);
      const FixOutcome fixed = FixEditedText(edited);
      if (edited == text || fixed.bytes == original) return Unchanged(text);
      const std::vector<Diagnostic> warnings = Tell(fixed);
      if (warnings.empty()) return Write(fixed, false);
      err << std::flush;
      const Answer answer = AskWhatNow(in, out);
      if (stop_signal != 0) return stopped();
      if (answer == Answer::kWrite) return Write(fixed, true);
      if (answer == Answer::kQuit) {
        err << name << ": nothing was written\n";
        return kCheckWarnings;
      }
    }
  }

  int Unchanged(const std::string& text) const {
    err << name << ": no change; nothing was written";
    if (FixEditedText(text).bytes != original)
      err << " (velmorin-check --fix converts the file as it stands)";
    err << '\n';
    return kCheckClean;
  }

  // The repairs and warnings of the edited text; gives the warnings.
  std::vector<Diagnostic> Tell(const FixOutcome& fixed) const {
    for (const Diagnostic& d : fixed.repairs)
      err << name << ':' << d.line << ": note: " << d.text << '\n';
    std::vector<Diagnostic> warnings = WarningsAbout(fixed);
    for (const Diagnostic& d : warnings)
      err << name << ':' << d.line << ": warning: " << d.text << '\n';
    return warnings;
  }

  int Write(const FixOutcome& fixed, bool warned) {
    std::string why;
    std::string kept;
    if (!ReplaceKeepingBackup(target, original, fixed.bytes, kept, why))
      return FailUnchanged("cannot write " + name + ": " + why);
    err << name << ": written";
    if (!kept.empty()) err << "; the previous version is kept as " << kept;
    err << '\n';
    return warned ? kCheckWarnings : kCheckClean;
  }
};

}  // namespace

int RunEditSession(const std::string& name, std::istream& in, std::ostream& out,
                   std::ostream& err) {
  Session session{name, {}, {}, out, err};
  if (!::isatty(STDIN_FILENO))
    return session.Fail("--edit needs a terminal: standard input is not one");
  std::string why;
  if (!FindDefinition(name, session.target, why))
    return session.Fail("cannot edit " + name + ": " + why);
  DefinitionLock lock;
  if (!lock.Take(session.target, why)) return session.Fail(why);
  if (!session.ReadOriginal(why)) return session.Fail("cannot edit " + name + ": " + why);

  const std::string text = DefinitionAsUtf8Text(session.original);
  EditFolder folder;
  if (!folder.Create(CurrentEditEnvironment(), session.target.path, text, why))
    return session.Fail(why);
  int status = session.Edit(folder.Path(), text, in);
  // No plain-text copy may outlive the edit: one that stays is a failure.
  if (!folder.Remove(why)) status = session.Fail(why);
  return status;
}

}  // namespace velmorin
