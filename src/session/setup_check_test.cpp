// SPDX-License-Identifier: MIT
// --check-setup on small images built by each test: a clean deployment as
// the guide sets it up gives nothing, each weakness alone gives exactly its
// one finding, all of them together give one finding each; the parts that
// decide on their own (pattern lists, Match rewriting, su's stack, PAM and
// unit file reading) are tried on tables of their own.
#include "session/setup_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "session/session_config.h"
#include "session/setup_pam.h"
#include "session/setup_sshd.h"
#include "testing/scratch_directory_testing.h"
#include "testing/test_requirements_testing.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;

// Reads one of the package's own samples out of the source tree the test was built from, so the
// tests follow a sample whenever it is edited: a setting renamed there can break a Replace() below
// or an expected line.
std::string Example(const std::string& name) {
  return ReadWholeFile(std::string(VELMORIN_SOURCE_DIR) + "/examples/" + name);
}

// The files of a deployment as the guide sets it up, with the package's own
// samples: desk1 has the session as its shell (in group menulogin), alice
// gets it from sshd's ForceCommand (group menuusers), bob is an ordinary
// account; a serial kiosk logs desk1 in on ttyS0 with the 25-line type of
// the sample, compiled into the image's own terminfo.
std::map<std::string, std::string> CleanImage() {
  return {
      {"etc/passwd",
       "root:x:0:0:root:/root:/bin/bash\n"
       "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
       "desk1:x:2001:2001::/home/desk1:/usr/bin/velmorin-session\n"
       "alice:x:2002:2002::/home/alice:/bin/bash\n"
       "bob:x:2003:2003::/home/bob:/bin/bash\n"},
      {"etc/group",
       "root:x:0:\n"
       "desk1:x:2001:\n"
       "alice:x:2002:\n"
       "bob:x:2003:\n"
       "menulogin:x:3001:desk1\n"
       "menuusers:x:3002:alice\n"},
      {"etc/shells", "# /etc/shells: valid login shells\n/bin/sh\n/bin/bash\n"},
      {"etc/pam.d/common-auth",
       "auth [success=1 default=ignore] pam_unix.so nullok\n"
       "auth requisite pam_deny.so\nauth required pam_permit.so\n"},
      {"etc/pam.d/sshd",
       "@include common-auth\n"
       "session required pam_env.so readenv=1 envfile=/etc/default/locale\n"},
      {"etc/pam.d/login", "@include common-auth\nsession required pam_env.so readenv=1\n"},
      {"etc/pam.d/su", "auth sufficient pam_rootok.so\n@include common-auth\n"},
      {"etc/pam.d/su-l", "auth include su\naccount include su\n"},
      {"etc/ssh/sshd_config",
       "Include /etc/ssh/sshd_config.d/*.conf\n"
       "KbdInteractiveAuthentication no\nUsePAM yes\n"
       "Subsystem sftp /usr/lib/openssh/sftp-server\n"},
      {"etc/ssh/sshd_config.d/velmorin.conf", Example("velmorin-sshd.conf")},
      {"etc/velmorin/session.conf", Example("session.conf")},
      {"etc/velmorin/velmorin.def",
       "%Desk\r\n*Read the log\r\n+less /var/log/desk.log\r\n"
       "*Notes\r\n+$EDITOR notes.txt\r\n*Vim\r\n+env vim x\r\n"
       "*Small edit\r\n+nano -R notes.txt\r\n"},
      {"etc/systemd/system/serial-getty@ttyS0.service.d/kiosk.conf", Example("getty-kiosk.conf")},
      {"etc/systemd/system/getty@tty1.service.d/kiosk.conf",  // a console: the kernel knows its
                                                              // size
       "[Service]\nExecStart=\nExecStart=-/sbin/agetty --autologin desk1 --noclear %I vt220\n"},
      {"etc/terminfo.src", Example("vt220-25.terminfo")},
      {"proc/sys/dev/tty/legacy_tiocsti", "0\n"},
      {"proc/sys/kernel/ostype", "Linux\n"},
  };
}

using Image = std::map<std::string, std::string>;

// One weakness of the list: what it changes in the clean image and what its
// finding says.
struct Weakness {
  // Shown in failure messages and nowhere else; the image's directory is named by the entry's
  // index instead.
  const char* name;
  // Edits the files while they are still strings in memory, before Check() writes them. What a map
  // of texts cannot hold, an owner or a mode, is left to `after`.
  std::function<void(Image&)> apply;
  std::string finding;  // a part of the one line it must give
  // What it changes once the files are written (owners, modes), under the root.
  std::function<void(const std::string&)> after = nullptr;
};

