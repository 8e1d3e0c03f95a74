// Grey to one bit: two error diffusions, an ordered dither and a plain
// threshold. Light is linear, so the share of lit pixels follows the
// picture's light and not its encoded values.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "picture/picture.h"

namespace {

constexpr float kMidLight = 0.5F;

std::size_t at(int x, int y, int width) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
         static_cast<std::size_t>(x);
}

// Error diffusion, row by row. Each row of errors is kept
// with two spare places either side, so that the weights may fall off the
// picture's edges without a test per pixel.
struct Spread {
  int dx;
  int dy;
  float weight;
};

template <std::size_t N, int Rows>
OneBitPicture diffuse(const GreyPicture& picture, const std::array<Spread, N>& spreads) {
  constexpr int kMargin = 2;
  OneBitPicture out{picture.width, picture.height, std::vector<std::uint8_t>(picture.light.size())};
  const std::size_t rowSize = static_cast<std::size_t>(picture.width) + std::size_t{2} * kMargin;
  std::vector<float> errors(rowSize * Rows, 0.0F);
  auto errorRow = [&](int y) {
    return errors.data() + rowSize * static_cast<std::size_t>(y % Rows);
  };

  for (int y = 0; y < picture.height; ++y) {
    float* here = errorRow(y) + kMargin;
    // Serpentine: every other row right to left, the weights mirrored, so
    // that the error does not always run the same way and draw diagonal
    // worms across dark smooth areas.
    const bool backwards = y % 2 == 1;
    const int step = backwards ? -1 : 1;
    for (int i = 0; i < picture.width; ++i) {
      const int x = backwards ? picture.width - 1 - i : i;
      const float value = picture.light[at(x, y, picture.width)] + here[x];
      const bool lit = value >= kMidLight;
      out.lit[at(x, y, picture.width)] = lit ? 1 : 0;
      const float error = value - (lit ? 1.0F : 0.0F);
      for (const Spread& spread : spreads) {
        errorRow(y + spread.dy)[kMargin + x + step * spread.dx] += error * spread.weight;
      }
    }
    // This row's place is the one two (or three) rows on.
    std::fill(errorRow(y), errorRow(y) + rowSize, 0.0F);
  }
  return out;
}

constexpr std::array<Spread, 4> kFloydSteinberg = {
    Spread{1, 0, 7.0F / 16}, Spread{-1, 1, 3.0F / 16}, Spread{0, 1, 5.0F / 16},
    Spread{1, 1, 1.0F / 16}};

// Only six eighths of the error goes on: highlights and shadows stay clean.
constexpr std::array<Spread, 6> kAtkinson = {Spread{1, 0, 1.0F / 8},  Spread{2, 0, 1.0F / 8},
                                             Spread{-1, 1, 1.0F / 8}, Spread{0, 1, 1.0F / 8},
                                             Spread{1, 1, 1.0F / 8},  Spread{0, 2, 1.0F / 8}};

// The 8 x 8 Bayer matrix: each level lights one more pixel, as far as
// possible from the ones lit before.
constexpr std::array<std::array<int, 8>, 8> kBayer = {{
    {0, 32, 8, 40, 2, 34, 10, 42},
    {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},
    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},
    {63, 31, 55, 23, 61, 29, 53, 21},
}};

OneBitPicture ordered(const GreyPicture& picture) {
  OneBitPicture out{picture.width, picture.height, std::vector<std::uint8_t>(picture.light.size())};
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const int level = kBayer[static_cast<std::size_t>(y % 8)][static_cast<std::size_t>(x % 8)];
      const float limit = (static_cast<float>(level) + 0.5F) / 64.0F;
      out.lit[at(x, y, picture.width)] = picture.light[at(x, y, picture.width)] > limit ? 1 : 0;
    }
  }
  return out;
}

OneBitPicture threshold(const GreyPicture& picture, int level) {
  OneBitPicture out{picture.width, picture.height, std::vector<std::uint8_t>(picture.light.size())};
  const float limit = linearLight(static_cast<std::uint8_t>(std::clamp(level, 0, 255)));
  for (std::size_t i = 0; i < picture.light.size(); ++i) {
    out.lit[i] = picture.light[i] >= limit ? 1 : 0;
  }
  return out;
}

}  // namespace

OneBitPicture ditherPicture(const GreyPicture& picture, const ConversionSettings& settings) {
  switch (settings.dither) {
    case Dither::FloydSteinberg:
      return diffuse<kFloydSteinberg.size(), 2>(picture, kFloydSteinberg);
    case Dither::Atkinson:
      return diffuse<kAtkinson.size(), 3>(picture, kAtkinson);
    case Dither::Ordered:
      return ordered(picture);
    case Dither::Threshold:
      return threshold(picture, settings.threshold);
  }
  return {};
}

void adjustTones(GreyPicture& picture, const ConversionSettings& settings) {
  if (picture.light.empty()) return;
  if (settings.normalize) {
    const auto [darkest, lightest] =
        std::minmax_element(picture.light.begin(), picture.light.end());
    const float low = *darkest;
    const float span = *lightest - low;
    if (span > 0.0F) {
      for (float& light : picture.light) light = (light - low) / span;
    }
  }
  if (settings.gamma != 1.0 && settings.gamma > 0.0) {
    const auto power = static_cast<float>(1.0 / settings.gamma);
    for (float& light : picture.light) light = std::pow(light, power);
  }
}
