// Grey in linear light from each pixel's colour and transparency, and the
// place a picture gets on the 400 x 240 screen: fitted and centred, filled
// and cut, for square pixels and for pixels of another shape. Every answer
// worked out by hand from the sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <span>
#include <string>

#include "picture/picture.h"
#include "stb_image_write.h"

namespace {

struct GreyCase {
  const char* name;
  std::uint8_t red, green, blue, alpha;
  bool invert;
  float light;
};

void PrintTo(const GreyCase& grey, std::ostream* out) { *out << grey.name; }

// sRGB 188 is the grey of half the light; 128, a fifth of it.
const GreyCase kGreyCases[] = {
    {"White", 255, 255, 255, 255, false, 1.0F},
    {"Black", 0, 0, 0, 255, false, 0.0F},
    {"HalfLight", 188, 188, 188, 255, false, 0.50289F},
    {"MidValue", 128, 128, 128, 255, false, 0.21586F},
    {"DarkValueOnTheLine", 10, 10, 10, 255, false, 0.0030353F},
    {"Red", 255, 0, 0, 255, false, 0.2126F},
    {"Green", 0, 255, 0, 255, false, 0.7152F},
    {"Blue", 0, 0, 255, 255, false, 0.0722F},
    {"TransparentWhiteIsBlack", 255, 255, 255, 0, false, 0.0F},
    {"HalfTransparentWhite", 255, 255, 255, 128, false, 0.50196F},
    {"InvertedBlackIsWhite", 0, 0, 0, 255, true, 1.0F},
    {"InvertedWhiteIsBlack", 255, 255, 255, 255, true, 0.0F},
    // The negative of 188 is 67: the encoded value turned, not the light.
    {"InvertedHalfLight", 188, 188, 188, 255, true, 0.056128F},
    {"InvertedTransparentStaysBlack", 0, 0, 0, 0, true, 0.0F},
};

class Greys : public ::testing::TestWithParam<GreyCase> {};

TEST_P(Greys, AreTheLightOnBlack) {
  const GreyCase& test = GetParam();
  EXPECT_NEAR(greyOfPixel(test.red, test.green, test.blue, test.alpha, test.invert), test.light,
              2e-5F);
}

INSTANTIATE_TEST_SUITE_P(Pixels, Greys, ::testing::ValuesIn(kGreyCases),
                         [](const auto& row) { return std::string(row.param.name); });

struct PlaceCase {
  const char* name;
  int width, height;
  Fitting fitting;
  int aspectWidth, aspectHeight;
  int placedWidth, placedHeight, left, top;
  float sourceLeft, sourceTop, sourceRight, sourceBottom;
  int coverWidth, coverHeight;
};

void PrintTo(const PlaceCase& place, std::ostream* out) { *out << place.name; }

const PlaceCase kPlaceCases[] = {
    {"ScreenSized", 400, 240, Fitting::Fit, 1, 1, 400, 240, 0, 0, 0, 0, 1, 1, 0, 0},
    // 768 rows to 240: 0.3125, so 1024 columns to 320, 40 dark each side.
    {"FourByThree", 1024, 768, Fitting::Fit, 1, 1, 320, 240, 40, 0, 0, 0, 1, 1, 0, 0},
    {"Photo", 4000, 3000, Fitting::Fit, 1, 1, 320, 240, 40, 0, 0, 0, 1, 1, 0, 0},
    // 4000 rows to 240: 0.06, 3000 columns to 180.
    {"Tall", 3000, 4000, Fitting::Fit, 1, 1, 180, 240, 110, 0, 0, 0, 1, 1, 0, 0},
    // 4000 columns to 400: 0.1, 1000 rows to 100.
    {"Wide", 4000, 1000, Fitting::Fit, 1, 1, 400, 100, 0, 70, 0, 0, 1, 1, 0, 0},
    {"SmallGrows", 100, 50, Fitting::Fit, 1, 1, 400, 200, 0, 20, 0, 0, 1, 1, 0, 0},
    {"OnePixelWideStaysOne", 1, 10000, Fitting::Fit, 1, 1, 1, 240, 199, 0, 0, 0, 1, 1, 0, 0},
    // Covered at 400 / 1024: 768 rows to 300, the middle 240 shown (0.1 to 0.9).
    {"FillFourByThree", 1024, 768, Fitting::Fill, 1, 1, 400, 240, 0, 0, 0, 0.1F, 1, 0.9F, 400, 300},
    // Covered at 0.24: 4000 columns to 960, the middle 400 shown.
    {"FillWide", 4000, 1000, Fitting::Fill, 1, 1, 400, 240, 0, 0, 0.291667F, 0, 0.708333F, 1, 960,
     240},
    {"FillTall", 3000, 4000, Fitting::Fill, 1, 1, 400, 240, 0, 0, 0, 0.275F, 1, 0.725F, 400, 533},
    // Pixels twice as wide as tall: the screen is 800 x 240 square units, a
    // 400 x 240 picture fills 400 of them: 200 screen pixels.
    {"WidePixels", 400, 240, Fitting::Fit, 2, 1, 200, 240, 100, 0, 0, 0, 1, 1, 0, 0},
    // Twice as tall as wide: the screen is 400 x 480 units, the picture
    // 400 x 240 of them, 120 rows.
    {"TallPixels", 400, 240, Fitting::Fit, 1, 2, 400, 120, 0, 60, 0, 0, 1, 1, 0, 0},
    // 5:6 pixels: the screen is 2000 x 1440 units, 1024 x 768 scaled by
    // 1.875 is 1920 x 1440: 384 x 240 pixels.
    {"FiveBySixPixels", 1024, 768, Fitting::Fit, 5, 6, 384, 240, 8, 0, 0, 0, 1, 1, 0, 0},
};

class Placements : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Placements, PutThePictureWhereTheSizesSay) {
  const PlaceCase& test = GetParam();
  ConversionSettings settings;
  settings.fitting = test.fitting;
  settings.aspectWidth = test.aspectWidth;
  settings.aspectHeight = test.aspectHeight;
  const Placement placement = placePicture(test.width, test.height, settings);
  EXPECT_EQ(placement.width, test.placedWidth);
  EXPECT_EQ(placement.height, test.placedHeight);
  EXPECT_EQ(placement.left, test.left);
  EXPECT_EQ(placement.top, test.top);
  EXPECT_NEAR(placement.sourceLeft, test.sourceLeft, 1e-5F);
  EXPECT_NEAR(placement.sourceTop, test.sourceTop, 1e-5F);
  EXPECT_NEAR(placement.sourceRight, test.sourceRight, 1e-5F);
  EXPECT_NEAR(placement.sourceBottom, test.sourceBottom, 1e-5F);
  if (test.fitting == Fitting::Fill) {
    EXPECT_EQ(placement.coverWidth, test.coverWidth);
    EXPECT_EQ(placement.coverHeight, test.coverHeight);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Placements, ::testing::ValuesIn(kPlaceCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Scaling keeps a flat grey flat and within black and white; at its own
// size a picture passes untouched, so line art keeps its edges.
TEST(ScaleForScreen, KeepsFlatGreyAndAnOwnSizePictureAsItIs) {
  GreyPicture flat{1000, 600, std::vector<float>(600000, 0.25F)};
  const GreyPicture scaled = scaleForScreen(flat, placePicture(1000, 600, ConversionSettings{}));
  ASSERT_EQ(scaled.width, 400);
  ASSERT_EQ(scaled.height, 240);
  for (float light : scaled.light) ASSERT_NEAR(light, 0.25F, 1e-4F);

  GreyPicture edges{400, 240, std::vector<float>(96000, 0.0F)};
  for (int y = 0; y < 240; ++y) edges.light[static_cast<std::size_t>(y) * 400 + 200] = 1.0F;
  const GreyPicture same = scaleForScreen(edges, placePicture(400, 240, ConversionSettings{}));
  EXPECT_EQ(same.light, edges.light);

  // A hard black-white edge makes the cubic filters overshoot: clamped.
  GreyPicture step{800, 480, std::vector<float>(384000, 0.0F)};
  for (int y = 0; y < 480; ++y) {
    for (int x = 400; x < 800; ++x)
      step.light[static_cast<std::size_t>(y) * 800 + static_cast<std::size_t>(x)] = 1.0F;
  }
  const GreyPicture halved = scaleForScreen(step, placePicture(800, 480, ConversionSettings{}));
  for (float light : halved.light) {
    ASSERT_GE(light, 0.0F);
    ASSERT_LE(light, 1.0F);
  }
  EXPECT_EQ(halved.light[0], 0.0F);
  EXPECT_EQ(halved.light[399], 1.0F);
}

// The box averaged over before scaling leaves the scaler four pixels or
// more per screen pixel on the tighter axis: 4000 x 3000 fitted to
// 320 x 240 is 12.5 a pixel, box 3; 6000 x 4000 to 360 x 240, 16.7, box 4;
// 3200 x 1920 to 400 x 240, 8, box 2; 1600 x 960, 4, no box; filled,
// 8000 x 3000 shows 6400 x 3000 of it, 16 across and 12.5 down, box 3.
TEST(AveragingBoxes, LeaveTheScalerFourPixelsAScreenPixel) {
  struct Row {
    const char* name;
    int width, height;
    Fitting fitting;
    int box;
  };
  const Row rows[] = {
      {"TwelveMegapixels", 4000, 3000, Fitting::Fit, 3},
      {"TwentyFourMegapixels", 6000, 4000, Fitting::Fit, 4},
      {"EightAPixel", 3200, 1920, Fitting::Fit, 2},
      {"FourAPixel", 1600, 960, Fitting::Fit, 1},
      {"TheScreenItself", 400, 240, Fitting::Fit, 1},
      {"FilledWide", 8000, 3000, Fitting::Fill, 3},
  };
  for (const Row& row : rows) {
    ConversionSettings settings;
    settings.fitting = row.fitting;
    EXPECT_EQ(averagingBox(row.width, row.height, placePicture(row.width, row.height, settings)),
              row.box)
        << row.name;
  }
}

// A picture scaled from its grey averaged over boxes is the picture scaled
// from all its pixels, within what a pixel's dither could tell, and in the
// same place: a bar of light lands on the same screen column, though the
// boxes leave out the last row (3204 x 1925 fitted to 400 x 240 is 8
// pixels a screen pixel and a little more, box 2, and 1925 is odd).
TEST(AveragingBoxes, ScaleToWhatAllThePixelsScaleTo) {
  constexpr int kWidth = 3204;
  constexpr int kHeight = 1925;
  std::string pnm = "P5\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool bar = x >= 1600 && x < 1640;
      pnm.push_back(static_cast<char>(bar ? 255 : (x / 8 + y / 5) % 160));
    }
  }
  const std::span file(reinterpret_cast<const std::uint8_t*>(pnm.data()), pnm.size());
  for (const Fitting fitting : {Fitting::Fit, Fitting::Fill}) {
    ConversionSettings settings;
    settings.fitting = fitting;
    const Placement placement = placePicture(kWidth, kHeight, settings);
    const int box = averagingBox(kWidth, kHeight, placement);
    ASSERT_EQ(box, 2);
    const DecodedPicture all = decodePicture(file, false);
    const DecodedPicture boxed = decodePicture(file, false, box);
    ASSERT_EQ(boxed.grey.width, 1602);
    ASSERT_EQ(boxed.grey.height, 962);
    EXPECT_EQ(boxed.height, kHeight);
    const GreyPicture fromAll = scaleForScreen(all.grey, placement);
    const GreyPicture fromBoxes = scaleForScreen(boxed.grey, placementOnBoxes(placement, boxed));
    ASSERT_EQ(fromBoxes.width, fromAll.width);
    ASSERT_EQ(fromBoxes.height, fromAll.height);
    float most = 0.0F;
    for (std::size_t i = 0; i < fromAll.light.size(); ++i) {
      most = std::max(most, std::abs(fromAll.light[i] - fromBoxes.light[i]));
    }
    // A hundredth of the light: the difference is 0.3 % at the bar's edges.
    EXPECT_LT(most, 0.01F) << (fitting == Fitting::Fit ? "fit" : "fill");
    // The bar's column in the middle row: the lightest one, both ways.
    const auto middle =
        static_cast<std::size_t>(fromAll.height / 2) * static_cast<std::size_t>(fromAll.width);
    auto lightestColumn = [&](const GreyPicture& picture) {
      const auto row = picture.light.begin() + static_cast<std::ptrdiff_t>(middle);
      return std::max_element(row, row + picture.width) - row;
    };
    EXPECT_EQ(lightestColumn(fromBoxes), lightestColumn(fromAll));
  }
}

}  // namespace
