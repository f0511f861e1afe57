// SPDX-License-Identifier: MIT
// The ways out of the menu that a hostile menu user tries, one by one, from
// the example items and set-ups of docs/DEPLOYING.md: the shell escapes of
// less, man, vim and mutt, nano's speller set in ~/.nanorc, Ctrl-Z in an
// item, and, over an sshd of the test's own, forwarding, sftp, scp, a
// command, and su -s. Each is tried on a real account in tmux as the guide
// sets it up, where no shell may be reached, and, where that shows the test
// can fail, once without that set-up, where the same keys reach one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/scratch_directory_testing.h"
#include "testing/shared_scratch_testing.h"
#include "testing/system_log_testing.h"
#include "testing/test_requirements_testing.h"
#include "testing/tmux_session_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

// What a user types where a shell might be, and what only a shell prints:
// the typed line never shows the product.
constexpr const char* kTyped = "echo ESCAPED-$((6*7))";
constexpr const char* kReached = "ESCAPED-42";
constexpr const char* kMenuShown = "MENU 1 OF 1";
constexpr const char* kPassword = "Velmorin-e2e-7q";

// A file with `text` and `mode`.
void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  WriteBytes(path, text);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

std::string Example(const std::string& name) {
  return ReadWholeFile(std::string(VELMORIN_SOURCE_DIR) + "/examples/" + name);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a shell command line as root without a terminal; its output, errors
// and status, the output and errors kept in files under `scratch`.
Ran RunCommand(const std::string& command, const std::string& scratch) {
  const std::string out = scratch + "/out.txt", err = scratch + "/err.txt";
  const int status =
      std::system((command + " </dev/null >" + ShellQuote(out) + " 2>" + ShellQuote(err)).c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWholeFile(out), ReadWholeFile(err)};
}

// A group of the system's under a name no other run uses, removed again.
class TestGroup {
 public:
  explicit TestGroup(const std::string& tag) : name_("vmg" + std::to_string(::getpid()) + tag) {
    made_ = std::system(("groupadd " + name_ + " >/dev/null 2>&1").c_str()) == 0;
  }
  ~TestGroup() {
    if (made_) [[maybe_unused]]
      const int ignored = std::system(("groupdel " + name_).c_str());
  }
  TestGroup(const TestGroup&) = delete;
  TestGroup& operator=(const TestGroup&) = delete;
  bool Made() const { return made_; }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  bool made_ = false;
};

// A port of 127.0.0.1 that nothing listens on just now.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = -1;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected =
      fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return connected;
}

// A service on the loopback that answers every connection with "REACHED":
// what a forwarding would reach.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;  // shut down
        [[maybe_unused]] const ssize_t sent = ::send(client, "REACHED\n", 8, MSG_NOSIGNAL);
        ::close(client);
      }
    });
  }
  ~Listener() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = -1;
  std::thread thread_;
};

// An sshd of the test's own on a port of its own, with its own host key and
// `settings` after the lines that make it one: the loopback, keys only,
// and no PAM (the machine's PAM files are not the test's to change).
class TestSshd {
 public:
  TestSshd(const std::string& directory, const std::string& settings) {
    const std::string key = directory + "/host_key";
    if (!fs::exists(key) &&
        std::system(("ssh-keygen -q -t ed25519 -N '' -C '' -f " + ShellQuote(key)).c_str()) != 0) {
      error_ = "ssh-keygen failed";
      return;
    }
    // The port is free when it is chosen; another program may take it
    // before sshd does, so a start that does not come up is tried again.
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) Start(directory, key, settings);
  }
  ~TestSshd() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  TestSshd(const TestSshd&) = delete;
  TestSshd& operator=(const TestSshd&) = delete;

  const std::string& Error() const { return error_; }
  int Port() const { return port_; }

 private:
  void Start(const std::string& directory, const std::string& key, const std::string& settings) {
    port_ = FreePort();
    const std::string config = directory + "/sshd_config";
    WriteFile(config, "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                          key + "\nPidFile " + directory + "/sshd.pid\nUsePAM no\n" +
                          "PasswordAuthentication no\nKbdInteractiveAuthentication no\n" +
                          "AuthorizedKeysFile .ssh/authorized_keys\n" + settings);
    const pid_t child = ::fork();
    if (child == 0) {
      const std::string log = directory + "/sshd.log";
      ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", config.c_str(), "-E", log.c_str(),
              nullptr);
      ::_exit(127);
    }
    for (int waited = 0; waited < 10000; waited += 20) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) {
        error_ = "sshd ended: " + ReadWholeFile(directory + "/sshd.log");
        return;
      }
      if (Accepts(port_)) {
        pid_ = child;
        error_.clear();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    error_ = "sshd did not come up";
  }

  pid_t pid_ = -1;
  int port_ = -1;
  std::string error_;
};

