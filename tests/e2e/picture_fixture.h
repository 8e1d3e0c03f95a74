// Pictures the conversion tests make (with stb's writer, or GraphicsMagick
// for a GIF), what hp86xfer's conversion of each must give (the library's
// own decode with our conversion, in the test's process), and a look at a
// screen BMP's pixels. The pixel layout is written out here again.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "e2e/support/command_run.h"
#include "picture/picture.h"
#include "stb_easy_font.h"
#include "stb_image.h"
#include "stb_image_write.h"

namespace picturetest {

using namespace std::chrono_literals;

// Pixels, row after row from the top, `channels` bytes each.
struct Pixels {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<std::uint8_t> bytes;

  Pixels(int w, int h, int c, std::uint8_t fill = 0)
      : width(w),
        height(h),
        channels(c),
        bytes(
            static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(c),
            fill) {}
  std::uint8_t* at(int x, int y) {
    return bytes.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x)) *
                              static_cast<std::size_t>(channels);
  }
  void set(int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
           std::uint8_t alpha = 255) {
    std::uint8_t* p = at(x, y);
    const std::uint8_t all[4] = {red, green, blue, alpha};
    if (channels == 1) {
      p[0] = red;
    } else {
      for (int c = 0; c < channels; ++c) p[c] = all[c];
    }
  }
  void rectangle(int left, int top, int right, int bottom, std::uint8_t red, std::uint8_t green,
                 std::uint8_t blue, std::uint8_t alpha = 255) {
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) set(x, y, red, green, blue, alpha);
    }
  }
};

inline void appendTo(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<std::size_t>(size));
}

inline std::string asPng(const Pixels& pixels) {
  std::string file;
  stbi_write_png_to_func(appendTo, &file, pixels.width, pixels.height, pixels.channels,
                         pixels.bytes.data(), pixels.width * pixels.channels);
  return file;
}
inline std::string asJpeg(const Pixels& pixels, int quality = 90) {
  std::string file;
  stbi_write_jpg_to_func(appendTo, &file, pixels.width, pixels.height, pixels.channels,
                         pixels.bytes.data(), quality);
  return file;
}
inline std::string asBmp(const Pixels& pixels) {  // 24-bit for three channels
  std::string file;
  stbi_write_bmp_to_func(appendTo, &file, pixels.width, pixels.height, pixels.channels,
                         pixels.bytes.data());
  return file;
}

// A photo: smooth colour gradients with a soft light, a black card and a
// white card whose middles must come out dark and lit.
inline Pixels photoLike(int width, int height) {
  Pixels pixels(width, height, 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      const double v = static_cast<double>(y) / height;
      const double glow = std::exp(-((u - 0.3) * (u - 0.3) + (v - 0.4) * (v - 0.4)) * 8.0);
      auto channel = [](double value) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
      };
      pixels.set(x, y, channel(0.15 + 0.7 * u * glow + 0.2 * v), channel(0.1 + 0.8 * glow),
                 channel(0.6 - 0.5 * u + 0.2 * glow));
    }
  }
  // The cards: a tenth of the width each, near the right edge.
  pixels.rectangle(width * 6 / 10, height / 10, width * 7 / 10, height * 3 / 10, 0, 0, 0);
  pixels.rectangle(width * 8 / 10, height / 10, width * 9 / 10, height * 3 / 10, 255, 255, 255);
  return pixels;
}

// Text drawn with stb's easy font (its quads filled in), scale pixels a dot.
inline void drawText(Pixels& pixels, int left, int top, const std::string& text, int scale,
                     std::uint8_t value) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  std::vector<float> quads(60000);
  const int count = stb_easy_font_print(0, 0, buffer.data(), nullptr, quads.data(),
                                        static_cast<int>(quads.size() * sizeof(float)));
  for (int q = 0; q < count; ++q) {
    // Four vertices of x, y, z and a colour word: corners 0 and 2 suffice.
    const float* v = quads.data() + static_cast<std::size_t>(q) * 16;
    const int x0 = left + static_cast<int>(v[0]) * scale;
    const int y0 = top + static_cast<int>(v[1]) * scale;
    const int x1 = left + static_cast<int>(v[8]) * scale;
    const int y1 = top + static_cast<int>(v[9]) * scale;
    pixels.rectangle(std::max(0, x0), std::max(0, y0), std::min(pixels.width, x1),
                     std::min(pixels.height, y1), value, value, value);
  }
}

// Line art at the screen's own size: a frame, a cross and a grid, white on
// black, one bit already in grey.
inline Pixels lineArt() {
  Pixels pixels(400, 240, 1, 0);
  pixels.rectangle(0, 0, 400, 2, 255, 255, 255);
  pixels.rectangle(0, 238, 400, 240, 255, 255, 255);
  pixels.rectangle(0, 0, 2, 240, 255, 255, 255);
  pixels.rectangle(398, 0, 400, 240, 255, 255, 255);
  for (int i = 0; i < 240; ++i) {
    pixels.set(80 + i, i, 255, 255, 255);
    pixels.set(319 - i, i, 255, 255, 255);
  }
  for (int x = 20; x < 380; x += 40) pixels.rectangle(x, 20, x + 1, 220, 255, 255, 255);
  for (int y = 20; y < 221; y += 40) pixels.rectangle(20, y, 380, y + 1, 255, 255, 255);
  return pixels;
}

// Black text on a transparent page, as a logo comes: shown on the HP-86B
// only as its negative (--invert).
inline Pixels textOnTransparency() {
  Pixels pixels(400, 120, 4, 0);
  drawText(pixels, 12, 14, "HP-86B", 9, 0);
  return pixels;
}

// A GIF made by GraphicsMagick from a PNG (stb writes no GIF); empty when
// the tool is missing or failed.
inline bool gifByGraphicsMagick(const std::string& pngPath, const std::string& gifPath) {
  return e2e::runCommand({"gm", "convert", pngPath, gifPath}, 60s).succeeded();
}

inline std::span<const std::uint8_t> bytesOf(const std::string& file) {
  return {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
}

// The pixel (x, y) of a screen BMP: 62 header bytes, rows of 52 bytes
// bottom row first, the leftmost pixel the highest bit.
inline bool litIn(const std::string& bmp, int x, int y) {
  const std::size_t at =
      62 + 52 * static_cast<std::size_t>(239 - y) + static_cast<std::size_t>(x / 8);
  return (static_cast<std::uint8_t>(bmp[at]) & (0x80U >> (x % 8))) != 0;
}

// The rows of a screen BMP as they go to the HP-86B, top row first.
inline std::string rowsOf(const std::string& bmp) {
  std::string rows;
  for (int r = 0; r < 240; ++r) rows += bmp.substr(62 + 52 * static_cast<std::size_t>(239 - r), 50);
  return rows;
}

}  // namespace picturetest
