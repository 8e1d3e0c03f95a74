// The text send of hp86xfer and the line sequence both programs put on the link.
#include <string>

#include "console/console.h"
#include "files/file_access.h"
#include "link/serial_link.h"
#include "text/text_transfer.h"

bool sendTextSequence(OpenFile& file, const TextSurvey& survey, std::string_view hpName,
                      std::span<std::uint8_t> transferBuffer, LineProgress progress) {
  // The HP-86B learns the name and how much follows before the first line.
  if (!sendLineAwaitAck(hpName, transferBuffer)) return false;
  printLine("Name sent OK...");
  if (!sendLineAwaitAck(decimalText(survey.blockCount), transferBuffer)) return false;
  printLine("Number of blocs sent OK...");
  if (!sendLineAwaitAck(decimalText(survey.lineCount), transferBuffer)) return false;
  printLine("Number of lines sent OK...");

  printLine({});
  printLine("Sending lines...");

  // The lines are those of a second pass, whatever the survey counted.
  rewindFile(file);
  // As wide as any count that passes, and the lines of a file that grew
  // after the survey.
  std::int64_t lineNumber = 1;
  while (!atEndOfFile(file)) {
    if (!sendLineAwaitAck(readFileLine(file), transferBuffer)) return false;
    if (progress == LineProgress::Shown) {
      printProgress(lineNumber);
    }
    ++lineNumber;
  }
  return true;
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

  const bool sent = sendTextSequence(*file, survey, hpName, transferBuffer, LineProgress::Shown);
  closeFile(*file);

  endProgress(sent ? "File sent!" : kLinkLostLine);
}