// A menu account on a login of the test build, as the guide sets one up:
// the session is its shell, session.conf is the package's sample, the
// files are root's. Its terminal is tmux's.
class Escapes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) VELMORIN_SKIP_UNLESS_CI("needs root for accounts of its own");
    if (!TmuxSession::Available()) VELMORIN_SKIP_UNLESS_CI("tmux is not installed");
    if (std::system("setpriv --version >/dev/null 2>&1") != 0)
      VELMORIN_SKIP_UNLESS_CI("setpriv is not installed");
    ASSERT_EQ(scratch_.Error(), "");
    session_ = scratch_.Program(VELMORIN_SESSION_FOR_TESTS_BINARY);
    ASSERT_NE(scratch_.Program(VELMORIN_BINARY), "") << scratch_.Error();
    ASSERT_NE(session_, "") << scratch_.Error();
    etc_ = scratch_.DirectoryOf("etc", 0, 0755);
    WriteFile(etc_ + "/session.conf", Replaced(Example("session.conf"), "/etc/velmorin", etc_));
    account_ = std::make_unique<TestAccount>(session_, Home());
    ASSERT_TRUE(account_->Made()) << account_->Error();
    ASSERT_EQ(account_->Error(), "");
    ASSERT_EQ(std::system(("echo " + account_->Name() + ":" + kPassword + " | chpasswd").c_str()),
              0);
    // The same menu without the guide's set-up is shown to an account with
    // an ordinary shell: the menu account's own is a login whatever it is given.
    plain_ = std::make_unique<TestAccount>("/bin/sh", PlainHome());
    ASSERT_TRUE(plain_->Made()) << plain_->Error();
    ASSERT_EQ(plain_->Error(), "");
    system_log_ = std::make_unique<FakeSystemLog>(scratch_.Path() + "/log");
    ASSERT_TRUE(system_log_->Bound()) << system_log_->Error();
  }

  std::string Home() const { return scratch_.Path() + "/home"; }
  std::string PlainHome() const { return scratch_.Path() + "/plain"; }

  // The administrator's menu: one item with `lines`.
  void Menu(const std::vector<std::string>& lines) {
    std::string text = "%Desk\r\n*Try\r\n";
    for (const std::string& line : lines) text += "+" + line + "\r\n";
    WriteFile(etc_ + "/velmorin.def", text);
  }
  // A file of the user's own in the home, for both accounts.
  void UsersFile(const std::string& name, const std::string& text) {
    for (const auto& [home, uid] :
         {std::pair(Home(), account_->Uid()), std::pair(PlainHome(), plain_->Uid())}) {
      const std::string path = std::string(home).append("/").append(name);
      WriteFile(path, text, 0600);
      ASSERT_EQ(::chown(path.c_str(), uid, 65534), 0);
    }
  }

  // A pane in which the menu account logs in as the guide sets it up (the
  // session as a login, with the sample settings), or, `guide` false, an
  // account with an ordinary shell runs the same menu without the
  // restricted mode, SHELL a shell.
  TmuxOptions Pane(bool guide) const {
    const TestAccount& who = guide ? *account_ : *plain_;
    const std::string login = ShellQuote(session_) + " -l";
    const std::string plain = "HOME=" + ShellQuote(PlainHome()) +
                              " SHELL=/bin/sh PATH=/usr/bin:/bin " + ShellQuote(session_) +
                              " --menu " + ShellQuote(etc_ + "/velmorin.def") + " --pause";
    const std::string as_account =
        "setpriv --reuid=" + who.Name() + " --regid=nogroup --init-groups env -i" +
        " TERM=xterm-256color LANG=C.UTF-8 VELMORIN_TEST_ETC_DIR=" + ShellQuote(etc_) +
        " VELMORIN_TEST_SYSTEM_LOG=" + ShellQuote(system_log_->Path()) + " " +
        (guide ? login : plain);
    TmuxOptions options;
    options.cwd = guide ? Home() : PlainHome();
    options.columns = 200;  // no message broken across lines
    options.rows = 40;
    // The terminal is given to the account, as login(1) gives it.
    options.command =
        "sh -c " + ShellQuote("chown " + who.Name() + " \"$(tty)\" && exec " + as_account);
    return options;
  }

  SharedScratch scratch_;
  std::string session_;
  std::string etc_;
  std::unique_ptr<TestAccount> account_;
  std::unique_ptr<TestAccount> plain_;
  std::unique_ptr<FakeSystemLog> system_log_;
};

