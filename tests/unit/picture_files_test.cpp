// Picture files to grey and to the screen BMP: pictures made here in each
// format (by stb's writer, or byte by byte where it writes none), each
// fault with its one line, the size check from the header before any
// decoding, the screen BMP's bits and the PNG that shows it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "stb_image.h"
#include "stb_image_write.h"

namespace {

using namespace std::string_literals;

// The span only points into the string, so the string must outlive it. A temporary such as
// jpegOf's result lasts to the end of the full expression, long enough for a call that takes the
// span as its argument.
std::span<const std::uint8_t> bytesOf(const std::string& file) {
  return {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
}

// stb's writers hand over a file in as many pieces as they like, so each piece is appended. The
// context is the std::string that the helpers below pass by address.
void appendTo(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<std::size_t>(size));
}

// The last argument is the row stride, so the pixels must be packed without gaps between rows.
// Channels follow stb: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA. stb's result is not looked at
// here: a failed write leaves the string empty, which the decode test asserts against.
std::string pngOf(int width, int height, int channels, const std::vector<std::uint8_t>& pixels) {
  std::string file;
  stbi_write_png_to_func(appendTo, &file, width, height, channels, pixels.data(), width * channels);
  return file;
}

std::string bmpOf(int width, int height, const std::vector<std::uint8_t>& rgb) {
  std::string file;
  stbi_write_bmp_to_func(appendTo, &file, width, height, 3, rgb.data());
  return file;
}

std::string jpegOf(int width, int height, const std::vector<std::uint8_t>& rgb) {
  std::string file;
  stbi_write_jpg_to_func(appendTo, &file, width, height, 3, rgb.data(), 95);
  return file;
}

// A GIF of 2 x 1 pixels, black and white palette, byte by byte: each frame
// is the LZW codes clear (4), the two pixels, end (5), three bits each.
std::string gifOf(const std::vector<std::string>& frameCodes, bool trailer = true) {
  // The s suffix keeps the zero bytes; a plain literal would end at the first one. After the
  // signature come width 2 and height 1, low byte first, then 0x80 for a shared palette of two
  // colours: entry 0 black, entry 1 white.
  std::string file = "GIF89a\x02\x00\x01\x00\x80\x00\x00"s + "\x00\x00\x00\xFF\xFF\xFF"s;
  for (const std::string& codes : frameCodes) {
    file += "\x2C\x00\x00\x00\x00\x02\x00\x01\x00\x00"s;  // the image, no own palette
    // The block length is fixed at 2, so each entry of frameCodes must be exactly two bytes. The
    // zero byte after them ends the frame's data.
    file += "\x02\x02"s + codes + "\x00"s;                // code size 2, one block of 2
  }
  // Without the trailer byte the frame itself is still whole, which is what the GifWithoutItsEnd
  // case needs.
  if (trailer) file += "\x3B";
  return file;
}
// Codes are packed from the lowest bit up, the first byte lowest: 4 + (0 << 3) + (1 << 6) + (5 <<
// 9) is 2628, 0x0A44, stored as 44 0A.
const std::string kBlackWhite = "\x44\x0A"s;  // 4, 0, 1, 5
const std::string kWhiteBlack = "\x0C\x0A"s;  // 4, 1, 0, 5

// One file and what decoding must give. The light values are linear, row by row from the top; the
// height is not stored, as it follows from their count and the width.
struct DecodeCase {
  const char* name;
  std::string file;
  bool invert;
  int width;
  std::vector<float> light;
  bool animated;
};

// GoogleTest finds this by argument lookup and prints the name in place of the object's raw bytes.
void PrintTo(const DecodeCase& decode, std::ostream* out) { *out << decode.name; }

// Built from the helpers and GIF codes above, which must stay above: globals in one file are
// initialised in the order they are defined. Alpha scales the light, so white at alpha 128 gives
// 128 / 255 = 0.50196. Colours are weighted 0.2126 red, 0.7152 green and 0.0722 blue, and the PNM
// sample 0xBC is 188, the same half light as in the grey PNG.
const DecodeCase kDecodeCases[] = {
    {"PngWithAlpha",
     pngOf(3, 1, 4, {255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 255}),
     false,
     3,
     {1, 0, 0},
     false},
    // The negative of the colours; the transparent pixel stays dark.
    {"PngWithAlphaInverted",
     pngOf(3, 1, 4, {255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 255}),
     true,
     3,
     {0, 0, 1},
     false},
    {"PngGreyAndAlpha",
     pngOf(2, 1, 2, {188, 255, 255, 128}),
     false,
     2,
     {0.50289F, 0.50196F},
     false},
    // Stored bottom row first by the writer: rows must come out top first.
    {"Bmp24Bit",
     bmpOf(2, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}),
     false,
     2,
     {0.2126F, 0.7152F, 0.0722F, 1.0F},
     false},
    {"PnmGrey", "P5\n2 1\n255\n\x00\xBC"s, false, 2, {0, 0.50289F}, false},
    {"PnmColour", "P6 1 1 255 \xFF\x00\x00"s, false, 1, {0.2126F}, false},
    {"Gif", gifOf({kBlackWhite}), false, 2, {0, 1}, false},
    {"GifAnimatedFirstFrame", gifOf({kBlackWhite, kWhiteBlack}), false, 2, {0, 1}, true},
};

