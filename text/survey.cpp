// The survey of a text file: its size, lines and 256-byte blocks.
#include <cstdint>
#include <limits>
#include <string>

#include "console/console.h"
#include "files/file_access.h"
#include "text/text_transfer.h"

std::int32_t textBlockCount(std::int32_t totalSize, std::int32_t lineCount) {
  // Worked out in double so that counts near the top of the range do not wrap.
  const double bytes = static_cast<double>(totalSize) + static_cast<double>(lineCount) * 6.0;
  return static_cast<std::int32_t>((bytes + 255.0) / 256.0);
}

std::optional<TextSurvey> textSurveyFromCounts(std::uint64_t totalSize, std::uint64_t lineCount) {
  // Wrapped figures would announce fewer lines than follow, so a file the
  // HP-86B cannot count is refused whole.
  constexpr std::uint64_t kLargestCount = std::numeric_limits<std::int32_t>::max();
  if (totalSize > kLargestCount || lineCount > kLargestCount) return std::nullopt;
  const std::uint64_t blocks = (totalSize + 6 * lineCount + 255) / 256;
  if (blocks > kLargestCount) return std::nullopt;
  TextSurvey survey;
  survey.totalSize = static_cast<std::int32_t>(totalSize);
  survey.lineCount = static_cast<std::int32_t>(lineCount);
  survey.blockCount = textBlockCount(survey.totalSize, survey.lineCount);
  return survey;
}

std::optional<TextSurvey> surveyTextFile(OpenFile& file) {
  // The figures are those of atEndOfFile and readFileLine taken in turn up to
  // the end, counted in 64 bits without building each line, and judged once
  // the whole file is counted.
  const LineTally tally = tallyFileLines(file);
  return textSurveyFromCounts(tally.byteCount, tally.lineCount);
}

void printTextSurvey(const TextSurvey& survey) {
  printLine("   Total size                : " + decimalText(survey.totalSize));
  printLine("   Number of lines           : " + decimalText(survey.lineCount));
  printLine("   Number of 256 bytes blocs : " + decimalText(survey.blockCount));
}
