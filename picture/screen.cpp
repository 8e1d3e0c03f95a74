// The one-bit picture into graph's screen BMP, and a screen BMP out as a
// green-on-black PNG.
#include <algorithm>
#include <array>

#include "picture/picture.h"
#include "picture/stb_calls.h"

// Greys are compared as exact floats, so even a tiny difference makes a third grey and ends the
// match. While second still equals first, no second grey has been met.
std::optional<OneBitPicture> screenAsItIs(const GreyPicture& picture) {
  if (picture.width != kScreenWidth || picture.height != kScreenHeight || picture.light.empty()) {
    return std::nullopt;
  }
  const float first = picture.light.front();
  float second = first;
  for (const float light : picture.light) {
    if (light == first || light == second) continue;
    if (second != first) return std::nullopt;  // a third grey
    second = light;
  }
  // The lighter of two lit; one grey alone lit from the middle grey up.
  const float lit = first != second ? std::max(first, second) : first;
  // A picture all at 0 comes out dark and one all at 1 comes out lit; without this test the single
  // grey would equal lit everywhere and a black screen would turn fully lit.
  const bool oneLit = first != second || first >= linearLight(128);
  OneBitPicture bits{picture.width, picture.height,
                     std::vector<std::uint8_t>(picture.light.size())};
  for (std::size_t i = 0; i < picture.light.size(); ++i) {
    bits.lit[i] = oneLit && picture.light[i] == lit ? 1 : 0;
  }
  return bits;
}

// Parts that fall off the screen are clipped, so left and top may be negative: with left at -3,
// the picture's column 3 lands on screen column 0.
std::string screenBmpOf(const OneBitPicture& picture, int left, int top) {
  std::string bmp(kScreenBmpSize, '\0');
  const auto header = screenBmpHeader();
  std::copy(header.begin(), header.end(), bmp.begin());
  for (int y = 0; y < picture.height; ++y) {
    const int row = top + y;
    if (row < 0 || row >= kScreenHeight) continue;
    // The offset counts from the start of the whole file, header included, as bmp is indexed with
    // it directly.
    const std::size_t rowStart = screenRowOffset(row);
    for (int x = 0; x < picture.width; ++x) {
      const int column = left + x;
      if (column < 0 || column >= kScreenWidth) continue;
      const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                            static_cast<std::size_t>(x);
      if (picture.lit[i] == 0) continue;
      // The leftmost pixel of each byte is its highest bit.
      const std::size_t byte = rowStart + static_cast<std::size_t>(column / 8);
      // Column 10 is bit 0x20 of the row's byte 1. The OR keeps neighbours already lit in the same
      // byte.
      bmp[byte] = static_cast<char>(static_cast<std::uint8_t>(bmp[byte]) | (0x80U >> (column % 8)));
    }
  }
  return bmp;
}

std::string screenPngOf(std::span<const std::uint8_t> screenBmp) {
  // Only the size is checked, not the header; bytes past kScreenBmpSize are ignored.
  if (screenBmp.size() < kScreenBmpSize) return {};
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kScreenWidth) * kScreenHeight * 3, 0);
  for (int row = 0; row < kScreenHeight; ++row) {
    const std::size_t rowStart = screenRowOffset(row);
    for (int column = 0; column < kScreenWidth; ++column) {
      const std::uint8_t byte = screenBmp[rowStart + static_cast<std::size_t>(column / 8)];
      if ((byte & (0x80U >> (column % 8))) == 0) continue;
      // Three bytes a pixel: row 1, column 2 starts at (400 + 2) * 3 = 1206. Pixels skipped above
      // keep their zeros, which are black.
      const std::size_t pixel =
          (static_cast<std::size_t>(row) * kScreenWidth + static_cast<std::size_t>(column)) * 3;
      std::copy(kScreenGreen.begin(), kScreenGreen.end(),
                rgb.begin() + static_cast<std::ptrdiff_t>(pixel));
    }
  }
  return stb::encodePng(rgb.data(), kScreenWidth, kScreenHeight);
}