// Sets the mode outright with chmod, which the umask does not touch, so the mode quoted in a
// finding is exactly the one given here. A failed ASSERT returns from this helper alone; the
// calling test records the failure and goes on.
void Mode(const std::string& path, mode_t mode) {
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// The number of the line of `text` that holds `part`, as a finding names it.
std::string LineOf(const std::string& text, const std::string& part) {
  const std::size_t at = text.find(part);
  // A part that is not found gives "?", which no finding has as its line number, so a sample that
  // lost the text makes the test fail instead of matching by chance.
  return at == std::string::npos
             ? "?"
             : std::to_string(
                   std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n') +
                   1);
}

// The file's present text must end in a newline, or the addition runs into its last line. A path
// that is not in the image yet becomes a new file, so a mistyped one goes unnoticed here and shows
// up later as a finding that did not come.
void Append(Image& image, const std::string& file, const std::string& text) {
  image[file] += text;
}

// Changes the first occurrence of `from` and no later one; an empty `to` takes the text out, which
// is how whole lines are removed (with their indent and newline in `from`).
void Replace(Image& image, const std::string& file, const std::string& from,
             const std::string& to) {
  const std::size_t at = image[file].find(from);
  // Without this a sample whose wording had changed would leave the image as it was, and the test
  // would fail further on with no hint why.
  ASSERT_NE(at, std::string::npos) << file << ": " << from;
  image[file].replace(at, from.size(), to);
}

// Entries have to work alone and together. Together they are applied in list order to one image,
// so an entry must not remove text that a later one replaces, and the session.conf entries use a
// different menu.GROUP key each. Items meant for menu 1 come before the entries that open a new
// menu with "%Admin", since appended items belong to the last menu opened. The list is a
// function's static, built once, so its elements keep their addresses and can be numbered by them.
const std::vector<Weakness>& Weaknesses() {
  static const std::vector<Weakness> list = {
      {"the session listed in /etc/shells",
       [](Image& i) { Append(i, "etc/shells", "/usr/bin/velmorin-session\n"); },
       "etc/shells:4: warning: /usr/bin/velmorin-session is listed, so su lets whoever knows the "
       "password of desk1 choose another shell"},
      {"forwarding left on",
       [](Image& i) {
         // The one expected line names both desk1 and alice: accounts that share a finding are
         // joined in it, not given a line each.
         Replace(i, "etc/ssh/sshd_config.d/velmorin.conf", "    DisableForwarding yes\n", "");
       },
       "warning: sshd lets desk1, alice forward TCP ports"},
      {"tunnels allowed",
       [](Image& i) {
         Replace(i, "etc/ssh/sshd_config.d/velmorin.conf", "PermitTunnel no", "PermitTunnel yes");
       },
       "warning: sshd lets desk1, alice open tunnel devices"},
      {"the user's environment read by sshd",
       [](Image& i) { Append(i, "etc/ssh/sshd_config", "PermitUserEnvironment yes\n"); },
       "warning: sshd lets desk1, alice set variables for the login in ~/.ssh/environment"},
      {"~/.ssh/rc run",
       [](Image& i) {
         Replace(i, "etc/ssh/sshd_config.d/velmorin.conf", "    PermitUserRC no\n", "");
       },
       "warning: sshd lets desk1, alice have ~/.ssh/rc run before the menu"},
      {"sftp inside sshd",
       [](Image& i) {
         // sshd serves internal-sftp itself, without starting the account's shell, so having
         // velmorin-session as the shell does not stand in its way. The external sftp-server in
         // CleanImage() is started through that shell.
         Replace(i, "etc/ssh/sshd_config", "Subsystem sftp /usr/lib/openssh/sftp-server",
                 "Subsystem sftp internal-sftp");
       },
       // alice's ForceCommand replaces the subsystem; desk1 has nothing in its way.
       "warning: sshd lets desk1 use sftp, and scp, without the menu"},
      {"pam_env reading the user's file",
       [](Image& i) {
         Append(i, "etc/pam.d/sshd", "session required pam_env.so user_readenv=1\n");
       },
       "etc/pam.d/sshd:3: warning: pam_env reads each user's own ~/.pam_environment"},
      {"TIOCSTI allowed", [](Image& i) { i["proc/sys/dev/tty/legacy_tiocsti"] = "1\n"; },
       "warning: TIOCSTI is allowed (dev.tty.legacy_tiocsti = 1)"},
      {"mutt in the menu",
       [](Image& i) { Append(i, "etc/velmorin/velmorin.def", "*Mail\r\n+mutt\r\n"); },
       "etc/velmorin/velmorin.def:11: warning: item \"Mail\" (menu 1, item 5): mutt runs ! through "
       "/bin/sh"},
      {"nano without -R",
       [](Image& i) {
         Append(i, "etc/velmorin/velmorin.def", "*Edit\r\n+cd /srv/notes\r\n+nano today.txt\r\n");
       },
       "etc/velmorin/velmorin.def:12: warning: item \"Edit\" (menu 1, item 5): nano without -R"},
      {"an editor by its path",
       [](Image& i) { Append(i, "etc/velmorin/velmorin.def", "*Vi\r\n+/usr/bin/vi notes\r\n"); },
       "item \"Vi\" (menu 1, item 5): /usr/bin/vi is an editor named by its path"},
      {"sudo -i",
       [](Image& i) { Append(i, "etc/velmorin/velmorin.def", "%Admin\r\n*Root\r\n+sudo -i\r\n"); },
       "item \"Root\" (menu 2, item 1): sudo hands out a shell as root"},
      {"a shell",
       [](Image& i) { Append(i, "etc/velmorin/velmorin.def", "%Admin\r\n*Shell\r\n+bash\r\n"); },
       "item \"Shell\" (menu 2, item 1): bash is a shell"},
      {"the kiosk on vt220",
       [](Image& i) {
         // 24 lines is above 0 and below the 25 rows the menu needs, so CheckGettyDropIn reports
         // it; a type that terminfo lacks would give a different finding. The expected line number
         // is worked out from the unedited sample, which is right because this replacement adds
         // and removes no newline.
         Replace(i, "etc/systemd/system/serial-getty@ttyS0.service.d/kiosk.conf", "%I vt220-25",
                 "%I vt220");
       },
       "serial-getty@ttyS0.service.d/kiosk.conf:" +
           LineOf(Example("getty-kiosk.conf"), "%I vt220-25") +
           ": warning: the kiosk's terminal type vt220 has 24 lines"},
      // The administrator's files, as a login takes them.
      {"a menu that others can write", [](Image&) {},
       "etc/velmorin/velmorin.def: warning: the menu /etc/velmorin/velmorin.def can be written by "
       "group or others (mode 0664); chmod go-w /etc/velmorin/velmorin.def; no login that takes it "
       "starts until it is mended",
       [](const std::string& root) { Mode(root + "/etc/velmorin/velmorin.def", 0664); }},
      {"settings of a user's", [](Image&) {},
       "; a login takes only root's: chown root /etc/velmorin/session.conf",
       [](const std::string& root) {
         // 2001 is desk1's id in the image. The settings are refused for their owner, yet
         // AdministratorsFile still hands back their text, so CheckMenus goes on to read them and
         // finds nothing further to report.
         ASSERT_EQ(::chown((root + "/etc/velmorin/session.conf").c_str(), 2001, 2001), 0);
       }},
      {"a group's menu that others can write",
       [](Image& i) {
         Append(i, "etc/velmorin/session.conf", "menu.menuusers = /etc/velmorin/users.def\n");
         // `id` is a command without a way into a shell, so the file's mode stays the one thing to
         // report about this menu.
         i["etc/velmorin/users.def"] = "%Users\r\n*Who\r\n+id\r\n";
       },
       "the menu /etc/velmorin/users.def can be written by group or others (mode 0666)",
       [](const std::string& root) { Mode(root + "/etc/velmorin/users.def", 0666); }},
      {"a group's menu in a directory that others can write",
       [](Image& i) {
         Append(i, "etc/velmorin/session.conf", "menu.menulogin = /srv/menus/desk.def\n");
         // The file itself keeps the mode it was written with; the directory above it is what gets
         // it refused. Check() makes srv/menus from this key, so the directory exists by the time
         // `after` changes its mode.
         i["srv/menus/desk.def"] = "%Desk\r\n*Who\r\n+id\r\n";
       },
       "the menu /srv/menus/desk.def cannot be trusted: /srv/menus can be written by group or "
       "others (mode 0777); chmod go-w /srv/menus",
       [](const std::string& root) { Mode(root + "/srv/menus", 0777); }},
      {"a group's menu that is not there",
       [](Image& i) {
         // The image has no group called staff. CheckMenus reads the menus session.conf names
         // without asking whether a group has members, and a group's menu that is not there counts
         // as in use, so it is a finding and not the note that a default menu nobody uses would
         // get.
         Append(i, "etc/velmorin/session.conf", "menu.staff = /etc/velmorin/gone.def\n");
       },
       "cannot read the menu /etc/velmorin/gone.def: No such file or directory"},
  };
  return list;
}

// Runs --check-setup in this process on an image written to a scratch directory. It needs root,
// because the files written must belong to root to be accepted and some entries change owners, and
// it needs the machine's sshd, which evaluates the image's configuration.
class SetupCheck : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    if (::geteuid() != 0)
      VELMORIN_SKIP_UNLESS_CI("needs root: the administrator's files in the image must be root's");
    if (::access("/usr/sbin/sshd", X_OK) != 0) VELMORIN_SKIP_UNLESS_CI("sshd is not installed");
    // sshd -T will not run without its privilege separation directory,
    // which the ssh service makes when it starts.
    if (::mkdir("/run/sshd", 0755) != 0) {
      // The directory may be there already, from the ssh service or from an earlier test, as
      // nothing here takes it away again. Another error would make sshd fail later with a message
      // that is harder to place.
      ASSERT_EQ(errno, EEXIST);
    }
  }

  // Writes `image` under a fresh root and runs the check on it.
  int Check(const Image& image, std::string& output, const std::string& name = "root",
            const std::function<void(const std::string&)>& after = nullptr) {
    // Calls within one test need names of their own: files of an earlier image are not removed, so
    // one erased from the map would still be found on disk under the same name.
    const std::string root = Directory() + "/" + name;
    for (const auto& [path, text] : image) {
      const std::string file = std::string(root).append("/").append(path);
      // The new directories get their modes from the umask. A umask that leaves group or others
      // write permission would add findings, since the directories above a menu are judged too.
      fs::create_directories(fs::path(file).parent_path());
      WriteBytes(file, text);
    }
    // Owners and modes can be changed once the files exist, and must be before the check looks at
    // them.
    if (after) after(root);
    if (image.count("etc/terminfo.src") != 0) {
      // Compiles the sample's type into the image's etc/terminfo, which UseTerminfoOf puts in
      // TERMINFO_DIRS. This is an EXPECT because an ASSERT cannot stand in a function that returns
      // a value; the check still runs after a failure.
      EXPECT_EQ(std::system(
                    ("tic -x -o " + root + "/etc/terminfo " + root + "/etc/terminfo.src").c_str()),
                0);
    }
    TextOutput out, err;
    // The run sets TERMINFO_DIRS and unsets TERMINFO in the test's own process; both stay so
    // afterwards, until the next call points TERMINFO_DIRS at its own image.
    const int status = RunSetupCheck({"--check-setup", "--root", root}, out, err);
    // Both streams are joined so that a failed expectation also shows an error that kept the
    // report from being made.
    output = out.Text() + err.Text();
    return status;
  }

  // PrintSetupReport writes a finding as one line with "warning: " in it, with or without a place
  // in front, so the number of lines is the number of findings. Lines starting "note: " or "not
  // checked: " are left to the tests that look for them.
  static std::vector<std::string> Warnings(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
      if (line.find("warning: ") != std::string::npos) lines.push_back(line);
    return lines;
  }
};

