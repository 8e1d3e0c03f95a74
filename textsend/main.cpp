// hp86textsend: sends one text file to the HP-86B, with a plain console and
// the same sequence on the link as the text entry of hp86xfer.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/stop_request.h"
#include "files/file_access.h"
#include "link/first_wait.h"
#include "link/line_log.h"
#include "link/serial_link.h"
#include "run/command_line.h"
#include "run/commands.h"
#include "run/finish_run.h"
#include "run/port_report.h"
#include "text/text_transfer.h"
#include "version.h"

namespace {

constexpr std::size_t kTransferBufferSize = 16;

void sendChosenText(const std::string& path, std::span<std::uint8_t> transferBuffer) {
  // A cancelled choice and a file that cannot be opened look the same here.
  OpenFilePtr file;
  if (!path.empty()) file = openFileForReading(path);
  if (!file) {
    printLine("Selection cancelled");
    return;
  }

  // The file's name and its figures.
  printLine({});
  printLine("Parsing " + outsideText(fileNamePart(path), TextSource::FileName));
  printLine({});
  const std::optional<TextSurvey> counted = surveyTextFile(*file);
  if (!counted) {
    printLine(kFileTooBigLine);
    return;
  }
  const TextSurvey& survey = *counted;
  printLine("Total size                : " + decimalText(survey.totalSize));
  printLine("Number of lines           : " + decimalText(survey.lineCount));
  printLine("Number of 256 bytes blocs : " + decimalText(survey.blockCount));
  printLine({});

  // Without a port nothing can reach the HP-86B: say so rather than wait.
  if (linkState() != LinkState::Open) {
    printLine(kNothingSentLine);
    return;
  }

  printText("HP86 file name             : ");
  const std::string hpName = readLine();
  // A stop says no more here: main ends the run.
  if (stopRequested() != StopReason::None) return;
  if (const auto problem = hpNameProblem(hpName)) {
    printLine(hpNameRefusedLine(*problem));
    return;
  }
  // A reminder after a long silence, for a person at a terminal.
  armFirstWait(keyReminderWait("K1", "hp86textsend"));
  const TextSendEnd end = sendTextSequence(*file, survey, hpName, transferBuffer, TextSendShow{});
  closeFile(*file);
  if (end != TextSendEnd::Sent && stopRequested() != StopReason::None) return;

  printLine({});
  printLine(textSendEndLine(end));
}

// The files given on the command line: sent in turn, with no chooser and
// no questions.
constexpr CommandOption kSendTextOptions[] = {CommandOption::Name, CommandOption::Wait};
constexpr CommandRow kCommands[] = {
    {"", "FILE...", 1, kAnyNumber, kSendTextOptions,
     "send each text file in turn, with the same bytes on the line\n"
     "as with the chooser, under --name or its name without the\n"
     "last extension",
     runSendTextCommand},
};

// What the console shows, beside HP86_COM1.
constexpr std::pair<std::string_view, std::string_view> kEnvironment[] = {
    {"LC_ALL, LC_CTYPE, LANG",
     "on Linux, the first of them that is set: when it names\n"
     "UTF-8, file names are shown as UTF-8"},
};

}  // namespace

int main(int argc, char* argv[]) {
  prepareProcess();
  // --help, --version, --list-ports or a wrong command line: answered
  // before any window or port is touched.
  CommandLine commandLine;
  const ProgramAbout about{"hp86textsend",
                           kProgramVersion,
                           "Sends text files to an HP-86B over RS-232, line by line, each line\n"
                           "acknowledged by the HP-86B: with no FILE, the one the file chooser\n"
                           "picks; with FILEs, each in turn, with no questions.",
                           kCommands,
                           "Files (no file chooser, nothing read from the input)",
                           "one or more did not (the port, a file, the link lost,\n"
                           "the --wait limit); the files not sent are named in\n"
                           "one line",
                           "A run with the file chooser ends with 0.",
                           kEnvironment};
  if (const auto exitCode = answerCommandLine(argc, argv, about, commandLine)) return *exitCode;
  // The line log, when asked for, then --check-port's answer.
  if (const auto exitCode = openAskedLineLog(commandLine, about)) return *exitCode;
  if (const auto exitCode = answerPortCheck(commandLine)) return *exitCode;
  // Files given: sent in place of the chooser's one.
  if (commandLine.command) {
    const int exitCode = kCommands[*commandLine.command].run(commandLine, about);
    return stopAsked() ? endAfterStop() : exitCode;
  }

  openConsole();
  printLine("--------------------------------");
  printLine("| Send TEXT files to the HP86B |");
  printLine("--------------------------------");
  printLine({});
  printLine(kAttributionLine);
  printLine({});

  std::vector<std::uint8_t> transferBuffer(kTransferBufferSize, 0);
  printPortReport(openSerialLink(commandLine.port));
  flushLinkInput(transferBuffer);

  const std::string path = chooseFile("File to send", kTextFilePattern);
  // A stop at any step ends the run there, its files closed on the way.
  if (stopAsked()) return endAfterStop();
  // The line log may not be the file to send: it would empty it.
  if (!settleLineLog(path)) return endWithLogRefused(path);
  sendChosenText(path, transferBuffer);
  if (stopAsked()) return endAfterStop();

  waitForEnterToQuit();
  if (stopAsked()) return endAfterStop();
  finishRun();
  return 0;
}
