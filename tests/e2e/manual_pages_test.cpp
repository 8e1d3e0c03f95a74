// The manual pages in docs/ as man and a packager read them: rendered with
// no warning, the usual sections, the project's version, and the same
// options as the program they describe says it takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/release_packages.h"
#include "e2e/support/program_run.h"

namespace {

using release::linesOf;
using release::quoted;
using release::runCommand;

const std::filesystem::path kDocs = std::filesystem::path(HP86_SOURCE_DIR) / "docs";

struct Page {
  std::string name;
  std::string program;  // the built program it describes
  std::vector<std::string> sections;
};

const std::vector<std::string> kProgramSections = {"NAME",        "SYNOPSIS",    "DESCRIPTION",
                                                   "OPTIONS",     "ENVIRONMENT", "FILES",
                                                   "EXIT STATUS", "EXAMPLES",    "SEE ALSO"};

const std::vector<Page> kPages = {
    {"hp86xfer", HP86XFER_PATH, kProgramSections},
    {"hp86textsend", HP86TEXTSEND_PATH, kProgramSections},
    {"hp86peer", HP86PEER_PATH, kProgramSections},
};

std::string pagePath(const Page& page) { return (kDocs / (page.name + ".1")).string(); }

// The options a page lists: the first word of each tagged paragraph of its
// OPTIONS section.
std::set<std::string> pageOptions(const std::string& roff) {
  std::set<std::string> options;
  bool inOptions = false;
  bool tagNext = false;
  const std::regex option(R"(^\.BI? +((\\-)+[a-z][a-z\\-]*))");
  for (const std::string& line : linesOf(roff)) {
    if (line.rfind(".SH", 0) == 0) inOptions = line == ".SH OPTIONS";
    if (!inOptions) continue;
    if (line == ".TP") {
      tagNext = true;
      continue;
    }
    std::smatch match;
    if (tagNext && std::regex_search(line, match, option)) {
      options.insert(std::regex_replace(match[1].str(), std::regex(R"(\\-)"), "-"));
    }
    tagNext = false;
  }
  return options;
}

std::string joined(const std::set<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

TEST(ManualPages, RenderWithNoWarning) {
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.name);
    const auto groff = runCommand("groff -ww -z -man " + quoted(pagePath(page)));
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.output, "") << "groff warns";
    // man's own checks, at the width of a terminal; only its warnings are
    // kept.
    const auto man =
        runCommand("MANWIDTH=80 man --warnings -l " + quoted(pagePath(page)) + " >/dev/null");
    EXPECT_EQ(man.status, 0);
    EXPECT_EQ(man.output, "") << "man warns";
  }
}

TEST(ManualPages, HaveTheUsualSectionsAndTheProjectsVersion) {
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.name);
    const std::string roff = e2e::readWholeFile(pagePath(page));
    std::vector<std::string> sections;
    std::string title;
    for (const std::string& line : linesOf(roff)) {
      if (line.rfind(".SH ", 0) == 0) sections.push_back(line.substr(4));
      if (line.rfind(".TH ", 0) == 0) title = line;
    }
    EXPECT_EQ(sections, page.sections);
    // .TH NAME 1 DATE "hp86xfer VERSION" "User Commands"
    std::string upper = page.name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::regex heading("^\\.TH " + upper + " 1 [0-9]{4}-[0-9]{2}-[0-9]{2} \"hp86xfer " +
                             std::string(HP86_PROJECT_VERSION) + "\" \"User Commands\"$");
    EXPECT_TRUE(std::regex_match(title, heading)) << title;
  }
}

TEST(ManualPages, ListTheOptionsOfTheStandInsUsage) {
  // hp86peer shows its usage lines for a command line it does not take.
  const Page& page = kPages[2];
  const auto usage = runCommand(quoted(page.program) + " --no-such-option 2>&1 </dev/null", 30);
  EXPECT_EQ(usage.status, 2) << usage.output;
  std::set<std::string> listed;
  const std::regex option(R"((--[a-z][a-z-]*))");
  for (auto it = std::sregex_iterator(usage.output.begin(), usage.output.end(), option);
       it != std::sregex_iterator(); ++it) {
    listed.insert((*it)[1].str());
  }
  ASSERT_FALSE(listed.empty()) << "no options in the usage:\n" << usage.output;
  EXPECT_EQ(joined(pageOptions(e2e::readWholeFile(pagePath(page)))), joined(listed));
}

}  // namespace