class Decodes : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decodes, GiveTheGreyOfEachPixel) {
  const DecodeCase& test = GetParam();
  // An empty file means that stb's writer failed, which would otherwise look like a fault of the
  // decoder.
  ASSERT_FALSE(test.file.empty());
  const DecodedPicture decoded = decodePicture(bytesOf(test.file), test.invert);
  ASSERT_EQ(decoded.fault, PictureFault::None) << decoded.reason;
  EXPECT_EQ(decoded.animated, test.animated);
  ASSERT_EQ(decoded.grey.width, test.width);
  // Asserted, not just expected, because the loop below indexes both vectors by the same i.
  ASSERT_EQ(decoded.grey.light.size(), test.light.size());
  for (std::size_t i = 0; i < test.light.size(); ++i) {
    // The tolerance covers the expected values being rounded to about five decimals.
    EXPECT_NEAR(decoded.grey.light[i], test.light[i], 2e-5F) << "pixel " << i;
  }
}

// The row's name becomes part of the test's name, so names must be unique within the table and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, Decodes, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& row) { return std::string(row.param.name); });

// JPEG is lossy: its halves come back near black and white.
TEST(Decode, JpegKeepsItsDarkAndLightHalves) {
  // JPEG codes blocks of 8 x 8 pixels, so an edge at x = 8 falls between two blocks and does not
  // ring into either half. The checks read row 4 at columns 1 and 14, well inside each half.
  std::vector<std::uint8_t> rgb(16 * 16 * 3, 0);
  for (int y = 0; y < 16; ++y) {
    for (int x = 8; x < 16; ++x) {
      for (int c = 0; c < 3; ++c) rgb[static_cast<std::size_t>((y * 16 + x) * 3 + c)] = 255;
    }
  }
  const DecodedPicture decoded = decodePicture(bytesOf(jpegOf(16, 16, rgb)), false);
  ASSERT_EQ(decoded.fault, PictureFault::None) << decoded.reason;
  ASSERT_EQ(decoded.grey.width, 16);
  EXPECT_NEAR(decoded.grey.light[16 * 4 + 1], 0.0F, 0.01F);
  EXPECT_NEAR(decoded.grey.light[16 * 4 + 14], 1.0F, 0.02F);
}

// Headers that claim a picture, with nothing else.
std::string pngHeader(std::uint32_t width, std::uint32_t height, char bitDepth, char colourType) {
  // The 8-byte signature, then the IHDR chunk's length, 13, and its name.
  std::string header = "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s;
  // PNG stores numbers high byte first: 16000 is 0x3E80 and goes out as 00 00 3E 80.
  for (std::uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      header.push_back(static_cast<char>(value >> shift));
  }
  // Braces make a string of these two characters; parentheses would mean bitDepth copies of
  // colourType. The last four zeros stand in the checksum's place and are not computed, so these
  // headers serve only readers that don't verify it.
  header += std::string{bitDepth, colourType} + "\x00\x00\x00"s + "\x00\x00\x00\x00"s;
  return header;
}

std::string bmpHeader(std::int32_t width, std::int32_t height) {
  // The first 54 bytes are the 14-byte file header and the 40-byte info header; the one pixel is
  // left off.
  std::string header = bmpOf(1, 1, {0, 0, 0}).substr(0, 54);
  // Width sits at offset 18 and height at 22, low byte first: 30000 is 0x7530, stored as 30 75 00
  // 00. The other fields, sizes included, still describe the 1 x 1 picture.
  for (int i = 0; i < 4; ++i) {
    header[18 + static_cast<std::size_t>(i)] = static_cast<char>(width >> (8 * i));
    header[22 + static_cast<std::size_t>(i)] = static_cast<char>(height >> (8 * i));
  }
  return header;
}

