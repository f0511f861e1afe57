// The session loop. Each child runs as its own process group in the
// terminal's foreground, as a job-control shell runs a job, so that Ctrl-C
// stops the command being run (and neither the session nor the shell that
// started it); then the menu comes back. In the menu itself Ctrl-C is a key
// that ends velmorin with status 255, and that ends the session.
#include "session/session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "check/check_tool.h"
#include "check/definition_check.h"
#include "console/cp437.h"

#ifndef VELMORIN_VERSION
#define VELMORIN_VERSION "1.0.0"
#endif

namespace velmorin {
namespace {

constexpr const char* kUsage =
    "Usage: velmorin-session [--pause] [--velmorin PATH]\n"
    "Runs velmorin in the current directory; after each choice runs the command\n"
    "lines of temp.bat with /bin/sh and shows the menu again.\n"
    "\n"
    "  --pause          wait for Enter after the commands, before the menu comes back\n"
    "  --velmorin PATH  the velmorin to run (default: the one beside this program,\n"
    "                   else velmorin on PATH)\n"
    "  --help           show this help and end\n"
    "  --version        show the version and end\n"
    "\n"
    "Exit status: velmorin's own once it is not 0 (255 after Ctrl-C in the menu),\n"
    "1 when velmorin cannot be started or temp.bat cannot be read, or for a bad\n"
    "argument.\n";

constexpr int kSessionFailed = 1;

// Runs `argv` as a child with the default signal dispositions and waits for
// it, the parent ignoring SIGINT and SIGQUIT meanwhile. Gives its status, or
// -1 with `why` when it could not be started.
int RunChild(const std::vector<std::string>& argv, std::string& why) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // A pipe closed on exec tells the parent whether exec worked.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    why = std::strerror(errno);
    return -1;
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old_int {};
  struct sigaction old_quit {};
  struct sigaction old_ttou {};
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);
  // Taking the terminal back from the background needs SIGTTOU ignored.
  ::sigaction(SIGTTOU, &ignore, &old_ttou);

  // Job control only when the session is the terminal's foreground.
  const bool job_control = ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (job_control) {
      ::setpgid(0, 0);
      ::signal(SIGTTOU, SIG_IGN);
      ::tcsetpgrp(STDIN_FILENO, ::getpid());
    }
    ::signal(SIGTTOU, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGQUIT, SIG_DFL);
    ::close(report[0]);
    ::execvp(args[0], args.data());
    const int error = errno;
    [[maybe_unused]] ssize_t ignored = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  int status = -1;
  if (pid < 0) {
    why = std::strerror(errno);
  } else {
    if (job_control) {
      // Both sides set the group, so that neither waits for the other.
      ::setpgid(pid, pid);
      ::tcsetpgrp(STDIN_FILENO, pid);
    }
    ::close(report[1]);
    report[1] = -1;
    int error = 0;
    ssize_t n;
    do n = ::read(report[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
    int wait_status = 0;
    // A command stopped by Ctrl-Z would hold the terminal with nobody to
    // resume it: the session lets it go on at once.
    for (;;) {
      const pid_t waited = ::waitpid(pid, &wait_status, job_control ? WUNTRACED : 0);
      if (waited < 0 && errno == EINTR) continue;
      if (waited == pid && WIFSTOPPED(wait_status)) {
        ::kill(-pid, SIGCONT);
        continue;
      }
      break;
    }
    if (job_control) ::tcsetpgrp(STDIN_FILENO, ::getpgrp());  // the terminal back
    if (n == static_cast<ssize_t>(sizeof error)) {
      why = std::string("cannot run ") + argv[0] + ": " + std::strerror(error);
    } else {
      status = StatusOfChild(wait_status);
    }
  }
  ::close(report[0]);
  if (report[1] >= 0) ::close(report[1]);
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  ::sigaction(SIGTTOU, &old_ttou, nullptr);
  return status;
}

// velmorin beside this program when there is one there, else by PATH.
std::string VelmorinToRun(const SessionOptions& options) {
  if (!options.velmorin.empty()) return options.velmorin;
  const std::size_t slash = options.self_path.rfind('/');
  if (slash != std::string::npos) {
    const std::string beside = options.self_path.substr(0, slash + 1) + "velmorin";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return "velmorin";
}

}  // namespace

std::string BatchScript(std::string_view batch, bool to_utf8) {
  std::string script;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto ch = static_cast<uint8_t>(batch[i]);
    if (ch == '\r') {
      script += '\n';
      if (i + 1 < batch.size() && batch[i + 1] == '\n') ++i;
    } else if (ch >= 0x80 && to_utf8) {
      AppendUtf8(script, kCp437Glyphs[ch]);
    } else {
      script += static_cast<char>(ch);
    }
  }
  return script;
}

int StatusOfChild(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return kSessionFailed;
}

int ParseSessionArguments(const std::vector<std::string>& arguments, SessionOptions& options,
                          std::ostream& out, std::ostream& err) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "--help") {
      out << kUsage;
      return 0;
    }
    if (a == "--version") {
      out << "velmorin-session " VELMORIN_VERSION "\n";
      return 0;
    }
    if (a == "--pause") {
      options.pause = true;
    } else if (a == "--velmorin" && i + 1 < arguments.size()) {
      options.velmorin = arguments[++i];
    } else {
      err << "velmorin-session: unknown argument " << a << " (see --help)\n";
      return kSessionFailed;
    }
  }
  return -1;
}

int RunSession(const SessionOptions& options, std::ostream& out, std::ostream& err) {
  const std::string velmorin = VelmorinToRun(options);
  for (;;) {
    std::string why;
    const int status = RunChild({velmorin}, why);
    if (status < 0) {
      err << "velmorin-session: " << why << '\n';
      return kSessionFailed;
    }
    if (status != 0) return status;

    std::string batch;
    if (!ReadFileBytes(kBatchFileName, batch, why)) {
      err << "velmorin-session: cannot read " << kBatchFileName << ": " << why << '\n';
      return kSessionFailed;
    }
    const std::string script = BatchScript(batch, options.to_utf8);
    if (script.find_first_not_of(" \t\n") != std::string::npos) {
      if (RunChild({"/bin/sh", "-c", script}, why) < 0) {
        err << "velmorin-session: " << why << '\n';
        return kSessionFailed;
      }
    }
    if (options.pause) {
      out << "Press Enter to return to the menu." << std::flush;
      std::string line;
      if (!std::getline(std::cin, line)) return 0;  // no more input: nobody to show it to
    }
  }
}

}  // namespace velmorin
