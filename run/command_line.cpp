/*
 * Turns the program's arguments into a CommandLine, and answers by itself the requests that need
 * no transfer: help, version, the port list and the port check. One table of options drives both
 * the parser and the usage text, so a new row reaches the two together. Arguments go through
 * readOptions, then takeWords finds the command and its operands, and only then are rules that
 * span several options checked. Functions that may end the program return an optional exit code,
 * where nothing means go on. openAskedLineLog has to come before answerPortCheck, which settles
 * and closes the log the former opened.
 */
#include "run/command_line.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/option_table.h"
#include "files/file_access.h"
#include "link/line_log.h"
#include "link/port_check.h"
#include "link/port_list.h"
#include "run/port_report.h"

namespace {

// The help of --check-port promises this 1 in words, so the two change together.
constexpr int kExitPortNotOpened = 1;
constexpr int kExitNoLog = 1;

// The longest --wait: a day, far beyond any wait a person keeps up.
constexpr int kLongestWaitSeconds = 86400;

// One row per option: the parser (console/option_table.h) and the usage
// text both read it. An empty valueName means the option takes no value. A command-only option goes
// only with the commands whose row names it; take yields false when the
// value is not one the option can use.
struct OptionRow {
  // Name with its dashes, as it is typed and as problem lines quote it.
  std::string_view name;
  std::string_view valueName;
  std::string_view help;  // lines after the first start with "\n"
  // A plain function pointer, so a lambda in the table can't capture: all it learns has to go into
  // the CommandLine it is handed.
  bool (*take)(CommandLine& into, std::string_view value);
  // Nothing here means no command is needed; parseCommandLine skips such rows when it matches
  // options to the command.
  std::optional<CommandOption> commandOnly = {};
  std::string_view valueRule = {};  // what take wants, for the problem line
  std::string_view shortName = {};  // "-h", the same option in one letter
};

// A refused value leaves waitSeconds as it was, because the store comes after every test.
bool takeSeconds(CommandLine& into, std::string_view value) {
  int seconds = 0;
  const auto [end, fault] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // from_chars stops at the first character it can't use, so the end test is what refuses "10s"
  // and "1.5". A number too large for int comes back as a fault, and a negative one parses but
  // falls below 1.
  if (fault != std::errc{} || end != value.data() + value.size() || seconds < 1 ||
      seconds > kLongestWaitSeconds)
    return false;
  into.waitSeconds = seconds;
  return true;
}

// Whole numbers within [least, most], as typed, nothing after them.
std::optional<int> wholeNumber(std::string_view text, int least, int most) {
  // Empty text, a leading space and a leading "+" are all faults to from_chars; leading zeros are
  // not, so "007" is 7.
  int value = 0;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (fault != std::errc{} || end != text.data() + text.size() || value < least || value > most) {
    return std::nullopt;
  }
  return value;
}

// Bounds each side of the ratio, not their quotient: 1000:1 passes. The rule text in the --aspect
// row repeats this number.
constexpr int kMostAspect = 1000;

// Both sides are read before either is stored, so a half-good value such as "4:x" changes nothing.
bool takeAspect(CommandLine& into, std::string_view value) {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return false;
  // For "4:3" the colon is at 1: the width is read from "4" and the height from "3". Only the
  // first colon splits, so "4:3:2" leaves "3:2" for the height, which is refused for what follows
  // the 3. A missing side is empty text and is refused too.
  const auto width = wholeNumber(value.substr(0, colon), 1, kMostAspect);
  const auto height = wholeNumber(value.substr(colon + 1), 1, kMostAspect);
  if (!width || !height) return false;
  into.picture.aspectWidth = *width;
  into.picture.aspectHeight = *height;
  return true;
}

// Names match whole and in lower case only; there are no abbreviations. A name added here belongs
// in the help and the rule text of the --dither row as well.
bool takeDither(CommandLine& into, std::string_view value) {
  static constexpr std::pair<std::string_view, Dither> kNames[] = {
      {"floyd-steinberg", Dither::FloydSteinberg},
      {"atkinson", Dither::Atkinson},
      {"ordered", Dither::Ordered},
      {"threshold", Dither::Threshold}};
  for (const auto& [name, dither] : kNames) {
    if (name == value) {
      into.picture.dither = dither;
      // Remembered apart from the value, since the dither alone can't tell a chosen one from the
      // default; the --threshold check in parseCommandLine needs that difference.
      into.ditherGiven = true;
      return true;
    }
  }
  return false;
}

// Leaves the dither alone, although --threshold implies one: a --dither may still follow on the
// line, so parseCommandLine settles the pair once all options are read.
bool takeThreshold(CommandLine& into, std::string_view value) {
  const auto level = wholeNumber(value, 0, 255);
  if (!level) return false;
  into.picture.threshold = *level;
  into.thresholdGiven = true;
  return true;
}

// A gamma: a decimal number from 0.1 to 10, at most two decimals.
bool takeGamma(CommandLine& into, std::string_view value) {
  constexpr double kLeast = 0.1;
  constexpr double kMost = 10.0;
  const std::size_t point = value.find('.');
  // Counts the characters after the point: "1.25" has 4 - 1 - 1 = 2 and passes, "1.255" has 3 and
  // doesn't. The npos test comes first because without a point the unsigned subtraction would wrap
  // round.
  if (value.empty() || (point != std::string_view::npos && value.size() - point - 1 > 2)) {
    return false;
  }
  double gamma = 0.0;
  // The fixed format takes no exponent: in "1e1" reading stops at the "e", and the end test below
  // refuses the rest.
  const auto [end, fault] =
      std::from_chars(value.data(), value.data() + value.size(), gamma, std::chars_format::fixed);
  // Written as "not at least" rather than "less than" because from_chars accepts "nan", for which
  // every ordering comparison is false. "inf" is turned down by the upper limit.
  if (fault != std::errc{} || end != value.data() + value.size() || !(gamma >= kLeast) ||
      gamma > kMost)
    return false;
  into.picture.gamma = gamma;
  return true;
}

// The usage text lists the options in this order. Flag lambdas return the assignment itself, which
// sets the field and yields the true that means the value was taken.
constexpr OptionRow kOptions[] = {
    {"--port", "NAME",
     "the serial port to open instead of COM1: COM1 to COM256 on\n"
     "Windows; on Linux a device path (/dev/ttyUSB0) or COMn, which\n"
     "stands for /dev/ttyS<n-1>",
     [](CommandLine& into, std::string_view value) {
       into.port = std::string(value);
       return true;
     }},
    {"--list-ports", "", "list the serial ports this computer has, one a line, and exit",
     [](CommandLine& into, std::string_view) { return into.listPorts = true; }},
    {"--check-port", "",
     "check the port and the cable, then exit: open the port as\n"
     "a transfer does, show its settings and modem lines, send\n"
     "256 bytes and say whether they come back (they do through\n"
     "a loopback plug, TX joined to RX; not from the HP-86B).\n"
     "Start nothing on the HP-86B meanwhile. Exit code 0 when\n"
     "the port opened, 1 when it did not",
     [](CommandLine& into, std::string_view) { return into.checkPort = true; }},
    {"--log", "FILE",
     "write every byte that crosses the serial line, both ways,\n"
     "with its time, to FILE (made, or emptied if it is there)",
     [](CommandLine& into, std::string_view value) {
       into.log = std::string(value);
       return true;
     }},
    {"--name", "NAME",
     "the name the HP-86B stores the text under, instead of the\n"
     "file's name without its last extension (one FILE only)",
     [](CommandLine& into, std::string_view value) {
       into.hpName = std::string(value);
       return true;
     },
     CommandOption::Name},
    {"--wait", "SECONDS",
     "give up when the HP-86B has not answered SECONDS after the\n"
     "\"Press K...\" line of a transfer (its key not pressed): the\n"
     "rest is not sent, exit code 1. Without it the wait has no\n"
     "limit",
     takeSeconds, CommandOption::Wait, "a whole number of seconds from 1 to 86400"},
    {"--preview", "FILE", "also write FILE, a PNG of what the HP-86B will show",
     [](CommandLine& into, std::string_view value) {
       into.preview = std::string(value);
       return true;
     },
     CommandOption::Preview},
    {"--show", "",
     "on a terminal, draw the screen as the HP-86B will show it\n"
     "(convert, send-picture) or showed it (get-picture), in\n"
     "braille characters as wide as the terminal; never on a\n"
     "pipe or a file, or with TERM dumb",
     [](CommandLine& into, std::string_view) { return into.show = true; }, CommandOption::Show},
    {"--fill", "",
     "scale a picture to cover the whole screen and cut off what\n"
     "lies beyond it (without: the whole picture, fitted and\n"
     "centred on black)",
     [](CommandLine& into, std::string_view) {
       into.picture.fitting = Fitting::Fill;
       return true;
     },
     CommandOption::Fill},
    {"--aspect", "W:H",
     "the shape of one HP-86B screen pixel, width to height\n"
     "(without: 1:1, square)",
     takeAspect, CommandOption::Aspect, "W:H, two whole numbers from 1 to 1000"},
    {"--dither", "NAME",
     "how grey becomes lit and dark pixels: floyd-steinberg\n"
     "(without; for photos), atkinson (cleaner light and dark\n"
     "areas), ordered (a regular 8x8 pattern), threshold (line\n"
     "art and text)",
     takeDither, CommandOption::Dither, "floyd-steinberg, atkinson, ordered or threshold"},
    {"--threshold", "N",
     "with --dither threshold (which it implies): the grey from\n"
     "0 (black) to 255 (white) from which a pixel is lit\n"
     "(without: 128)",
     takeThreshold, CommandOption::Threshold, "a whole number from 0 to 255"},
    {"--invert", "",
     "the picture's negative (light for dark); transparent parts\n"
     "and the bars around it stay dark",
     [](CommandLine& into, std::string_view) { return into.picture.invert = true; },
     CommandOption::Invert},
    {"--gamma", "G",
     "the mid-tones lighter (G above 1) or darker (below 1)\n"
     "before the dither (without: 1, the picture's own light)",
     takeGamma, CommandOption::Gamma, "a number from 0.1 to 10 with at most two decimals"},
    {"--normalize", "",
     "stretch the picture's tones to its own darkest and\n"
     "lightest before the dither, for a dull or faded picture",
     [](CommandLine& into, std::string_view) { return into.picture.normalize = true; },
     CommandOption::Normalize},
    {"--help",
     "",
     "show this text and exit",
     [](CommandLine& into, std::string_view) { return into.help = true; },
     {},
     {},
     "-h"},
    {"--version",
     "",
     "show the version and exit",
     [](CommandLine& into, std::string_view) { return into.version = true; },
     {},
     {},
     "-V"},
};

void appendOptionLines(std::string& text, const OptionRow& row) {
  appendHelpLines(text, optionHelpLeft(row.shortName, row.name, row.valueName), row.help);
}

}  // namespace

