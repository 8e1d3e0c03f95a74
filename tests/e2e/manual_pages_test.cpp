// The manual pages in docs/ as man and a packager read them: rendered with
// no warning, the usual sections, the project's version, and the same
// options (with the same values) as the program they describe says it
// takes in its --help, and in the page's own synopsis.
#include <gtest/gtest.h>

#include <cctype>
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

std::string dashes(const std::string& roff) {
  return std::regex_replace(roff, std::regex(R"(\\-)"), "-");
}

// The lines of one section of a page, its heading left out.
std::vector<std::string> sectionLines(const std::string& roff, const std::string& section) {
  std::vector<std::string> lines;
  bool inside = false;
  for (const std::string& line : linesOf(roff)) {
    if (line.rfind(".SH", 0) == 0) {
      inside = line == ".SH " + section;
      continue;
    }
    if (inside) lines.push_back(line);
  }
  return lines;
}

// The options a page lists: the tag of each tagged paragraph of its OPTIONS
// section, "--port NAME" for ".BI \-\-port " name..."", the option alone
// for one that takes no value.
std::set<std::string> pageOptions(const std::string& roff) {
  std::set<std::string> options;
  bool tagNext = false;
  // ".BR \-h ", " \-\-help": the one-letter form first, as --help shows it.
  const std::regex option(
      R"(^\.B[IR]? +(?:\\-[a-zA-Z] +", " +)?((\\-)+[a-z][a-z\\-]*)( +" ?([a-z]+)(" +: +([a-z]+))?)?)");
  for (const std::string& line : sectionLines(roff, "OPTIONS")) {
    if (line == ".TP") {
      tagNext = true;
      continue;
    }
    std::smatch match;
    if (tagNext && std::regex_search(line, match, option)) {
      // ".BI \-\-aspect " w" : h" is --aspect W:H.
      std::string value = match[4].str() + (match[6].matched ? ":" + match[6].str() : "");
      for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      options.insert(dashes(match[1].str()) + (value.empty() ? "" : " " + value));
    }
    tagNext = false;
  }
  return options;
}

// Every option the page's SYNOPSIS names.
std::set<std::string> synopsisOptions(const std::string& roff) {
  std::set<std::string> options;
  const std::regex option(R"(--[a-z][a-z-]*)");
  for (const std::string& line : sectionLines(roff, "SYNOPSIS")) {
    const std::string plain = dashes(line);
    for (auto it = std::sregex_iterator(plain.begin(), plain.end(), option);
         it != std::sregex_iterator(); ++it) {
      options.insert(it->str());
    }
  }
  return options;
}

// The names alone of options written "--port NAME".
std::set<std::string> namesOf(const std::set<std::string>& options) {
  std::set<std::string> names;
  for (const auto& option : options) names.insert(option.substr(0, option.find(' ')));
  return names;
}

std::string joined(const std::set<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : ", ") + word;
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

TEST(ManualPages, SynopsisNamesEveryOptionAndNoOther) {
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.name);
    const std::string roff = e2e::readWholeFile(pagePath(page));
    EXPECT_EQ(joined(synopsisOptions(roff)), joined(namesOf(pageOptions(roff))));
  }
}

TEST(ManualPages, ListTheOptionsOfTheProgramsHelp) {
  // --help lists one option a line, "  --port NAME   what it does"; the
  // explanations name options too, but never at a line's start.
  const std::regex option(R"(^  (?:-[a-zA-Z], )?(--[a-z][a-z-]*)( [A-Z]+(:[A-Z]+)?)?( |$))");
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.name);
    // COM1 is a device that is not there: a program that took --help for a
    // run would find no port, and the deadline would end it.
    const auto help = runCommand(
        "HP86_COM1=/nonexistent/hp86-com1 " + quoted(page.program) + " --help </dev/null", 30);
    EXPECT_EQ(help.status, 0) << help.output;
    std::set<std::string> listed;
    for (const std::string& line : linesOf(help.output)) {
      std::smatch match;
      if (std::regex_search(line, match, option)) listed.insert(match[1].str() + match[2].str());
    }
    ASSERT_TRUE(listed.count("--help")) << "no options found in the --help text:\n" << help.output;
    EXPECT_EQ(joined(pageOptions(e2e::readWholeFile(pagePath(page)))), joined(listed))
        << help.output;
  }
}

// The first command line of a text that starts with the given words, its
// continuation lines joined and its runs of spaces made one.
std::string commandLineOf(const std::string& text, const std::string& start) {
  std::string command;
  bool inside = false;
  for (const std::string& line : linesOf(text)) {
    if (!inside && line.rfind(start, 0) != 0) continue;
    inside = true;
    command += line;
    if (command.empty() || command.back() != '\\') break;
    command.pop_back();
  }
  return std::regex_replace(command, std::regex(" +"), " ");
}

