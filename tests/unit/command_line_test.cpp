// The command line parser of both programs: what each argument list asks
// for, or why it is refused.
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct ParseCase {
  const char* what;
  std::vector<std::string_view> arguments;
  // What the line asks for ("port NAME", ", log FILE", ", check port",
  // ", help", ", version", ", list ports"), or "refused: " and the problem.
  std::string outcome;
};

void PrintTo(const ParseCase& parseCase, std::ostream* out) { *out << parseCase.what; }

std::string described(const std::optional<CommandLine>& line, const std::string& problem) {
  if (!line) return "refused: " + problem;
  return "port " + line->port.value_or("<none>") + (line->log ? ", log " + *line->log : "") +
         (line->checkPort ? ", check port" : "") + (line->help ? ", help" : "") +
         (line->version ? ", version" : "") + (line->listPorts ? ", list ports" : "");
}

class ParseCommandLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLine, AsksForWhatTheArgumentsSay) {
  const ParseCase& row = GetParam();
  std::string problem;
  const std::optional<CommandLine> line = parseCommandLine(row.arguments, problem);
  EXPECT_EQ(described(line, problem), row.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ParseCommandLine,
    ::testing::Values(
        ParseCase{"nothing", {}, "port <none>"},
        ParseCase{"port apart", {"--port", "COM4"}, "port COM4"},
        ParseCase{"port joined", {"--port=/dev/ttyUSB0"}, "port /dev/ttyUSB0"},
        ParseCase{"the last port counts", {"--port", "COM2", "--port=COM3"}, "port COM3"},
        ParseCase{"a value holding an equals sign", {"--port=a=b"}, "port a=b"},
        ParseCase{"a value with a single dash", {"--port", "-"}, "port -"},
        ParseCase{"help", {"--help"}, "port <none>, help"},
        ParseCase{"version and port", {"--version", "--port", "COM1"}, "port COM1, version"},
        ParseCase{"help and version", {"--version", "--help"}, "port <none>, help, version"},
        ParseCase{"list ports", {"--list-ports"}, "port <none>, list ports"},
        ParseCase{
            "list ports with a port", {"--port=COM2", "--list-ports"}, "port COM2, list ports"},
        ParseCase{"list ports with a value",
                  {"--list-ports=all"},
                  "refused: option --list-ports takes no value"},
        ParseCase{"list ports shortened", {"--list"}, "refused: unknown option --list"},
        ParseCase{"check port", {"--check-port"}, "port <none>, check port"},
        ParseCase{
            "check another port", {"--port", "COM2", "--check-port"}, "port COM2, check port"},
        ParseCase{"log apart", {"--log", "line.log"}, "port <none>, log line.log"},
        ParseCase{"log joined, with a check",
                  {"--check-port", "--log=a b.txt"},
                  "port <none>, log a b.txt, check port"},
        ParseCase{"log last", {"--log"}, "refused: option --log needs a value (FILE)"},
        ParseCase{"log then an option",
                  {"--log", "--check-port"},
                  "refused: option --log needs a value (FILE)"},
        ParseCase{"check port with a value",
                  {"--check-port=COM1"},
                  "refused: option --check-port takes no value"},
        ParseCase{"unknown", {"--baud", "9600"}, "refused: unknown option --baud"},
        ParseCase{"unknown joined", {"--baud=9600"}, "refused: unknown option --baud"},
        ParseCase{"a single dash option", {"-h"}, "refused: unknown option -h"},
        ParseCase{"the names are exact", {"--Port", "COM1"}, "refused: unknown option --Port"},
        ParseCase{"no prefix matching", {"--ver"}, "refused: unknown option --ver"},
        ParseCase{"a stray word", {"COM1"}, "refused: unexpected argument COM1"},
        ParseCase{"port last", {"--port"}, "refused: option --port needs a value (NAME)"},
        ParseCase{"port empty", {"--port="}, "refused: option --port needs a value (NAME)"},
        ParseCase{"port then an option",
                  {"--port", "--version"},
                  "refused: option --port needs a value (NAME)"},
        ParseCase{"help with a value", {"--help=all"}, "refused: option --help takes no value"},
        ParseCase{"wrong after right",
                  {"--port", "COM1", "--help", "x"},
                  "refused: unexpected argument x"}),
    [](const ::testing::TestParamInfo<ParseCase>& row) {
      std::string name;
      for (const char c : std::string_view(row.param.what)) {
        if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(c);
      }
      return name;
    });

}  // namespace