namespace {

// The row whose name is word; nothing when none is (or word is empty).
std::optional<std::size_t> commandNamed(std::span<const CommandRow> commands,
                                        std::string_view word) {
  // The row for bare words has an empty name, so without the empty test an empty argument ("")
  // would count as that command typed by name.
  for (std::size_t at = 0; at < commands.size(); ++at) {
    if (!word.empty() && commands[at].name == word) return at;
  }
  return std::nullopt;
}

// The row that takes words given with no command name, if the program has one.
std::optional<std::size_t> bareCommand(std::span<const CommandRow> commands) {
  // An empty name marks the row; if there were two, the first would win.
  for (std::size_t at = 0; at < commands.size(); ++at) {
    if (commands[at].name.empty()) return at;
  }
  return std::nullopt;
}

// A command as the usage and the problem lines show it.
std::string commandShown(const CommandRow& row) {
  // A row without a name has only its operands to be recognised by.
  return row.name.empty() ? std::string(row.operands) : std::string(row.name);
}

bool takesOption(const CommandRow& row, CommandOption option) {
  return std::find(row.options.begin(), row.options.end(), option) != row.options.end();
}

// The commands that take option, for the line that refuses it elsewhere.
std::string commandsTaking(std::span<const CommandRow> commands, CommandOption option) {
  // Joined as "a, b" in table order. An empty result means no command of this program takes the
  // option; both the refusal in parseCommandLine and the usage text rely on that.
  std::string names;
  for (const CommandRow& row : commands) {
    if (!takesOption(row, option)) continue;
    if (!names.empty()) names.append(", ");
    names.append(commandShown(row));
  }
  return names;
}

// The command word and its operands out of the words that are no options.
bool takeWords(const std::vector<std::string_view>& words, std::span<const CommandRow> commands,
               CommandLine& commandLine, std::string& problem, bool answerAsked) {
  // No words is no fault: command stays empty, and the caller goes on without one.
  if (words.empty()) return true;
  std::size_t first = 0;
  const auto bare = bareCommand(commands);
  // A command name wins over a file of the same name. Only when the first word names no command
  // may the bare row take it, and then it stays an operand, which is why first remains 0.
  if (const auto named = commandNamed(commands, words[0])) {
    commandLine.command = named;
    first = 1;
  } else if (bare && (!commands[*bare].firstIsFile || isDiskFile(words[0]))) {
    commandLine.command = bare;
  } else {
    // With firstIsFile set, a mistyped command lands here as long as no such file is on the disk,
    // rather than being taken for a file to send. A program without commands has no use for words
    // at all, so its message says so.
    problem =
        commands.empty() ? unexpectedArgument(words[0]) : "unknown command " + shownWord(words[0]);
    return false;
  }
  // Both branches that get this far have set command, so it can be dereferenced.
  const CommandRow& row = commands[*commandLine.command];
  for (std::size_t at = first; at < words.size(); ++at) {
    commandLine.operands.emplace_back(words[at]);
  }
  // --help and the like answer a command whose files are still missing.
  if (answerAsked) return true;
  // Counted after the command name is taken off: for a row with most 1, "name a b" gives count 2.
  const std::size_t count = commandLine.operands.size();
  if (count < row.fewest || count > row.most) {
    const std::string what = row.name.empty() ? "" : std::string(row.name) + " ";
    // Too few names what is needed; too many names the first word beyond the limit. With most 1
    // and two operands that is operands[1], an index that exists because count is above most.
    problem = count < row.fewest ? what + "needs " + std::string(row.operands)
                                 : what + "takes " + std::string(row.operands) + " only; " +
                                       unexpectedArgument(commandLine.operands[row.most]);
    return false;
  }
  return true;
}

}  // namespace

