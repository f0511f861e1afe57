// SPDX-License-Identifier: MIT
// The manual pages: they format without a warning, and every option that a
// tool's --help lists is described in its page.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>

#include "check/check_testing.h"
#include "session/session_arguments.h"
#include "testing/scratch_directory_testing.h"
#include "testing/test_requirements_testing.h"

namespace velmorin {
namespace {

const std::string kManDir = std::string(VELMORIN_SOURCE_DIR) + "/man/";

// A set, so an option the help mentions several times is checked once.
std::set<std::string> OptionsIn(const std::string& text) {
  std::set<std::string> options;
  // The match ends at the first character outside a-z: "--config=FILE" yields "--config".
  const std::regex option("--[a-z]+");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it)
    options.insert(it->str());
  return options;
}

// The page with roff's escaped hyphens written plainly.
std::string PageText(const std::string& page) {
  // A page that cannot be read becomes empty text, so each option looked up in it is reported
  // missing.
  std::string text = ReadBytes(kManDir + page).value_or("");
  // Roff source writes "\-\-help" where the help prints "--help"; without this the search would
  // miss it. Each pass shortens the text by one character, so the loop ends.
  for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
  return text;
}

TEST(ManualPages, FormatWithoutWarnings) {
  if (std::system("command -v groff >/dev/null 2>&1") != 0) VELMORIN_SKIP_UNLESS_CI("no groff");
  for (const char* page :
       {"velmorin.1", "velmorin-check.1", "velmorin-session.1", "velmorin.def.5"}) {
    // -z drops the formatted page and 2>&1 sends stderr into the pipe, so what is read below is
    // diagnostics alone.
    const std::string command = "groff -man -Tutf8 -ww -z " + kManDir + page + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[1024];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // The pipe has been read to its end by now, so groff cannot be stuck writing to it while
    // pclose waits.
    EXPECT_EQ(::pclose(pipe), 0) << page;
    // Checked besides the status because groff can warn and still exit with 0.
    EXPECT_EQ(output, "") << page;
  }
}

TEST(ManualPages, EveryOptionOfTheHelpIsDescribed) {
  const std::string check_help = RunCheck({"--help"}).out;
  SessionOptions options;
  TextOutput session_help, err;
  ASSERT_EQ(ParseSessionArguments({"--help"}, options, session_help, err), 0);
  const struct {
    std::string help;
    const char* page;
  } tools[] = {{check_help, "velmorin-check.1"}, {session_help.Text(), "velmorin-session.1"}};
  for (const auto& tool : tools) {
    const std::set<std::string> listed = OptionsIn(tool.help);
    // With no options found, the loop below would check nothing and the test would pass.
    EXPECT_GE(listed.size(), 3u) << tool.page;
    const std::string page = PageText(tool.page);
    for (const std::string& option : listed)
      EXPECT_NE(page.find(option), std::string::npos) << option << " missing from " << tool.page;
  }
}

}  // namespace
}  // namespace velmorin