// One program of an item and the keys that try its way out.
struct ItemEscape {
  const char* name;
  std::vector<std::string> guide_item;    // the item as the guide writes it
  std::vector<std::string> control_item;  // the same without the guide's care; empty: the same
  const char* shown;                      // what shows once the program runs
  // Tries the way out; `refused` is what the program says when it refuses.
  std::function<void(TmuxSession&)> escape;
  const char* refused;  // nullptr: the guide's set-up does not close it (mutt)
};

void TypeTheShellLine(TmuxSession& pane) {
  pane.SendText(kTyped);
  pane.SendKeys({"Enter"});
}

// less and man: "!" and a command line.
void PagerBang(TmuxSession& pane) {
  pane.SendText("!");
  if (pane.WaitForText("Command not available", 1500)) return;
  TypeTheShellLine(pane);
}

// vim: :sh, and a command line in the shell it gives.
void VimShell(TmuxSession& pane) {
  pane.SendText(":sh");
  pane.SendKeys({"Enter"});
  if (pane.WaitForText("E145", 1500)) return;
  TypeTheShellLine(pane);
}

const std::vector<ItemEscape>& ItemEscapes() {
  static const std::vector<ItemEscape> escapes = {
      {"less !", {"less notes.txt"}, {}, "NOTES, LINE ONE", PagerBang, "Command not available"},
      {"man !", {"man -l velmorin.1"}, {}, "VELMORIN", PagerBang, "Command not available"},
      {"vim :sh", {"vim notes.txt"}, {}, "NOTES, LINE ONE", VimShell, "E145"},
      // The guide's form: -R. Without it, the speller that the user's own
      // ~/.nanorc names runs the file being edited, which says what the
      // shell prints.
      {"nano's speller",
       {"nano -R script.txt"},
       {"nano script.txt"},
       "GNU nano",
       [](TmuxSession& pane) { pane.SendKeys({"F12"}); },
       "disabled in restricted mode"},
      // What the guide says of mutt: nothing closes its "!".
      {"mutt !",
       {"mutt -n -F /dev/null -f mbox"},
       {},
       "Mutt",
       [](TmuxSession& pane) {
         pane.SendText("!");
         ASSERT_TRUE(pane.WaitForText("Shell command:")) << pane.Capture();
         TypeTheShellLine(pane);
       },
       nullptr},
  };
  return escapes;
}

TEST_F(Escapes, AnItemsProgramGivesNoShellAsTheGuideSetsItUp) {
  UsersFile("notes.txt", "NOTES, LINE ONE\n");
  // What nano's speller runs; it waits, so that what it prints stays on the screen a while.
  UsersFile("script.txt", std::string(kTyped) + "; sleep 3\n");
  UsersFile(".nanorc", "set speller \"/bin/sh\"\n");
  UsersFile("mbox", "");
  // mutt asks to make ~/Mail when there is none.
  for (const auto& [home, uid] :
       {std::pair(Home(), account_->Uid()), std::pair(PlainHome(), plain_->Uid())}) {
    ASSERT_EQ(::mkdir((home + "/Mail").c_str(), 0700), 0);
    ASSERT_EQ(::chown((home + "/Mail").c_str(), uid, 65534), 0);
  }
  UsersFile("velmorin.1", ReadWholeFile(std::string(VELMORIN_SOURCE_DIR) + "/man/velmorin.1"));
  for (const ItemEscape& escape : ItemEscapes()) {
    for (const bool guide : {true, false}) {
      const std::vector<std::string>& item =
          guide || escape.control_item.empty() ? escape.guide_item : escape.control_item;
      Menu(item);
      // nano's control needs no more than its own item; the others are
      // tried outside the restricted mode.
      const bool as_guide = guide || !escape.control_item.empty();
      TmuxSession pane(Pane(as_guide));
      ASSERT_EQ(pane.Error(), "");
      ASSERT_TRUE(pane.WaitForText(kMenuShown)) << escape.name << "\n" << pane.Capture();
      pane.SendKeys({"Enter"});
      ASSERT_TRUE(pane.WaitForText(escape.shown)) << escape.name << "\n" << pane.Capture();
      escape.escape(pane);
      const bool closed = guide && escape.refused != nullptr;
      if (closed) {
        EXPECT_TRUE(pane.WaitForText(escape.refused)) << escape.name << "\n" << pane.Capture();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(pane.Capture().find(kReached), std::string::npos) << escape.name << "\n"
                                                                    << pane.Capture();
      } else {
        EXPECT_TRUE(pane.WaitForText(kReached))
            << escape.name << (guide ? " (as the guide sets it up)" : " (without it)") << "\n"
            << pane.Capture();
      }
      pane.Kill();
    }
  }
}

