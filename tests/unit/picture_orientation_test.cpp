// A photo's EXIF orientation: the tag read from JPEGs made here with an
// APP1 segment spliced in byte by byte (both byte orders, fill bytes, and
// damaged segments that must be ignored, never followed past their end),
// the eight turns worked out by hand on a 3 x 2 picture, and the whole
// conversion of a tagged JPEG against the same picture stored upright.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "stb_image_write.h"

namespace {

using namespace std::string_literals;

std::span<const std::uint8_t> bytesOf(const std::string& file) {
  return {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
}

void appendTo(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<std::size_t>(size));
}

std::string jpegOf(int width, int height, const std::vector<std::uint8_t>& grey) {
  std::string file;
  stbi_write_jpg_to_func(appendTo, &file, width, height, 1, grey.data(), 100);
  return file;
}

std::string pngOf(int width, int height, const std::vector<std::uint8_t>& grey) {
  std::string file;
  stbi_write_png_to_func(appendTo, &file, width, height, 1, grey.data(), width);
  return file;
}

std::string bigEndian(std::uint32_t value, int size) {
  std::string bytes;
  for (int i = size - 1; i >= 0; --i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  return bytes;
}
std::string littleEndian(std::uint32_t value, int size) {
  std::string bytes;
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  return bytes;
}

// A TIFF structure with one directory: a date tag, then the orientation
// tag with the given type and value.
std::string tiffWith(bool motorola, std::uint32_t orientation, std::uint16_t type = 3) {
  auto n = [&](std::uint32_t value, int size) {
    return motorola ? bigEndian(value, size) : littleEndian(value, size);
  };
  std::string tiff = motorola ? "MM" : "II";
  tiff += n(42, 2) + n(8, 4);
  tiff += n(2, 2);                                     // two entries
  tiff += n(0x0132, 2) + n(2, 2) + n(4, 4) + "2027"s;  // DateTime, inline
  tiff += n(0x0112, 2) + n(type, 2) + n(1, 4) + n(orientation, 2) + n(0, 2);
  tiff += n(0, 4);  // no next directory
  return tiff;
}

// An APP1 segment of the payload; its length field as given, or the true one.
std::string app1(const std::string& payload, int lengthField = -1) {
  const auto length = static_cast<std::uint32_t>(
      lengthField >= 0 ? lengthField : static_cast<int>(payload.size()) + 2);
  return "\xFF\xE1"s + bigEndian(length, 2) + payload;
}

// The JPEG with segments spliced in right after its start marker.
std::string spliced(const std::string& jpeg, const std::string& segments) {
  return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

const std::string& plainJpeg() {
  static const std::string jpeg = jpegOf(16, 8, std::vector<std::uint8_t>(16 * 8, 200));
  return jpeg;
}

struct TagCase {
  const char* name;
  std::string file;
  int orientation;
};
void PrintTo(const TagCase& tag, std::ostream* out) { *out << tag.name; }

const TagCase kTagCases[] = {
    {"NoExif", plainJpeg(), 1},
    {"IntelSix", spliced(plainJpeg(), app1("Exif\0\0"s + tiffWith(false, 6))), 6},
    {"MotorolaEight", spliced(plainJpeg(), app1("Exif\0\0"s + tiffWith(true, 8))), 8},
    {"EachOfTwoToSeven", spliced(plainJpeg(), app1("Exif\0\0"s + tiffWith(false, 3))), 3},
    {"FillBytesBeforeTheSegment",
     spliced(plainJpeg(), "\xFF\xFF"s + app1("Exif\0\0"s + tiffWith(true, 5))), 5},
    {"AfterAnotherSegment",
     spliced(plainJpeg(), "\xFF\xE2\x00\x04zz"s + app1("Exif\0\0"s + tiffWith(false, 7))), 7},
    // Damaged: each leaves the picture as stored, and the file converts.
    {"ValueNine", spliced(plainJpeg(), app1("Exif\0\0"s + tiffWith(false, 9))), 1},
    {"ValueZero", spliced(plainJpeg(), app1("Exif\0\0"s + tiffWith(false, 0))), 1},
    {"LongNotShort", spliced(plainJpeg(), app1("Exif\0\0"s + tiffWith(false, 6, 4))), 1},
    {"NotExif", spliced(plainJpeg(), app1("XMP\0\0\0"s + tiffWith(false, 6))), 1},
    {"BadByteOrder", spliced(plainJpeg(), app1("Exif\0\0"s + "IM"s + tiffWith(false, 6).substr(2))),
     1},
    {"DirectoryPastTheSegment", spliced(plainJpeg(), app1("Exif\0\0II\x2A\x00\xFF\xFF\x00\x00"s)),
     1},
    {"EntriesPastTheSegment",
     spliced(plainJpeg(), app1("Exif\0\0II\x2A\x00\x08\x00\x00\x00\xFF\xFF"s)), 1},
    // The segment's length ends before the tag: what follows in the file
    // is not the segment's, even though the tag is spelt out there.
    {"TagBeyondTheSegmentsLength",
     spliced(plainJpeg(), app1("Exif\0\0"s + tiffWith(false, 6), 6 + 2 + 20)), 1},
    {"SegmentCutByTheFilesEnd", "\xFF\xD8"s + app1("Exif\0\0"s + tiffWith(false, 6)).substr(0, 30),
     1},
    {"NotAJpeg", pngOf(2, 2, {0, 0, 0, 0}), 1},
};

class ExifTags : public ::testing::TestWithParam<TagCase> {};

TEST_P(ExifTags, GiveTheOrientationOrLeaveThePictureAsStored) {
  const TagCase& test = GetParam();
  EXPECT_EQ(exifOrientation(bytesOf(test.file)), test.orientation);
  if (test.file.starts_with("\xFF\xD8\xFF"s) && test.file.size() > 100) {
    EXPECT_EQ(convertPicture(bytesOf(test.file), ConversionSettings{}).fault, PictureFault::None);
  }
}

INSTANTIATE_TEST_SUITE_P(Jpegs, ExifTags, ::testing::ValuesIn(kTagCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The stored picture   a b c   and how each orientation shows it upright.
//                      d e f
struct TurnCase {
  int orientation;
  int width, height;
  std::vector<float> upright;
};

TEST(Turns, ShowTheStoredPictureUprightAsEachOrientationSays) {
  const GreyPicture stored{3, 2, {1, 2, 3, 4, 5, 6}};
  const TurnCase cases[] = {
      {1, 3, 2, {1, 2, 3, 4, 5, 6}},  // as stored
      {2, 3, 2, {3, 2, 1, 6, 5, 4}},  // mirrored left to right
      {3, 3, 2, {6, 5, 4, 3, 2, 1}},  // half round
      {4, 3, 2, {4, 5, 6, 1, 2, 3}},  // mirrored top to bottom
      {5, 2, 3, {1, 4, 2, 5, 3, 6}},  // transposed
      {6, 2, 3, {4, 1, 5, 2, 6, 3}},  // a quarter clockwise
      {7, 2, 3, {6, 3, 5, 2, 4, 1}},  // transposed the other way
      {8, 2, 3, {3, 6, 2, 5, 1, 4}},  // a quarter anticlockwise
  };
  for (const TurnCase& test : cases) {
    const GreyPicture upright = turnUpright(stored, test.orientation);
    EXPECT_EQ(upright.width, test.width) << "orientation " << test.orientation;
    EXPECT_EQ(upright.height, test.height) << "orientation " << test.orientation;
    EXPECT_EQ(upright.light, test.upright) << "orientation " << test.orientation;
    EXPECT_EQ(swapsAxes(test.orientation), test.width == 2) << "orientation " << test.orientation;
  }
}

// A tagged photo converts as the same photo stored upright does: the
// stored picture is scaled first and turned after, so the placement's
// shown part must be turned the other way, with --fill too.
TEST(TaggedPhotos, ConvertAsTheSamePictureStoredUpright) {
  // 120 x 60 grey, a lit block in its top left corner and a ramp below.
  constexpr int kWidth = 120;
  constexpr int kHeight = 60;
  std::vector<std::uint8_t> stored(kWidth * kHeight, 0);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool block = x < 30 && y < 20;
      stored[static_cast<std::size_t>(y * kWidth + x)] =
          block ? 255 : static_cast<std::uint8_t>(x + y);
    }
  }
  const std::string jpeg = jpegOf(kWidth, kHeight, stored);
  // What stb decodes (JPEG is lossy), turned here, as a PNG.
  const Conversion decodedOnly = convertPicture(bytesOf(jpeg), ConversionSettings{});
  ASSERT_EQ(decodedOnly.fault, PictureFault::None);
  const DecodedPicture decoded = decodePicture(bytesOf(jpeg), false);
  ASSERT_EQ(decoded.fault, PictureFault::None);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const GreyPicture upright = turnUpright(decoded.grey, orientation);
    std::vector<std::uint8_t> encoded(upright.light.size());
    // Back to 8 bits: exact, since each light came from one 8-bit value.
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      int value = 0;
      while (value < 255 && linearLight(static_cast<std::uint8_t>(value)) < upright.light[i])
        ++value;
      encoded[i] = static_cast<std::uint8_t>(value);
    }
    const std::string png = pngOf(upright.width, upright.height, encoded);
    const std::string tagged =
        orientation == 1
            ? jpeg
            : spliced(jpeg, app1("Exif\0\0"s + tiffWith(orientation % 2 == 0,
                                                        static_cast<std::uint32_t>(orientation))));
    for (const Fitting fitting : {Fitting::Fit, Fitting::Fill}) {
      ConversionSettings settings;
      settings.fitting = fitting;
      const char* how = fitting == Fitting::Fill ? " filled" : " fitted";
      // The light on the screen: the stored picture scaled and then
      // turned, against the upright one scaled. The scaler adds in another
      // order and a mirrored shown part may round its last bit (1 - x), so
      // the two agree to a little, not to the bit.
      const Placement placement = placePicture(upright.width, upright.height, settings);
      const GreyPicture turnedAfter = turnUpright(
          scaleForScreen(decoded.grey, storedPlacement(placement, orientation)), orientation);
      const GreyPicture scaledUpright = scaleForScreen(upright, placement);
      ASSERT_EQ(turnedAfter.width, scaledUpright.width) << orientation << how;
      ASSERT_EQ(turnedAfter.height, scaledUpright.height) << orientation << how;
      float most = 0.0F;
      for (std::size_t i = 0; i < turnedAfter.light.size(); ++i) {
        most = std::max(most, std::abs(turnedAfter.light[i] - scaledUpright.light[i]));
      }
      EXPECT_LT(most, 1e-3F) << "orientation " << orientation << how;

      // The whole conversion of the tagged file and of the upright PNG,
      // by the ordered dither, which keeps such a difference to its pixel
      // (an error diffusion would carry it across the screen).
      settings.dither = Dither::Ordered;
      const Conversion fromTagged = convertPicture(bytesOf(tagged), settings);
      const Conversion fromUpright = convertPicture(bytesOf(png), settings);
      ASSERT_EQ(fromTagged.fault, PictureFault::None);
      ASSERT_EQ(fromUpright.fault, PictureFault::None);
      EXPECT_EQ(fromTagged.orientation, orientation);
      EXPECT_EQ(fromTagged.placement.width, fromUpright.placement.width);
      EXPECT_EQ(fromTagged.placement.height, fromUpright.placement.height);
      int differing = 0;
      for (std::size_t i = 62; i < fromTagged.screenBmp.size(); ++i) {
        const auto a = static_cast<std::uint8_t>(fromTagged.screenBmp[i]);
        const auto b = static_cast<std::uint8_t>(fromUpright.screenBmp[i]);
        differing += __builtin_popcount(static_cast<unsigned>(a ^ b));
      }
      EXPECT_LE(differing, 24) << "orientation " << orientation << how;
    }
  }
}

TEST(TaggedPhotos, TheLineSaysThePictureWasTurned) {
  const std::string tagged = spliced(jpegOf(160, 80, std::vector<std::uint8_t>(160 * 80, 90)),
                                     app1("Exif\0\0"s + tiffWith(false, 6)));
  const Conversion conversion = convertPicture(bytesOf(tagged), ConversionSettings{});
  ASSERT_EQ(conversion.fault, PictureFault::None);
  EXPECT_EQ(conversionLine("phone.jpg", conversion, ConversionSettings{}),
            "Converted phone.jpg: 160x80 turned upright to 80x160 (EXIF orientation 6), fitted to "
            "120x240, Floyd-Steinberg");
}

}  // namespace
