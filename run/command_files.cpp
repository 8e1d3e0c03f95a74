// The per-file loop of every command and the lines its files share: the
// files checked before the port is opened, the port, then one transfer per
// file with its own closing line, and the exit code.
#include "run/command_files.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/stop_request.h"
#include "files/file_access.h"
#include "link/first_wait.h"
#include "link/serial_link.h"
#include "run/finish_run.h"
#include "run/port_report.h"

namespace {

// The file of a transfer the HP-86B has begun, if any: a stop now leaves
// it in the middle of it.
std::string& transferUnderWay() {
  static std::string path;
  return path;
}

// The files not gone over, named as they were given, in one line.
void printNotDone(const std::vector<std::string>& files, std::string_view verb) {
  if (files.empty()) return;
  std::string line = "Not " + std::string(verb) + ":";
  for (const std::string& file : files) {
    // A name with a space in it is quoted, as a shell would take it back.
    const bool quote = file.find(' ') != std::string::npos;
    line.push_back(' ');
    if (quote) line.push_back('\'');
    line.append(errorName(file));
    if (quote) line.push_back('\'');
  }
  printErrorLine(line);
}

// What stopped the run, as its line names it.
std::string_view stopCause(StopReason reason) {
  switch (reason) {
    case StopReason::Interrupt:
      return "Ctrl+C";
    case StopReason::HangUp:
      return "the terminal hanging up";
    case StopReason::Quit:
      return "SIGQUIT";
    case StopReason::Close:
      return "the console window closing";
    case StopReason::Terminate:
    case StopReason::None:
      break;
  }
  return "a request to end the program";
}

// The stop's line: what stopped the run, and whether the HP-86B was left
// in the middle of a transfer.
void printStopLine(StopReason reason) {
  const std::string cause(stopCause(reason));
  const std::string& underWay = transferUnderWay();
  if (underWay.empty()) {
    printErrorLine("Stopped by " + cause + ".");
    return;
  }
  printErrorLine("Stopped by " + cause + ": the HP-86B is left in the middle of the transfer of " +
                 errorName(underWay) +
                 ". Stop its program there (PAUSE, or RESET) before the next transfer.");
}

}  // namespace

std::string shownName(std::string_view path, ConsoleStream stream) {
  if (path.empty()) return "''";
  return outsideText(path, TextSource::FileName, stream);
}

std::string errorName(std::string_view path) { return shownName(path, ConsoleStream::Errors); }

void printOpenProblem(std::string_view path, const ProgramAbout& about) {
  printErrorLine(std::string(about.name) + ": " + errorName(path) + ": " + lastOpenProblem());
}

// Everything the HP-86B sent before this file's key line goes: bytes from
// before the open, a second answer to the last line of the file before, a
// request too many for the picture before. It is the last discard before
// the transfer; nothing it sends after is thrown away.
void dropBytesNotAskedFor() {
  std::uint8_t dropped[1] = {};
  flushLinkInput(dropped);
}

FirstWait firstWaitOf(std::string_view key, const CommandContext& run) {
  std::optional<std::chrono::seconds> limit;
  if (run.commandLine.waitSeconds) limit = std::chrono::seconds(*run.commandLine.waitSeconds);
  return keyReminderWait(key, run.about.name, limit);
}

void printStopped(std::string_view path, std::string_view key, const CommandLine& commandLine) {
  if (firstWaitGaveUp()) {
    // K2 and K3 begin with bytes from the HP-86B: sent before this file's
    // key line, they were thrown away, and it waits as this side did.
    const std::string why =
        key == "K1" ? " was not pressed there"
                    : " was not pressed there since the PC asked for it (what the HP-86B sent "
                      "before is thrown away): press it there again";
    printErrorLine(errorName(path) + ": no answer from the HP-86B within " +
                   decimalText(*commandLine.waitSeconds) + " s: " + std::string(key) + why);
  } else {
    printErrorLine(errorName(path) + ": " + std::string(kLinkLostLine));
  }
}

void markUnderWay(std::string_view path) { transferUnderWay() = std::string(path); }

bool canBeRead(const std::string& path) { return openFileForReading(path) != nullptr; }

std::optional<std::string> refuseNothing(const std::string&, const CommandLine&) {
  return std::nullopt;
}

int runTransfers(const CommandLine& commandLine, const ProgramAbout& about,
                 const CommandKind& kind) {
  const std::string_view verb = kind.verb;
  // The console: the streams the command was started with, and the stop
  // requests; a window of its own waits for Enter at the end, whichever
  // way it goes.
  openCommandConsole();
  struct ConsoleEnd {
    ~ConsoleEnd() { endCommandConsole(); }
  } consoleEnd;

  // Every file before the port: a name that is wrong stops the whole run.
  bool allThere = true;
  for (const std::string& path : commandLine.operands) {
    if (kind.fileCheck(path)) continue;
    printOpenProblem(path, about);
    allThere = false;
  }
  if (!allThere) {
    printNotDone(commandLine.operands, verb);
    return kExitFailed;
  }
  // A file that cannot go as asked is said now and left out; the others go.
  std::vector<bool> refused(commandLine.operands.size(), false);
  bool anyToGo = false;
  for (std::size_t at = 0; at < commandLine.operands.size(); ++at) {
    if (const auto line = kind.refusal(commandLine.operands[at], commandLine)) {
      printErrorLine(*line);
      refused[at] = true;
    } else {
      anyToGo = true;
    }
  }
  if (!anyToGo) {
    printNotDone(commandLine.operands, verb);
    return kExitFailed;
  }

  // The link. What the HP-86B had already sent goes with each file's
  // flush, just before its key line: the one discard before each
  // transfer, so that a far end that sees it may start there.
  const PortReport port = openSerialLink(commandLine.port);
  if (linkState() != LinkState::Open) {
    for (const std::string& line : portReportLines(port)) printErrorLine(line);
    printNotDone(commandLine.operands, verb);
    finishRun();
    return kExitFailed;
  }
  std::vector<std::uint8_t> transferBuffer(kind.transferBufferSize, 0);

  // Each file in turn; one that fails its checks lets the next go, a
  // transfer that stops ends the run, and so does a stop request.
  const CommandContext run{commandLine, about, transferBuffer};
  bool allDone = true;
  std::vector<std::string> notDone;
  for (std::size_t at = 0; at < commandLine.operands.size(); ++at) {
    const std::string& path = commandLine.operands[at];
    markUnderWay({});
    const StopReason stopBefore = stopRequested();
    const FileEnd end = stopBefore != StopReason::None ? FileEnd::Stopped
                        : refused[at]                  ? FileEnd::Failed
                                                       : kind.transfer(path, run);
    if (end == FileEnd::Done) continue;
    allDone = false;
    notDone.push_back(path);
    if (end == FileEnd::Stopped) {
      notDone.insert(notDone.end(),
                     commandLine.operands.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                     commandLine.operands.end());
      break;
    }
  }

  // A stop says so first; main then ends the process as the stop asks.
  if (const StopReason stop = stopRequested(); stop != StopReason::None) printStopLine(stop);
  finishRun();
  printNotDone(notDone, verb);
  return allDone ? kExitDone : kExitFailed;
}
