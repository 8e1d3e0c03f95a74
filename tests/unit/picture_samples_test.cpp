// Valid files stb does not hand out as they are meant: PNMs of 16-bit
// samples (big-endian in the file) and of a largest value other than 255,
// made here byte by byte, each against the same picture as an 8-bit PNM of
// 255 whose decode needs no help; BMPs stored top row first (negative
// height), a 24-bit one against its bottom-up self and a one-bit screen
// that must come back row for row.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "graph/screen_bmp.h"
#include "picture/picture.h"
#include "stb_image_write.h"

namespace {

using namespace std::string_literals;

std::span<const std::uint8_t> bytesOf(const std::string& file) {
  return {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
}

constexpr int kWidth = 16;
constexpr int kHeight = 4;

// Sample c of pixel (x, y) of the picture, 0 to 255.
std::uint8_t sampleAt(int x, int y, int c) {
  return static_cast<std::uint8_t>((x * 16 + y * 61 + c * 97) % 256);
}

// Sample c of pixel (x, y) at the scale of largest. Where samples take two
// bytes the low byte is stirred too, so that its high byte alone is not
// the answer.
long scaledSample(int x, int y, int c, int largest) {
  const long scaled = (static_cast<long>(sampleAt(x, y, c)) * largest + 127) / 255;
  if (largest <= 255) return scaled;
  const long stirred = scaled + (x * 37 + c * 11) % 101 - 50;
  return std::clamp<long>(stirred, 0, largest);
}

// The picture as a PNM: kind '5' (grey) or '6' (RGB), the header's largest
// value, and how a sample 0-255 is written at that scale.
std::string pnmOf(char kind, int largest, const std::string& comment = "") {
  const int channels = kind == '5' ? 1 : 3;
  std::string file = std::string("P") + kind + "\n" + comment + std::to_string(kWidth) + " " +
                     std::to_string(kHeight) + "\n" + std::to_string(largest) + "\n";
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < channels; ++c) {
        const long scaled = scaledSample(x, y, c, largest);
        if (largest > 255) {
          file.push_back(static_cast<char>(scaled >> 8));  // big-endian, high byte first
        }
        file.push_back(static_cast<char>(scaled & 0xFF));
      }
    }
  }
  return file;
}

// What an 8-bit PNM of the same picture at the precision of `largest`
// holds: each sample as the scaled one read back.
std::string referenceOf(char kind, int largest) {
  const int channels = kind == '5' ? 1 : 3;
  std::string file = std::string("P") + kind + "\n" + std::to_string(kWidth) + " " +
                     std::to_string(kHeight) + "\n255\n";
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < channels; ++c) {
        const long scaled = scaledSample(x, y, c, largest);
        file.push_back(static_cast<char>((scaled * 255 + largest / 2) / largest));
      }
    }
  }
  return file;
}

struct PnmCase {
  const char* name;
  char kind;
  int largest;
};
void PrintTo(const PnmCase& pnm, std::ostream* out) { *out << pnm.name; }

const PnmCase kPnmCases[] = {
    {"Grey16Bit", '5', 65535}, {"Rgb16Bit", '6', 65535},      {"Grey12Bit", '5', 4095},
    {"Rgb1000", '6', 1000},    {"GreyDepth4", '5', 15},       {"RgbDepth4", '6', 15},
    {"Grey100", '5', 100},     {"GreyOneBitAsBytes", '5', 1},
};

class PnmSamples : public ::testing::TestWithParam<PnmCase> {};

TEST_P(PnmSamples, DecodeToTheLightOfTheSamePictureInEightBits) {
  const PnmCase& test = GetParam();
  const std::string file = pnmOf(test.kind, test.largest);
  const DecodedPicture decoded = decodePicture(bytesOf(file), false);
  const DecodedPicture reference =
      decodePicture(bytesOf(referenceOf(test.kind, test.largest)), false);
  ASSERT_EQ(decoded.fault, PictureFault::None) << decoded.reason;
  ASSERT_EQ(reference.fault, PictureFault::None);
  EXPECT_EQ(decoded.grey.width, kWidth);
  EXPECT_EQ(decoded.grey.height, kHeight);
  EXPECT_EQ(decoded.grey.light, reference.grey.light);
}

