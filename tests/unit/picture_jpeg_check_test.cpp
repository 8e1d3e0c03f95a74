// The JPEG pre-check against stb's reader: a Huffman table of 510 codes
// (which Debian's stb 2.27 would write past its tables for) hidden where
// stb reads it, in files stb reads as it reads the plain one: fill bytes
// before the start and before a marker, a stuffed FF after fill bytes in
// the coded data. Each variant without the table decodes to the very
// pixels of the plain file, which shows stb reads it so; with the table,
// the pre-check must see it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "stb_image.h"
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

// A photo-like JPEG, whose coded data holds many stuffed FFs.
const std::string& plainJpeg() {
  static const std::string jpeg = [] {
    constexpr int kSize = 96;
    std::vector<std::uint8_t> rgb(kSize * kSize * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) {
      rgb[i] = static_cast<std::uint8_t>(
          std::lround(127.5 + 127.5 * std::sin(static_cast<double>(i) * 0.37)));
    }
    std::string file;
    stbi_write_jpg_to_func(appendTo, &file, kSize, kSize, 3, rgb.data(), 100);
    return file;
  }();
  return jpeg;
}

// A table segment whose counts add up to 510 codes.
const std::string kLongTable = "\xFF\xC4\x00\x15\x00"s + std::string(14, '\0') + "\xFF\xFF"s;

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

// Where the first scan's coded data starts, and where the end marker is.
std::size_t codedDataStart(const std::string& jpeg) {
  const std::size_t scan = jpeg.find("\xFF\xDA"s);
  const std::size_t length =
      static_cast<std::uint8_t>(jpeg[scan + 2]) * 256U + static_cast<std::uint8_t>(jpeg[scan + 3]);
  return scan + 2 + length;
}

struct Variant {
  const char* name;
  std::string withoutTable;
  std::string withTable;
};

std::vector<Variant> variants() {
  const std::string& jpeg = plainJpeg();
  const std::size_t end = jpeg.rfind("\xFF\xD9"s);
  std::vector<Variant> made;
  // Straight after the start, and after fill bytes before the start.
  made.push_back({"AfterTheStart", jpeg, jpeg.substr(0, 2) + kLongTable + jpeg.substr(2)});
  made.push_back({"FillBeforeTheStart", "\xFF\xFF"s + jpeg.substr(1),
                  "\xFF\xFF\xD8"s + kLongTable + jpeg.substr(2)});
  // Fill bytes before the table's own marker.
  made.push_back({"FillBeforeTheMarker", jpeg.substr(0, 2) + "\xFF\xFF"s + jpeg.substr(2),
                  jpeg.substr(0, 2) + "\xFF\xFF"s + kLongTable + jpeg.substr(2)});
  // After the scan, before the end: stb reads markers there too.
  made.push_back({"AfterTheScan", jpeg, jpeg.substr(0, end) + kLongTable + jpeg.substr(end)});
  // A stuffed FF in the coded data written FF FF 00: stb skips the fill
  // and takes the 00 as the stuffing. A reader that takes FF FF as a
  // marker reads the next two bytes as a length and may jump past the
  // table; the stuffed FF chosen is one whose next bytes jump far.
  const std::size_t start = codedDataStart(jpeg);
  for (std::size_t at = jpeg.find("\xFF\x00"s, start); at < end;
       at = jpeg.find("\xFF\x00"s, at + 2)) {
    const std::size_t jump =
        static_cast<std::uint8_t>(jpeg[at + 2]) * 256U + static_cast<std::uint8_t>(jpeg[at + 3]);
    if (at + 2 + jump <= end + kLongTable.size()) continue;
    const std::string filled = jpeg.substr(0, at) + "\xFF"s + jpeg.substr(at);
    const std::size_t filledEnd = end + 1;
    made.push_back({"FillInsideTheCodedData", filled,
                    filled.substr(0, filledEnd) + kLongTable + filled.substr(filledEnd)});
    break;
  }
  return made;
}

TEST(JpegCheck, SeesALongTableWhereverStbReadsOne) {
  const std::vector<std::uint8_t> plain = pixelsOf(plainJpeg());
  ASSERT_FALSE(plain.empty());
  EXPECT_FALSE(jpegHuffmanTableTooLong(bytesOf(plainJpeg())));
  const std::vector<Variant> made = variants();
  ASSERT_EQ(made.size(), 5U) << "no stuffed FF in the coded data to write with fill";
  for (const Variant& variant : made) {
    // stb reads the variant as the plain file: the same pixels.
    EXPECT_EQ(pixelsOf(variant.withoutTable), plain) << variant.name;
    EXPECT_FALSE(jpegHuffmanTableTooLong(bytesOf(variant.withoutTable))) << variant.name;
    EXPECT_TRUE(jpegHuffmanTableTooLong(bytesOf(variant.withTable))) << variant.name;
    const Conversion conversion = convertPicture(bytesOf(variant.withTable), ConversionSettings{});
    EXPECT_EQ(conversion.fault, PictureFault::Damaged) << variant.name;
  }
}