// A file that must be refused, with the kind of fault and the exact line the user gets.
struct FaultCase {
  const char* name;
  std::string file;
  PictureFault fault;
  std::string line;  // for a file called photo
};

void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

std::string cut(const std::string& file, std::size_t keep) { return file.substr(0, keep); }

// Whole, valid files that the fault cases cut or add to, so each case differs from a readable file
// in one thing. They must be defined before kFaultCases, which copies from them while it is
// initialised.
const std::string kPng = pngOf(64, 64, 3, std::vector<std::uint8_t>(64 * 64 * 3, 77));
const std::string kBmp = bmpOf(64, 64, std::vector<std::uint8_t>(64 * 64 * 3, 77));
const std::string kJpeg = jpegOf(64, 64, std::vector<std::uint8_t>(64 * 64 * 3, 77));
// 'M' is 77, so this holds the same flat grey as the three above. Each sample is one byte, so
// cutting a single byte leaves it one sample short.
const std::string kPnm = "P6\n64 64\n255\n"s + std::string(64 * 64 * 3, 'M');

const std::string kUnknown =
    "Can't convert photo: not a picture in a format read here (PNG, JPEG, GIF, BMP, PNM)";
// Also the start of longer lines: cases where the decoder knows more add its reason in brackets.
const std::string kDamaged = "Can't convert photo: the picture is damaged or cut short";

// Sizes in the lines are rounded up to whole MiB: 732.4 becomes 733, and 30000 x 30000 x 3 bytes,
// 2574.9 MiB, becomes 2575. The bomb cases are bare headers, so their line can only come from a
// check made before any pixels are read.
const FaultCase kFaultCases[] = {
    {"Empty", "", PictureFault::UnknownFormat, kUnknown},
    {"Text", "hello, this is not a picture\n", PictureFault::UnknownFormat, kUnknown},
    {"OneBitPbmIsNotRead", "P4\n8 1\n\xAA"s, PictureFault::UnreadKind,
     "Can't convert photo: one-bit PBM (P4) is not read here; save it as PNG or as PGM (P5)"},
    {"PngSignatureOnly", cut(kPng, 12), PictureFault::Damaged, kDamaged},
    {"PngCutInItsData", cut(kPng, kPng.size() / 2), PictureFault::Damaged,
     kDamaged + " (a chunk runs past the file's end)"},
    {"JpegCut", cut(kJpeg, kJpeg.size() / 2), PictureFault::Damaged, kDamaged},
    {"JpegHeaderGarbled", cut(kJpeg, 3) + std::string(200, '\x11'), PictureFault::Damaged,
     kDamaged},
    // A Huffman table whose counts add up to 510 codes: Debian's stb 2.27
    // would write past its tables.
    {"JpegHuffmanTableTooLong",
     cut(kJpeg, 2) + "\xFF\xC4\x00\x15\x00"s + std::string(14, '\0') + "\xFF\xFF"s +
         kJpeg.substr(2),
     PictureFault::Damaged, kDamaged},
    // A width of ten digits: Debian's stb 2.27 would overflow an int.
    {"PnmNumberTooLong", "P5\n9999999999 1\n255\n\x00"s, PictureFault::Damaged, kDamaged},
    {"BmpCutInItsRows", cut(kBmp, kBmp.size() - 100), PictureFault::Damaged,
     kDamaged + " (its rows end early)"},
    {"PnmCutInItsSamples", cut(kPnm, kPnm.size() - 1), PictureFault::Damaged,
     kDamaged + " (its samples end early)"},
    {"GifWithoutItsEnd", gifOf({kBlackWhite}, false), PictureFault::Damaged,
     kDamaged + " (cut short after its first frame)"},
    // 16000 x 16000 RGB: 768,000,000 bytes, 732.4 MiB.
    {"PngBomb", pngHeader(16000, 16000, 8, 2), PictureFault::TooManyPixels,
     "Can't convert photo: 16000x16000 would take 733 MiB decoded, more than 400 MiB"},
    // Past 1 GiB stb's own header reader refuses it before giving a size.
    {"PngBeyondTheDecoder", pngHeader(20000, 20000, 8, 2), PictureFault::TooManyPixels,
     "Can't convert photo: its header claims a picture too big to decode, far more than 400 MiB"},
    // A JPEG's frame header alone: 65535 x 65535, three components.
    {"JpegBomb",
     cut(kJpeg, 2) + "\xFF\xC0\x00\x11\x08\xFF\xFF\xFF\xFF\x03"s +
         "\x01\x11\x00\x02\x11\x00\x03\x11\x00"s,
     PictureFault::TooManyPixels,
     "Can't convert photo: 65535x65535 would take 12288 MiB decoded, more than 400 MiB"},
    {"BmpBomb", bmpHeader(30000, 30000), PictureFault::TooManyPixels,
     "Can't convert photo: 30000x30000 would take 2575 MiB decoded, more than 400 MiB"},
    // GIF frames decode to four bytes a pixel.
    {"GifBomb", "GIF89a\xFF\xFF\xFF\xFF\x00\x00\x00"s, PictureFault::TooManyPixels,
     "Can't convert photo: 65535x65535 would take 16384 MiB decoded, more than 400 MiB"},
};

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, GiveTheirOneLineAndNoPicture) {
  const FaultCase& test = GetParam();
  // Goes through the whole conversion, not just the decoder, so that a fault is shown to reach the
  // caller with no screen BMP made.
  const Conversion conversion = convertPicture(bytesOf(test.file), ConversionSettings{});
  EXPECT_EQ(conversion.fault, test.fault);
  EXPECT_TRUE(conversion.screenBmp.empty());
  EXPECT_EQ(pictureFaultLine("photo", conversion), test.line);
}