TEST(ManualPages, PictureRecipeIsTheReadmes) {
  // The README's recipe is the one the picture tests try.
  const std::string readme =
      e2e::readWholeFile(std::filesystem::path(HP86_SOURCE_DIR) / "README.md");
  const std::string fromReadme = commandLineOf(readme, "convert photo.jpg");
  ASSERT_FALSE(fromReadme.empty()) << "no convert photo.jpg in the README";
  // The page's example as man shows it: \- is a minus, \e a backslash.
  std::string page = dashes(e2e::readWholeFile(pagePath(kPages[0])));
  page = std::regex_replace(page, std::regex(R"(\\e)"), "\\");
  EXPECT_EQ(commandLineOf(page, "convert photo.jpg"), fromReadme);
}

// The --help text of the program a page describes.
std::string helpOf(const Page& page) {
  // COM1 is a device that is not there: a program that took --help for a
  // run would find no port, and the deadline would end it.
  const auto help = runCommand(
      "HP86_COM1=/nonexistent/hp86-com1 " + quoted(page.program) + " --help </dev/null", 30);
  EXPECT_EQ(help.status, 0) << help.output;
  return help.output;
}

// The tags of the page's tagged paragraphs in one section, each a line
// such as ".BI "send\-text " file ..." or ".BR LC_ALL ", " LC_CTYPE".
std::vector<std::string> sectionTags(const std::string& roff, const std::string& section) {
  std::vector<std::string> tags;
  bool tagNext = false;
  for (const std::string& line : sectionLines(roff, section)) {
    if (tagNext) tags.push_back(line);
    tagNext = line == ".TP";
  }
  return tags;
}

std::set<std::string> matchesIn(const std::vector<std::string>& lines, const std::regex& pattern,
                                bool everyMatch) {
  std::set<std::string> found;
  for (const std::string& line : lines) {
    for (auto it = std::sregex_iterator(line.begin(), line.end(), pattern);
         it != std::sregex_iterator(); ++it) {
      found.insert(dashes((*it)[1].str()));
      if (!everyMatch) break;
    }
  }
  return found;
}

// The lines of one part of a --help text: those after the heading line that
// starts with heading, up to the next empty line.
std::vector<std::string> helpPart(const std::string& help, const std::string& heading) {
  std::vector<std::string> lines;
  bool inside = false;
  for (const std::string& line : linesOf(help)) {
    if (!inside) {
      inside = line.rfind(heading, 0) == 0;
      continue;
    }
    if (line.empty()) break;
    lines.push_back(line);
  }
  return lines;
}

TEST(ManualPages, DescribeTheCommandsOfTheProgramsHelpAndNoOther) {
  // --help lists a command as "  send-text FILE...", the page as a tagged
  // paragraph ".BI "send\-text " file ..." and in its synopsis as
  // ".B hp86xfer send\-text".
  const std::regex helpCommand(R"(^  ([a-z][a-z-]*) [A-Z])");
  const std::regex pageCommand(R"(^\.BI? +"?([a-z][a-z\\-]*) )");
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.name);
    const std::string roff = e2e::readWholeFile(pagePath(page));
    const std::set<std::string> listed = matchesIn(linesOf(helpOf(page)), helpCommand, false);
    EXPECT_EQ(joined(matchesIn(sectionTags(roff, "DESCRIPTION"), pageCommand, false)),
              joined(listed));
    const std::regex synopsisCommand("^\\.B " + page.name + R"( +([a-z][a-z\\-]*))");
    EXPECT_EQ(joined(matchesIn(sectionLines(roff, "SYNOPSIS"), synopsisCommand, false)),
              joined(listed));
  }
  // The commands hp86xfer has, so that the comparison above compares some.
  EXPECT_EQ(joined(matchesIn(linesOf(helpOf(kPages[0])), helpCommand, false)),
            "convert, get-picture, send-picture, send-text");
}

TEST(ManualPages, NameTheEnvironmentOfTheProgramsHelpAndNoOther) {
  // A name is an upper-case word of two or more letters, digits and
  // underscores: HP86_COM1, LC_ALL, TERM (a tag's macro, .BR, is no word:
  // a space or a quote goes before a name).
  const std::regex name(R"((?:^|[ "])([A-Z][A-Z0-9_]+)\b)");
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.name);
    const std::string roff = e2e::readWholeFile(pagePath(page));
    const std::set<std::string> onPage = matchesIn(sectionTags(roff, "ENVIRONMENT"), name, true);
    ASSERT_FALSE(onPage.empty()) << "no variable in ENVIRONMENT";
    const std::string help = helpOf(page);
    const std::vector<std::string> part = helpPart(help, "Environment:");
    if (part.empty()) {
      // A --help with no environment part names each variable in its text.
      for (const std::string& variable : onPage) {
        EXPECT_TRUE(help.find(variable) != std::string::npos) << variable << " not in --help";
      }
      continue;
    }
    // "  NAME   what it does" and "  LC_ALL, LC_CTYPE, LANG" on a line of
    // their own: the names before the explanation column.
    std::vector<std::string> names;
    names.reserve(part.size());
    for (const std::string& line : part) names.push_back(line.substr(0, line.find("   ")));
    EXPECT_EQ(joined(onPage), joined(matchesIn(names, name, true)));
  }
}

}  // namespace
