// The survey of a text file: its size, lines and 256-byte blocks.
#include <cstdint>
#include <string>

#include "console/console.h"
#include "files/file_access.h"
#include "text/text_transfer.h"

std::int32_t textBlockCount(std::int32_t totalSize, std::int32_t lineCount) {
  // Worked out in double so that counts near the top of the range do not wrap.
  const double bytes = static_cast<double>(totalSize) + static_cast<double>(lineCount) * 6.0;
  return static_cast<std::int32_t>((bytes + 255.0) / 256.0);
}

TextSurvey surveyTextFile(OpenFile& file) {
  // The figures are those of atEndOfFile and readFileLine taken in turn up to
  // the end, counted without building each line. The counts are 32-bit: a
  // huge file wraps them as 32-bit additions would, with no undefined overflow.
  const LineTally tally = tallyFileLines(file);
  TextSurvey survey;
  survey.totalSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(tally.byteCount));
  survey.lineCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(tally.lineCount));
  survey.blockCount = textBlockCount(survey.totalSize, survey.lineCount);
  return survey;
}

void printTextSurvey(const TextSurvey& survey) {
  printLine("   Total size                : " + decimalText(survey.totalSize));
  printLine("   Number of lines           : " + decimalText(survey.lineCount));
  printLine("   Number of 256 bytes blocs : " + decimalText(survey.blockCount));
}