INSTANTIATE_TEST_SUITE_P(Files, PnmSamples, ::testing::ValuesIn(kPnmCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A white 16-bit PNM is white, a black one black, whatever the header's
// spacing and comments.
TEST(PnmSamples, WhiteAndBlackAtSixteenBits) {
  for (const std::string comment : {"", "# made by hand\n"}) {
    std::string white = "P5\n" + comment + "2 1\n65535\n";
    white += std::string("\xFF\xFF\xFF\xFF", 4);
    std::string black = "P5 2 1 65535 ";
    black += std::string(4, '\0');
    const DecodedPicture lit = decodePicture(bytesOf(white), false);
    const DecodedPicture dark = decodePicture(bytesOf(black), false);
    ASSERT_EQ(lit.fault, PictureFault::None);
    ASSERT_EQ(dark.fault, PictureFault::None);
    EXPECT_EQ(lit.grey.light, (std::vector<float>{1.0F, 1.0F}));
    EXPECT_EQ(dark.grey.light, (std::vector<float>{0.0F, 0.0F}));
  }
}

void appendTo(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<std::size_t>(size));
}

std::uint32_t littleEndianAt(const std::string& file, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | static_cast<std::uint8_t>(file[at + i]);
  return value;
}

// The same BMP stored top row first: its rows in the other order, its
// height negated.
std::string topDown(const std::string& bmp) {
  const std::size_t rows = littleEndianAt(bmp, 10);
  const auto width = static_cast<std::int32_t>(littleEndianAt(bmp, 18));
  const auto height = static_cast<std::int32_t>(littleEndianAt(bmp, 22));
  const std::size_t bits = static_cast<std::uint8_t>(bmp[28]);
  const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
  std::string flipped = bmp;
  for (std::int32_t r = 0; r < height; ++r) {
    flipped.replace(rows + stride * static_cast<std::size_t>(r), stride,
                    bmp.substr(rows + stride * static_cast<std::size_t>(height - 1 - r), stride));
  }
  const auto negative = static_cast<std::uint32_t>(-height);
  for (std::size_t i = 0; i < 4; ++i) flipped[22 + i] = static_cast<char>(negative >> (8 * i));
  return flipped;
}

TEST(TopDownBmps, ReadAsTheirBottomUpSelves) {
  std::vector<std::uint8_t> rgb(37 * 23 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 % 251);
  std::string bottomUp;
  stbi_write_bmp_to_func(appendTo, &bottomUp, 37, 23, 3, rgb.data());
  const DecodedPicture plain = decodePicture(bytesOf(bottomUp), false);
  const DecodedPicture flipped = decodePicture(bytesOf(topDown(bottomUp)), false);
  ASSERT_EQ(plain.fault, PictureFault::None);
  ASSERT_EQ(flipped.fault, PictureFault::None) << flipped.reason;
  EXPECT_EQ(flipped.grey.height, 23);
  EXPECT_EQ(flipped.grey.light, plain.grey.light);
  // Cut short, stored top down, it is still refused.
  const std::string cut = topDown(bottomUp).substr(0, bottomUp.size() - 200);
  EXPECT_EQ(decodePicture(bytesOf(cut), false).fault, PictureFault::Damaged);
}

TEST(TopDownBmps, AOneBitScreenStoredTopDownComesBackRowForRow) {
  std::string screen(kScreenBmpSize, '\0');
  const auto header = screenBmpHeader();
  std::copy(header.begin(), header.end(), screen.begin());
  for (int row = 0; row < kScreenHeight; ++row) {
    for (std::size_t i = 0; i < kGraphRowSize; ++i) {
      screen[screenRowOffset(row) + i] =
          static_cast<char>((row * 7 + static_cast<int>(i) * 13 + 1) & 0xFF);
    }
  }
  const Conversion conversion = convertPicture(bytesOf(topDown(screen)), ConversionSettings{});
  ASSERT_EQ(conversion.fault, PictureFault::None) << conversion.reason;
  EXPECT_TRUE(conversion.asScreen);
  EXPECT_TRUE(conversion.screenBmp == screen);
}

// A PNG's gAMA chunk says how its values encode light: gAMA 1.0 holds
// light itself, 0.45455 is sRGB's; an sRGB chunk wins over gAMA.
TEST(PngGamma, TheChunkSaysHowValuesEncodeLight) {
  std::vector<std::uint8_t> grey = {0, 64, 128, 255};
  std::string png;
  stbi_write_png_to_func(appendTo, &png, 4, 1, 1, grey.data(), 4);
  const std::size_t afterHeader = 8 + 12 + 13;
  auto withChunk = [&](const std::string& type, const std::string& data) {
    std::string chunk;
    for (int shift = 24; shift >= 0; shift -= 8) {
      chunk.push_back(static_cast<char>(data.size() >> shift));
    }
    return png.substr(0, afterHeader) + chunk + type + data + std::string(4, '\0') +
           png.substr(afterHeader);
  };
  const std::string linearGamma = "\x00\x01\x86\xA0"s;  // 100000
  const std::string srgbGamma = "\x00\x00\xB1\x8F"s;    // 45455
  const std::vector<float> srgb = {linearLight(0), linearLight(64), linearLight(128), 1.0F};
  struct Row {
    const char* name;
    std::string file;
    std::vector<float> light;
  };
  const Row rows[] = {
      {"NoChunk", png, srgb},
      {"GammaOne", withChunk("gAMA", linearGamma), {0.0F, 64.0F / 255, 128.0F / 255, 1.0F}},
      {"GammaOfSrgb", withChunk("gAMA", srgbGamma), srgb},
      {"SrgbChunkWins",
       withChunk("sRGB", "\x00"s).substr(0, afterHeader + 13) +
           withChunk("gAMA", linearGamma).substr(afterHeader),
       srgb},
  };
  for (const Row& row : rows) {
    const DecodedPicture decoded = decodePicture(bytesOf(row.file), false);
    ASSERT_EQ(decoded.fault, PictureFault::None) << row.name << " " << decoded.reason;
    ASSERT_EQ(decoded.grey.light.size(), 4U) << row.name;
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(decoded.grey.light[i], row.light[i], 1e-5) << row.name << " pixel " << i;
    }
  }
}

