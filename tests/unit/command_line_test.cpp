// The command line parser of both programs: what each argument list asks
// for, or why it is refused.
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/commands.h"

namespace {

// One argument list and its expected result written as a single string, so that accepted and
// refused lines share one table. The text in what both labels a failure and, stripped to letters
// and digits, names the test.
struct ParseCase {
  const char* what;
  // The arguments alone, without the program's name in front: an empty list is a program started
  // with nothing.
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

// The parser gets no command table here, so a bare word can't be a command or a file and COM1 is
// refused as an unexpected argument. The suite with tables further down expects "unknown command"
// for such a word instead.
TEST_P(ParseCommandLine, AsksForWhatTheArgumentsSay) {
  const ParseCase& row = GetParam();
  std::string problem;
  const std::optional<CommandLine> line = parseCommandLine(row.arguments, problem);
  EXPECT_EQ(described(line, problem), row.outcome);
}

// A joined value runs from the first equals sign to the end, so --port=a=b asks for a=b. An apart
// value may be a lone dash, but --log followed by --check-port is refused as lacking its value, so
// a forgotten value never swallows the next option. An empty joined value counts as missing too.
// One wrong argument refuses the whole line, even after right ones: --port COM1 --help x yields
// only the problem with x.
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
        ParseCase{"help in one letter", {"-h"}, "port <none>, help"},
        ParseCase{"version in one letter", {"-V", "--port", "COM2"}, "port COM2, version"},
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
        ParseCase{"an unknown single dash option", {"-x"}, "refused: unknown option -x"},
        ParseCase{"no joined letters", {"-hV"}, "refused: unknown option -hV"},
        ParseCase{"letters are exact", {"-v"}, "refused: unknown option -v"},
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
      // GoogleTest takes only letters, digits and underscores in a parameter's name and wants each
      // name in a suite to be unique. "log joined, with a check" becomes "logjoinedwithacheck", so
      // two rows whose descriptions differ only in spaces or punctuation would clash.
      std::string name;
      for (const char c : std::string_view(row.param.what)) {
        // The cast is needed because std::isalnum is undefined for negative values, which a plain
        // char above 0x7F can have.
        if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(c);
      }
      return name;
    });

// A program's commands as hp86xfer has them, with runs that are never
// called here.
int neverRun(const CommandLine&, const ProgramAbout&) { return -1; }
// Only the send-text row and the hp86textsend row list Name, which is why --name with send-picture
// is refused as going only with send-text.
constexpr CommandOption kNameAndWait[] = {CommandOption::Name, CommandOption::Wait};
constexpr CommandOption kWaitOnly[] = {CommandOption::Wait};
// The two numbers are the fewest and the most operands: get-picture with 1 and 1 refuses a second
// file, while kAnyNumber sets no upper limit for the sends. The order of the rows shows in the
// results, as the refusal of --wait without a command lists all three names in this order. The
// operand word is quoted in refusals as well, as in "send-picture needs FILE...".
constexpr CommandRow kXferCommands[] = {
    {"send-text", "FILE...", 1, kAnyNumber, kNameAndWait, "", neverRun},
    {"send-picture", "FILE...", 1, kAnyNumber, kWaitOnly, "", neverRun},
    {"get-picture", "FILE", 1, 1, kWaitOnly, "", neverRun},
};
// And as hp86textsend has them: files with no command name.
constexpr CommandRow kTextsendCommands[] = {
    {"", "FILE...", 1, kAnyNumber, kNameAndWait, "", neverRun},
};

// Like ParseCase, but each row also picks the command table it is parsed against, since the same
// words mean different things to the two programs: send-text is a command in one and a file name
// in the other.
struct CommandCase {
  const char* what;
  bool textsend;  // hp86textsend's table, else hp86xfer's
  std::vector<std::string_view> arguments;
  // "menu" or the command's row name ("files" for hp86textsend's), then
  // its operands in brackets, ", name N", ", wait S"; or "refused: ".
  std::string outcome;
};

void PrintTo(const CommandCase& commandCase, std::ostream* out) { *out << commandCase.what; }

