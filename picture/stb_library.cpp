// Our calls into Debian's stb headers, through their public interface
// only (their code is built in stb_build.cpp), and the repairs that stb
// 2.27 needs around them: each is there for a fault of that stb, which
// tests/unit/stb_faults_test.cpp shows is still there.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "files/file_access.h"
#include "picture/stb_calls.h"

#define STBI_NO_STDIO
#include "stb_image.h"
#include "stb_image_resize.h"
#define STBI_WRITE_NO_STDIO
#include "stb_image_write.h"

namespace stb {

namespace {

// Whether an allocation of stb's failed since the last call began: each
// call into stb starts by forgetting it.
thread_local bool allocationFailed = false;

void* noted(void* block) {
  if (block == nullptr) allocationFailed = true;
  return block;
}

}  // namespace

void* allocate(std::size_t size) { return noted(std::malloc(size)); }

void* reallocate(void* block, std::size_t size) { return noted(std::realloc(block, size)); }

void release(void* block) { std::free(block); }

void PixelsFree::operator()(std::uint8_t* pixels) const { stbi_image_free(pixels); }

namespace {

const stbi_uc* start(std::span<const std::uint8_t> file) { return file.data(); }

int length(std::span<const std::uint8_t> file) {
  // stb takes an int; anything longer is refused before it gets here.
  return static_cast<int>(file.size());
}

Decoded decodeWhole(std::span<const std::uint8_t> file) {
  Decoded result;
  allocationFailed = false;
  result.pixels.reset(stbi_load_from_memory(start(file), length(file), &result.width,
                                            &result.height, &result.channels, 0));
  if (!result.pixels) result.outOfMemory = allocationFailed;
  return result;
}

// What follows a GIF's first frame, read as stb reads its blocks:
// extensions (a graphic control block of another length than 4 is skipped
// without its sub-blocks, as stb does), then another frame, the trailer,
// or anything else, which stb takes for damage. stb hands out a first
// frame whose data ran out as if it were whole: the walk tells.
enum class AfterFirstFrame { AnotherFrame, Trailer, CutShort };

AfterFirstFrame gifAfterFirstFrame(std::span<const std::uint8_t> file) {
  constexpr std::size_t kScreenDescriptorEnd = 13;
  constexpr std::uint8_t kImage = 0x2C;
  constexpr std::uint8_t kExtension = 0x21;
  constexpr std::uint8_t kTrailer = 0x3B;
  constexpr std::uint8_t kGraphicControl = 0xF9;
  constexpr std::uint8_t kHasColourTable = 0x80;
  auto colourTable = [](std::uint8_t flags) -> std::size_t {
    return (flags & kHasColourTable) != 0 ? 3 * (std::size_t{2} << (flags & 7U)) : 0;
  };
  std::size_t at = kScreenDescriptorEnd;
  // Past the end, the walk cannot go on: the file is cut short.
  auto subBlocks = [&] {
    while (at < file.size()) {
      const std::size_t size = file[at++];
      if (size == 0) return true;
      at += size;
    }
    return false;
  };
  if (file.size() < kScreenDescriptorEnd) return AfterFirstFrame::CutShort;
  at += colourTable(file[10]);
  bool firstSeen = false;
  while (at < file.size()) {
    const std::uint8_t block = file[at++];
    if (block == kImage) {
      if (firstSeen) return AfterFirstFrame::AnotherFrame;
      if (at + 9 >= file.size()) return AfterFirstFrame::CutShort;
      at += 9 + colourTable(file[at + 8]) + 1;  // the descriptor, its colours, the code size
      if (!subBlocks()) return AfterFirstFrame::CutShort;
      firstSeen = true;
    } else if (block == kExtension) {
      if (at + 1 >= file.size()) return AfterFirstFrame::CutShort;
      const std::uint8_t label = file[at++];
      if (label == kGraphicControl && file[at] != 4) {
        at += 1 + std::size_t{file[at]};
      } else {
        if (label == kGraphicControl) at += 1 + 4;
        if (!subBlocks()) return AfterFirstFrame::CutShort;
      }
    } else if (block == kTrailer && firstSeen) {
      return AfterFirstFrame::Trailer;
    } else {
      return AfterFirstFrame::CutShort;
    }
  }
  return AfterFirstFrame::CutShort;
}

// The first frame of a GIF (stb's load of a GIF reads that one only), and
// whether another one follows.
Decoded decodeGif(std::span<const std::uint8_t> file) {
  Decoded result = decodeWhole(file);
  if (!result.pixels) return result;
  switch (gifAfterFirstFrame(file)) {
    case AfterFirstFrame::AnotherFrame:
      result.moreFrames = true;
      break;
    case AfterFirstFrame::Trailer:
      break;
    case AfterFirstFrame::CutShort:
      result.pixels.reset();
      result.failure = "cut short after its first frame";
      break;
  }
  return result;
}

// A binary PNM's header, read as stb reads it: "P5" or "P6", then width,
// height and largest value, each after white space and # comments; stb
// takes the one byte after the largest value as the header's end.
struct PnmHeader {
  int channels = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t largest = 0;
  std::size_t end = 0;
};

std::optional<PnmHeader> pnmHeader(std::span<const std::uint8_t> file) {
  if (file.size() < 2 || file[0] != 'P' || (file[1] != '5' && file[1] != '6')) return std::nullopt;
  auto space = [](std::uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  PnmHeader header;
  header.channels = file[1] == '6' ? 3 : 1;
  std::size_t at = 2;
  for (std::uint64_t* number : {&header.width, &header.height, &header.largest}) {
    for (;;) {
      while (at < file.size() && space(file[at])) ++at;
      if (at >= file.size() || file[at] != '#') break;
      while (at < file.size() && file[at] != '\n' && file[at] != '\r') ++at;
    }
    int digits = 0;
    // More digits are refused before stb reads them (its int overflows).
    for (; at < file.size() && file[at] >= '0' && file[at] <= '9' && digits < 9; ++at, ++digits) {
      *number = *number * 10 + (file[at] - '0');
    }
    if (digits == 0) return std::nullopt;
  }
  header.end = at + 1;
  return header;
}

// Whether a binary PNM ends before its last sample: stb copies no sample
// then and hands out the pixels as they were allocated.
bool pnmCutShort(std::span<const std::uint8_t> file) {
  const std::optional<PnmHeader> header = pnmHeader(file);
  if (!header || header->width == 0 || header->height == 0 || header->largest > 65535) return false;
  const std::uint64_t samples = header->width * header->height *
                                static_cast<std::uint64_t>(header->channels) *
                                (header->largest > 255 ? 2U : 1U);
  return file.size() < header->end + samples;
}

// A PNM whose samples are not bytes up to 255: stb (2.27) hands out a
// 16-bit file's big-endian samples in the machine's order, and neither
// kind scaled to its largest value. Its 16-bit load copies the file's
// bytes as they are (and widens bytes v to v * 257), so the samples are
// read from there in the file's order and scaled to 0-255 here.
Decoded decodeScaledPnm(std::span<const std::uint8_t> file, std::uint32_t largest) {
  Decoded result;
  allocationFailed = false;
  stbi_us* wide = stbi_load_16_from_memory(start(file), length(file), &result.width, &result.height,
                                           &result.channels, 0);
  if (wide == nullptr) {
    result.outOfMemory = allocationFailed;
    return result;
  }
  const std::unique_ptr<stbi_us[], void (*)(stbi_us*)> owned(
      wide, [](stbi_us* samples) { stbi_image_free(samples); });
  const std::size_t count = static_cast<std::size_t>(result.width) *
                            static_cast<std::size_t>(result.height) *
                            static_cast<std::size_t>(result.channels);
  result.pixels.reset(static_cast<std::uint8_t*>(allocate(count)));
  if (!result.pixels) {
    result.outOfMemory = true;
    return result;
  }
  const bool twoBytes = largest > 255;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(wide);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t sample =
        twoBytes ? (std::uint32_t{bytes[2 * i]} << 8 | bytes[2 * i + 1]) : wide[i] / 257U;
    const std::uint32_t value = std::min(sample, largest);  // a sample past it is taken as it
    result.pixels[i] = static_cast<std::uint8_t>((value * 255U + largest / 2) / largest);
  }
  return result;
}

// A palette PNG whose palette has fewer entries than its pixels can name
// (2 to the bit depth): where its PLTE chunk lies and its entries.
struct ShortPalette {
  std::size_t chunkStart = 0;  // the chunk's length field
  std::size_t chunkEnd = 0;    // past its CRC
  std::size_t entries = 0;
  std::size_t most = 0;
};

std::uint32_t bigEndian32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

std::optional<ShortPalette> shortPalette(std::span<const std::uint8_t> file) {
  constexpr std::size_t kSignature = 8;
  constexpr std::uint8_t kPaletteColour = 3;
  constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", kSignature);
  if (file.size() < kSignature + 12 + 13 ||
      std::memcmp(file.data(), kPngSignature.data(), kSignature) != 0) {
    return std::nullopt;
  }
  std::size_t at = kSignature;
  std::size_t most = 0;
  while (at + 12 <= file.size()) {
    const std::size_t length = bigEndian32(file, at);
    const std::string_view type(reinterpret_cast<const char*>(file.data() + at + 4), 4);
    if (length > file.size() - at - 12) return std::nullopt;
    if (type == "IHDR" && length >= 13) {
      const std::uint8_t depth = file[at + 8 + 8];
      if (file[at + 8 + 9] != kPaletteColour || depth == 0 || depth > 8) return std::nullopt;
      most = std::size_t{1} << depth;
    } else if (type == "PLTE") {
      const std::size_t entries = length / 3;
      if (most == 0 || entries >= most) return std::nullopt;
      return ShortPalette{at, at + 12 + length, entries, most};
    } else if (type == "IDAT" || type == "IEND") {
      return std::nullopt;
    }
    at += 12 + length;
  }
  return std::nullopt;
}

// The file with its palette filled up to every entry its pixels can name,
// the added ones all of one colour. stb reads no chunk's CRC.
std::string withPaddedPalette(std::span<const std::uint8_t> file, const ShortPalette& palette,
                              std::uint8_t pad) {
  const auto* bytes = reinterpret_cast<const char*>(file.data());
  std::string padded(bytes, palette.chunkStart);
  const auto length = static_cast<std::uint32_t>(palette.most * 3);
  for (int shift = 24; shift >= 0; shift -= 8) padded.push_back(static_cast<char>(length >> shift));
  padded.append("PLTE");
  padded.append(bytes + palette.chunkStart + 8, palette.entries * 3);
  padded.append((palette.most - palette.entries) * 3, static_cast<char>(pad));
  padded.append(4, '\0');  // the CRC, unread
  padded.append(bytes + palette.chunkEnd, file.size() - palette.chunkEnd);
  return padded;
}

// stb reads the palette entries past a short palette from memory it never
// set, where libpng refuses the file. Decoded twice, its missing entries
// black and then white: pixels that differ name entries the palette lacks.
Decoded decodeShortPalette(std::span<const std::uint8_t> file, const ShortPalette& palette) {
  const std::string black = withPaddedPalette(file, palette, 0x00);
  Decoded first = decodeWhole(bytesOf(black));
  if (!first.pixels) return first;
  const std::string white = withPaddedPalette(file, palette, 0xFF);
  Decoded second = decodeWhole(bytesOf(white));
  if (!second.pixels) return second;
  const std::size_t size = static_cast<std::size_t>(first.width) *
                           static_cast<std::size_t>(first.height) *
                           static_cast<std::size_t>(first.channels);
  if (std::memcmp(first.pixels.get(), second.pixels.get(), size) != 0) {
    Decoded refused;
    refused.failure = "its pixels name colours its palette lacks";
    return refused;
  }
  return first;
}

}  // namespace

bool readInfo(std::span<const std::uint8_t> file, Info& info) {
  if (file.empty() || file.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  if (stbi_info_from_memory(start(file), length(file), &info.width, &info.height, &info.channels) ==
      0) {
    return false;
  }
  info.sixteenBit = stbi_is_16_bit_from_memory(start(file), length(file)) != 0;
  // A BMP stored top row first has a negative height, which stb's header
  // reader hands out as it is while its decoder reads the file right.
  if (info.height < 0 && info.height != INT32_MIN && file.size() >= 2 && file[0] == 'B' &&
      file[1] == 'M') {
    info.height = -info.height;
  }
  return true;
}

bool headerTooLarge(std::span<const std::uint8_t> file) {
  if (file.empty() || file.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  // Only a PNG's header reader refuses a size it could give (a JPEG's
  // 16-bit sizes are all within stb's bound). stbi_info tries every format
  // and ends on "unknown image type", so the reason is the load's, which
  // stops where the header reader stopped.
  constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);
  const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
  if (!bytes.starts_with(kPngSignature)) return false;
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_memory(start(file), length(file), &width, &height, &channels) != 0) {
    return false;
  }
  const Pixels pixels(
      stbi_load_from_memory(start(file), length(file), &width, &height, &channels, 0));
  const char* reason = stbi_failure_reason();
  return !pixels && reason != nullptr && std::string_view(reason) == "too large";
}

bool knownSignature(std::span<const std::uint8_t> file) {
  static constexpr std::array<std::string_view, 7> kSignatures = {
      std::string_view("\x89PNG\r\n\x1A\n", 8),
      "\xFF\xD8\xFF",
      "GIF87a",
      "GIF89a",
      "BM",
      "P5",
      "P6"};
  const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
  for (std::string_view signature : kSignatures) {
    if (bytes.starts_with(signature)) return true;
  }
  return false;
}

namespace {

// stb makes its buffer for a PNG's image data only when data comes: an
// empty IDAT chunk before the first with data has it copy nothing to a
// null pointer, undefined behaviour (found by our fuzz target). Such a
// chunk holds nothing and stb reads no CRC, so the file without them is the
// same picture; nothing when the file has none.
std::optional<std::string> withoutEmptyLeadingImageData(std::span<const std::uint8_t> file) {
  constexpr std::size_t kSignature = 8;
  constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", kSignature);
  if (file.size() < kSignature || std::memcmp(file.data(), kPngSignature.data(), kSignature) != 0) {
    return std::nullopt;
  }
  const auto* bytes = reinterpret_cast<const char*>(file.data());
  std::string kept;
  bool dropped = false;
  std::size_t at = kSignature;
  std::size_t keptUpTo = 0;  // the bytes before this are in kept already
  while (at + 12 <= file.size()) {
    const std::size_t length = bigEndian32(file, at);
    if (length > file.size() - at - 12) break;
    const std::string_view type(bytes + at + 4, 4);
    if (type == "IDAT" && length != 0) break;  // stb's buffer is made from here on
    if (type == "IDAT") {
      kept.append(bytes + keptUpTo, at - keptUpTo);
      keptUpTo = at + 12;
      dropped = true;
    }
    at += 12 + length;
  }
  if (!dropped) return std::nullopt;
  kept.append(bytes + keptUpTo, file.size() - keptUpTo);
  return kept;
}

}  // namespace

Decoded decode(std::span<const std::uint8_t> file) {
  if (file.empty() || file.size() > static_cast<std::size_t>(INT32_MAX)) {
    Decoded result;
    return result;
  }
  if (const std::optional<std::string> repaired = withoutEmptyLeadingImageData(file)) {
    return decode(bytesOf(*repaired));
  }
  const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return decodeGif(file);
  if (pnmCutShort(file)) {
    Decoded result;
    result.failure = "its samples end early";
    return result;
  }
  if (const std::optional<PnmHeader> header = pnmHeader(file);
      header && header->largest != 0 && header->largest != 255 && header->largest <= 65535) {
    return decodeScaledPnm(file, static_cast<std::uint32_t>(header->largest));
  }
  if (const std::optional<ShortPalette> palette = shortPalette(file)) {
    return decodeShortPalette(file, *palette);
  }
  return decodeWhole(file);
}

bool resizeGrey(const float* input, int inputWidth, int inputHeight, float* output, int outputWidth,
                int outputHeight, float u0, float v0, float u1, float v1) {
  return stbir_resize_region(input, inputWidth, inputHeight, 0, output, outputWidth, outputHeight,
                             0, STBIR_TYPE_FLOAT, 1, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                             STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_FILTER_DEFAULT,
                             STBIR_COLORSPACE_LINEAR, nullptr, u0, v0, u1, v1) != 0;
}

std::string encodePng(const std::uint8_t* rgb, int width, int height) {
  std::string bytes;
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
  };
  if (stbi_write_png_to_func(append, &bytes, width, height, 3, rgb, width * 3) == 0) return {};
  return bytes;
}

}  // namespace stb
