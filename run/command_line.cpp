#include "run/command_line.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "console/console.h"
#include "link/serial_link.h"

namespace {

constexpr int kExitWrongUse = 2;
constexpr int kExitPortNotOpened = 1;
constexpr int kExitNoLog = 1;

// One row per option: the parser and the usage text both read it. An empty
// valueName means the option takes no value.
struct OptionRow {
  std::string_view name;
  std::string_view valueName;
  std::string_view help;  // lines after the first start with "\n"
  void (*take)(CommandLine& into, std::string_view value);
};

constexpr OptionRow kOptions[] = {
    {"--port", "NAME",
     "the serial port to open instead of COM1: COM1 to COM256 on\n"
     "Windows; on Linux a device path (/dev/ttyUSB0) or COMn, which\n"
     "stands for /dev/ttyS<n-1>",
     [](CommandLine& into, std::string_view value) { into.port = std::string(value); }},
    {"--list-ports", "", "list the serial ports this computer has, one a line, and exit",
     [](CommandLine& into, std::string_view) { into.listPorts = true; }},
    {"--check-port", "",
     "check the port and the cable, then exit: open the port as\n"
     "a transfer does, show its settings and modem lines, send\n"
     "256 bytes and say whether they come back (they do through\n"
     "a loopback plug, TX joined to RX; not from the HP-86B).\n"
     "Start nothing on the HP-86B meanwhile. Exit code 0 when\n"
     "the port opened, 1 when it did not",
     [](CommandLine& into, std::string_view) { into.checkPort = true; }},
    {"--log", "FILE",
     "write every byte that crosses the serial line, both ways,\n"
     "with its time, to FILE (made, or emptied if it is there)",
     [](CommandLine& into, std::string_view value) { into.log = std::string(value); }},
    {"--help", "", "show this text and exit",
     [](CommandLine& into, std::string_view) { into.help = true; }},
    {"--version", "", "show the version and exit",
     [](CommandLine& into, std::string_view) { into.version = true; }},
};

const OptionRow* findOption(std::string_view name) {
  for (const OptionRow& row : kOptions) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// The column where the options' explanations start.
constexpr std::size_t kHelpColumn = 18;

void appendOptionLines(std::string& text, const OptionRow& row) {
  std::string left = "  ";
  left.append(row.name);
  if (!row.valueName.empty()) {
    left.push_back(' ');
    left.append(row.valueName);
  }
  std::string_view help = row.help;
  for (bool first = true; first || !help.empty(); first = false) {
    const std::size_t end = help.find('\n');
    const std::string_view line = help.substr(0, end);
    help = end == std::string_view::npos ? std::string_view{} : help.substr(end + 1);
    std::string start = first ? left : std::string();
    start.resize(std::max(start.size() + 1, kHelpColumn), ' ');
    text.append(start);
    text.append(line);
    text.push_back('\n');
  }
}

}  // namespace

std::optional<CommandLine> parseCommandLine(std::span<const std::string_view> arguments,
                                            std::string& problem) {
  CommandLine commandLine;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    // "--port=NAME" and "--port NAME" are the same.
    const std::size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    const OptionRow* row = argument.starts_with("--") ? findOption(name) : nullptr;
    if (row == nullptr) {
      problem = argument.starts_with("-") ? "unknown option " + std::string(name)
                                          : "unexpected argument " + std::string(argument);
      return std::nullopt;
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
      if (row->valueName.empty()) {
        problem = "option " + std::string(name) + " takes no value";
        return std::nullopt;
      }
    } else if (!row->valueName.empty() && at + 1 < arguments.size() &&
               !arguments[at + 1].starts_with("--")) {
      value = arguments[++at];
    }
    // An option that wants a value never takes the next option as one.
    if (!row->valueName.empty() && value.empty()) {
      problem =
          "option " + std::string(name) + " needs a value (" + std::string(row->valueName) + ")";
      return std::nullopt;
    }
    row->take(commandLine, value);
  }
  return commandLine;
}

std::string usageText(const ProgramAbout& about) {
  std::string text = "Usage: ";
  text.append(about.name);
  text.append(" [OPTION]...\n");
  text.append(about.purpose);
  text.append("\n\nOptions:\n");
  for (const OptionRow& row : kOptions) appendOptionLines(text, row);
  text.append(
      "\n"
      "Environment:\n"
      "  HP86_COM1       on Linux, the device that stands for COM1 when --port is\n"
      "                  not given (for example /dev/ttyUSB0)\n"
      "\n"
      "With no options the program opens COM1 at 9600 baud, 8N1. More in the\n"
      "README: beside the program on Windows, /usr/share/doc/hp86xfer/README.md\n"
      "on Linux.\n");
  return text;
}

std::optional<int> answerCommandLine(int argc, const char* const* argv, const ProgramAbout& about,
                                     CommandLine& commandLine) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string problem;
  std::optional<CommandLine> parsed = parseCommandLine(arguments, problem);
  if (!parsed) {
    std::string text(about.name);
    text.append(": ");
    text.append(problem);
    text.append("\n\n");
    text.append(usageText(about));
    printCommandAnswer(text, AnswerStream::Errors);
    return kExitWrongUse;
  }
  commandLine = std::move(*parsed);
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

std::optional<int> openAskedLineLog(const CommandLine& commandLine, const ProgramAbout& about) {
  if (commandLine.log) {
    std::string heading(about.name);
    heading.push_back(' ');
    heading.append(about.version);
    std::string why;
    if (!openLineLog(*commandLine.log, heading, why)) {
      std::string text(about.name);
      text.append(": can't write the line log " + *commandLine.log + ": " + why + "\n");
      printCommandAnswer(text, AnswerStream::Errors);
      return kExitNoLog;
    }
  }
  return std::nullopt;
}

std::optional<int> answerPortCheck(const CommandLine& commandLine) {
  if (commandLine.checkPort) {
    const PortCheck check = checkSerialPort(commandLine.port);
    closeLineLog();
    printCommandAnswer(check.report, check.opened ? AnswerStream::Output : AnswerStream::Errors);
    return check.opened ? 0 : kExitPortNotOpened;
  }
  return std::nullopt;
}