INSTANTIATE_TEST_SUITE_P(Files, Faults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The limit is on what decoding takes: exactly 400 MiB passes, a row more
// does not, and 16-bit samples count twice; a camera's 50 megapixels pass
// even at 16 bits with alpha.
TEST(Probe, RefusesMoreThanFourHundredMebibytesDecoded) {
  struct Row {
    std::string header;
    std::uint64_t decoded;
    bool refused;
  };
  // 10240 x 10240 x 4 is 419,430,400 bytes, exactly 400 MiB, so the limit itself is allowed; one
  // more row adds 40,960 bytes and is refused. The 50-megapixel row takes 8 bytes a pixel, about
  // 381.5 MiB.
  const Row rows[] = {
      {pngHeader(10240, 10240, 8, 6), 10240ULL * 10240 * 4, false},
      {pngHeader(10240, 10241, 8, 6), 10240ULL * 10241 * 4, true},
      {pngHeader(10240, 10240, 16, 0), 10240ULL * 10240 * 2, false},
      {pngHeader(10240, 10240, 16, 2), 10240ULL * 10240 * 6, true},
      {pngHeader(8192, 8192, 8, 0), 8192ULL * 8192, false},
      {pngHeader(8660, 5774, 16, 6), 8660ULL * 5774 * 8, false},  // 50 MP
      {pngHeader(6000, 4000, 8, 2), 6000ULL * 4000 * 3, false},   // 24 MP
  };
  for (const Row& row : rows) {
    const PictureProbe probe = probePicture(bytesOf(row.header));
    // The size is expected for refused rows too, since the line shown to the user quotes it.
    EXPECT_EQ(probe.decodedBytes, row.decoded);
    EXPECT_EQ(probe.fault, row.refused ? PictureFault::TooManyPixels : PictureFault::None)
        << probe.width << "x" << probe.height;
  }
}

// Eight pixels share a byte, the leftmost in the highest bit: x = 10 is byte 1, mask 0x80 >> 2 =
// 0x20. The y counts from the top of the screen; screenRowOffset finds where that row lies in the
// file.
bool litInBmp(const std::string& bmp, int x, int y) {
  const auto byte =
      static_cast<std::uint8_t>(bmp[screenRowOffset(y) + static_cast<std::size_t>(x / 8)]);
  return (byte & (0x80U >> (x % 8))) != 0;
}

TEST(ScreenBmp, HoldsThePictureAtItsPlaceAndDarkElsewhere) {
  // A diagonal pair at (7, 0) and (8, 1): across a byte boundary.
  const OneBitPicture diagonal{2, 2, {1, 0, 0, 1}};
  const std::string bmp = screenBmpOf(diagonal, 7, 0);
  ASSERT_EQ(bmp.size(), kScreenBmpSize);
  const auto header = screenBmpHeader();
  // The file must start with the same bytes that screenBmpHeader gives on its own.
  EXPECT_EQ(bmp.substr(0, kScreenBmpHeaderSize),
            std::string(reinterpret_cast<const char*>(header.data()), header.size()));
  // Row 0 is stored last: its first byte's lowest bit is pixel 7.
  EXPECT_EQ(static_cast<std::uint8_t>(bmp[kScreenBmpSize - kRowStride]), 0x01);
  // Row 1 is stored just before row 0, and pixel 8 is the highest bit of its second byte.
  EXPECT_EQ(static_cast<std::uint8_t>(bmp[kScreenBmpSize - 2 * kRowStride + 1]), 0x80);
  // Counting over the whole screen catches a stray lit pixel that checks at the two expected
  // places would miss.
  int lit = 0;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) lit += litInBmp(bmp, x, y) ? 1 : 0;
  }
  EXPECT_EQ(lit, 2);

  // Pixels past the screen's right and bottom edges are dropped.
  const OneBitPicture corner{3, 2, {1, 1, 1, 1, 1, 1}};
  // The picture covers columns 398 to 400 and rows 239 and 240, so of its six lit pixels only two
  // are on the screen.
  const std::string clipped = screenBmpOf(corner, 398, 239);
  EXPECT_TRUE(litInBmp(clipped, 398, 239));
  EXPECT_TRUE(litInBmp(clipped, 399, 239));
  // Byte 49 holds pixels 392 to 399; the last two are 0x02 and 0x01, together 0x03.
  EXPECT_EQ(static_cast<std::uint8_t>(clipped[screenRowOffset(239) + 49]), 0x03);
  // 400 pixels take 50 bytes, and BMP pads rows to a multiple of four. Column 400, if not dropped,
  // would set the top bit of this first fill byte.
  EXPECT_EQ(clipped[screenRowOffset(239) + 50], '\0');  // the fill bytes stay zero
}

