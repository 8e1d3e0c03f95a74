// send-text: each text file in turn, as menu entry 1 puts it on the line.
#include <cstdint>
#include <optional>
#include <string>

#include "console/console.h"
#include "console/stop_request.h"
#include "files/file_access.h"
#include "link/first_wait.h"
#include "link/serial_link.h"
#include "run/command_files.h"
#include "run/commands.h"
#include "run/transfer_meter.h"
#include "text/text_transfer.h"

FileEnd sendTextCommandFile(const std::string& path, const CommandContext& run) {
  OpenFilePtr file = openFileForReading(path);
  if (!file) {
    printOpenProblem(path, run.about);
    return FileEnd::Failed;
  }
  const std::optional<TextSurvey> counted = surveyTextFile(*file);
  if (!counted) {
    printErrorLine(errorName(path) + ": " + std::string(kFileTooBigLine));
    return FileEnd::Failed;
  }
  const TextSurvey& survey = *counted;
  const std::string hpName = run.commandLine.hpName.value_or(hpNameFor(path));

  // An empty text still goes: the HP-86B gets its name and no line.
  if (survey.lineCount == 0)
    printLine(shownName(path) + " is empty: the HP-86B gets the name and no line.");

  dropBytesNotAskedFor();
  // For the person, not the results: with the output in a file it still
  // shows on the terminal.
  const ConsoleStream person = personStream();
  printAlertLine("Press K1 to start receiving on the HP! (" + shownName(path, person) + " as " +
                     outsideText(hpName, TextSource::FileName, person) + ")",
                 person);
  armFirstWait(firstWaitOf("K1", run));

  // Sizes count the text's bytes without line ends, as the menu's "Total
  // size" does, so that one file shows one figure either way.
  TransferMeter meter("Line", survey.lineCount, static_cast<std::uint64_t>(survey.totalSize));
  TextSendShow show;
  show.confirmations = false;
  show.started = [&] {
    meter.start();
    markUnderWay(path);
  };
  // The bytes sent so far hold one line feed per line.
  show.lineSent = [&meter](std::int64_t line, std::uint64_t bytes) {
    meter.update(line, bytes - static_cast<std::uint64_t>(line));
  };
  const TextSendEnd end = sendTextSequence(*file, survey, hpName, run.transferBuffer, show);
  closeFile(*file);
  meter.clear();
  if (end != TextSendEnd::Sent && stopRequested() != StopReason::None) return FileEnd::Stopped;

  switch (end) {
    case TextSendEnd::Sent:
      printLine(shownName(path) + ": sent as " + outsideText(hpName, TextSource::FileName) + ", " +
                decimalText(meter.done()) + (meter.done() == 1 ? " line, " : " lines, ") +
                sizeText(meter.bytesDone()) + " in " + durationText(meter.elapsed()));
      return FileEnd::Done;
    case TextSendEnd::LinkLost:
      printStopped(path, "K1", run.commandLine);
      return FileEnd::Stopped;
    case TextSendEnd::ChangedCut:
      printErrorLine(errorName(path) +
                     ": changed while it was sent: " + decimalText(survey.lineCount) +
                     " lines were announced and " + decimalText(meter.done()) +
                     " went. The HP-86B is left waiting for the rest: stop its program there "
                     "(PAUSE, or RESET) before the next transfer.");
      return FileEnd::Stopped;
    case TextSendEnd::ChangedComplete:
      printErrorLine(errorName(path) + ": changed while it was sent: the HP-86B has the " +
                     decimalText(survey.lineCount) +
                     " lines announced, which are not the file as it is now.");
      return FileEnd::Failed;
    case TextSendEnd::OutOfMemory:
      break;
  }
  printErrorLine(errorName(path) + ": " + std::string(textSendEndLine(end)));
  return FileEnd::Stopped;
}

std::optional<std::string> refuseBadHpName(const std::string& path,
                                           const CommandLine& commandLine) {
  const std::string hpName = commandLine.hpName.value_or(hpNameFor(path));
  const auto problem = hpNameProblem(hpName);
  if (!problem) return std::nullopt;
  return errorName(path) + ": " + hpNameRefusedLine(*problem);
}

std::string hpNameFor(std::string_view path) {
  // The name of the file that is sent, which on Windows need not be the
  // name as typed: "a.bas." opens a.bas.
  std::string name = openedNamePart(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

int runSendTextCommand(const CommandLine& commandLine, const ProgramAbout& about) {
  return runTransfers(
      commandLine, about,
      {canBeRead, refuseBadHpName, sendTextCommandFile, "sent", kTextTransferBufferSize});
}
