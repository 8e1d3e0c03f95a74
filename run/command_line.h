// The command line of both programs: one table of options, its parser, and
// the answers a program gives without a run (--help, --version, a wrong
// option).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// What the command line asks for. No arguments: a plain run on COM1.
struct CommandLine {
  std::optional<std::string> port;  // --port NAME
  std::optional<std::string> log;   // --log FILE
  bool checkPort = false;
  bool help = false;
  bool version = false;
  bool listPorts = false;
};

// The program the usage text is about.
struct ProgramAbout {
  std::string_view name;     // "hp86xfer"
  std::string_view version;  // "1.0.0"
  std::string_view purpose;  // one sentence, what the program does
};

// Parses the arguments after the program's own name. Nothing, and the
// problem in words in problem, for an unknown option, an option without its
// value, a value given to an option that takes none, or a stray argument.
std::optional<CommandLine> parseCommandLine(std::span<const std::string_view> arguments,
                                            std::string& problem);

// The --help text: what the program does, the options, HP86_COM1, where the
// README is. Lines end in "\n".
std::string usageText(const ProgramAbout& about);

// Parses argv; when it asks for an answer instead of a run (or is wrong),
// gives the answer before any console window is touched and yields the
// exit code: 0 for --help, --version and --list-ports, 2 for a wrong command
// line (its problem and the usage on standard error). Nothing means: go on,
// with what the command line asked for in commandLine. Touches neither the
// port nor the line log.
std::optional<int> answerCommandLine(int argc, const char* const* argv, const ProgramAbout& about,
                                     CommandLine& commandLine);

// Opens the line log that --log asked for, headed with the program's name
// and version, before the first byte on the line (the cable check's
// included). A log that cannot be made is said on standard error and yields
// the exit code 1; nothing means: logged as asked, or no log asked for.
std::optional<int> openAskedLineLog(const CommandLine& commandLine, const ProgramAbout& about);

// --check-port: the cable check's report, and the exit code 0 when the port
// opened, 1 when it did not (the report on standard error then); the line
// log is closed after it. Nothing means: no check asked for.
std::optional<int> answerPortCheck(const CommandLine& commandLine);