// An animation whose second frame reaches past the canvas, as ImageMagick
// writes some: its first frame, said to be animated, byte by byte.
TEST(Gifs, ALaterFrameOverhangingTheCanvasLeavesTheFirstFrame) {
  using namespace std::string_literals;
  std::string gif = "GIF89a\x02\x00\x01\x00\x80\x00\x00"s + "\x00\x00\x00\xFF\xFF\xFF"s;
  // Frame one: 2 x 1 at (0, 0), codes clear, black, white, end.
  gif += "\x2C\x00\x00\x00\x00\x02\x00\x01\x00\x00"s + "\x02\x02\x44\x0A\x00"s;
  // Frame two: 2 x 1 at (1, 0), one column past the canvas.
  gif += "\x2C\x01\x00\x00\x00\x02\x00\x01\x00\x00"s + "\x02\x02\x0C\x0A\x00"s;
  gif += "\x3B";
  const DecodedPicture decoded = decodePicture(bytesOf(gif), false);
  ASSERT_EQ(decoded.fault, PictureFault::None) << decoded.reason;
  EXPECT_TRUE(decoded.animated);
  EXPECT_EQ(decoded.grey.light, (std::vector<float>{0.0F, 1.0F}));
  // The same first frame cut short after it is still cut short.
  const std::string cut = gif.substr(0, gif.size() - 16);
  EXPECT_EQ(decodePicture(bytesOf(cut), false).fault, PictureFault::Damaged);
}

std::string jpegWithFrame(std::uint8_t marker, std::uint8_t precision = 8) {
  std::string jpeg;
  std::vector<std::uint8_t> grey(8 * 8, 128);
  stbi_write_jpg_to_func(appendTo, &jpeg, 8, 8, 1, grey.data(), 90);
  const std::size_t frame = jpeg.find("\xFF\xC0");
  jpeg[frame + 1] = static_cast<char>(marker);
  jpeg[frame + 4] = static_cast<char>(precision);
  return jpeg;
}

std::string bmpCompressed(std::uint8_t compression) {
  std::string bmp;
  std::vector<std::uint8_t> rgb(4 * 4 * 3, 9);
  stbi_write_bmp_to_func(appendTo, &bmp, 4, 4, 3, rgb.data());
  bmp[30] = static_cast<char>(compression);
  return bmp;
}

struct KindCase {
  const char* name;
  std::string file;
  std::string line;  // empty: read as any other
};
void PrintTo(const KindCase& kind, std::ostream* out) { *out << kind.name; }

const std::string kAsJpeg = " is not read here; save it as an ordinary JPEG or as PNG";

