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
// gives the answer before any port or console window is touched and yields
// the exit code: 0 for --help, --version and --list-ports, 2 for a wrong command line
// (its problem and the usage on standard error). Nothing means: run, with
// what the command line asked for in commandLine.
std::optional<int> answerCommandLine(int argc, const char* const* argv, const ProgramAbout& about,
                                     CommandLine& commandLine);
