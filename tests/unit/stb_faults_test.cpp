// What Debian's stb 2.27 itself still gets wrong: each test shows, with stb
// called alone, the fault that one workaround in picture/ is there for, and
// fails once the stb it is built with no longer has it, naming the
// workaround that can then go. stb's code is built again for this test
// (picture/stb_build.cpp) with undefined behaviour trapped, so that a write
// past an array, an int overflow or a copy to a null pointer ends the call
// that makes it; its allocations go through the hooks below, which fill
// each block with a byte the test chooses and note the largest asked for.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture/stb_calls.h"
#include "stb_image.h"
#include "stb_image_write.h"

namespace {

std::uint8_t allocationFill = 0;
std::size_t largestAllocation = 0;

}  // namespace

namespace stb {

void* allocate(std::size_t size) {
  largestAllocation = std::max(largestAllocation, size);
  void* block = std::malloc(size);
  if (block != nullptr) std::memset(block, allocationFill, size);
  return block;
}

void* reallocate(void* block, std::size_t size) {
  largestAllocation = std::max(largestAllocation, size);
  return std::realloc(block, size);
}

void release(void* block) { std::free(block); }

}  // namespace stb

namespace {

using namespace std::string_literals;

const stbi_uc* startOf(const std::string& file) {
  return reinterpret_cast<const stbi_uc*>(file.data());
}

int lengthOf(const std::string& file) { return static_cast<int>(file.size()); }

void appendTo(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<std::size_t>(size));
}

struct Loaded {
  bool loaded = false;
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<std::uint8_t> pixels;
};

Loaded load(const std::string& file) {
  Loaded result;
  stbi_uc* pixels = stbi_load_from_memory(startOf(file), lengthOf(file), &result.width,
                                          &result.height, &result.channels, 0);
  if (pixels == nullptr) return result;
  result.loaded = true;
  result.pixels.assign(
      pixels, pixels + static_cast<std::ptrdiff_t>(result.width) * result.height * result.channels);
  stbi_image_free(pixels);
  return result;
}

// An 8 x 8 grey JPEG of stb's own writer: three components, two
// quantization tables (0 and 1), four Huffman tables (DC and AC 0 and 1).
std::string jpeg() {
  std::string file;
  std::vector<std::uint8_t> grey(std::size_t{8} * 8);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i * 4);
  stbi_write_jpg_to_func(appendTo, &file, 8, 8, 1, grey.data(), 90);
  return file;
}

std::string png(int width, int height, const std::vector<std::uint8_t>& grey) {
  std::string file;
  stbi_write_png_to_func(appendTo, &file, width, height, 1, grey.data(), width);
  return file;
}

std::string bigEndian32(std::uint32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(value >> shift));
  return bytes;
}

bool endedBySignal(int status) { return WIFSIGNALED(status); }

// Undefined behaviour inside stb, each of which a check in picture/ keeps
// stb from meeting: stb's call must end at the trap.
struct TrapCase {
  const char* name;
  std::string file;
  std::string sound;  // the same file without the fault, which ends as any call does
  bool load;          // the whole load, or only the header reader
  const char* workaround;
};

void PrintTo(const TrapCase& test, std::ostream* out) { *out << test.name; }

std::vector<TrapCase> trapCases() {
  const std::string plain = jpeg();
  // A Huffman table whose counts add up to 510 codes, before the frame.
  const std::string longTable = plain.substr(0, 2) + "\xFF\xC4\x00\x15\x00"s +
                                std::string(14, '\0') + "\xFF\xFF"s + plain.substr(2);
  // An empty IDAT chunk before the one with the data (CRCs are not read).
  const std::string picture = png(4, 1, {0, 255, 255, 0});
  const std::size_t data = picture.find("IDAT") - 4;
  const std::string emptyDataFirst =
      picture.substr(0, data) + "\x00\x00\x00\x00IDAT\x00\x00\x00\x00"s + picture.substr(data);
  return {
      {"HuffmanTableOfMoreThan256Codes", longTable, plain, false,
       "jpegHuffmanTableTooLong in picture/decode.cpp"},
      {"PnmNumberOfTenDigits", "P5\n9999999999 1\n255\n\x00"s, "P5\n999999999 1\n255\n\x00"s, false,
       "pnmNumberTooLong in picture/decode.cpp"},
      {"EmptyImageDataChunkFirst", emptyDataFirst, picture, true,
       "withoutEmptyLeadingImageData in picture/stb_library.cpp"},
  };
}

