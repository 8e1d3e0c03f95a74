// The text send of hp86xfer and the line sequence both programs put on the link.
#include <memory>
#include <new>
#include <string>

#include "console/console.h"
#include "console/stop_request.h"
#include "files/file_access.h"
#include "link/first_wait.h"
#include "link/serial_link.h"
#include "text/text_transfer.h"

namespace {

// The most of a line held at once. A line that fits leaves in one write
// with its LF; a longer one is sent in pieces of this size as it is read,
// so memory does not grow with the length of a line.
constexpr std::size_t kLinePieceSize = std::size_t{1024} * 1024;

}  // namespace

TextSendShow menuTextSendShow() {
  TextSendShow show;
  show.lineSent = [](std::int64_t line, std::uint64_t) { printProgress(line); };
  return show;
}

TextSendEnd sendTextSequence(OpenFile& file, const TextSurvey& survey, std::string_view hpName,
                             std::span<std::uint8_t> transferBuffer, const TextSendShow& show) {
  const auto confirm = [&show](std::string_view line) {
    if (show.confirmations) printLine(line);
  };
  // The area the lines pass through, taken before anything is sent, so that
  // a PC short of memory stops before the HP-86B has been told anything.
  const std::unique_ptr<std::uint8_t[]> lineArea(new (std::nothrow)
                                                     std::uint8_t[kLinePieceSize + 1]);
  if (!lineArea) return TextSendEnd::OutOfMemory;

  // The HP-86B learns the name and how much follows before the first line.
  if (!sendLineAwaitAck(hpName, transferBuffer)) return TextSendEnd::LinkLost;
  if (show.started) show.started();
  confirm("Name sent OK...");
  if (!sendLineAwaitAck(decimalText(survey.blockCount), transferBuffer))
    return TextSendEnd::LinkLost;
  confirm("Number of blocs sent OK...");
  if (!sendLineAwaitAck(decimalText(survey.lineCount), transferBuffer))
    return TextSendEnd::LinkLost;
  confirm("Number of lines sent OK...");

  confirm({});
  confirm("Sending lines...");

  // The lines are those of a second pass, and only as many as were
  // announced: a file that changed since its survey must not put a line on
  // the HP-86B past its count, nor more bytes than it made room for.
  rewindFile(file);
  // Whether another line follows is learnt with each line's last piece.
  bool fileEnded = atEndOfFile(file);
  std::uint64_t bytesSent = 0;
  std::uint64_t lineBytes = 0;  // line ends excluded, as the survey counts
  const auto announcedBytes = static_cast<std::uint64_t>(survey.totalSize);
  bool overran = false;
  const LinePieceReader nextPiece = [&](std::span<std::uint8_t> place) {
    const LinePart part = readFileLinePart(file, place);
    fileEnded = part.fileEnded;
    if (lineBytes + part.size > announcedBytes) {
      overran = true;
      return LinePiece{0, true, true};
    }
    lineBytes += part.size;
    bytesSent += part.size + (part.lineEnded ? 1 : 0);
    return LinePiece{part.size, part.lineEnded};
  };
  const std::span<std::uint8_t> area(lineArea.get(), kLinePieceSize + 1);
  std::int64_t lineNumber = 1;
  while (!fileEnded) {
    // More lines than announced: the HP-86B has all it was told of.
    if (lineNumber > survey.lineCount) return TextSendEnd::ChangedComplete;
    if (!sendLinePiecesAwaitAck(nextPiece, area, transferBuffer))
      return overran ? TextSendEnd::ChangedCut : TextSendEnd::LinkLost;
    if (show.lineSent) show.lineSent(lineNumber, bytesSent);
    ++lineNumber;
  }
  // Fewer lines than announced: the HP-86B waits for the rest.
  if (lineNumber - 1 < survey.lineCount) return TextSendEnd::ChangedCut;
  if (lineBytes != announcedBytes) return TextSendEnd::ChangedComplete;
  return TextSendEnd::Sent;
}

std::string_view textSendEndLine(TextSendEnd end) {
  switch (end) {
    case TextSendEnd::Sent:
      return "File sent!";
    case TextSendEnd::LinkLost:
      return kLinkLostLine;
    case TextSendEnd::ChangedCut:
      return "File changed while it was sent, transfer stopped! The HP-86B waits for the rest of "
             "it: stop its program there.";
    case TextSendEnd::ChangedComplete:
      return "File changed while it was sent! The HP-86B has the lines announced, which are not "
             "the file as it is now.";
    case TextSendEnd::OutOfMemory:
      break;
  }
  return "Not enough memory, transfer stopped!";
}

std::optional<std::string> hpNameProblem(std::string_view name) {
  if (name.find('\n') != std::string_view::npos)
    return "it holds a line feed (0x0A), which would end it early on the HP-86B";
  if (name.find('\r') != std::string_view::npos)
    return "it holds a carriage return (0x0D), which no line to the HP-86B may hold";
  if (name.find('\0') != std::string_view::npos)
    return "it holds a NUL byte (0x00), which no line to the HP-86B may hold";
  return std::nullopt;
}

std::string hpNameRefusedLine(std::string_view problem) {
  return "HP file name refused: " + std::string(problem) + ". Nothing sent.";
}

void sendTextFile(std::string_view path, std::span<std::uint8_t> transferBuffer) {
  // The file first: nothing is asked or sent when it cannot be read.
  OpenFilePtr file = openFileForReading(path);
  if (!file) {
    printLine(kCantOpenFileLine);
    return;
  }

  // Its name and figures.
  showNotice("Parsing " + outsideText(fileNamePart(path), TextSource::FileName));
  const std::optional<TextSurvey> counted = surveyTextFile(*file);
  if (!counted) {
    printLine(kFileTooBigLine);
    return;
  }
  const TextSurvey& survey = *counted;
  printTextSurvey(survey);

  // Without a port the HP-86B could never answer: say so instead of waiting.
  if (linkState() != LinkState::Open) {
    printLine(kNothingSentLine);
    return;
  }

  // The user starts the receiving side and names the file there.
  showAlert("Press K1 to start receiving on the HP!");
  printText("HP86 file name               : ");
  const std::string hpName = readLine();
  // A stop says no more here: main ends the run.
  if (stopRequested() != StopReason::None) return;
  if (const auto problem = hpNameProblem(hpName)) {
    printLine(hpNameRefusedLine(*problem));
    return;
  }
  // A reminder after a long silence, for a person at a terminal.
  armFirstWait(keyReminderWait("K1", "hp86xfer"));

  const TextSendEnd end =
      sendTextSequence(*file, survey, hpName, transferBuffer, menuTextSendShow());
  closeFile(*file);
  if (end != TextSendEnd::Sent && stopRequested() != StopReason::None) return;

  endProgress(textSendEndLine(end));
}
