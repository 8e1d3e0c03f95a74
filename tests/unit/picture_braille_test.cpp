// The screen drawn in braille cells: known pixels of a small picture and
// the cells they make, worked out by hand. A cell's dots are numbered down
// the left column (1, 2, 3), then the right (4, 5, 6), then the bottom row
// (7 left, 8 right); dot n is bit n-1 of the character after U+2800.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/picture.h"

namespace {

// A screen BMP with the given pixels lit.
std::vector<std::uint8_t> screenWith(const std::vector<std::pair<int, int>>& lit) {
  std::vector<std::uint8_t> bmp(kScreenBmpSize, 0);
  const auto header = screenBmpHeader();
  std::copy(header.begin(), header.end(), bmp.begin());
  for (const auto& [x, y] : lit) {
    bmp[screenRowOffset(y) + static_cast<std::size_t>(x / 8)] |=
        static_cast<std::uint8_t>(0x80U >> (x % 8));
  }
  return bmp;
}

// The cell U+2800 + dots, in UTF-8, and a line of blank cells around some.
std::string cell(unsigned dots) {
  return {static_cast<char>(0xE2), static_cast<char>(0xA0 | (dots >> 6)),
          static_cast<char>(0x80 | (dots & 0x3F))};
}
std::string blankCells(int count) {
  std::string line;
  for (int i = 0; i < count; ++i) line += cell(0);
  return line;
}

TEST(ScreenBraille, AtTwoHundredColumnsEachDotIsOnePixel) {
  // Top left cell: dots 1 (0,0), 8 (1,3); the cell right of it: dot 5
  // (3,1); the bottom right cell: dot 7 (398,239).
  const auto bmp = screenWith({{0, 0}, {1, 3}, {3, 1}, {398, 239}});
  const std::vector<std::string> lines = screenBrailleLines(bmp, 200);
  ASSERT_EQ(lines.size(), 60U);
  EXPECT_EQ(lines[0], cell(0x01 | 0x80) + cell(0x10) + blankCells(198));
  for (std::size_t line = 1; line < 59; ++line) EXPECT_EQ(lines[line], blankCells(200)) << line;
  EXPECT_EQ(lines[59], blankCells(199) + cell(0x40));
  // A wider terminal gets no more than a dot per pixel.
  EXPECT_EQ(screenBrailleLines(bmp, 300), lines);
}

TEST(ScreenBraille, NarrowerADotIsLitWhenHalfItsPixelsAre) {
  // 100 columns: 200 x 120 dots, each for 2 x 2 pixels, in 30 lines.
  // Dot (0,0): 2 of its 4 pixels lit; dot (1,0): 1 of 4, not lit; dot
  // (0,1), pixels (0..1, 2..3): all 4.
  const auto bmp = screenWith({{0, 0}, {1, 1}, {2, 0}, {0, 2}, {1, 2}, {0, 3}, {1, 3}});
  const std::vector<std::string> lines = screenBrailleLines(bmp, 100);
  ASSERT_EQ(lines.size(), 30U);
  EXPECT_EQ(lines[0], cell(0x01 | 0x02) + blankCells(99));
  for (std::size_t line = 1; line < 30; ++line) EXPECT_EQ(lines[line], blankCells(100)) << line;
}

TEST(ScreenBraille, AWholeLitScreenFillsEveryCellAtAnyWidth) {
  std::vector<std::uint8_t> bmp = screenWith({});
  for (int y = 0; y < kScreenHeight; ++y) {
    for (std::size_t i = 0; i < kScreenWidth / 8; ++i) bmp[screenRowOffset(y) + i] = 0xFF;
  }
  // 80 columns: 160 x 96 dots, 24 lines; 7: 14 x 8 dots, 2 lines; all
  // eight dots of each cell.
  struct Row {
    std::size_t columns;
    std::size_t lines;
  };
  for (const Row row : {Row{80, 24}, Row{200, 60}, Row{7, 2}}) {
    const std::vector<std::string> lines = screenBrailleLines(bmp, row.columns);
    ASSERT_EQ(lines.size(), row.lines) << row.columns;
    std::string full;
    for (std::size_t i = 0; i < row.columns; ++i) full += cell(0xFF);
    for (const std::string& line : lines) EXPECT_EQ(line, full) << row.columns;
  }
  // 5 columns: 10 x 6 dots; the second line's cells have their top two
  // rows of dots only (1, 2, 4, 5).
  const std::vector<std::string> five = screenBrailleLines(bmp, 5);
  ASSERT_EQ(five.size(), 2U);
  EXPECT_EQ(five[1], cell(0x1B) + cell(0x1B) + cell(0x1B) + cell(0x1B) + cell(0x1B));
  EXPECT_TRUE(screenBrailleLines(bmp, 0).empty());
}

}  // namespace
