// Reading text files line by line: the four line ends, lines that run across
// two refills of the 4096-byte area, long lines, the end of the file and a
// second pass after rewinding.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "files/file_access.h"
#include "tests/unit/temp_files.h"

namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// Every line of the file as the text transfers read it: readFileLine after
// each atEndOfFile that yields false. A file cannot hold more lines than
// bytes, so a pass that goes on longer has stopped consuming.
Lines readLines(OpenFile& file, std::size_t fileSize) {
  Lines lines;
  while (!atEndOfFile(file)) {
    if (lines.size() > fileSize) {
      ADD_FAILURE() << "atEndOfFile still false after " << lines.size() << " lines";
      break;
    }
    lines.push_back(readFileLine(file));
  }
  return lines;
}

Lines linesOfFile(const std::string& path, std::size_t fileSize) {
  OpenFilePtr file = openFileForReading(path);
  if (!file) {
    ADD_FAILURE() << "cannot open " << path;
    return {};
  }
  return readLines(*file, fileSize);
}

struct LineCase {
  const char* name;
  std::string bytes;
  Lines lines;
};

void PrintTo(const LineCase& lineCase, std::ostream* out) { *out << lineCase.name; }

class FileLines : public TempFiles, public ::testing::WithParamInterface<LineCase> {};

TEST_P(FileLines, ReadsTheLinesOfTheWholeFile) {
  const LineCase& lineCase = GetParam();
  const std::string path = makeFile("lines.txt", lineCase.bytes);
  EXPECT_EQ(linesOfFile(path, lineCase.bytes.size()), lineCase.lines);
}

// The text send's way: lines in parts of a small place, each line's last
// part saying whether the file ends there, which atEndOfFile then confirms.
TEST_P(FileLines, PartsGiveTheSameLinesAndTellTheFileEnd) {
  const LineCase& lineCase = GetParam();
  OpenFilePtr file = openFileForReading(makeFile("parts.txt", lineCase.bytes));
  ASSERT_TRUE(file);
  Lines lines;
  std::array<std::uint8_t, 7> place{};
  bool fileEnded = atEndOfFile(*file);
  std::string line;
  while (!fileEnded) {
    ASSERT_LE(lines.size(), lineCase.bytes.size()) << "the file end is never told";
    const LinePart part = readFileLinePart(*file, place);
    line.append(reinterpret_cast<const char*>(place.data()), part.size);
    EXPECT_FALSE(part.fileEnded && !part.lineEnded) << "only a line's last part ends the file";
    if (!part.lineEnded) continue;
    lines.push_back(std::exchange(line, {}));
    fileEnded = part.fileEnded;
    EXPECT_EQ(fileEnded, atEndOfFile(*file)) << "after line " << lines.size();
  }
  EXPECT_EQ(lines, lineCase.lines);
}

TEST_P(FileLines, TallyCountsTheLinesAndTheirBytes) {
  const LineCase& lineCase = GetParam();
  OpenFilePtr file = openFileForReading(makeFile("tally.txt", lineCase.bytes));
  ASSERT_TRUE(file);
  std::uint64_t bytes = 0;
  for (const std::string& line : lineCase.lines) bytes += line.size();
  const LineTally tally = tallyFileLines(*file);
  EXPECT_EQ((std::pair{tally.lineCount, tally.byteCount}),
            (std::pair{static_cast<std::uint64_t>(lineCase.lines.size()), bytes}));
  EXPECT_TRUE(atEndOfFile(*file)) << "the tally leaves the file at its end";
}

const std::string k4095 = letters(4095);
const std::string k10000 = letters(10000);