const KindCase kKindCases[] = {
    {"Baseline", jpegWithFrame(0xC0), ""},
    {"ExtendedEightBit", jpegWithFrame(0xC1), ""},
    {"Arithmetic", jpegWithFrame(0xC9), "JPEG with arithmetic coding" + kAsJpeg},
    {"ArithmeticProgressive", jpegWithFrame(0xCA), "JPEG with arithmetic coding" + kAsJpeg},
    {"Lossless", jpegWithFrame(0xC3), "lossless JPEG" + kAsJpeg},
    {"Hierarchical", jpegWithFrame(0xC5), "hierarchical JPEG" + kAsJpeg},
    {"TwelveBit", jpegWithFrame(0xC1, 12), "12-bit JPEG" + kAsJpeg},
    {"BmpRunLength8", bmpCompressed(1),
     "run-length compressed BMP is not read here; save it as an uncompressed BMP or as PNG"},
    {"BmpRunLength4", bmpCompressed(2),
     "run-length compressed BMP is not read here; save it as an uncompressed BMP or as PNG"},
    {"BmpUncompressed", bmpCompressed(0), ""},
    {"OneBitPbm", std::string("P4\n8 1\n\xAA", 8),
     "one-bit PBM (P4) is not read here; save it as PNG or as PGM (P5)"},
    {"PlainPgm", "P2\n2 1\n255\n0 255\n",
     "plain (text) PNM is not read here; save it as binary PGM or PPM (P5, P6) or as PNG"},
};

class UnreadKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(UnreadKinds, AreNamedWithWhatToDoInstead) {
  const KindCase& test = GetParam();
  const Conversion conversion = convertPicture(bytesOf(test.file), ConversionSettings{});
  if (test.line.empty()) {
    EXPECT_EQ(conversion.fault, PictureFault::None) << pictureFaultLine("x", conversion);
    return;
  }
  EXPECT_EQ(conversion.fault, PictureFault::UnreadKind);
  EXPECT_EQ(pictureFaultLine("x", conversion), "Can't convert x: " + test.line);
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadKinds, ::testing::ValuesIn(kKindCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A palette PNG of one row, made byte by byte: raw rows in one stored
// deflate block (no compression needed), CRCs left 0 (stb reads none).
std::string palettePng(int depth, const std::string& palette, const std::string& indices,
                       int width) {
  auto be32 = [](std::uint32_t value) {
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(value >> shift));
    return bytes;
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(0);
  };
  std::string header = be32(static_cast<std::uint32_t>(width)) + be32(1);
  header += static_cast<char>(depth);
  header += std::string("\x03\x00\x00\x00", 4);
  const std::string raw = std::string(1, '\0') + indices;  // filter 0, then the row
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const char c : raw) {
    a = (a + static_cast<std::uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  const auto size = static_cast<std::uint16_t>(raw.size());
  std::string zlib = "\x78\x01\x01"s;
  zlib += static_cast<char>(size & 0xFF);
  zlib += static_cast<char>(size >> 8);
  zlib += static_cast<char>(~size & 0xFF);
  zlib += static_cast<char>((~size >> 8) & 0xFF);
  zlib += raw + be32(b << 16 | a);
  return "\x89PNG\r\n\x1A\n"s + chunk("IHDR", header) + chunk("PLTE", palette) +
         chunk("IDAT", zlib) + chunk("IEND", "");
}

// Pixels that name entries past the palette are refused, as libpng does
// (stb would read its table where nothing was set); a palette that covers
// the pixels, however short, is read.
TEST(PalettePngs, PixelsPastThePaletteAreRefused) {
  const std::string blackWhite = "\x00\x00\x00\xFF\xFF\xFF"s;
  const std::string inside = palettePng(8, blackWhite, "\x00\x01\x01\x00"s, 4);
  const DecodedPicture read = decodePicture(bytesOf(inside), false);
  ASSERT_EQ(read.fault, PictureFault::None) << read.reason;
  EXPECT_EQ(read.grey.light, (std::vector<float>{0.0F, 1.0F, 1.0F, 0.0F}));

  struct Row {
    const char* name;
    std::string file;
  };
  const Row rows[] = {
      {"EightBitIndexFive", palettePng(8, blackWhite, "\x00\x01\x05\x00"s, 4)},
      {"EightBitIndex255", palettePng(8, blackWhite, "\x00\xFF\x01\x00"s, 4)},
      {"TwoBitIndexThree", palettePng(2, blackWhite, "\x1B"s, 4)},     // 0, 1, 2, 3
      {"OneEntryOneBit", palettePng(1, "\x80\x80\x80"s, "\x40"s, 2)},  // 0, 1
  };
  for (const Row& row : rows) {
    const Conversion conversion = convertPicture(bytesOf(row.file), ConversionSettings{});
    EXPECT_EQ(conversion.fault, PictureFault::Damaged) << row.name;
    EXPECT_EQ(pictureFaultLine("x.png", conversion),
              "Can't convert x.png: the picture is damaged or cut short (its pixels name colours "
              "its palette lacks)")
        << row.name;
  }
}

// Empty IDAT chunks hold nothing (stb, which would copy nothing to a null
// pointer for one before the data, gets the file without them): before,
// between and after, the picture is the one without them, and with no
// data at all it is damaged.
TEST(PngImageData, EmptyDataChunksChangeNothing) {
  const std::string blackWhite = "\x00\x00\x00\xFF\xFF\xFF"s;
  const std::string png = palettePng(8, blackWhite, "\x00\x01\x01\x00"s, 4);
  const std::string empty = "\x00\x00\x00\x00IDAT\x00\x00\x00\x00"s;
  const std::size_t data = png.find("IDAT") - 4;
  const std::size_t end = png.find("IEND") - 4;
  struct Row {
    const char* name;
    std::string file;
  };
  const Row rows[] = {
      {"OneBefore", png.substr(0, data) + empty + png.substr(data)},
      {"TwoBefore", png.substr(0, data) + empty + empty + png.substr(data)},
      {"OneAfter", png.substr(0, end) + empty + png.substr(end)},
  };
  for (const Row& row : rows) {
    const DecodedPicture read = decodePicture(bytesOf(row.file), false);
    ASSERT_EQ(read.fault, PictureFault::None) << row.name << ": " << read.reason;
    EXPECT_EQ(read.grey.light, (std::vector<float>{0.0F, 1.0F, 1.0F, 0.0F})) << row.name;
  }
  const std::string noData = png.substr(0, data) + empty + png.substr(end);
  EXPECT_EQ(convertPicture(bytesOf(noData), ConversionSettings{}).fault, PictureFault::Damaged);
}

// A chunk that claims more data than the file holds is refused before
// stb reads it (stb would first grow its buffer to the length claimed: a
// second IDAT of 0x56494441 bytes in a file of a hundred takes 2 GiB);
// whatever follows the end chunk, or its CRC missing, changes nothing.
TEST(PngChunks, AChunkPastTheFilesEndIsRefusedBeforeItIsRead) {
  const std::string blackWhite = "\x00\x00\x00\xFF\xFF\xFF"s;
  const std::string png = palettePng(8, blackWhite, "\x00\x01\x01\x00"s, 4);
  const std::size_t data = png.find("IDAT") - 4;
  const std::size_t end = png.find("IEND") - 4;
  struct Row {
    const char* name;
    std::string file;
  };
  const Row refused[] = {
      {"SecondDataChunkOfTwoGigabytes",
       png.substr(0, end) + "\x56\x49\x44\x41IDAT\x00\x01\x02\x03"s + png.substr(end)},
      {"TextChunkBeforeTheData",
       png.substr(0, data) + "\x00\x00\x01\x00tEXtab"s + png.substr(data)},
      {"CutInItsData", png.substr(0, data + 10)},
      {"LengthOneMoreThanHeld", png.substr(0, end) + "\x00\x00\x00\x05IDAT\x01\x02\x03\x04"s},
  };
  for (const Row& row : refused) {
    const Conversion conversion = convertPicture(bytesOf(row.file), ConversionSettings{});
    EXPECT_EQ(conversion.fault, PictureFault::Damaged) << row.name;
    EXPECT_EQ(pictureFaultLine("x.png", conversion),
              "Can't convert x.png: the picture is damaged or cut short (a chunk runs past the "
              "file's end)")
        << row.name;
  }
  const Row read[] = {
      {"Whole", png},
      {"BytesAfterTheEnd", png + "\x7F\xFF\xFF\xFFjunk"s},
      {"EndWithoutItsCrc", png.substr(0, png.size() - 4)},
  };
  for (const Row& row : read) {
    const DecodedPicture decoded = decodePicture(bytesOf(row.file), false);
    ASSERT_EQ(decoded.fault, PictureFault::None) << row.name << ": " << decoded.reason;
    EXPECT_EQ(decoded.grey.light, (std::vector<float>{0.0F, 1.0F, 1.0F, 0.0F})) << row.name;
  }
}

}  // namespace