// Writes a parsed line in the form of CommandCase's outcome. The command is held as an index, so
// commands must be the very table the line was parsed with, or the name shown would be another
// row's. The log, port check, version and port list are not written: a row that is to test one of
// them here needs a piece added for it first.
std::string describedCommand(const std::optional<CommandLine>& line, const std::string& problem,
                             std::span<const CommandRow> commands) {
  if (!line) return "refused: " + problem;
  std::string text = "menu";
  // No command and a command with an empty name are different results. hp86textsend without files
  // has no command and stays "menu"; with files it has index 0, whose empty name is shown as
  // "files".
  if (line->command) {
    const std::string_view name = commands[*line->command].name;
    text = name.empty() ? "files" : std::string(name);
  }
  text += " [";
  // The brackets are written even around nothing, so a line without operands ends in "[]".
  // Operands keep their order with one space between them: a.bas and b.bas give "[a.bas b.bas]".
  for (std::size_t at = 0; at < line->operands.size(); ++at) {
    text += (at == 0 ? "" : " ") + line->operands[at];
  }
  text += "]";
  // From here on the order is fixed again, whatever the order of the arguments: --port COM3 given
  // before --wait 30 still reads "wait 30, port COM3".
  if (line->hpName) text += ", name " + *line->hpName;
  if (line->waitSeconds) text += ", wait " + std::to_string(*line->waitSeconds);
  if (line->port) text += ", port " + *line->port;
  if (line->help) text += ", help";
  return text;
}

class ParseCommands : public ::testing::TestWithParam<CommandCase> {};

// The chosen table goes both to the parser and to describedCommand, which keeps the command's
// index and its name in step.
TEST_P(ParseCommands, TakesTheCommandItsFilesAndItsOptions) {
  const CommandCase& row = GetParam();
  // Both branches are made spans explicitly because the tables are arrays of different lengths.
  // Left bare, they would decay to plain pointers in the conditional and lose their sizes, and a
  // span can't be built from a pointer alone.
  const std::span<const CommandRow> commands = row.textsend
                                                   ? std::span<const CommandRow>(kTextsendCommands)
                                                   : std::span<const CommandRow>(kXferCommands);
  std::string problem;
  const std::optional<CommandLine> line = parseCommandLine(row.arguments, problem, commands);
  EXPECT_EQ(describedCommand(line, problem, commands), row.outcome);
}