TEST_F(SetupCheck, ACleanImageHasNothingToSay) {
  // sshd reads its copy of the image's settings in a scratch directory
  // under TMPDIR, which is gone again afterwards.
  const std::string scratch = Directory() + "/tmp";
  ASSERT_EQ(::mkdir(scratch.c_str(), 0700), 0);
  const char* tmpdir = std::getenv("TMPDIR");
  // A copy, because the pointer from getenv may no longer hold the old value once setenv has
  // replaced it.
  const std::optional<std::string> saved =
      tmpdir != nullptr ? std::optional<std::string>(tmpdir) : std::nullopt;
  ASSERT_EQ(::setenv("TMPDIR", scratch.c_str(), 1), 0);
  std::string output;
  const int status = Check(CleanImage(), output);
  // Put back before the expectations, so later tests in this process do not get a TMPDIR inside
  // this test's directory. An unset variable is unset again, which is not the same as an empty
  // one.
  if (saved)
    ::setenv("TMPDIR", saved->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  // Status 0 says more than no findings: a part that could not be checked would give 2.
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(fs::is_empty(scratch));
  EXPECT_EQ(Warnings(output).size(), 0u) << output;
  // What it took the accounts to be, and how it read the image's sshd_config.
  EXPECT_NE(output.find("note: menu accounts: desk1 (its shell), alice (sshd's ForceCommand "
                        "/usr/bin/velmorin-session -l)\n"),
            std::string::npos)
      << output;
  // Notes do not change the status, so they are looked for by their text.
  EXPECT_NE(output.find("which leave out every Match block on Address"), std::string::npos)
      << output;
  EXPECT_NE(output.find("come from this machine's /usr/sbin/sshd"), std::string::npos) << output;
}

TEST_F(SetupCheck, EachWeaknessGivesItsOneFinding) {
  for (const Weakness& weakness : Weaknesses()) {
    Image image = CleanImage();
    weakness.apply(image);
    std::string output;
    // Each entry has a directory of its own, numbered by its position: the distance of its address
    // from the first element's, so root-0, root-1 and so on.
    EXPECT_EQ(Check(image, output, "root-" + std::to_string(&weakness - &Weaknesses()[0]),
                    weakness.after),
              1)
        << weakness.name << "\n"
        << output;
    const std::vector<std::string> warnings = Warnings(output);
    // ASSERT keeps warnings[0] from being read when there is none. It also ends the whole test, so
    // entries after the first one with a wrong count are not tried.
    ASSERT_EQ(warnings.size(), 1u) << weakness.name << "\n" << output;
    EXPECT_NE(warnings[0].find(weakness.finding), std::string::npos) << weakness.name << "\n"
                                                                     << output;
  }
}

TEST_F(SetupCheck, AllWeaknessesTogetherGiveOneFindingEach) {
  Image image = CleanImage();
  // The menu additions each begin a menu or an item of their own, so they
  // can stand in one file; only their line numbers move.
  for (const Weakness& weakness : Weaknesses()) weakness.apply(image);
  std::string output;
  // Status 1 would also come from a single finding; the count below is what proves that none hides
  // another.
  EXPECT_EQ(Check(image, output, "root",
                  [](const std::string& root) {
                    // Most entries have no `after`, and calling an empty std::function throws,
                    // hence the test before the call.
                    for (const Weakness& weakness : Weaknesses())
                      if (weakness.after) weakness.after(root);
                  }),
            1)
      << output;
  // Equal counts rule out both a finding lost behind another and one given twice. The refused
  // session.conf is the hard case: the findings on the groups' menus appear because its text is
  // read all the same.
  EXPECT_EQ(Warnings(output).size(), Weaknesses().size()) << output;
}

// Ways of closing a weakness that the guide names: each leaves the image clean.
TEST_F(SetupCheck, TheGuidesRemediesCloseTheirWeakness) {
  const struct {
    const char* name;
    // Starts from CleanImage() and makes the whole change: usually the setting that would give a
    // finding, together with what makes up for it.
    std::function<void(Image&)> apply;
  } remedies[] = {
      {"listed, with su refusing the session's accounts",
       [](Image& i) {
         Append(i, "etc/shells", "/usr/bin/velmorin-session\n");
         // The rule stands after pam_rootok, which lets root through first, and before the
         // password is asked for. su-l includes su's file, so the one change covers `su -` as
         // well.
         Replace(i, "etc/pam.d/su", "@include common-auth\n",
                 "auth requisite pam_succeed_if.so quiet shell != /usr/bin/velmorin-session\n"
                 "@include common-auth\n");
       }},
      {"listed, with su for the wheel group only",
       [](Image& i) {
         Append(i, "etc/shells", "/usr/bin/velmorin-session\n");
         Append(i, "etc/pam.d/su", "auth required pam_wheel.so\n");
       }},
      {"listed, with su refusing the group",
       [](Image& i) {
         Append(i, "etc/shells", "/usr/bin/velmorin-session\n");
         // An account rule can refuse as well as an auth rule. desk1 is in menulogin, so
         // "notingroup menulogin" fails for it.
         Append(i, "etc/pam.d/su",
                "account requisite pam_succeed_if.so user notingroup menulogin\n");
       }},
      {"the four forwardings off one by one",
       [](Image& i) {
         // DisableForwarding goes and its four parts come in its place, so the result must rest on
         // the single settings and not on that one keyword.
         Replace(i, "etc/ssh/sshd_config.d/velmorin.conf", "    DisableForwarding yes\n",
                 "    AllowTcpForwarding no\n    AllowStreamLocalForwarding no\n"
                 "    X11Forwarding no\n    AllowAgentForwarding no\n");
       }},
      {"sftp inside sshd, for accounts under ForceCommand only",
       [](Image& i) {
         Replace(i, "etc/ssh/sshd_config", "Subsystem sftp /usr/lib/openssh/sftp-server",
                 "Subsystem sftp internal-sftp");
         // desk1 gets an ordinary shell and joins menuusers, so it reaches the session through
         // ForceCommand as alice does, and the forced command replaces the subsystem. Replacing
         // the first occurrence is enough: the session's path is in passwd once.
         Replace(i, "etc/passwd", "/usr/bin/velmorin-session", "/bin/bash");
         Replace(i, "etc/group", "menuusers:x:3002:alice", "menuusers:x:3002:alice,desk1");
       }},
      {"a tunnel allowed only for a Match Address block (a note, not seen)",
       [](Image& i) {
         // The block goes at the end because a Match block takes in the lines that follow it.
         // sshd's answers leave out blocks on Address, so the tunnel is covered by the note, and
         // the status stays 0.
         Append(i, "etc/ssh/sshd_config", "Match Address 10.0.0.0/8\n    PermitTunnel yes\n");
       }},
  };
  int n = 0;
  for (const auto& remedy : remedies) {
    Image image = CleanImage();
    remedy.apply(image);
    std::string output;
    EXPECT_EQ(Check(image, output, "remedy-" + std::to_string(n++)), 0) << remedy.name << "\n"
                                                                        << output;
    EXPECT_EQ(Warnings(output).size(), 0u) << remedy.name << "\n" << output;
  }
}

TEST_F(SetupCheck, SaysWhatItCouldNotCheck) {
  // An image has no running kernel: TIOCSTI is left to the machine it runs on.
  Image image = CleanImage();
  // Both files have to go: without the switch, CheckTiocsti looks at kernel/ostype to tell an old
  // kernel from an image with no /proc. Neither being there means a part not checked, and with no
  // finding beside it the status is 2.
  image.erase("proc/sys/dev/tty/legacy_tiocsti");
  image.erase("proc/sys/kernel/ostype");
  std::string output;
  EXPECT_EQ(Check(image, output, "no-proc"), 2) << output;
  EXPECT_NE(output.find("not checked: TIOCSTI: there is no kernel at "), std::string::npos)
      << output;

  // A kernel without the switch is a finding, not a gap.
  image["proc/sys/kernel/ostype"] = "Linux\n";
  // A finding outranks a gap in the status, which is now 1. The new name matters little here, as
  // the image has gained a file and lost none, but keeps the two runs apart.
  EXPECT_EQ(Check(image, output, "old-kernel"), 1) << output;
  EXPECT_NE(output.find("warning: TIOCSTI cannot be switched off on this kernel"),
            std::string::npos)
      << output;

  // sshd refusing the configuration: the part is named with sshd's words.
  image = CleanImage();
  // desk1 is still known as a menu account by its shell when sshd gives no answers, so the other
  // parts run as before; they find nothing, and the status is 2.
  Append(image, "etc/ssh/sshd_config", "NoSuchSetting yes\n");
  EXPECT_EQ(Check(image, output, "bad-sshd"), 2) << output;
  EXPECT_NE(output.find("not checked: sshd's settings: sshd -T -C user="), std::string::npos)
      << output;
  EXPECT_NE(output.find("NoSuchSetting"), std::string::npos) << output;
}

TEST_F(SetupCheck, ASettingsFileTheSessionRefusesIsAFinding) {
  Image image = CleanImage();
  Append(image, "etc/velmorin/session.conf", "restricted = maybe\n");
  std::string output;
  // The check stops reading menus at settings that cannot be applied, so the refused line is the
  // one finding.
  EXPECT_EQ(Check(image, output), 1) << output;
  const std::vector<std::string> warnings = Warnings(output);
  ASSERT_EQ(warnings.size(), 1u) << output;
  EXPECT_NE(
      warnings[0].find("/etc/velmorin/session.conf:" +
                       std::to_string(std::count(image["etc/velmorin/session.conf"].begin(),
                                                 image["etc/velmorin/session.conf"].end(), '\n')) +
                       ": warning: "),
      std::string::npos)
      << output;
  EXPECT_NE(warnings[0].find("no login starts until it is mended"), std::string::npos) << output;
}

// The sample session.conf stays one the session takes, the settings it
// leaves commented out ("#key = value") included.
TEST(SampleSettings, EveryLineTurnedOnIsTaken) {
  std::string text;
  std::istringstream in(Example("session.conf"));
  for (std::string line; std::getline(in, line);) {
    // "#key = value" is a setting turned off and "# key = value" is prose: the character after the
    // # decides.
    const bool setting = line.size() > 1 && line[0] == '#' && line[1] != ' ' &&
                         line.find(" = ") != std::string::npos;
    text += (setting ? line.substr(1) : line) + "\n";
  }
  ASSERT_NE(text, Example("session.conf")) << "the sample has settings to turn on";
  SessionOptions options;
  TextOutput err;
  EXPECT_TRUE(ApplySessionConfig(text, "session.conf", options, err)) << err.Text();
  // These values are the sample's own, so a change to its commented settings needs the same change
  // here.
  EXPECT_EQ(options.pause, PauseMode::kAlways);
  EXPECT_TRUE(options.restricted && options.log && options.log_required);
  ASSERT_EQ(options.group_menus.size(), 1u);
  EXPECT_EQ(options.group_menus[0].group, "accounts");
}

TEST(SetupCheckArguments, OnlyTheRootIsTaken) {
  TextOutput out, err;
  // Arguments are refused before a root is opened, so this needs neither root nor an image.
  // Reading stops at --menu; the "x" after it is not reached.
  EXPECT_EQ(RunSetupCheck({"--check-setup", "--menu", "x"}, out, err), 2);
  EXPECT_EQ(err.Text(), "velmorin-session: --check-setup takes only --root DIR, not --menu\n");
  // Fresh outputs, because the first call's message would otherwise stand in front of the one
  // compared below.
  TextOutput out2, err2;
  EXPECT_EQ(RunSetupCheck({"--check-setup", "--root", "/velmorin-no-such-root"}, out2, err2), 2);
  EXPECT_EQ(err2.Text(),
            "velmorin-session: cannot open /velmorin-no-such-root: No such file or directory\n");
}

TEST(SshdPatterns, AsOpenSshMatchesThem) {
  const struct {
    const char* text;
    const char* patterns;
    // 1 for a match, 0 for none and -1 when a negated pattern matches. "*,!menuusers" gives -1
    // although * matched first, and "!admins" gives 0: not being excluded is not yet a match.
    int match;
  } cases[] = {
      {"menuusers", "menuusers", 1},
      {"menuusers", "menu*", 1},
      {"menuusers", "menu?sers", 1},
      {"menuusers", "admins", 0},
      {"menuusers", "admins,menu*", 1},
      {"menuusers", "*,!menuusers", -1},
      {"menuusers", "!admins", 0},
      {"m", "*", 1},
      {"", "?", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchPatternList(c.text, c.patterns), c.match) << c.text << " in " << c.patterns;
  // An excluded group wins over any other group's match.
  EXPECT_TRUE(GroupsMatch({"staff", "menuusers"}, "menuusers"));
  // The account is in menuusers, but its other group staff is excluded, and that decides whatever
  // the order of the groups.
  EXPECT_FALSE(GroupsMatch({"staff", "menuusers"}, "menuusers,!staff"));
  // With no groups there is no name to hold against the pattern, so even * does not match.
  EXPECT_FALSE(GroupsMatch({}, "*"));
}

TEST(SshdPatterns, MatchGroupBecomesTheUsersOfTheImage) {
  const std::vector<Account> accounts = ParsePasswd(
      "alice:x:2002:2002::/home/alice:/bin/bash\nbob:x:2003:3002::/home/bob:/bin/bash\n"
      "carol:x:2004:2004::/home/carol:/bin/bash\n");
  // alice is in both groups and carol in staff alone. bob is listed in neither; his primary group
  // id 3002 is that of menuusers.
  const std::vector<GroupEntry> groups =
      ParseGroups("menuusers:x:3002:alice\nstaff:x:3003:carol,alice\n");
  // bob is in menuusers by his primary group.
  EXPECT_EQ(MatchWithoutGroups("Match Group menuusers", accounts, groups), "Match User alice,bob");
  // alice matches menu* but is also in staff, which excludes her; carol has no group that matches;
  // bob is left. The keyword keeps its case and the indent is dropped.
  EXPECT_EQ(MatchWithoutGroups("  match group menu*,!staff", accounts, groups), "match User bob");
  // A group without members must become a pattern that matches nobody. Leaving the criterion out
  // would widen the block to every user the rest of the line allows, here alice.
  EXPECT_EQ(MatchWithoutGroups("Match Group nobody User alice", accounts, groups),
            "Match User !* User alice");
  EXPECT_EQ(MatchWithoutGroups("Match Address 10.0.0.0/8", accounts, groups),
            "Match Address 10.0.0.0/8");
}

TEST(SuStack, RefusesOnlyWhatItRefuses) {
  const Account desk1 =
      ParsePasswd("desk1:x:2001:2001::/home/desk1:/usr/bin/velmorin-session\n")[0];
  // The cases rest on these facts: desk1 has uid 2001, the session as its shell, and menulogin as
  // its one listed group. So "uid < 1000" fails for it and refuses, while "uid >= 1000" passes and
  // does not.
  const std::vector<GroupEntry> groups = ParseGroups("menulogin:x:3001:desk1\n");
  const struct {
    const char* rule;  // type control module arguments
    // True when this rule alone keeps su from going on to the account. The same failing test does
    // not count under an optional control or in a session rule.
    bool refuses;
  } cases[] = {
      {"auth required pam_wheel.so", true},
      {"auth requisite pam_wheel.so group=staff", true},
      {"auth sufficient pam_wheel.so trust", false},
      {"auth required pam_wheel.so deny group=menulogin", false},
      {"auth requisite pam_succeed_if.so quiet shell != /usr/bin/velmorin-session", true},
      {"auth requisite pam_succeed_if.so shell = /bin/bash", true},
      {"auth requisite pam_succeed_if.so shell notin /usr/bin/velmorin-session:/bin/false", true},
      {"auth requisite pam_succeed_if.so shell !~ */velmorin-session", true},
      {"auth requisite pam_succeed_if.so user notingroup menulogin", true},
      {"auth requisite pam_succeed_if.so user ingroup menulogin", false},
      {"auth requisite pam_succeed_if.so uid >= 1000", false},
      {"auth requisite pam_succeed_if.so uid < 1000", true},
      {"auth requisite pam_succeed_if.so use_uid user ingroup wheel", false},  // the caller's
      {"auth requisite pam_succeed_if.so rhost = localhost", false},           // not the account's
      {"auth optional pam_succeed_if.so uid < 1000", false},
      {"session required pam_succeed_if.so uid < 1000", false},
      {"account [default=bad] pam_succeed_if.so uid < 1000", true},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> words = SplitWords(c.rule);
    // The rule's place is left empty, as no file is involved. A case needs at least three words,
    // and a bracketed control must have no blanks inside, since the words are cut at blanks.
    PamRule rule{{}, words[0], words[1], words[2], {words.begin() + 3, words.end()}};
    EXPECT_EQ(SuRefuses({rule}, desk1, groups), c.refuses) << c.rule;
  }
}

using SetupFiles = ScratchDirectoryTest;

TEST_F(SetupFiles, PamIncludesAndLinksStayInsideTheRoot) {
  const std::string root = Directory() + "/root";
  fs::create_directories(root + "/etc/pam.d");
  WriteBytes(root + "/etc/pam.d/sshd",
             "# comment\n@include common-session\n"
             "session [success=ok ignore=ignore default=bad] pam_selinux.so open\n"
             "-session optional pam_systemd.so\n");
  // Part of a chain: sshd includes common-session, which takes in extra as a substack, and extra
  // is a link to real-extra. The rule at its end must come out first.
  WriteBytes(root + "/etc/pam.d/common-session", "session substack extra\n");
  // An absolute link inside the image means the image's file, not this machine's.
  fs::create_symlink("/etc/pam.d/real-extra", root + "/etc/pam.d/extra");
  WriteBytes(root + "/etc/pam.d/real-extra",
             "session required /lib/security/pam_env.so user_readenv=1\n");
  const SystemRoot system_root(root);
  const auto rules = ReadPamService(system_root, "sshd");
  ASSERT_TRUE(rules.has_value());
  ASSERT_EQ(rules->size(), 3u);
  // The module is named without its directory, so rules that give a full path are recognised too.
  EXPECT_EQ((*rules)[0].module, "pam_env.so");
  EXPECT_EQ((*rules)[0].place.file, root + "/etc/pam.d/extra");  // as the stack names it
  EXPECT_EQ((*rules)[0].place.line, 1);
  // A bracketed control stays one word despite the blanks in it.
  EXPECT_EQ((*rules)[1].control, "[success=ok ignore=ignore default=bad]");
  EXPECT_EQ((*rules)[1].place.line, 3);
  // The "-" before the type, which tells PAM to keep quiet about a module that is not installed,
  // is not part of the type.
  EXPECT_EQ((*rules)[2].type, "session");
  // A service without a file is an empty list and not a failure to read.
  EXPECT_TRUE(ReadPamService(system_root, "no-such-service")->empty());
  // A link that climbs out of the image stays in it.
  fs::create_symlink("../../../../../../../../etc/passwd", root + "/etc/pam.d/climb");
  int error = 0;
  EXPECT_FALSE(system_root.Read("/etc/pam.d/climb", error).has_value());
  // ".." at the image's root stays there, so the link means the image's own etc/passwd, which this
  // image does not have. Had it led out, this machine's file would have been read.
  EXPECT_EQ(error, ENOENT);
}

TEST(UnitFiles, TheLastExecStartInForce) {
  std::string term;
  const auto start = LastExecStart(
      "[Service]\n# ExecStart=/bin/false\nExecStart=/sbin/agetty --noclear %I\nExecStart=\n"
      "Environment=\"TERM=wy60-25\" LANG=C\n"
      "ExecStart=-/sbin/agetty -o '-p -- \\\\u' --autologin desk1 %I $TERM # not a comment\n",
      "kiosk.conf", &term);
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(start->place.line, 6);
  // The "-" before the path is taken off, the quoted option value stays one word, and a # in the
  // middle of a line begins no comment. $TERM is left as written; TermFor replaces it later.
  EXPECT_EQ(start->words,
            (std::vector<std::string>{"/sbin/agetty", "-o", "-p -- \\u", "--autologin", "desk1",
                                      "%I", "$TERM", "#", "not", "a", "comment"}));
  // Taken from an Environment= line with several assignments, the quotes removed and LANG passed
  // over.
  EXPECT_EQ(term, "wy60-25");
  // A command that is cleared and not set again leaves none in force. The null pointer is how a
  // caller says it does not want TERM.
  EXPECT_FALSE(LastExecStart("[Service]\nExecStart=/bin/x\nExecStart=\n", "k.conf", nullptr));
}

}  // namespace
}  // namespace velmorin
