// The line-end scan: where the first line end stands and how many line-end
// bytes and CR LF pairs a stretch holds, with the line ends at every place
// a group of sixteen bytes can put them (first, last, across two groups, in
// the bytes after the last whole group) and in stretches long enough that a
// count has to be summed up more than once. The count is tried with every
// width of lane this processor runs: the 16-byte lanes of every processor
// are tried on an x86 one with AVX2 too.
#include "files/line_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct ScanCase {
  const char* name;
  std::string bytes;
  std::size_t firstEnd;  // where findLineEnd stops
  std::size_t ends;      // LF, CR and NUL bytes
  std::size_t crLfPairs;
};

void PrintTo(const ScanCase& scanCase, std::ostream* out) { *out << scanCase.name; }

std::string letters(std::size_t count) { return std::string(count, 'a'); }
std::string repeated(const std::string& part, std::size_t times) {
  std::string whole;
  for (std::size_t i = 0; i < times; ++i) whole += part;
  return whole;
}

const ScanCase kScanCases[] = {
    {"Empty", "", 0, 0, 0},
    {"NoLineEnd", letters(40), 40, 0, 0},
    {"NoLineEndInOneGroup", letters(16), 16, 0, 0},
    {"LfFirst", "\n" + letters(39), 0, 1, 0},
    {"CrFirst", "\r" + letters(39), 0, 1, 0},
    {"NulFirst", "\0"s + letters(39), 0, 1, 0},
    {"LfLastOfFirstGroup", letters(15) + "\n" + letters(20), 15, 1, 0},
    {"LfFirstOfSecondGroup", letters(16) + "\n" + letters(20), 16, 1, 0},
    {"NulInTheTail", letters(35) + "\0"s + letters(2), 35, 1, 0},
    {"LfLastByte", letters(47) + "\n", 47, 1, 0},
    {"CrLfInOneGroup", letters(3) + "\r\n" + letters(30), 3, 2, 1},
    {"CrLfAcrossTwoGroups", letters(15) + "\r\n" + letters(30), 15, 2, 1},
    {"CrLfInTheTail", letters(33) + "\r\n", 33, 2, 1},
    {"LfCrIsNoPair", letters(5) + "\n\r" + letters(30), 5, 2, 0},
    {"CrLastByteIsNoPair", letters(39) + "\r", 39, 1, 0},
    {"CrCrLfIsOnePair", letters(20) + "\r\r\n" + letters(20), 20, 3, 1},
    {"EveryByteAnEnd", repeated("\n\r\0"s, 11), 0, 33, 0},
    {"OnlyOtherControlBytes", "\t\v\f\x0B\x0E\x1A\x7F\xFF\x8A\x8D\x80" + letters(20), 31, 0, 0},
    // The count takes 64 bytes a step (128 with 32-byte lanes) and looks for
    // pairs only in a stretch of steps that holds a CR; the byte after a
    // step may be a pair's LF.
    {"CrLfAcrossTwoSteps", letters(63) + "\r\n" + letters(70), 63, 2, 1},
    {"CrLfAcrossStepAndTail", letters(127) + "\r\n" + letters(10), 127, 2, 1},
    {"LoneCrAmongLfsIsNoPair", repeated(letters(9) + "\n", 20) + "\r" + letters(80), 9, 21, 0},
    {"LfOnlyStepThenCrLfStep", repeated(letters(15) + "\n", 4) + letters(20) + "\r\n" + letters(60),
     15, 6, 1},
    // The lanes are summed up after a stretch of steps: a pair across two
    // stretches, and more ends than one stretch can count per lane.
    {"CrLfAcrossTwoStretches", letters(4031) + "\r\n" + letters(100), 4031, 2, 1},
    {"CrLfAcrossTwoWideStretches", letters(8063) + "\r\n" + letters(200), 8063, 2, 1},
    {"LfsOverSeveralStretches", letters(3) + std::string(20000, '\n'), 3, 20000, 0},
    {"ManyLfs", letters(7) + std::string(5000, '\n'), 7, 5000, 0},
    {"ManyCrLfs", letters(1) + repeated("\r\n", 3000), 1, 6000, 3000},
    {"LongLinesOfCrLf", repeated(letters(98) + "\r\n", 100), 98, 200, 100},
};

class LineScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(LineScan, FindsTheFirstLineEnd) {
  const ScanCase& scanCase = GetParam();
  const std::vector<std::uint8_t> bytes(scanCase.bytes.begin(), scanCase.bytes.end());
  EXPECT_EQ(findLineEnd(bytes), scanCase.firstEnd);
}

const char* widthName(LaneWidth width) {
  return width == LaneWidth::Narrow ? "16-byte lanes" : "32-byte lanes";
}

TEST_P(LineScan, CountsTheLineEndBytesAndPairs) {
  const ScanCase& scanCase = GetParam();
  const std::vector<std::uint8_t> bytes(scanCase.bytes.begin(), scanCase.bytes.end());
  for (const LaneWidth width : laneWidthsHere()) {
    SCOPED_TRACE(widthName(width));
    const LineEndBytes found = countLineEndBytesWith(width, bytes);
    EXPECT_EQ(found.ends, scanCase.ends);
    EXPECT_EQ(found.crLfPairs, scanCase.crLfPairs);
  }
  const LineEndBytes chosen = countLineEndBytes(bytes);
  EXPECT_EQ(chosen.ends, scanCase.ends);
  EXPECT_EQ(chosen.crLfPairs, scanCase.crLfPairs);
}

INSTANTIATE_TEST_SUITE_P(Stretches, LineScan, ::testing::ValuesIn(kScanCases),
                         [](const ::testing::TestParamInfo<ScanCase>& row) {
                           return std::string(row.param.name);
                         });

// The scan looks only at the bytes it is given: the stretch may stop right
// before a line end, or in the middle of a group of sixteen or of a step of 64.
TEST(LineScanBounds, SeesNoByteBeyondItsStretch) {
  const std::string text = letters(133) + "\r\n" + letters(10);
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  for (std::size_t size = 0; size <= 133; ++size) {
    const std::span<const std::uint8_t> stretch(bytes.data(), size);
    EXPECT_EQ(findLineEnd(stretch), size) << "stretch of " << size;
    for (const LaneWidth width : laneWidthsHere()) {
      EXPECT_EQ(countLineEndBytesWith(width, stretch).ends, 0u)
          << "stretch of " << size << ", " << widthName(width);
    }
  }
  const std::span<const std::uint8_t> upToCr(bytes.data(), 134);
  for (const LaneWidth width : laneWidthsHere()) {
    SCOPED_TRACE(widthName(width));
    EXPECT_EQ(countLineEndBytesWith(width, upToCr).ends, 1u);
    EXPECT_EQ(countLineEndBytesWith(width, upToCr).crLfPairs, 0u);
  }
}

// Every processor runs the 16-byte count; it is the only one where there
// is no other, so it must never be left out where there is.
TEST(LineScanWidths, TheNarrowCountIsAlwaysOneOfThem) {
  const std::vector<LaneWidth> widths = laneWidthsHere();
  ASSERT_FALSE(widths.empty());
  EXPECT_EQ(widths.front(), LaneWidth::Narrow);
}

}  // namespace