// Nothing is returned on a fault, with the reason in problem. The checks run in a fixed order and
// stop at the first fault, so one problem is told at a time.
std::optional<CommandLine> parseCommandLine(std::span<const std::string_view> arguments,
                                            std::string& problem,
                                            std::span<const CommandRow> commands) {
  CommandLine commandLine;
  // "--" ends the options of a program with commands: every word after it
  // is a file, even one that looks like an option.
  auto scan =
      readOptions(arguments, std::span<const OptionRow>(kOptions), commandLine,
                  commands.empty() ? DoubleDash::IsAnOption : DoubleDash::EndsOptions, problem);
  if (!scan) return std::nullopt;
  // Words from both sides of "--" form one list. If none stood before it, the first one after it
  // is still tried as a command name.
  std::vector<std::string_view> words = std::move(scan->words);
  words.insert(words.end(), scan->afterEnd.begin(), scan->afterEnd.end());
  // --help, --version and --list-ports answer whatever options were given.
  const bool answerAsked = commandLine.help || commandLine.version || commandLine.listPorts;
  // Comes before the loop over the given options, which has to know the command. Even with --help
  // a first word that names nothing is refused here; only the operand count is let off.
  if (!takeWords(words, commands, commandLine, problem, answerAsked)) return std::nullopt;
  // Leaves before the checks on options that don't fit together, so --help answers even beside a
  // --name that has no file.
  if (answerAsked) return commandLine;
  for (const OptionRow* row : scan->given) {
    if (!row->commandOnly) continue;
    // With no command at all a command-only option is refused as well, since there is nothing it
    // could act on.
    if (commandLine.command && takesOption(commands[*commandLine.command], *row->commandOnly))
      continue;
    // The message depends on the program: one whose commands never take the option says it is not
    // for this program, another lists those that do.
    const std::string taking = commandsTaking(commands, *row->commandOnly);
    problem = "option " + std::string(row->name) +
              (taking.empty() ? " is not for this program" : " goes only with " + taking);
    return std::nullopt;
  }
  // The check opens the port on its own and ends the program, so no transfer could follow it.
  if (commandLine.command && commandLine.checkPort) {
    problem = "option --check-port goes with no command";
    return std::nullopt;
  }
  // --threshold alone picks the threshold dither; with another it is wrong.
  if (commandLine.thresholdGiven) {
    // Tested here, when both options are known, so their order on the line doesn't matter.
    // "--threshold 100" alone gives the threshold dither, "--dither threshold --threshold 100" is
    // the same, and "--dither atkinson --threshold 100" is refused.
    if (commandLine.ditherGiven && commandLine.picture.dither != Dither::Threshold) {
      problem = "option --threshold goes with --dither threshold only";
      return std::nullopt;
    }
    commandLine.picture.dither = Dither::Threshold;
  }
  // One name can't serve several files. A --name without any command never gets here: the loop
  // above has refused it.
  if (commandLine.hpName && commandLine.operands.size() != 1) {
    problem = "option --name names one file, not " + std::to_string(commandLine.operands.size());
    return std::nullopt;
  }
  return commandLine;
}

