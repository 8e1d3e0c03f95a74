// The screen BMP layout and the header checks made before a picture is sent.
#include "graph/screen_bmp.h"

#include <algorithm>
#include <string>

namespace {

// Header field offsets of the BMP file and info headers.
constexpr std::size_t kTypeOffset = 0;
constexpr std::size_t kFileSizeOffset = 2;
constexpr std::size_t kRowsOffsetOffset = 10;
constexpr std::size_t kInfoSizeOffset = 14;
constexpr std::size_t kWidthOffset = 18;
constexpr std::size_t kHeightOffset = 22;
constexpr std::size_t kPlanesOffset = 26;
constexpr std::size_t kBitCountOffset = 28;
constexpr std::size_t kCompressionOffset = 30;
constexpr std::size_t kImageSizeOffset = 34;
constexpr std::size_t kColoursUsedOffset = 46;
constexpr std::size_t kColoursImportantOffset = 50;
constexpr std::size_t kPaletteOffset = 54;

constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kPaletteEntries = 2;

template <std::size_t N>
void putLittleEndian(std::array<std::uint8_t, N>& bytes, std::size_t offset, std::uint32_t value,
                     std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}


std::int32_t signed32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::int32_t>(littleEndian(bytes, offset, 4));
}

std::int32_t signed16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::int16_t>(littleEndian(bytes, offset, 2));
}

// How many stored rows, bottom row first, have all their pixel bytes in
// the file when the rows start at rowsOffset. Counted by reading, since a
// file's size is only known by reaching its end.
int rowsPresent(OpenFile& file, std::size_t rowsOffset) {
  seekFile(file, static_cast<std::int64_t>(rowsOffset));
  std::array<std::uint8_t, 512> chunk{};
  std::size_t bytes = 0;
  while (bytes < kRowBytesNeeded) {
    const std::size_t wanted = std::min(chunk.size(), kRowBytesNeeded - bytes);
    const std::size_t got = readFileBytes(file, std::span(chunk).first(wanted));
    if (got == 0) break;
    bytes += got;
  }
  if (bytes < kGraphRowSize) return 0;
  return static_cast<int>((bytes - kGraphRowSize) / kRowStride) + 1;
}

// Whether the two-colour palette after the info header has its lighter
// colour first. A palette that is not there counts as black first.
bool lighterColourFirst(OpenFile& file, std::uint32_t infoHeaderSize) {
  constexpr std::size_t kFileHeaderSize = 14;
  std::array<std::uint8_t, kPaletteEntries * 4> palette{};
  seekFile(file, static_cast<std::int64_t>(kFileHeaderSize + infoHeaderSize));
  if (readFileBytes(file, palette) != palette.size()) return false;
  // Blue, green, red, reserved; weighted as the eye sees them.
  auto lightness = [&](std::size_t entry) {
    const std::size_t at = 4 * entry;
    return 114 * palette[at] + 587 * palette[at + 1] + 299 * palette[at + 2];
  };
  return lightness(0) > lightness(1);
}

}  // namespace

std::uint32_t littleEndian(std::span<const std::uint8_t> bytes, std::size_t offset,
                           std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
  }
  return value;
}

std::array<std::uint8_t, kScreenBmpHeaderSize> screenBmpHeader() {
  std::array<std::uint8_t, kScreenBmpHeaderSize> header{};
  header[kTypeOffset] = 'B';
  header[kTypeOffset + 1] = 'M';
  putLittleEndian(header, kFileSizeOffset, static_cast<std::uint32_t>(kScreenBmpSize), 4);
  putLittleEndian(header, kRowsOffsetOffset, static_cast<std::uint32_t>(kScreenBmpHeaderSize), 4);
  putLittleEndian(header, kInfoSizeOffset, kInfoHeaderSize, 4);
  putLittleEndian(header, kWidthOffset, kScreenWidth, 4);
  putLittleEndian(header, kHeightOffset, kScreenHeight, 4);
  putLittleEndian(header, kPlanesOffset, 1, 2);
  putLittleEndian(header, kBitCountOffset, 1, 2);
  putLittleEndian(header, kImageSizeOffset, static_cast<std::uint32_t>(kRowStride * kScreenHeight),
                  4);
  putLittleEndian(header, kColoursUsedOffset, kPaletteEntries, 4);
  putLittleEndian(header, kColoursImportantOffset, kPaletteEntries, 4);
  // Palette: entry 0 black, entry 1 green, each blue, green, red, reserved.
  header[kPaletteOffset + 4] = kScreenGreen[2];
  header[kPaletteOffset + 4 + 1] = kScreenGreen[1];
  header[kPaletteOffset + 4 + 2] = kScreenGreen[0];
  return header;
}

HeaderCheckResult checkScreenBmpHeader(std::string_view path,
                                       std::span<std::uint8_t> transferBuffer) {
  HeaderCheckResult result;
  result.file = openFileForReading(path);
  if (!result.file) {
    result.outcome = HeaderCheck::NotOpened;
    return result;
  }

  // A short file leaves the rest of the header area as it was.
  const auto header = transferBuffer.first(kScreenBmpHeaderSize);
  readFileBytes(*result.file, header);

  ScreenBmpFacts& facts = result.facts;
  for (std::size_t i = 0; i < 2 && header[kTypeOffset + i] != 0; ++i) {
    facts.identifier.push_back(static_cast<char>(header[kTypeOffset + i]));
  }
  facts.identifierPassed = facts.identifier == "BM";
  facts.width.value = signed32(header, kWidthOffset);
  facts.width.passed = facts.width.value == kScreenWidth;
  facts.height.value = signed32(header, kHeightOffset);
  facts.height.passed = facts.height.value == kScreenHeight;
  // Planes times bits per pixel: 1 for the one layout the HP-86B screen
  // has, and the same value as the planes field alone for such a file.
  facts.bitsPerPixel.value = signed16(header, kPlanesOffset) *
                             static_cast<std::int32_t>(littleEndian(header, kBitCountOffset, 2));
  facts.bitsPerPixel.passed = facts.bitsPerPixel.value == 1;
  facts.compression.value = signed32(header, kCompressionOffset);
  facts.compression.passed = facts.compression.value == 0;

  // Only a picture of the screen's layout has its rows' places known.
  result.rowsOffset = littleEndian(header, kRowsOffsetOffset, 4);
  result.outcome = HeaderCheck::Failed;
  if (facts.identifierPassed && facts.width.passed && facts.height.passed &&
      facts.bitsPerPixel.passed && facts.compression.passed) {
    facts.rowsPresent = rowsPresent(*result.file, result.rowsOffset);
    if (*facts.rowsPresent >= kScreenHeight) {
      result.invertRows =
          lighterColourFirst(*result.file, littleEndian(header, kInfoSizeOffset, 4));
      result.outcome = HeaderCheck::Passed;
    }
  }
  return result;
}