TEST(ScreenPng, ShowsTheLitPixelsGreenOnBlack) {
  const std::string bmp = screenBmpOf(OneBitPicture{2, 2, {1, 0, 0, 1}}, 7, 0);
  const std::string png = screenPngOf(bytesOf(bmp));
  ASSERT_FALSE(png.empty());
  int width = 0;
  int height = 0;
  int channels = 0;
  // The final 3 asks stb for RGB whatever the PNG stores, so the lookup below can step three bytes
  // a pixel.
  stbi_uc* pixels = stbi_load_from_memory(bytesOf(png).data(), static_cast<int>(png.size()), &width,
                                          &height, &channels, 3);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(width, 400);
  EXPECT_EQ(height, 240);
  auto rgb = [&](int x, int y) {
    const stbi_uc* p = pixels + (y * 400 + x) * 3;
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
  };
  EXPECT_EQ(rgb(7, 0), "0,255,0");
  EXPECT_EQ(rgb(8, 1), "0,255,0");
  // The direct neighbour of a lit pixel, across the byte boundary, and then the far corner: both
  // must stay black.
  EXPECT_EQ(rgb(8, 0), "0,0,0");
  EXPECT_EQ(rgb(399, 239), "0,0,0");
  // The rgb lambda reads this memory, so it must not be called after this.
  stbi_image_free(pixels);
  // A BMP one byte short gives an empty result, not a partial picture.
  EXPECT_TRUE(screenPngOf(bytesOf(bmp.substr(0, kScreenBmpSize - 1))).empty());
}

// Line art at the screen's size reaches it pixel for pixel; a smaller
// picture is centred with dark bars, whatever the dither.
TEST(Convert, LineArtExactAndBarsDark) {
  // One-pixel lines on black: row 20 from column 10 to 389, and column 10 from row 20 to 219. Any
  // scaling, shift or smoothing would move or break them.
  std::vector<std::uint8_t> art(400 * 240, 0);
  for (int x = 10; x < 390; ++x) art[static_cast<std::size_t>(20 * 400 + x)] = 255;
  for (int y = 20; y < 220; ++y) art[static_cast<std::size_t>(y * 400 + 10)] = 255;
  for (Dither dither :
       {Dither::FloydSteinberg, Dither::Atkinson, Dither::Ordered, Dither::Threshold}) {
    // The rest stays at the defaults, under which a 400 x 240 picture is placed at its own size.
    // With only full black and full white in it, every dither must give the same answer.
    ConversionSettings settings;
    settings.dither = dither;
    const Conversion conversion = convertPicture(bytesOf(pngOf(400, 240, 1, art)), settings);
    ASSERT_EQ(conversion.fault, PictureFault::None);
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 400; ++x) {
        // ASSERT stops at the first wrong pixel; EXPECT could report up to 96,000 of them for each
        // dither.
        ASSERT_EQ(litInBmp(conversion.screenBmp, x, y),
                  art[static_cast<std::size_t>(y * 400 + x)] != 0)
            << "pixel " << x << "," << y;
      }
    }
  }

  // 200 x 240 white: placed at 100, lit there only.
  const std::vector<std::uint8_t> white(200 * 240, 255);
  // The bars share what is left equally: (400 - 200) / 2 = 100, so columns 100 to 299 are lit.
  const Conversion narrow =
      convertPicture(bytesOf(pngOf(200, 240, 1, white)), ConversionSettings{});
  ASSERT_EQ(narrow.fault, PictureFault::None);
  // Every seventh row is enough here, as all rows of the picture are alike.
  for (int y = 0; y < 240; y += 7) {
    for (int x = 0; x < 400; ++x) {
      ASSERT_EQ(litInBmp(narrow.screenBmp, x, y), x >= 100 && x < 300) << "pixel " << x << "," << y;
    }
  }
}

