// The survey of a text file: its size, lines and 256-byte blocks.
#include <cstdint>
#include <limits>
#include <string>

#include "console/console.h"
#include "files/file_access.h"
#include "text/text_transfer.h"

namespace {

// Each line reckoned at its length plus six, in whole 256-byte blocks;
// worked out in 64 bits, where no pair of counts that fit 32 bits wraps.
std::uint64_t blocksOf(std::uint64_t totalSize, std::uint64_t lineCount) {
  return (totalSize + 6 * lineCount + 255) / 256;
}

}  // namespace

std::int32_t textBlockCount(std::int32_t totalSize, std::int32_t lineCount) {
  return static_cast<std::int32_t>(
      blocksOf(static_cast<std::uint64_t>(totalSize), static_cast<std::uint64_t>(lineCount)));
}

std::optional<TextSurvey> textSurveyFromCounts(std::uint64_t totalSize, std::uint64_t lineCount) {
  // Wrapped figures would announce fewer lines than follow, so a file the
  // HP-86B cannot count is refused whole.
  constexpr std::uint64_t kLargestCount = std::numeric_limits<std::int32_t>::max();
  if (totalSize > kLargestCount || lineCount > kLargestCount) return std::nullopt;
  const std::uint64_t blocks = blocksOf(totalSize, lineCount);
  if (blocks > kLargestCount) return std::nullopt;
  TextSurvey survey;
  survey.totalSize = static_cast<std::int32_t>(totalSize);
  survey.lineCount = static_cast<std::int32_t>(lineCount);
  survey.blockCount = static_cast<std::int32_t>(blocks);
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