// Built from the program's own table of commands and the shared table of options, so programs with
// different commands get different texts from the same code.
std::string usageText(const ProgramAbout& about) {
  std::string text = "Usage: ";
  text.append(about.name);
  text.append(" [OPTION]...\n");
  // One usage line per command; the bare row has no name to show and goes straight from the
  // program's name to its operands.
  for (const CommandRow& row : about.commands) {
    text.append("       ");
    text.append(about.name);
    if (!row.name.empty()) {
      text.push_back(' ');
      text.append(row.name);
    }
    text.push_back(' ');
    text.append(row.operands);
    text.append(" [OPTION]...\n");
  }
  text.append(about.purpose);
  text.push_back('\n');
  if (!about.commands.empty()) {
    text.append("\n");
    text.append(about.commandsHeading);
    text.append(":\n");
    for (const CommandRow& row : about.commands) {
      const std::string left = row.name.empty()
                                   ? std::string(row.operands)
                                   : std::string(row.name) + " " + std::string(row.operands);
      appendHelpLines(text, left, row.help);
    }
  }
  text.append("\nOptions:\n");
  for (const OptionRow& row : kOptions) {
    // Leaves out options that parseCommandLine would refuse whatever the command, so a program
    // without commands shows none of the command-only ones.
    if (row.commandOnly && commandsTaking(about.commands, *row.commandOnly).empty()) continue;
    appendOptionLines(text, row);
  }
  text.append("\nEnvironment:\n");
  appendHelpLines(text, "HP86_COM1",
                  "on Linux, the device that stands for COM1 when --port is\n"
                  "not given (for example /dev/ttyUSB0)");
  for (const auto& [name, help] : about.environment) appendHelpLines(text, name, help);
  // Without commands there is no transfer whose end these codes could tell.
  if (!about.commands.empty()) {
    text.append("\nExit codes of a command:\n");
    appendHelpLines(text, "0", "every transfer completed");
    appendHelpLines(text, "1", about.commandFaults);
    appendHelpLines(text, "2", "a wrong command line");
    appendHelpLines(text, "130", "stopped by Ctrl+C");
    text.append(about.runWithoutCommand);
    text.push_back('\n');
  }
  text.append(
      "\n"
      "With no options the program opens COM1 at 9600 baud, 8N1. More in the\n"
      "README: beside the program on Windows, /usr/share/doc/hp86xfer/README.md\n"
      "on Linux.\n");
  return text;
}