// A JPEG's scans are counted by the same walk: its one scan written again
// and again before the end. Up to the bound it is read; past it, refused
// by name before stb spends a pass over the picture on each.
TEST(JpegCheck, CountsScansAndRefusesMoreThanTheBound) {
  const std::string& jpeg = plainJpeg();
  const std::size_t scan = jpeg.find("\xFF\xDA"s);
  const std::size_t end = jpeg.rfind("\xFF\xD9"s);
  const std::string oneScan = jpeg.substr(scan, end - scan);
  auto withScans = [&](std::size_t scans) {
    std::string file = jpeg.substr(0, scan);
    for (std::size_t i = 0; i < scans; ++i) file += oneScan;
    return file + jpeg.substr(end);
  };
  EXPECT_EQ(jpegScanCount(bytesOf(jpeg)), 1U);
  const std::string most = withScans(kMostJpegScans);
  const std::string tooMany = withScans(kMostJpegScans + 1);
  EXPECT_EQ(jpegScanCount(bytesOf(most)), kMostJpegScans);
  EXPECT_EQ(jpegScanCount(bytesOf(tooMany)), kMostJpegScans + 1);
  EXPECT_EQ(convertPicture(bytesOf(most), ConversionSettings{}).fault, PictureFault::None);
  const Conversion refused = convertPicture(bytesOf(tooMany), ConversionSettings{});
  EXPECT_EQ(refused.fault, PictureFault::UnreadKind);
  EXPECT_EQ(pictureFaultLine("x.jpg", refused),
            "Can't convert x.jpg: JPEG of more than 1000 scans is not read here; save it as an "
            "ordinary JPEG or as PNG");
}

// A scan that decodes with a Huffman or quantization table not defined
// before it: stb's tables are uninitialised memory until then, and an
// index made of them reaches far past them. The Huffman tables' segment
// moved about the plain JPEG: anywhere before the scan it is read as
// before (the same pixels); after the scan, or gone, the scan has no tables
// and the file is refused; the quantization tables' segment too.
TEST(JpegCheck, RefusesAScanWhoseTablesAreNotDefinedBeforeIt) {
  const std::string& jpeg = plainJpeg();
  const std::size_t tables = jpeg.find("\xFF\xC4"s);
  ASSERT_NE(tables, std::string::npos);
  const std::size_t length = static_cast<std::uint8_t>(jpeg[tables + 2]) * 256U +
                             static_cast<std::uint8_t>(jpeg[tables + 3]);
  const std::string segment = jpeg.substr(tables, 2 + length);
  std::string without = jpeg;
  without.erase(tables, segment.size());
  const std::size_t frame = without.find("\xFF\xC0"s);
  const std::size_t scan = without.find("\xFF\xDA"s);
  const std::size_t end = without.rfind("\xFF\xD9"s);
  ASSERT_TRUE(frame != std::string::npos && scan > frame && end > scan);
  struct Row {
    const char* name;
    std::string file;
    bool refused;
  };
  const Row rows[] = {
      {"AsWritten", jpeg, false},
      {"FirstOfAll", without.substr(0, 2) + segment + without.substr(2), false},
      {"JustBeforeTheScan", without.substr(0, scan) + segment + without.substr(scan), false},
      {"AfterTheScan", without.substr(0, end) + segment + without.substr(end), true},
      {"Gone", without, true},
  };
  // The quantization tables' segment, moved past the scan the same way.
  const std::size_t quantization = jpeg.find("\xFF\xDB"s);
  ASSERT_LT(quantization, jpeg.find("\xFF\xDA"s));
  const std::size_t quantizationLength = static_cast<std::uint8_t>(jpeg[quantization + 2]) * 256U +
                                         static_cast<std::uint8_t>(jpeg[quantization + 3]);
  std::string late = jpeg;
  const std::string quantizationSegment = late.substr(quantization, 2 + quantizationLength);
  late.erase(quantization, quantizationSegment.size());
  const std::size_t lateEnd = late.rfind("\xFF\xD9"s);
  const Row quantizationRows[] = {
      {"QuantizationAfterTheScan",
       late.substr(0, lateEnd) + quantizationSegment + late.substr(lateEnd), true},
      {"QuantizationGone", late, true},
  };
  const std::vector<std::uint8_t> plain = pixelsOf(jpeg);
  for (const Row& row : quantizationRows) {
    EXPECT_TRUE(jpegScanUsesUndefinedTable(bytesOf(row.file))) << row.name;
    EXPECT_EQ(convertPicture(bytesOf(row.file), ConversionSettings{}).fault, PictureFault::Damaged)
        << row.name;
  }
  for (const Row& row : rows) {
    EXPECT_EQ(jpegScanUsesUndefinedTable(bytesOf(row.file)), row.refused) << row.name;
    const Conversion conversion = convertPicture(bytesOf(row.file), ConversionSettings{});
    if (row.refused) {
      EXPECT_EQ(conversion.fault, PictureFault::Damaged) << row.name;
    } else {
      EXPECT_EQ(pixelsOf(row.file), plain) << row.name;
      EXPECT_EQ(conversion.fault, PictureFault::None) << row.name;
    }
  }
}

}  // namespace
