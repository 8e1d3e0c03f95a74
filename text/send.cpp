// The text send of hp86xfer and the line sequence both programs put on the link.
#include <memory>
#include <new>
#include <string>

#include "console/console.h"
#include "files/file_access.h"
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

  // The lines are those of a second pass, whatever the survey counted.
  rewindFile(file);
  // Whether another line follows is learnt with each line's last piece.
  bool fileEnded = atEndOfFile(file);
  std::uint64_t bytesSent = 0;
  const LinePieceReader nextPiece = [&file, &fileEnded, &bytesSent](std::span<std::uint8_t> place) {
    const LinePart part = readFileLinePart(file, place);
    fileEnded = part.fileEnded;
    bytesSent += part.size + (part.lineEnded ? 1 : 0);
    return LinePiece{part.size, part.lineEnded};
  };
  const std::span<std::uint8_t> area(lineArea.get(), kLinePieceSize + 1);
  // As wide as any count that passes, and the lines of a file that grew
  // after the survey.
  std::int64_t lineNumber = 1;
  while (!fileEnded) {
    if (!sendLinePiecesAwaitAck(nextPiece, area, transferBuffer)) return TextSendEnd::LinkLost;
    if (show.lineSent) show.lineSent(lineNumber, bytesSent);
    ++lineNumber;
  }
  return TextSendEnd::Sent;
}

std::string_view textSendEndLine(TextSendEnd end) {
  switch (end) {
    case TextSendEnd::Sent:
      return "File sent!";
    case TextSendEnd::LinkLost:
      return kLinkLostLine;
    case TextSendEnd::OutOfMemory:
      break;
  }
  return "Not enough memory, transfer stopped!";
}

void sendTextFile(std::string_view path, std::span<std::uint8_t> transferBuffer) {
  // The file first: nothing is asked or sent when it cannot be read.
  OpenFilePtr file = openFileForReading(path);
  if (!file) {
    printLine("Can't open file!");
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
  armWaitHint("K1", "hp86xfer");

  const TextSendEnd end =
      sendTextSequence(*file, survey, hpName, transferBuffer, menuTextSendShow());
  closeFile(*file);

  endProgress(textSendEndLine(end));
}
