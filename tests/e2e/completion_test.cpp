// The bash completion the packages install (packaging/bash-completion), as
// bash-completion calls it: the file sourced in a bash, the function that
// `complete -p` names called with COMP_WORDS and COMP_CWORD set, the words
// it leaves in COMPREPLY read back. What it offers is held against what the
// built programs say: their --help, their --list-ports, and which options
// their command line takes with which command.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/support/command_run.h"
#include "e2e/support/program_run.h"

namespace {

namespace fs = std::filesystem;

const fs::path kCompletion = fs::path(HP86_SOURCE_DIR) / "packaging/bash-completion/hp86xfer";

std::set<std::string> wordsOf(const std::string& text, const std::regex& pattern) {
  std::set<std::string> words;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it)
    words.insert((*it)[1].str());
  return words;
}

std::string joined(const std::set<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

class Completion : public testing::Test {
 protected:
  // What the completion offers for the words typed so far (the last one is
  // the word being completed), in the test's folder.
  std::set<std::string> offered(const std::vector<std::string>& words) {
    std::string script = "source " + e2e::shellQuoted(kCompletion.string()) + " || exit 3\n";
    script += "COMP_WORDS=(";
    for (const std::string& word : words) script += e2e::shellQuoted(word) + " ";
    script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) + "\n";
    // The function bash-completion would call, as the file registered it.
    script += "function=$(complete -p " + e2e::shellQuoted(words.front()) +
              " | sed -n 's/.* -F \\([^ ]*\\) .*/\\1/p')\n"
              "[ -n \"$function\" ] || exit 4\n"
              "COMPREPLY=()\n"
              "\"$function\" " +
              e2e::shellQuoted(words.front()) + " " + e2e::shellQuoted(words.back()) + " " +
              e2e::shellQuoted(words.size() > 1 ? words[words.size() - 2] : "") +
              " || exit 5\n"
              "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const auto run = e2e::runShell(
        "cd " + e2e::shellQuoted(folder_.path().string()) + " && PATH=" + e2e::shellQuoted(path_) +
        " HP86_COM1=/nonexistent/hp86-com1 bash --norc --noprofile -c " + e2e::shellQuoted(script));
    EXPECT_TRUE(run.succeeded()) << run.output;
    std::set<std::string> words_;
    std::string line;
    for (char c : run.output) {
      if (c != '\n') {
        line += c;
        continue;
      }
      if (!line.empty()) words_.insert(line);
      line.clear();
    }
    return words_;
  }

  // The program's --help text.
  std::string helpOf(const std::string& program) {
    const auto run = e2e::runShell("PATH=" + e2e::shellQuoted(path_) +
                                   " HP86_COM1=/nonexistent/hp86-com1 " + program + " --help");
    EXPECT_TRUE(run.succeeded()) << run.output;
    return run.output;
  }

  e2e::TempFolder folder_;
  // The built programs first on the PATH, found by their names as a user's
  // shell finds the installed ones.
  const std::string path_ = fs::path(HP86XFER_PATH).parent_path().string() + ":" +
                            fs::path(HP86PEER_PATH).parent_path().string() + ":/usr/bin:/bin";
};

// --help lists an option as "  --port NAME   what it does", a command as
// "  send-text FILE...".
// "  --port NAME", and "  -h, --help" with its one-letter form first.
const std::regex kHelpOption(R"((?:^|\n)  (?:-[a-zA-Z], )?(--[a-z][a-z-]*))");
const std::regex kHelpCommand(R"((?:^|\n)  ([a-z][a-z-]*) [A-Z])");

TEST_F(Completion, OffersTheCommandsAndTheOptionsOfEachProgramsHelp) {
  const std::string xferHelp = helpOf("hp86xfer");
  ASSERT_EQ(joined(wordsOf(xferHelp, kHelpCommand)), "convert get-picture send-picture send-text");
  EXPECT_EQ(joined(offered({"hp86xfer", ""})), joined(wordsOf(xferHelp, kHelpCommand)));
  // Each option of --help with one command or another, and no other.
  std::set<std::string> anyCommand = offered({"hp86xfer", "--"});
  for (const std::string& command : wordsOf(xferHelp, kHelpCommand)) {
    const auto options = offered({"hp86xfer", command, "x", "--"});
    anyCommand.insert(options.begin(), options.end());
  }
  EXPECT_EQ(joined(anyCommand), joined(wordsOf(xferHelp, kHelpOption)));
  for (const std::string program : {"hp86textsend", "hp86peer"}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(joined(offered({program, "--"})), joined(wordsOf(helpOf(program), kHelpOption)));
  }
  // What starts as typed, alone.
  EXPECT_EQ(joined(offered({"hp86xfer", "send-p"})), "send-picture");
  EXPECT_EQ(joined(offered({"hp86xfer", "convert", "--th"})), "--threshold");
}

