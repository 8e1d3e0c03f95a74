// The picture module over the fuzz target's seeds (tests/fuzz/corpus):
// every real picture converts, but for the kinds named as not read, and
// every crafted one is refused; and the JPEG pre-check is held against stb
// on each real JPEG. At every marker of the file (found here by a plain
// walk of a well-formed file) a fill byte leaves stb's pixels as they were,
// which shows stb reads a marker there, and the pre-check lets the file
// through; a table of 510 codes put there is seen by the pre-check. The
// scans the pre-check counts are the scans of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "stb_image.h"

namespace {

using namespace std::string_literals;

const std::filesystem::path kSeeds =
    std::filesystem::path(HP86_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / "picture_fuzz";

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::span<const std::uint8_t> bytesOf(const std::string& file) {
  return {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
}

std::vector<std::filesystem::path> seeds() {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(kSeeds))
    found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::uint8_t> pixelsOf(const std::string& file) {
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(bytesOf(file).data(), static_cast<int>(file.size()),
                                          &width, &height, &channels, 3);
  if (pixels == nullptr) return {};
  std::vector<std::uint8_t> copy(pixels, pixels + width * height * 3);
  stbi_image_free(pixels);
  return copy;
}

// Where each marker of a well-formed JPEG starts, after the start marker;
// how many scans it has.
struct Markers {
  std::vector<std::size_t> at;
  std::size_t scans = 0;
};

Markers markersOf(const std::string& jpeg) {
  Markers markers;
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(jpeg[i]); };
  std::size_t at = 2;
  while (at + 3 < jpeg.size() && byte(at) == 0xFF) {
    markers.at.push_back(at);
    const std::uint8_t marker = byte(at + 1);
    if (marker == 0xD9) break;
    at += 2 + (std::size_t{byte(at + 2)} << 8 | byte(at + 3));
    if (marker != 0xDA) continue;
    ++markers.scans;
    // The coded data, to the first marker but a restart.
    while (at + 1 < jpeg.size() && !(byte(at) == 0xFF && byte(at + 1) != 0 &&
                                     (byte(at + 1) < 0xD0 || byte(at + 1) > 0xD7))) {
      ++at;
    }
  }
  return markers;
}

TEST(PictureSeeds, RealPicturesConvertAndCraftedOnesAreRefused) {
  // The seeds that are no plain picture of a kind read here.
  const std::map<std::string, PictureFault> refused = {
      {"seed_8bit_rle.bmp", PictureFault::UnreadKind},
      {"seed_p2.pgm", PictureFault::UnreadKind},
      {"seed_p3.ppm", PictureFault::UnreadKind},
      {"jpeg_ac_table_defined_after_its_scan.jpg", PictureFault::Damaged},
      {"jpeg_fill_before_start.jpg", PictureFault::Damaged},
      {"jpeg_quantization_table_undefined.jpg", PictureFault::Damaged},
      {"jpeg_scan_table_undefined.jpg", PictureFault::Damaged},
      {"jpeg_huffman_overlong.jpg", PictureFault::Damaged},
      {"jpeg_huffman_overlong_before_frame.jpg", PictureFault::Damaged},
      {"png_empty_data_chunk_first.png", PictureFault::Damaged},
      {"png_data_chunk_past_end.png", PictureFault::Damaged},
      {"pnm_number_too_long.pgm", PictureFault::Damaged},
  };
  std::size_t real = 0;
  for (const auto& path : seeds()) {
    const std::string name = path.filename().string();
    const Conversion conversion = convertPicture(bytesOf(readFile(path)), ConversionSettings{});
    const auto known = refused.find(name);
    const PictureFault expected = known == refused.end() ? PictureFault::None : known->second;
    EXPECT_EQ(conversion.fault, expected) << name << ": " << pictureFaultLine(name, conversion);
    if (name.starts_with("seed_")) ++real;
  }
  EXPECT_GT(real, 0U) << "no real pictures in " << kSeeds;
}

TEST(PictureSeeds, TheJpegPreCheckReadsEachRealJpegAsStbDoes) {
  const std::string longTable = "\xFF\xC4\x00\x15\x00"s + std::string(14, '\0') + "\xFF\xFF"s;
  std::size_t jpegs = 0;
  for (const auto& path : seeds()) {
    const std::string name = path.filename().string();
    if (!name.starts_with("seed_") || path.extension() != ".jpg") continue;
    ++jpegs;
    const std::string jpeg = readFile(path);
    const std::vector<std::uint8_t> plain = pixelsOf(jpeg);
    ASSERT_FALSE(plain.empty()) << name;
    const Markers markers = markersOf(jpeg);
    ASSERT_GE(markers.at.size(), 4U) << name;
    EXPECT_EQ(jpegScanCount(bytesOf(jpeg)), markers.scans) << name;
    EXPECT_FALSE(jpegHuffmanTableTooLong(bytesOf(jpeg))) << name;
    EXPECT_FALSE(jpegScanUsesUndefinedTable(bytesOf(jpeg))) << name;
    for (const std::size_t at : markers.at) {
      const std::string filled = jpeg.substr(0, at) + "\xFF"s + jpeg.substr(at);
      EXPECT_EQ(pixelsOf(filled), plain) << name << ", fill before the marker at " << at;
      EXPECT_EQ(probePicture(bytesOf(filled)).fault, PictureFault::None)
          << name << ", fill before the marker at " << at;
      EXPECT_EQ(jpegScanCount(bytesOf(filled)), markers.scans) << name << " at " << at;
      const std::string withTable = filled.substr(0, at + 1) + longTable + filled.substr(at + 1);
      EXPECT_TRUE(jpegHuffmanTableTooLong(bytesOf(withTable))) << name << ", table at " << at;
    }
  }
  EXPECT_GT(jpegs, 0U) << "no real JPEGs in " << kSeeds;
}

}  // namespace
