// The survey of a text file (size, lines, 256-byte blocks) and the block
// count on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "files/file_access.h"
#include "tests/unit/temp_files.h"
#include "text/text_transfer.h"

namespace {

using namespace std::string_literals;

// One file's exact bytes and the figures its survey must give. The size leaves line ends out:
// "abc\r\ndef" counts 6, although the file holds 8 bytes.
struct SurveyCase {
  const char* name;
  // A std::string made from an s literal knows its length, so the NUL in NulBetween stays part of
  // the file instead of cutting it short.
  std::string bytes;
  std::int32_t totalSize;
  std::int32_t lineCount;
  std::int32_t blockCount;
};

void PrintTo(const SurveyCase& surveyCase, std::ostream* out) { *out << surveyCase.name; }

struct Figures {
  std::int32_t totalSize;
  std::int32_t lineCount;
  std::int32_t blockCount;
  bool operator==(const Figures&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Figures& figures) {
  return out << "size " << figures.totalSize << ", lines " << figures.lineCount << ", blocks "
             << figures.blockCount;
}

// TempFiles already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class TextSurveys : public TempFiles, public ::testing::WithParamInterface<SurveyCase> {};

TEST_P(TextSurveys, FiguresOfTheWholeFile) {
  const SurveyCase& surveyCase = GetParam();
  OpenFilePtr file = openFileForReading(makeFile("survey.txt", surveyCase.bytes));
  ASSERT_TRUE(file);
  const std::optional<TextSurvey> counted = surveyTextFile(*file);
  ASSERT_TRUE(counted);
  const TextSurvey& survey = *counted;
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((Figures{survey.totalSize, survey.lineCount, survey.blockCount}),
            (Figures{surveyCase.totalSize, surveyCase.lineCount, surveyCase.blockCount}));
}

// CR LF ends one line but LF CR ends two: "a\n\rb" is a, an empty line and b. A line end that
// closes the file starts no further line. In CrLfSplitOverRefills the CR is byte 4096 and the LF
// byte 4097, so reading in pieces of 4096 parts the pair, which must still count once.
INSTANTIATE_TEST_SUITE_P(
    Files, TextSurveys,
    ::testing::Values(SurveyCase{"EmptyFile", ""s, 0, 0, 0},
                      SurveyCase{"CrLfBetween", "abc\r\ndef"s, 6, 2, 1},
                      SurveyCase{"CrLfAfterEach", "abc\r\ndef\r\n"s, 6, 2, 1},
                      SurveyCase{"LfLf", "abc\n\n"s, 3, 2, 1}, SurveyCase{"LoneLf", "\n"s, 0, 1, 1},
                      SurveyCase{"LfCr", "a\n\rb"s, 2, 3, 1},
                      SurveyCase{"NulBetween", "abc\0def"s, 6, 2, 1},
                      SurveyCase{"CrLast", "abc\r"s, 3, 1, 1},
                      SurveyCase{"Letters250", std::string(250, 'q'), 250, 1, 1},
                      SurveyCase{"Letters251", std::string(251, 'q'), 251, 1, 2},
                      SurveyCase{"CrLfSplitOverRefills", letters(4095) + "\r\ny"s, 4096, 2, 17},
                      SurveyCase{"Letters9000", letters(9000), 9000, 1, 36}),
    [](const ::testing::TestParamInfo<SurveyCase>& row) { return std::string(row.param.name); });

TEST_F(TempFiles, SurveyLeavesTheFileOpenAtItsEnd) {
  OpenFilePtr file = openFileForReading(makeFile("twice.txt", "first\nsecond\n"));
  ASSERT_TRUE(file);
  surveyTextFile(*file);
  EXPECT_TRUE(atEndOfFile(*file));
  // Without going back to the start, the read below would begin at the end of the file.
  rewindFile(*file);
  EXPECT_EQ(readFileLine(*file), "first") << "still open after the survey";
}

struct BlockCase {
  std::int32_t totalSize;
  std::int32_t lineCount;
  std::int32_t blockCount;
};

void PrintTo(const BlockCase& blockCase, std::ostream* out) {
  *out << blockCase.totalSize << " bytes in " << blockCase.lineCount << " lines";
}

class BlockCounts : public ::testing::TestWithParam<BlockCase> {};

// Size plus 6 for each line, divided by 256 and rounded up: 1000 bytes in 40 lines make 1240, or
// 4.84 blocks, so 5.
TEST_P(BlockCounts, LinesReckonedAtTheirLengthPlusSixInWholeBlocks) {
  EXPECT_EQ(textBlockCount(GetParam().totalSize, GetParam().lineCount), GetParam().blockCount);
}

// 250 + 6 fills one block exactly and 251 + 6 spills into a second. An empty line still costs its
// 6 bytes and so needs a block; no lines need none.
INSTANTIATE_TEST_SUITE_P(Counts, BlockCounts,
                         ::testing::Values(BlockCase{0, 0, 0}, BlockCase{0, 1, 1},
                                           BlockCase{6, 2, 1}, BlockCase{250, 1, 1},
                                           BlockCase{251, 1, 2}, BlockCase{1000, 40, 5},
                                           BlockCase{4096, 2, 17}, BlockCase{9000, 1, 36}));

// Counts that the HP-86B's signed 32-bit figures hold, and the first ones
// past them: a figure that does not fit refuses the file, none wraps.
struct RangeCase {
  const char* name;
  std::uint64_t totalSize;
  std::uint64_t lineCount;
  std::optional<Figures> figures;  // nothing: too big
};

void PrintTo(const RangeCase& rangeCase, std::ostream* out) { *out << rangeCase.name; }

class SurveyRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(SurveyRange, FitsTheHpCountsOrIsRefused) {
  const RangeCase& row = GetParam();
  const std::optional<TextSurvey> survey = textSurveyFromCounts(row.totalSize, row.lineCount);
  // Checks acceptance and refusal alike. Once it holds, a survey with a value means the row has
  // figures too, which the dereference below relies on.
  ASSERT_EQ(survey.has_value(), row.figures.has_value());
  if (survey) {
    EXPECT_EQ((Figures{survey->totalSize, survey->lineCount, survey->blockCount}), *row.figures);
  }
}

constexpr std::uint64_t kLargest = 2147483647;

// The sum behind the blocks outgrows 32 bits even where the figures fit: LargestLineCount reckons
// 6 x 2147483647 = 12884901882 bytes, rounded up to 50331648 blocks.
INSTANTIATE_TEST_SUITE_P(
    Counts, SurveyRange,
    ::testing::Values(RangeCase{"Small", 6, 2, Figures{6, 2, 1}},
                      RangeCase{"LargestSize", kLargest, 1, Figures{2147483647, 1, 8388609}},
                      RangeCase{"LargestLineCount", 0, kLargest, Figures{0, 2147483647, 50331648}},
                      RangeCase{"BothLargest", kLargest, kLargest,
                                Figures{2147483647, 2147483647, 58720256}},
                      RangeCase{"SizeOnePast", kLargest + 1, 1, std::nullopt},
                      RangeCase{"LinesOnePast", 0, kLargest + 1, std::nullopt},
                      // 4 GiB and a few bytes: 32-bit additions would wrap to a small size.
                      RangeCase{"SizeWrapsTo9", (std::uint64_t{1} << 32) + 9, 1, std::nullopt},
                      RangeCase{"LinesWrapTo2", 0, (std::uint64_t{1} << 32) + 2, std::nullopt}),
    [](const ::testing::TestParamInfo<RangeCase>& row) { return std::string(row.param.name); });

}  // namespace