// Once a command is taken, later bare words are its operands, even one spelled like a command:
// send-text get-picture sends a file named get-picture. After "--" words starting with dashes are
// operands too, and "--" itself is dropped. Limits are tried at both edges: a wait of 86400
// passes, 0 and 86401 do not. The --name rule counts files, so two texts with one name are
// refused. Asking for help lifts the need for files, so send-text --help passes where send-picture
// alone is refused. In hp86textsend's refusals FILE... stands where a command name would.
INSTANTIATE_TEST_SUITE_P(
    Commands, ParseCommands,
    ::testing::Values(
        CommandCase{"no command is the menu", false, {"--port", "COM2"}, "menu [], port COM2"},
        CommandCase{
            "several texts", false, {"send-text", "a.bas", "b.bas"}, "send-text [a.bas b.bas]"},
        CommandCase{"options before and after the files",
                    false,
                    {"--port", "COM3", "send-text", "a.bas", "--wait", "30"},
                    "send-text [a.bas], wait 30, port COM3"},
        CommandCase{"a name for one text",
                    false,
                    {"send-text", "fan.bas", "--name=FAN"},
                    "send-text [fan.bas], name FAN"},
        CommandCase{"a name for two texts",
                    false,
                    {"send-text", "a.bas", "b.bas", "--name", "X"},
                    "refused: option --name names one file, not 2"},
        CommandCase{"a name for a picture",
                    false,
                    {"send-picture", "a.bmp", "--name", "X"},
                    "refused: option --name goes only with send-text"},
        CommandCase{"a wait with the menu",
                    false,
                    {"--wait", "5"},
                    "refused: option --wait goes only with send-text, send-picture, get-picture"},
        CommandCase{
            "a wait of no seconds",
            false,
            {"get-picture", "a.bmp", "--wait", "0"},
            "refused: option --wait takes a whole number of seconds from 1 to 86400, not 0"},
        CommandCase{
            "a wait that is no number",
            false,
            {"get-picture", "a.bmp", "--wait=5s"},
            "refused: option --wait takes a whole number of seconds from 1 to 86400, not 5s"},
        CommandCase{"a wait of a day",
                    false,
                    {"get-picture", "a.bmp", "--wait=86400"},
                    "get-picture [a.bmp], wait 86400"},
        CommandCase{
            "a wait beyond a day",
            false,
            {"get-picture", "a.bmp", "--wait=86401"},
            "refused: option --wait takes a whole number of seconds from 1 to 86400, not 86401"},
        CommandCase{"a command without its file",
                    false,
                    {"send-picture"},
                    "refused: send-picture needs FILE..."},
        CommandCase{"one picture to receive, not two",
                    false,
                    {"get-picture", "a.bmp", "b.bmp"},
                    "refused: get-picture takes FILE only; unexpected argument b.bmp"},
        CommandCase{"an unknown command", false, {"fan.bas"}, "refused: unknown command fan.bas"},
        CommandCase{"command names are exact",
                    false,
                    {"Send-Text", "a"},
                    "refused: unknown command Send-Text"},
        CommandCase{"a command's name as a file",
                    false,
                    {"send-text", "get-picture"},
                    "send-text [get-picture]"},
        CommandCase{"files after -- may look like options",
                    false,
                    {"send-text", "--", "--odd.bas", "-x"},
                    "send-text [--odd.bas -x]"},
        CommandCase{"a single dash is a file", false, {"send-text", "-"}, "send-text [-]"},
        CommandCase{"the port check takes no command",
                    false,
                    {"send-text", "a.bas", "--check-port"},
                    "refused: option --check-port goes with no command"},
        CommandCase{
            "help before a command's files", false, {"send-text", "--help"}, "send-text [], help"},
        CommandCase{"textsend: files without a command name",
                    true,
                    {"a.txt", "b.txt", "--wait", "9"},
                    "files [a.txt b.txt], wait 9"},
        CommandCase{"textsend: a name for its one file",
                    true,
                    {"--name", "HELLO", "a.txt"},
                    "files [a.txt], name HELLO"},
        CommandCase{"textsend: no files is the chooser", true, {}, "menu []"},
        CommandCase{"textsend: a name without a file",
                    true,
                    {"--name", "HELLO"},
                    "refused: option --name goes only with FILE..."},
        CommandCase{"textsend: hp86xfer's command names are files",
                    true,
                    {"send-text", "a.txt"},
                    "files [send-text a.txt]"}),
    [](const ::testing::TestParamInfo<CommandCase>& row) {
      // The same reduction as for the first suite: "files after -- may look like options" becomes
      // "filesaftermaylooklikeoptions". The descriptions must still differ once their punctuation
      // is gone.
      std::string name;
      for (const char c : std::string_view(row.param.what)) {
        if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(c);
      }
      return name;
    });

// A path as given on the command line and the name expected from it. With no PrintTo and no naming
// function for this type, GoogleTest numbers its tests by position, so a row inserted in the
// middle renumbers those after it.
struct HpNameCase {
  const char* path;
  const char* hpName;
};

class HpNameFor : public ::testing::TestWithParam<HpNameCase> {};

// Two cuts make the name. Everything up to the last slash or backslash goes first, both kinds
// being separators on each platform the test runs on; then the last dot and what follows it. The
// order matters for v1.2/list, whose only dot belongs to the directory: the result is list. The
// letters keep their case.
TEST_P(HpNameFor, IsTheFileNameWithoutItsLastExtension) {
  EXPECT_EQ(hpNameFor(GetParam().path), GetParam().hpName);
}

// Only the last extension goes, so archive.tar.gz keeps archive.tar. A dot at the very start
// begins no extension and .profile stays whole, while a dot at the end is dropped with nothing
// after it: "dots." gives dots.
INSTANTIATE_TEST_SUITE_P(
    Paths, HpNameFor,
    ::testing::Values(HpNameCase{"fan.bas", "fan"}, HpNameCase{"/home/me/progs/Fan.BAS", "Fan"},
                      HpNameCase{"C:\\progs\\FAN.TXT", "FAN"},
                      HpNameCase{"archive.tar.gz", "archive.tar"}, HpNameCase{"README", "README"},
                      HpNameCase{".profile", ".profile"}, HpNameCase{"dots.", "dots"},
                      HpNameCase{"my prog.bas", "my prog"}, HpNameCase{"v1.2/list", "list"}));

}  // namespace
