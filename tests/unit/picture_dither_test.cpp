// Grey to one bit, on pictures small enough to work out by hand: each
// diffusion's weights (right, below left, below, below right; Atkinson's
// two to the right and two rows down; every other row scanned right to
// left with the weights mirrored), the eighth of the error Atkinson drops,
// the Bayer levels, and the threshold taken on the grey as shown.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "picture/picture.h"

namespace {

struct DitherCase {
  const char* name;
  Dither dither;
  int threshold;
  int width;
  std::vector<float> light;  // row after row
  std::string lit;           // '1' lit, '0' dark, row after row
};

void PrintTo(const DitherCase& dither, std::ostream* out) { *out << dither.name; }

float srgb(int value) { return linearLight(static_cast<std::uint8_t>(value)); }

const DitherCase kDitherCases[] = {
    {"FloydSteinbergBlackStaysBlack", Dither::FloydSteinberg, 128, 3, {0, 0, 0, 0, 0, 0}, "000000"},
    {"FloydSteinbergWhiteStaysLit", Dither::FloydSteinberg, 128, 3, {1, 1, 1, 1, 1, 1}, "111111"},
    // 0.5 lights; its -0.5 takes 7/16 from the next, which stays dark and
    // hands on 0.28125, and so on.
    {"FloydSteinbergHalfAlternates", Dither::FloydSteinberg, 128, 4, {.5F, .5F, .5F, .5F}, "1010"},
    // 0.3 + 0.3 * 7/16 = 0.43125 dark; 0.4 + 0.13125 = 0.53125 lit.
    {"FloydSteinbergRightShareStaysDark", Dither::FloydSteinberg, 128, 2, {.3F, .3F}, "00"},
    {"FloydSteinbergRightShareLights", Dither::FloydSteinberg, 128, 2, {.3F, .4F}, "01"},
    // (1,0) = 0.58125 lit; the second row goes right to left (serpentine),
    // its weights mirrored: (1,1) = 0.45 + 0.01875 - 0.1309 = 0.3379 dark,
    // and 7/16 of it goes left: (0,1) = 0.45 + 0.09375 - 0.0785 + 0.1478 =
    // 0.6131 lit.
    {"FloydSteinbergAllFourShares",
     Dither::FloydSteinberg,
     128,
     2,
     {.3F, .45F, .45F, .45F},
     "0110"},
    // A quarter grey: one of four lit, the last one scanned, (0,1): the
    // second row right to left, (1,1) = 0.3779 dark, (0,1) = 0.5609 lit.
    {"FloydSteinbergQuarterGrey", Dither::FloydSteinberg, 128, 2, {.25F, .25F, .25F, .25F}, "0010"},
    {"AtkinsonBlackStaysBlack", Dither::Atkinson, 128, 2, {0, 0, 0, 0}, "0000"},
    {"AtkinsonWhiteStaysLit", Dither::Atkinson, 128, 2, {1, 1, 1, 1}, "1111"},
    // -0.5 / 8 to the next two; 0.4375 dark gives 0.0547 to the two after it:
    // the third 0.4922 dark, the fourth 0.5 + 0.0547 + 0.0615 lit.
    {"AtkinsonTwoToTheRight", Dither::Atkinson, 128, 4, {.5F, .5F, .5F, .5F}, "1001"},
    // A column: the first row's error reaches two rows down.
    {"AtkinsonTwoRowsDown", Dither::Atkinson, 128, 1, {.5F, .5F, .5F}, "100"},
    // 0.35 + 0.45 / 8 = 0.406 stays dark; Floyd-Steinberg's 7/16 lights it
    // (0.35 + 0.197 = 0.547).
    {"AtkinsonPassesOnlyAnEighth", Dither::Atkinson, 128, 2, {.45F, .35F}, "00"},
    {"FloydSteinbergPassesSevenSixteenths", Dither::FloydSteinberg, 128, 2, {.45F, .35F}, "01"},
    {"OrderedBlack", Dither::Ordered, 128, 4, {0, 0, 0, 0}, "0000"},
    {"OrderedWhite", Dither::Ordered, 128, 4, {1, 1, 1, 1}, "1111"},
    // Levels 0 32 8 40 / 48 16 56 24: above (level + 0.5) / 64.
    {"OrderedHalf", Dither::Ordered, 128, 4, {.5F, .5F, .5F, .5F, .5F, .5F, .5F, .5F}, "10100101"},
    {"OrderedOneLevel",
     Dither::Ordered,
     128,
     4,
     {1.0F / 64, 1.0F / 64, 1.0F / 64, 1.0F / 64},
     "1000"},
    {"OrderedQuarter",
     Dither::Ordered,
     128,
     4,
     {.25F, .25F, .25F, .25F, .25F, .25F, .25F, .25F},
     "10100000"},
    // The threshold is the grey a viewer shows: 128 lit, 127 dark.
    {"ThresholdAtItsValue",
     Dither::Threshold,
     128,
     4,
     {srgb(127), srgb(128), srgb(255), 0},
     "0110"},
    {"ThresholdHigh", Dither::Threshold, 250, 3, {srgb(249), srgb(250), srgb(200)}, "010"},
    {"ThresholdZeroLightsAll", Dither::Threshold, 0, 2, {0, srgb(1)}, "11"},
};

class Dithers : public ::testing::TestWithParam<DitherCase> {};

TEST_P(Dithers, LightThePixelsWorkedOutByHand) {
  const DitherCase& test = GetParam();
  GreyPicture grey;
  grey.width = test.width;
  grey.height = static_cast<int>(test.light.size()) / test.width;
  grey.light = test.light;
  ConversionSettings settings;
  settings.dither = test.dither;
  settings.threshold = test.threshold;
  const OneBitPicture bits = ditherPicture(grey, settings);
  ASSERT_EQ(bits.width, grey.width);
  ASSERT_EQ(bits.height, grey.height);
  std::string lit;
  for (std::uint8_t bit : bits.lit) lit.push_back(bit != 0 ? '1' : '0');
  EXPECT_EQ(lit, test.lit);
}

INSTANTIATE_TEST_SUITE_P(Pictures, Dithers, ::testing::ValuesIn(kDitherCases),
                         [](const auto& row) { return std::string(row.param.name); });

// An 8 x 8 block of one grey lights as many pixels as the Bayer levels
// below it: the light, not the encoded value, decides the share.
TEST(OrderedDither, LightsOneLevelPerSixtyFourthOfLight) {
  for (int lit : {0, 1, 16, 32, 48, 63}) {
    GreyPicture grey{
        8, 8, std::vector<float>(64, static_cast<float>(lit) / 64.0F + 0.5F / 64.0F + 1e-4F)};
    ConversionSettings settings;
    settings.dither = Dither::Ordered;
    const OneBitPicture bits = ditherPicture(grey, settings);
    int count = 0;
    for (std::uint8_t bit : bits.lit) count += bit;
    EXPECT_EQ(count, lit + 1) << "at " << lit << "/64 of light";
  }
}

// Error diffusion keeps the light: a mid grey in linear light (sRGB 188)
// lights about half of a large area, a mid value in sRGB (128) about a fifth.
TEST(FloydSteinberg, LightsTheShareOfLinearLight) {
  for (const auto& [value, share] : {std::pair{188, 0.503}, std::pair{128, 0.216}}) {
    GreyPicture grey{64, 64, std::vector<float>(64 * 64, srgb(value))};
    const OneBitPicture bits = ditherPicture(grey, ConversionSettings{});
    int count = 0;
    for (std::uint8_t bit : bits.lit) count += bit;
    EXPECT_NEAR(count / 4096.0, share, 0.01) << "sRGB " << value;
  }
}

}  // namespace