// A value that each option can take, for the command lines below.
const std::vector<std::pair<std::string, std::string>> kValues = {
    {"--port", "/nonexistent/hp86-port"},
    {"--log", "/nonexistent/hp86.log"},
    {"--name", "PROG"},
    {"--wait", "5"},
    {"--preview", "/nonexistent/p.png"},
    {"--aspect", "1:1"},
    {"--dither", "atkinson"},
    {"--threshold", "100"},
    {"--gamma", "1.5"},
};

TEST_F(Completion, OffersWithACommandTheOptionsItsCommandLineTakes) {
  // A file that is not there makes an accepted command line end with 1
  // before any port is opened; a refused one ends with 2.
  const std::string missing = (folder_.path() / "missing").string();
  const std::string xferHelp = helpOf("hp86xfer");
  for (const std::string& command : wordsOf(xferHelp, kHelpCommand)) {
    const std::set<std::string> options = offered({"hp86xfer", command, "x", "--"});
    for (const std::string& option : wordsOf(xferHelp, kHelpOption)) {
      if (option == "--help" || option == "--version" || option == "--list-ports") continue;
      std::string trace = command;
      trace.append(" ").append(option);
      SCOPED_TRACE(trace);
      std::string line = "hp86xfer " + command + " " + e2e::shellQuoted(missing);
      if (command == "convert") line += " " + e2e::shellQuoted(missing + ".bmp");
      line += " " + option;
      for (const auto& [name, value] : kValues) {
        if (name == option) line += " " + e2e::shellQuoted(value);
      }
      const auto run = e2e::runShell("PATH=" + e2e::shellQuoted(path_) +
                                     " HP86_COM1=/nonexistent/hp86-com1 " + line + " </dev/null");
      ASSERT_TRUE(run.finished) << run.output;
      EXPECT_EQ(options.count(option) == 1, run.status != 2)
          << (options.count(option) ? "offered but refused" : "taken but not offered") << ": "
          << run.output;
    }
  }
}

TEST_F(Completion, OffersThePortsThatListPortsLists) {
  const auto list = e2e::runShell("PATH=" + e2e::shellQuoted(path_) + " hp86xfer --list-ports");
  ASSERT_TRUE(list.succeeded()) << list.output;
  // "/dev/ttyS0 (COM1): 16550A UART..." offers /dev/ttyS0 and COM1.
  std::set<std::string> ports = wordsOf(list.output, std::regex(R"((?:^|\n)([^ :\n]+))"));
  const auto names = wordsOf(list.output, std::regex(R"(\((COM[0-9]+)\):)"));
  ports.insert(names.begin(), names.end());
  EXPECT_EQ(joined(offered({"hp86xfer", "--port", ""})), joined(ports)) << list.output;
  EXPECT_EQ(joined(offered({"hp86textsend", "x.txt", "--port", ""})), joined(ports));
}

TEST_F(Completion, OffersTheWordsAndTheFilesEachPlaceTakes) {
  for (const std::string name : {"photo.png", "scan.JPG", "logo.pgm", "old.bmp", "notes.txt"})
    folder_.writeFile(name, "");
  fs::create_directory(folder_.path() / "more");
  struct Case {
    std::vector<std::string> words;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"hp86xfer", "--dither", ""}, "atkinson floyd-steinberg ordered threshold"},
      {{"hp86xfer", "convert", "x.png", "--dither", "o"}, "ordered"},
      // Pictures (and the folders on the way to them) for the picture
      // commands, any file for the others.
      {{"hp86xfer", "send-picture", ""}, "logo.pgm more old.bmp photo.png scan.JPG"},
      {{"hp86xfer", "convert", ""}, "logo.pgm more old.bmp photo.png scan.JPG"},
      {{"hp86xfer", "send-text", ""}, "logo.pgm more notes.txt old.bmp photo.png scan.JPG"},
      {{"hp86xfer", "get-picture", "o"}, "old.bmp"},
      {{"hp86textsend", "n"}, "notes.txt"},
      {{"hp86xfer", "convert", "x.png", "--preview", ""}, "more photo.png"},
      {{"hp86xfer", "--log", "n"}, "notes.txt"},
      // Values no list can give: nothing.
      {{"hp86xfer", "send-text", "x", "--name", ""}, ""},
      {{"hp86xfer", "send-text", "x", "--wait", ""}, ""},
      // The stand-in: its keys and line ends, and after -- the program's own
      // words.
      {{"hp86peer", "--key", ""}, "K1 K2 K3"},
      {{"hp86peer", "--line-end", ""}, "CR LF"},
      {{"hp86peer", "--store", ""}, "more"},
      {{"hp86peer", "--", "send-t"}, "send-text"},
      {{"hp86peer", "--textsend", "--", "--na"}, "--name"},
  };
  for (const Case& row : cases) {
    std::string typed;
    for (const std::string& word : row.words) typed += "[" + word + "]";
    SCOPED_TRACE(typed);
    EXPECT_EQ(joined(offered(row.words)), row.expected);
  }
}

}  // namespace