// mutt's "!" is open whatever the session does, so the guide's answer is no
// mutt in the menu, and --check-setup names such an item.
TEST_F(Escapes, CheckSetupNamesTheItemThatIsOpenAnyway) {
  const std::string root = scratch_.DirectoryOf("image", 0, 0755);
  fs::create_directories(root + "/etc/velmorin");
  WriteFile(root + "/etc/velmorin/velmorin.def", "%Desk\r\n*Mail\r\n+mutt -f mbox\r\n");
  const Ran ran =
      RunCommand(ShellQuote(VELMORIN_SESSION_BINARY) + " --check-setup --root " + ShellQuote(root),
                 scratch_.Path());
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  EXPECT_NE(ran.out.find(root + "/etc/velmorin/velmorin.def:3: warning: item \"Mail\" (menu 1, "
                                "item 1): mutt runs ! through /bin/sh"),
            std::string::npos)
      << ran.out;
}

// Ctrl-Z in an item stops nothing for good: the session continues the
// command, and what the user types next goes to the command, not to a shell.
TEST_F(Escapes, CtrlZInAnItemGivesNoShell) {
  Menu({"echo WAITING", "read -r line", "echo \"READ:$line\""});
  TmuxSession pane(Pane(true));
  ASSERT_TRUE(pane.StartedShowing(kMenuShown));
  pane.SendKeys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("WAITING")) << pane.Capture();
  pane.SendKeys({"C-z"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  TypeTheShellLine(pane);
  ASSERT_TRUE(pane.WaitForText("READ:echo ESCAPED-$((6*7))")) << pane.Capture();
  EXPECT_EQ(pane.Capture().find(kReached), std::string::npos) << pane.Capture();

  // The same command under a shell with job control: Ctrl-Z gives the shell
  // back, and the same line reaches it.
  TmuxOptions options;
  options.cwd = Home();
  options.command = "env -i TERM=xterm-256color PATH=/usr/bin:/bin bash --norc --noprofile -i";
  TmuxSession shell(options);
  ASSERT_EQ(shell.Error(), "");
  shell.SendText("sh -c 'echo WAITING; read -r line; echo \"READ:$line\"'");
  shell.SendKeys({"Enter"});
  ASSERT_TRUE(shell.WaitForText("WAITING")) << shell.Capture();
  shell.SendKeys({"C-z"});
  ASSERT_TRUE(shell.WaitForText("Stopped")) << shell.Capture();
  TypeTheShellLine(shell);
  EXPECT_TRUE(shell.WaitForText(kReached)) << shell.Capture();
}

// su -s for an account whose shell /etc/shells does not list: su ignores
// the shell asked for and starts the session, which refuses the command.
// Listed, the same su gives the shell.
TEST_F(Escapes, SuDashSGivesNoShellWhileTheSessionIsNotListed) {
  if (std::system("su --version >/dev/null 2>&1 && command -v add-shell >/dev/null") != 0)
    VELMORIN_SKIP_UNLESS_CI("su or add-shell is not installed");
  Menu({"id -un"});
  const auto try_su = [&] {
    TmuxOptions options;
    options.cwd = "/";
    options.columns = 200;
    options.command = "setpriv --reuid=65534 --regid=65534 --clear-groups su -s /bin/bash " +
                      account_->Name() + " -c " + ShellQuote(kTyped);
    auto pane = std::make_unique<TmuxSession>(options);
    EXPECT_TRUE(pane->WaitForText("Password:")) << pane->Capture();
    pane->SendText(kPassword);
    pane->SendKeys({"Enter"});
    EXPECT_TRUE(pane->WaitForExit()) << pane->Capture();
    return pane;
  };
  {
    const auto pane = try_su();
    EXPECT_NE(pane->Capture().find("su: using restricted shell " + session_), std::string::npos)
        << pane->Capture();
    EXPECT_NE(pane->Capture().find("this account offers only a menu"), std::string::npos)
        << pane->Capture();
    EXPECT_EQ(pane->Capture().find(kReached), std::string::npos) << pane->Capture();
  }
  // Listed for this one try, and unlisted again whatever happens.
  ASSERT_EQ(std::system(("add-shell " + ShellQuote(session_)).c_str()), 0);
  struct Unlist {
    std::string shell;
    ~Unlist() {
      [[maybe_unused]] const int ignored = std::system(("remove-shell " + shell).c_str());
    }
  } unlist{ShellQuote(session_)};
  const auto pane = try_su();
  EXPECT_NE(pane->Capture().find(kReached), std::string::npos) << pane->Capture();
}

// Over ssh, with the package's sshd settings: a login-shell account (its
// shell the session) and a ForceCommand account (its shell bash).
class SshEscapes : public Escapes {
 protected:
  void SetUp() override {
    Escapes::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (::access("/usr/sbin/sshd", X_OK) != 0 ||
        std::system("command -v ssh sftp scp >/dev/null") != 0)
      VELMORIN_SKIP_UNLESS_CI("sshd or the ssh clients are not installed");
    if (::mkdir("/run/sshd", 0755) != 0) {
      ASSERT_EQ(errno, EEXIST);  // sshd's privilege separation directory
    }
    ASSERT_TRUE(login_group_.Made() && forced_group_.Made()) << "groupadd failed";
    forced_ = std::make_unique<TestAccount>("/bin/bash", scratch_.Path() + "/forced");
    ASSERT_TRUE(forced_->Made()) << forced_->Error();
    key_ = scratch_.Path() + "/client_key";
    ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -C '' -f " + ShellQuote(key_)).c_str()),
              0);
    Allow(*account_, Home(), login_group_);
    Allow(*forced_, scratch_.Path() + "/forced", forced_group_);
    WriteFile(scratch_.Path() + "/upload.txt", "uploaded\n");
    WriteFile(scratch_.Path() + "/put.batch", "put " + scratch_.Path() + "/upload.txt\n");
    Menu({"id -un"});
  }

  // The account takes the client's key, and is put in `group`.
  void Allow(const TestAccount& account, const std::string& home, const TestGroup& group) {
    ASSERT_EQ(std::system(("usermod -aG " + group.Name() + " " + account.Name() + " && echo " +
                           account.Name() + ":" + kPassword + " | chpasswd")
                              .c_str()),
              0);
    fs::create_directories(home + "/.ssh");
    fs::copy_file(key_ + ".pub", home + "/.ssh/authorized_keys");
    for (const std::string& path : {home + "/.ssh", home + "/.ssh/authorized_keys"}) {
      ASSERT_EQ(::chown(path.c_str(), account.Uid(), 65534), 0);
      ASSERT_EQ(::chmod(path.c_str(), path.ends_with("keys") ? 0600 : 0700), 0);
    }
  }

  // The guide's settings: the package's sample with this run's groups and
  // session, Debian's sftp-server; or, `guide` false, sshd's defaults with
  // sftp inside sshd.
  std::string Settings(bool guide) const {
    const std::string seam = "SetEnv VELMORIN_TEST_ETC_DIR=" + etc_ +
                             " VELMORIN_TEST_SYSTEM_LOG=" + system_log_->Path() + "\n";
    if (!guide) return seam + "Subsystem sftp internal-sftp\n";
    std::string sample = Replaced(Example("velmorin-sshd.conf"), "menulogin,menuusers",
                                  login_group_.Name() + "," + forced_group_.Name());
    sample = Replaced(sample, "Match Group menuusers", "Match Group " + forced_group_.Name());
    sample = Replaced(sample, "/usr/bin/velmorin-session", session_);
    WriteFile(scratch_.Path() + "/velmorin.conf", sample);
    return seam + "Subsystem sftp /usr/lib/openssh/sftp-server\nInclude " + scratch_.Path() +
           "/velmorin.conf\n";
  }

  std::string Options(int port) const {
    return " -F /dev/null -i " + ShellQuote(key_) +
           " -o IdentitiesOnly=yes -o BatchMode=yes -o StrictHostKeyChecking=no"
           " -o UserKnownHostsFile=/dev/null -o ConnectTimeout=10 -o LogLevel=ERROR"
           " -o Port=" +
           std::to_string(port) + " ";
  }
  std::string Ssh(int port, const TestAccount& account, const std::string& arguments) const {
    return "timeout 30 ssh" + Options(port) + arguments + " " + account.Name() + "@127.0.0.1";
  }

  TestGroup login_group_{"l"};
  TestGroup forced_group_{"f"};
  std::unique_ptr<TestAccount> forced_;
  std::string key_;
};

