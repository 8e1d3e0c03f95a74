// The screen drawn with Unicode braille cells: each cell is two dots
// across and four down, so that a line of text shows four rows of dots.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "graph/screen_bmp.h"
#include "picture/picture.h"

namespace {

constexpr int kDotsAcrossCell = 2;
constexpr int kDotsDownCell = 4;

// The bit of each dot in a braille character, by its place in the cell
// (the dots are numbered down the left column, then the right, and the
// bottom row's two came last).
constexpr std::uint8_t kDotBits[kDotsDownCell][kDotsAcrossCell] = {
    {0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};

bool litAt(std::span<const std::uint8_t> screenBmp, int x, int y) {
  const std::uint8_t byte = screenBmp[screenRowOffset(y) + static_cast<std::size_t>(x / 8)];
  return (byte & (0x80U >> (x % 8))) != 0;
}

// U+2800 plus the dots, in UTF-8.
void appendCell(std::string& line, std::uint8_t dots) {
  line.push_back(static_cast<char>(0xE2));
  line.push_back(static_cast<char>(0xA0 | (dots >> 6)));
  line.push_back(static_cast<char>(0x80 | (dots & 0x3F)));
}

}  // namespace

std::vector<std::string> screenBrailleLines(std::span<const std::uint8_t> screenBmp,
                                            std::size_t columns) {
  if (columns == 0 || screenBmp.size() < kScreenBmpSize) return {};
  // A screen pixel per dot at most; fewer dots share the pixels out, each
  // lit when at least half of the pixels it stands for are lit. Dots keep
  // the screen's shape: a braille dot is about as wide as it is high.
  const int cells =
      static_cast<int>(std::min<std::size_t>(columns, kScreenWidth / kDotsAcrossCell));
  const int dotsAcross = cells * kDotsAcrossCell;
  const int dotsDown = std::max(1, (kScreenHeight * dotsAcross + kScreenWidth / 2) / kScreenWidth);
  const int lines = (dotsDown + kDotsDownCell - 1) / kDotsDownCell;
  auto dotLit = [&](int dotX, int dotY) {
    if (dotY >= dotsDown) return false;
    const int left = dotX * kScreenWidth / dotsAcross;
    const int right = (dotX + 1) * kScreenWidth / dotsAcross;
    const int top = dotY * kScreenHeight / dotsDown;
    const int bottom = (dotY + 1) * kScreenHeight / dotsDown;
    int lit = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) lit += litAt(screenBmp, x, y) ? 1 : 0;
    }
    return 2 * lit >= (right - left) * (bottom - top);
  };
  std::vector<std::string> drawn;
  for (int line = 0; line < lines; ++line) {
    std::string text;
    for (int cell = 0; cell < cells; ++cell) {
      std::uint8_t dots = 0;
      for (int row = 0; row < kDotsDownCell; ++row) {
        for (int column = 0; column < kDotsAcrossCell; ++column) {
          if (dotLit(cell * kDotsAcrossCell + column, line * kDotsDownCell + row)) {
            dots |= kDotBits[row][column];
          }
        }
      }
      appendCell(text, dots);
    }
    drawn.push_back(std::move(text));
  }
  return drawn;
}
