// Tones before the dither: --normalize stretches the light to the picture's
// own darkest and lightest, --gamma raises it to 1/G; worked out by hand on
// a few pixels, the line that says so, and the lit share they give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/picture.h"

namespace {

ConversionSettings tones(bool normalize, double gamma) {
  ConversionSettings settings;
  settings.normalize = normalize;
  settings.gamma = gamma;
  return settings;
}

TEST(Tones, NormalizeThenGammaByHand) {
  struct Row {
    const char* name;
    ConversionSettings settings;
    std::vector<float> light, expected;
  };
  const Row rows[] = {
      {"Neither", tones(false, 1.0), {0.2F, 0.3F, 0.6F}, {0.2F, 0.3F, 0.6F}},
      {"Normalize", tones(true, 1.0), {0.2F, 0.3F, 0.6F}, {0.0F, 0.25F, 1.0F}},
      {"NormalizeOneGrey", tones(true, 1.0), {0.4F, 0.4F}, {0.4F, 0.4F}},
      {"GammaTwo", tones(false, 2.0), {0.25F, 0.0F, 1.0F}, {0.5F, 0.0F, 1.0F}},
      {"GammaHalf", tones(false, 0.5), {0.5F, 0.0F, 1.0F}, {0.25F, 0.0F, 1.0F}},
      {"Both", tones(true, 2.0), {0.2F, 0.3F, 0.6F}, {0.0F, 0.5F, 1.0F}},
  };
  for (const Row& row : rows) {
    GreyPicture picture{static_cast<int>(row.light.size()), 1, row.light};
    adjustTones(picture, row.settings);
    ASSERT_EQ(picture.light.size(), row.expected.size()) << row.name;
    for (std::size_t i = 0; i < row.expected.size(); ++i) {
      EXPECT_NEAR(picture.light[i], row.expected[i], 1e-6) << row.name << " pixel " << i;
    }
  }
}

TEST(Tones, TheLineSaysThemAndGammaLightensTheScreen) {
  // A flat dark grey of 10 % light: about a tenth of the pixels lit, more
  // than a quarter with gamma 2 (0.1 ^ 0.5 = 0.32).
  GreyPicture grey{400, 240, std::vector<float>(400 * 240, 0.1F)};
  auto litShare = [&](const ConversionSettings& settings) {
    GreyPicture picture = grey;
    adjustTones(picture, settings);
    const OneBitPicture bits = ditherPicture(picture, settings);
    int lit = 0;
    for (const std::uint8_t bit : bits.lit) lit += bit;
    return static_cast<double>(lit) / static_cast<double>(bits.lit.size());
  };
  EXPECT_NEAR(litShare(tones(false, 1.0)), 0.1, 0.01);
  EXPECT_NEAR(litShare(tones(false, 2.0)), 0.316, 0.01);

  Conversion conversion;
  conversion.sourceWidth = 1024;
  conversion.sourceHeight = 768;
  ConversionSettings settings = tones(true, 1.5);
  settings.invert = true;
  conversion.placement = placePicture(1024, 768, settings);
  EXPECT_EQ(conversionLine("photo.jpg", conversion, settings),
            "Converted photo.jpg: 1024x768 fitted to 320x240, Floyd-Steinberg, normalized, gamma "
            "1.5, inverted");
  EXPECT_EQ(conversionLine("photo.jpg", conversion, tones(false, 0.25)),
            "Converted photo.jpg: 1024x768 fitted to 320x240, Floyd-Steinberg, gamma 0.25");
  EXPECT_EQ(conversionLine("photo.jpg", conversion, tones(false, 2.0)),
            "Converted photo.jpg: 1024x768 fitted to 320x240, Floyd-Steinberg, gamma 2");
}

}  // namespace