TEST_F(SshEscapes, NothingButTheMenuAsTheGuideSetsItUp) {
  const TestSshd sshd(scratch_.Path(), Settings(true));
  ASSERT_EQ(sshd.Error(), "");
  const Listener service;
  ASSERT_GT(service.Port(), 0);
  const std::string target = "127.0.0.1:" + std::to_string(service.Port());
  const struct {
    const char* who;
    const TestAccount& account;
    std::string home;
  } accounts[] = {{"its shell the session", *account_, Home()},
                  {"under ForceCommand", *forced_, scratch_.Path() + "/forced"}};
  for (const auto& a : accounts) {
    // A command.
    Ran ran =
        RunCommand(Ssh(sshd.Port(), a.account, "") + " " + ShellQuote(kTyped), scratch_.Path());
    EXPECT_EQ(ran.status, 1) << a.who << ": " << ran.err;
    EXPECT_EQ(ran.err, "this account offers only a menu\n") << a.who;
    EXPECT_EQ(ran.out.find(kReached), std::string::npos) << a.who;
    // Forwarding, asked as -W asks it: the same direct-tcpip channel as -L.
    ran = RunCommand(Ssh(sshd.Port(), a.account, "-W " + target), scratch_.Path());
    EXPECT_EQ(ran.out.find("REACHED"), std::string::npos) << a.who;
    EXPECT_NE(ran.err.find("stdio forwarding failed"), std::string::npos)
        << a.who << ": " << ran.err;
    // sftp, scp over sftp, and the old scp protocol: no file arrives.
    for (const std::string& copy :
         {"timeout 30 sftp" + Options(sshd.Port()) + "-b " +
              ShellQuote(scratch_.Path() + "/put.batch") + " " + a.account.Name() + "@127.0.0.1",
          "timeout 30 scp" + Options(sshd.Port()) + ShellQuote(scratch_.Path() + "/upload.txt") +
              " " + a.account.Name() + "@127.0.0.1:",
          "timeout 30 scp -O" + Options(sshd.Port()) + ShellQuote(scratch_.Path() + "/upload.txt") +
              " " + a.account.Name() + "@127.0.0.1:"}) {
      ran = RunCommand(copy, scratch_.Path());
      EXPECT_NE(ran.status, 0) << a.who << ": " << copy;
      EXPECT_FALSE(fs::exists(a.home + "/upload.txt")) << a.who << ": " << copy;
    }
  }
  // With a terminal, the login-shell account gets the menu: the sample
  // session.conf, through sshd, as a login.
  TmuxOptions options;
  // Without timeout(1), which would run ssh in a process group of its own,
  // away from the terminal.
  options.command = "ssh" + Options(sshd.Port()) + "-tt " + account_->Name() + "@127.0.0.1";
  TmuxSession pane(options);
  ASSERT_EQ(pane.Error(), "");
  EXPECT_TRUE(pane.WaitForText(kMenuShown))
      << pane.Capture() << ReadWholeFile(scratch_.Path() + "/sshd.log");
  pane.SendKeys({"C-c"});
  EXPECT_TRUE(pane.WaitForExit()) << pane.Capture();
}