class TrappedFaults : public testing::TestWithParam<TrapCase> {};

// The call, in a process of its own: ends by the trap, or exits 0.
void callStb(const std::string& file, bool whole) {
  int width = 0;
  int height = 0;
  int channels = 0;
  if (whole) {
    stbi_image_free(
        stbi_load_from_memory(startOf(file), lengthOf(file), &width, &height, &channels, 0));
  } else {
    stbi_info_from_memory(startOf(file), lengthOf(file), &width, &height, &channels);
  }
  std::exit(0);
}

TEST_P(TrappedFaults, StillEndAtTheTrap) {
  const TrapCase& test = GetParam();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(callStb(test.sound, test.load), testing::ExitedWithCode(0), "")
      << "the file without the fault ends by a trap too";
  EXPECT_EXIT(callStb(test.file, test.load), endedBySignal, "")
      << "stb no longer meets undefined behaviour here: " << test.workaround << " can go";
}

INSTANTIATE_TEST_SUITE_P(Stb, TrappedFaults, testing::ValuesIn(trapCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// A JPEG whose scan names a table the file never defines: stb decodes it
// with what its allocation held before, so two fills give two pictures (or
// one that fails). The workaround: jpegScanUsesUndefinedTable in
// picture/decode.cpp.
TEST(UninitialisedTables, AScanNamingAnUndefinedTableReadsWhatTheAllocationHeld) {
  const std::string plain = jpeg();
  std::string huffman = plain;
  huffman[huffman.find("\xFF\xDA") + 6] = '\x22';  // the first component's DC and AC tables: 2
  std::string quantization = plain;
  quantization[quantization.find("\xFF\xC0") + 12] = '\x02';  // the first component's: table 2
  for (const auto& [name, file] :
       {std::pair{"HuffmanTable", huffman}, std::pair{"QuantizationTable", quantization}}) {
    allocationFill = 0x00;
    const Loaded zeros = load(file);
    allocationFill = 0xA5;
    const Loaded pattern = load(file);
    allocationFill = 0x00;
    EXPECT_TRUE(zeros.loaded != pattern.loaded || zeros.pixels != pattern.pixels)
        << name << ": stb no longer reads a table it never set; jpegScanUsesUndefinedTable in "
        << "picture/decode.cpp can go";
  }
  // The file as written decodes the same whatever the allocations held.
  allocationFill = 0xA5;
  const Loaded pattern = load(plain);
  allocationFill = 0x00;
  ASSERT_TRUE(pattern.loaded);
  EXPECT_EQ(load(plain).pixels, pattern.pixels);
}

// A PNG chunk that claims far more data than the file holds: stb grows its
// buffer to the claim before it reads. The workaround: pngChunkPastEnd in
// picture/decode.cpp.
TEST(ClaimedLengths, APngDataChunkPastTheEndIsAllocatedAsClaimed) {
  const std::string picture = png(4, 1, {0, 255, 255, 0});
  const std::size_t end = picture.find("IEND") - 4;
  const std::string claim = picture.substr(0, end) + bigEndian32(0x10000000) + "IDAT\x01\x02"s;
  largestAllocation = 0;
  EXPECT_FALSE(load(claim).loaded);
  EXPECT_GE(largestAllocation, std::size_t{0x10000000})
      << "stb no longer allocates what a chunk claims; pngChunkPastEnd in picture/decode.cpp "
      << "can go";
}

// Damaged files stb hands out pixels for, as if they were whole.
struct AcceptedCase {
  const char* name;
  std::string file;
  const char* workaround;
};

void PrintTo(const AcceptedCase& test, std::ostream* out) { *out << test.name; }

std::string pnm(char kind, int width, int height, int largest, const std::string& samples) {
  return "P"s + kind + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
         std::to_string(largest) + "\n" + samples;
}

std::string bmp() {
  std::string file;
  std::vector<std::uint8_t> rgb(std::size_t{8} * 8 * 3, 200);
  stbi_write_bmp_to_func(appendTo, &file, 8, 8, 3, rgb.data());
  return file;
}

// A 2 x 1 GIF of one frame: codes clear, black, white, end.
const std::string kGif = "GIF89a\x02\x00\x01\x00\x80\x00\x00"s + "\x00\x00\x00\xFF\xFF\xFF"s +
                         "\x2C\x00\x00\x00\x00\x02\x00\x01\x00\x00"s + "\x02\x02\x44\x0A\x00"s +
                         "\x3B"s;

std::vector<AcceptedCase> acceptedCases() {
  // A palette of two entries, and a pixel that names entry 5.
  std::string palette = png(4, 1, {0, 1, 5, 0});
  const std::string blackWhite = "\x00\x00\x00\xFF\xFF\xFF"s;
  const std::size_t data = palette.find("IDAT") - 4;
  palette = palette.substr(0, 25) + '\x03' + palette.substr(26, data - 26) + bigEndian32(6) +
            "PLTE" + blackWhite + bigEndian32(0) + palette.substr(data);
  const std::string wholeBmp = bmp();
  return {
      {"PnmCutInItsSamples", pnm('5', 4, 4, 255, std::string(10, 'x')),
       "pnmCutShort in picture/stb_library.cpp"},
      {"BmpCutInItsRows", wholeBmp.substr(0, wholeBmp.size() - 40),
       "bmpRowsCutShort in picture/decode.cpp"},
      {"GifCutBeforeItsFirstFrameEnds", kGif.substr(0, kGif.size() - 2),
       "the CutShort of gifAfterFirstFrame in picture/stb_library.cpp"},
      {"PalettePixelPastThePalette", palette, "decodeShortPalette in picture/stb_library.cpp"},
  };
}

class AcceptedDamage : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedDamage, IsStillHandedOutAsAPicture) {
  const AcceptedCase& test = GetParam();
  EXPECT_TRUE(load(test.file).loaded)
      << "stb now refuses the file itself: " << test.workaround << " can go";
}

INSTANTIATE_TEST_SUITE_P(Stb, AcceptedDamage, testing::ValuesIn(acceptedCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// Valid files stb reads wrong: a 16-bit PNM's big-endian samples in the
// machine's order, a PNM's samples not scaled to its largest value, and a
// top-down BMP's height given negative by the header reader.
TEST(MisreadSamples, PnmSamplesComeOutAsTheyAreStored) {
  stbi_us sample = 0;
  int width = 0;
  int height = 0;
  int channels = 0;
  const std::string wide = pnm('5', 1, 1, 65535, "\x01\x02"s);
  stbi_us* samples =
      stbi_load_16_from_memory(startOf(wide), lengthOf(wide), &width, &height, &channels, 1);
  ASSERT_NE(samples, nullptr);
  std::memcpy(&sample, samples, sizeof sample);
  stbi_image_free(samples);
  EXPECT_NE(sample, 0x0102) << "stb now reads 16-bit PNM samples big-endian: decodeScaledPnm's "
                               "byte order in picture/stb_library.cpp can go";

  const Loaded fifteen = load(pnm('5', 1, 1, 15, "\x0F"s));
  ASSERT_TRUE(fifteen.loaded);
  EXPECT_EQ(fifteen.pixels, std::vector<std::uint8_t>{15})
      << "stb now scales a PNM's samples to its largest value: decodeScaledPnm in "
         "picture/stb_library.cpp can go";
}

TEST(MisreadSamples, ATopDownBmpHasANegativeHeightInItsHeader) {
  std::string file = bmp();
  const std::string minusEight = "\xF8\xFF\xFF\xFF"s;
  file.replace(22, 4, minusEight);
  int width = 0;
  int height = 0;
  int channels = 0;
  ASSERT_NE(stbi_info_from_memory(startOf(file), lengthOf(file), &width, &height, &channels), 0);
  EXPECT_EQ(height, -8) << "stb's header reader now gives a top-down BMP's height as it is: "
                           "the sign turned in readInfo in picture/stb_library.cpp can go";
}

}  // namespace