// The answer is two lines on the error stream, the fault first and then where to find help. The
// returned code is meant as the program's exit code.
int answerWrongUse(const ProgramAbout& about, std::string_view problem) {
  std::string text(about.name);
  text.append(": ");
  text.append(problem);
  // The fault stays on the screen: one line points to the help.
  text.append("\nTry '");
  text.append(about.name);
  text.append(" --help'.\n");
  printCommandAnswer(text, AnswerStream::Errors);
  return kExitWrongUse;
}

// A returned number ends the program with that code; nothing means the caller goes on with
// commandLine filled in. On a wrong command line commandLine is left untouched.
std::optional<int> answerCommandLine(int argc, const char* const* argv, const ProgramAbout& about,
                                     CommandLine& commandLine) {
  // Skips the program's own name. An argc of 0 is possible, and stepping over a name that isn't
  // there would put the start beyond the end.
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string problem;
  std::optional<CommandLine> parsed = parseCommandLine(arguments, problem, about.commands);
  if (!parsed) return answerWrongUse(about, problem);
  commandLine = std::move(*parsed);
  // The order decides when several are given: help comes before version, and version before the
  // port list.
  if (commandLine.help) {
    printCommandAnswer(usageText(about), AnswerStream::Output);
    return 0;
  }
  if (commandLine.version) {
    std::string text(about.name);
    text.push_back(' ');
    text.append(about.version);
    text.push_back('\n');
    printCommandAnswer(text, AnswerStream::Output);
    return 0;
  }
  if (commandLine.listPorts) {
    printCommandAnswer(portListText(listSerialPorts()), AnswerStream::Output);
    return 0;
  }
  return std::nullopt;
}