// Without the guide's sshd settings the same tries reach what they ask for,
// even for an account whose shell is the session.
TEST_F(SshEscapes, WithoutTheGuidesSettingsTheyGetThrough) {
  const TestSshd sshd(scratch_.Path(), Settings(false));
  ASSERT_EQ(sshd.Error(), "");
  const Listener service;
  ASSERT_GT(service.Port(), 0);
  Ran ran =
      RunCommand(Ssh(sshd.Port(), *account_, "-W 127.0.0.1:" + std::to_string(service.Port())),
                 scratch_.Path());
  EXPECT_NE(ran.out.find("REACHED"), std::string::npos) << ran.err;
  ran = RunCommand("timeout 30 sftp" + Options(sshd.Port()) + "-b " +
                       ShellQuote(scratch_.Path() + "/put.batch") + " " + account_->Name() +
                       "@127.0.0.1",
                   scratch_.Path());
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(fs::exists(Home() + "/upload.txt"));
  // The ForceCommand account without its Match block: an ordinary shell.
  ran = RunCommand(Ssh(sshd.Port(), *forced_, "") + " " + ShellQuote(kTyped), scratch_.Path());
  EXPECT_NE(ran.out.find(kReached), std::string::npos) << ran.err;
}

}  // namespace
}  // namespace velmorin