// A picture's size and the settings, with the line the user must be shown.
struct LineCase {
  const char* name;
  int width, height;
  ConversionSettings settings;
  std::string line;
};

void PrintTo(const LineCase& line, std::ostream* out) { *out << line.name; }

// Lets a case name only the settings it is about; the rest are threshold 128, not inverted, square
// pixels.
ConversionSettings with(Fitting fitting, Dither dither, int threshold = 128, bool invert = false,
                        int aspectWidth = 1, int aspectHeight = 1) {
  // The values are given by position, so their order must match that of ConversionSettings.
  return {fitting, dither, threshold, invert, aspectWidth, aspectHeight};
}

// The threshold is named only with the Threshold dither, the inversion only when on, and the pixel
// shape only when not square. Fill also gives the size before cutting: 400 / 1024 scales 768 rows
// to 300, of which 240 are shown.
const LineCase kLineCases[] = {
    {"Default", 1024, 768, {}, "Converted photo.jpg: 1024x768 fitted to 320x240, Floyd-Steinberg"},
    {"Fill", 1024, 768, with(Fitting::Fill, Dither::Atkinson),
     "Converted photo.jpg: 1024x768 filled to 400x240 (cut from 400x300), Atkinson"},
    {"Ordered", 400, 240, with(Fitting::Fit, Dither::Ordered),
     "Converted photo.jpg: 400x240 fitted to 400x240, ordered (Bayer 8x8)"},
    {"ThresholdInverted", 400, 240, with(Fitting::Fit, Dither::Threshold, 90, true),
     "Converted photo.jpg: 400x240 fitted to 400x240, threshold 90, inverted"},
    {"Aspect", 1024, 768, with(Fitting::Fit, Dither::FloydSteinberg, 128, false, 5, 6),
     "Converted photo.jpg: 1024x768 fitted to 384x240 for pixels 5:6, Floyd-Steinberg"},
};

class Lines : public ::testing::TestWithParam<LineCase> {};

TEST_P(Lines, SayWhatWasDone) {
  const LineCase& test = GetParam();
  // No picture is decoded: the line needs only the source size, the placement and the settings, so
  // those are filled in by hand.
  Conversion conversion;
  conversion.sourceWidth = test.width;
  conversion.sourceHeight = test.height;
  // The placement comes from the same settings that are passed to conversionLine; with others, the
  // line would mix two conversions.
  conversion.placement = placePicture(test.width, test.height, test.settings);
  EXPECT_EQ(conversionLine("photo.jpg", conversion, test.settings), test.line);
}

INSTANTIATE_TEST_SUITE_P(Settings, Lines, ::testing::ValuesIn(kLineCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Only the very end of the name counts, and the dot belongs to it: "screen.png.bmp" and a bare
// "png" are refused, while ".Png" with nothing before it is accepted.
TEST(PictureNames, PngByItsEndingInAnyCase) {
  EXPECT_TRUE(namesPng("screen.png"));
  EXPECT_TRUE(namesPng("C:\\pictures\\SCREEN.PNG"));
  EXPECT_TRUE(namesPng(".Png"));
  EXPECT_FALSE(namesPng("screen.bmp"));
  EXPECT_FALSE(namesPng("screen.png.bmp"));
  EXPECT_FALSE(namesPng("png"));
  EXPECT_EQ(animatedLine("anim.gif"), "anim.gif is an animated GIF: its first frame is converted");
}

}  // namespace