INSTANTIATE_TEST_SUITE_P(
    LineEnds, FileLines,
    ::testing::Values(
        LineCase{"EmptyFile", ""s, {}}, LineCase{"CrLfBetween", "abc\r\ndef"s, {"abc", "def"}},
        LineCase{"CrLfAfterEach", "abc\r\ndef\r\n"s, {"abc", "def"}},
        LineCase{"LfLf", "abc\n\n"s, {"abc", ""}}, LineCase{"LoneLf", "\n"s, {""}},
        LineCase{"LoneCrLf", "\r\n"s, {""}}, LineCase{"CrBetween", "a\rb"s, {"a", "b"}},
        LineCase{"LfCrIsTwoEnds", "a\n\rb"s, {"a", "", "b"}},
        LineCase{"CrCr", "a\r\rb"s, {"a", "", "b"}},
        LineCase{"CrLfLf", "a\r\n\nb"s, {"a", "", "b"}},
        LineCase{"NulBetween", "abc\0def"s, {"abc", "def"}},
        LineCase{"NulNul", "abc\0\0"s, {"abc", ""}}, LineCase{"CrNul", "a\r\0b"s, {"a", "", "b"}},
        LineCase{"CrLastByte", "abc\r"s, {"abc"}}, LineCase{"CrCrLast", "abc\r\r"s, {"abc", ""}},
        LineCase{"CrLfSplitOverRefills", k4095 + "\r\ny"s, {k4095, "y"}},
        // Below: where the 4096-byte refills fall.
        LineCase{"CrAtRefillEndThenLetter", k4095 + "\rz\n"s, {k4095, "z"}},
        LineCase{"CrAtRefillEndThenCr", k4095 + "\r\rz"s, {k4095, "", "z"}},
        LineCase{"CrAtRefillEndThenNul", k4095 + "\r\0z"s, {k4095, "", "z"}},
        LineCase{"CrAtRefillEndLastByte", k4095 + "\r"s, {k4095}},
        LineCase{"LfAsFirstByteOfRefill", letters(4096) + "\nz"s, {letters(4096), "z"}},
        LineCase{"LineLongerThanTwoAreas", "ab\n"s + k10000 + "\r\nend"s, {"ab", k10000, "end"}},
        LineCase{"BytesAbove7FKept", "\x80\xff\xb0\r\n\xe9"s, {"\x80\xff\xb0", "\xe9"}}),
    [](const ::testing::TestParamInfo<LineCase>& row) { return std::string(row.param.name); });

TEST_F(TempFiles, AtEndOfFileGivesTheSameAnswerTwiceAndConsumesNothing) {
  OpenFilePtr empty = openFileForReading(makeFile("empty.txt", ""));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(atEndOfFile(*empty));
  EXPECT_TRUE(atEndOfFile(*empty));

  OpenFilePtr text = openFileForReading(makeFile("text.txt", "xy\nz"));
  ASSERT_TRUE(text);
  EXPECT_FALSE(atEndOfFile(*text));
  EXPECT_FALSE(atEndOfFile(*text));
  EXPECT_EQ(readFileLine(*text), "xy");
  EXPECT_FALSE(atEndOfFile(*text));
  EXPECT_FALSE(atEndOfFile(*text));
  EXPECT_EQ(readFileLine(*text), "z");
  EXPECT_TRUE(atEndOfFile(*text));
  EXPECT_TRUE(atEndOfFile(*text));
  EXPECT_EQ(readFileLine(*text), "") << "at the end a line is empty";
}

TEST_F(TempFiles, TallyCountsFromWhereTheFileStands) {
  // The first line is read with a CR at the end of the first area; the LF
  // after it belongs to that line end, not to the tally.
  const std::string bytes = letters(4095) + "\r\nab\n\ncd";
  OpenFilePtr file = openFileForReading(makeFile("rest.txt", bytes));
  ASSERT_TRUE(file);
  EXPECT_EQ(readFileLine(*file), letters(4095));
  const LineTally rest = tallyFileLines(*file);
  EXPECT_EQ((std::pair{rest.lineCount, rest.byteCount}),
            (std::pair{std::uint64_t{3}, std::uint64_t{4}}));

  rewindFile(*file);
  Bytes head(4095);
  ASSERT_EQ(readFileBytes(*file, head), 4095u);
  const LineTally afterBlock = tallyFileLines(*file);
  EXPECT_EQ((std::pair{afterBlock.lineCount, afterBlock.byteCount}),
            (std::pair{std::uint64_t{4}, std::uint64_t{4}}))
      << "the CR LF that starts the rest ends an empty line";
}

TEST_F(TempFiles, SecondPassAfterRewindGivesTheSameLines) {
  // Several refills, every line end form, and a CR LF across a refill edge.
  const std::string ends[] = {"\n"s, "\r\n"s, "\r"s, "\0"s};
  std::string bytes;
  Lines expected;
  for (std::size_t i = 0; bytes.size() < std::size_t{2} * 4096; ++i) {
    expected.push_back(letters(i % 97));
    bytes += expected.back() + ends[i % 4];
  }
  expected.push_back(letters(3 * 4096 - 1 - bytes.size()));
  bytes += expected.back() + "\r\n";
  expected.push_back(letters(9000));
  expected.push_back("last");
  bytes += expected[expected.size() - 2] + "\r" + expected.back();
  const std::string path = makeFile("passes.txt", bytes);

  OpenFilePtr file = openFileForReading(path);
  ASSERT_TRUE(file);
  const Lines first = readLines(*file, bytes.size());
  rewindFile(*file);
  const Lines second = readLines(*file, bytes.size());
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, first);
}

}  // namespace
