// The command line of both programs: one table of options, the program's
// table of commands, their parser, and the answers a program gives without
// a run (--help, --version, a wrong option).
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "picture/picture.h"

// The exit codes of a command (the menu run always ends with 0).
inline constexpr int kExitDone = 0;      // every transfer completed
inline constexpr int kExitFailed = 1;    // one or more did not
inline constexpr int kExitWrongUse = 2;  // the command line was wrong

// What the command line asks for. No arguments: a plain run on COM1.
struct CommandLine {
  std::optional<std::string> port;  // --port NAME
  std::optional<std::string> log;   // --log FILE
  bool checkPort = false;
  bool help = false;
  bool version = false;
  bool listPorts = false;
  // The command's row in the program's table, nothing for the menu run.
  std::optional<std::size_t> command;
  std::vector<std::string> operands;  // the command's files, in order
  std::optional<std::string> hpName;  // --name NAME
  std::optional<int> waitSeconds;     // --wait SECONDS
  // How a picture that is not a ready screen BMP is converted (--fill,
  // --aspect, --dither, --threshold, --invert), and --preview FILE.
  ConversionSettings picture;
  bool ditherGiven = false;
  bool thresholdGiven = false;
  std::optional<std::string> preview;
  bool show = false;  // --show: the screen drawn on a terminal
};

struct ProgramAbout;

// The options that go with some commands only: each command's row lists
// the ones it takes.
enum class CommandOption {
  Name,
  Wait,
  Preview,
  Show,
  Fill,
  Aspect,
  Dither,
  Threshold,
  Invert,
  Gamma,
  Normalize,
};

inline constexpr std::size_t kAnyNumber = std::numeric_limits<std::size_t>::max();

// One command of a program: the parser, the usage text and the dispatch all
// read its row. A row with an empty name takes the words given with no
// command name before them (hp86textsend FILE...).
struct CommandRow {
  std::string_view name;                   // "send-text"
  std::string_view operands;               // how the usage shows them: "FILE..."
  std::size_t fewest = 1;                  // operands it needs
  std::size_t most = 1;                    // and takes at most (kAnyNumber)
  std::span<const CommandOption> options;  // the command-only options it takes
  std::string_view help;                   // lines after the first start with "\n"
  int (*run)(const CommandLine& commandLine, const ProgramAbout& about);  // the exit code
  // A row with an empty name that takes the words only when the first of
  // them is a file on the disk (a file dropped on the program); any other
  // first word is an unknown command.
  bool firstIsFile = false;
};

// The program the usage text is about.
struct ProgramAbout {
  std::string_view name;     // "hp86xfer"
  std::string_view version;  // "1.0.0"
  std::string_view purpose;  // one sentence, what the program does
  std::span<const CommandRow> commands = {};
  // The --help text's parts that differ between the programs, lines after
  // the first starting with "\n": the commands' heading, what makes a
  // command end with 1, how a run without a command ends, and the
  // environment variables beyond HP86_COM1 ("NAME", then the help column).
  std::string_view commandsHeading = {};
  std::string_view commandFaults = {};
  std::string_view runWithoutCommand = {};
  std::span<const std::pair<std::string_view, std::string_view>> environment = {};
};

// Parses the arguments after the program's own name against the program's
// commands. Nothing, and the problem in words in problem, for an unknown
// option or command, an option without its value, a value given to an
// option that takes none, a stray argument, a command with too few or too
// many files, or a command-only option where it does not belong.
std::optional<CommandLine> parseCommandLine(std::span<const std::string_view> arguments,
                                            std::string& problem,
                                            std::span<const CommandRow> commands = {});

// The --help text: what the program does, the options, HP86_COM1, where the
// README is. Lines end in "\n".
std::string usageText(const ProgramAbout& about);

// Parses argv against about.commands; when it asks for an answer instead
// of a run (or is wrong),
// gives the answer before any console window is touched and yields the
// exit code: 0 for --help, --version and --list-ports, 2 for a wrong command
// line (its problem and a line that points to --help, on standard error). Nothing means: go on,
// with what the command line asked for in commandLine. Touches neither the
// port nor the line log.
std::optional<int> answerCommandLine(int argc, const char* const* argv, const ProgramAbout& about,
                                     CommandLine& commandLine);

// A command line found wrong once its command looked at its files: the
// problem and the usage on standard error, and the exit code 2.
int answerWrongUse(const ProgramAbout& about, std::string_view problem);

// Opens the line log that --log asked for, headed with the program's name
// and version, before the first byte on the line (the cable check's
// included). A log that cannot be made is said on standard error and yields
// the exit code 1; nothing means: logged as asked, or no log asked for.
std::optional<int> openAskedLineLog(const CommandLine& commandLine, const ProgramAbout& about);

// --check-port: the cable check's report, and the exit code 0 when the port
// opened, 1 when it did not (the report on standard error then); the line
// log is closed after it. Nothing means: no check asked for.
std::optional<int> answerPortCheck(const CommandLine& commandLine);