// Nothing means go on, also when no log was asked for. A log that can't be opened ends the run
// here, instead of letting a transfer go unrecorded.
std::optional<int> openAskedLineLog(const CommandLine& commandLine, const ProgramAbout& about) {
  if (commandLine.log) {
    std::string heading(about.name);
    heading.push_back(' ');
    heading.append(about.version);
    // A log the disk stops taking is said once, where the run is, and the
    // run goes on without it.
    const LineLogCutShow sayCut = [](LineLogCut cut, std::string_view problem) {
      // When the file could not be emptied, problem is not shown; in the other case it gives the
      // reason, and the records already written still stand.
      if (cut == LineLogCut::NotEmptied) {
        printLine("Line log incomplete: it could not be emptied.");
      } else {
        printLine("Line log incomplete: " + std::string(problem) +
                  "; it ends at the record before.");
      }
    };
    std::string why;
    // The log is opened before it is compared with the command's files, because lineLogIs asks
    // about the open log. It must not be emptied until that comparison is done.
    if (!openLineLog(*commandLine.log, heading, sayCut, why)) {
      std::string text(about.name);
      text.append(": can't write the line log " + shownWord(*commandLine.log) + ": " + why + "\n");
      printCommandAnswer(text, AnswerStream::Errors);
      return kExitNoLog;
    }
    // A command's files are known already: the log may be none of them
    // (it would empty it), and is otherwise taken into use at once.
    if (commandLine.command) {
      for (const std::string& file : commandLine.operands) {
        if (!lineLogIs(file)) continue;
        // Settled with the name of the file it clashes with, where the accepted case below passes
        // an empty one. The first clash ends the run, before any transfer.
        settleLineLog(file);
        std::string text(about.name);
        text.append(": can't write the line log " + shownWord(*commandLine.log) + ": it is " +
                    shownWord(file) + ", a file of the command\n");
        printCommandAnswer(text, AnswerStream::Errors);
        return kExitNoLog;
      }
      settleLineLog({});
    }
  }
  return std::nullopt;
}

// Nothing means no check was asked for and the caller goes on.
std::optional<int> answerPortCheck(const CommandLine& commandLine) {
  if (commandLine.checkPort) {
    // The check reads and writes no file but the log.
    settleLineLog({});
    const PortCheck check = checkSerialPort(commandLine.port);
    // Closed before the report is printed, since the check was the last thing to use the line.
    closeLineLog();
    std::string text;
    for (const std::string& line : portReportLines(check.port)) text += line + "\n";
    text += check.report;
    // Stream and exit code both follow whether the port opened. Bytes that don't come back are
    // told in the report alone and still exit with 0, as the help of --check-port says.
    printCommandAnswer(text, check.port.opened ? AnswerStream::Output : AnswerStream::Errors);
    return check.port.opened ? 0 : kExitPortNotOpened;
  }
  return std::nullopt;
}
