// Debian's stb headers, built once here for both systems: the formats we
// read and nothing else (each decoder left out is surface a damaged file
// cannot reach), no stdio (files come through the files module), and no
// warnings of ours applied to their code (their folder is a system one).
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "picture/stb_calls.h"

#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_ONLY_PNM
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include "stb_image_resize.h"

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

namespace stb {

void PixelsFree::operator()(std::uint8_t* pixels) const { stbi_image_free(pixels); }

namespace {

const stbi_uc* start(std::span<const std::uint8_t> file) { return file.data(); }

int length(std::span<const std::uint8_t> file) {
  // stb takes an int; anything longer is refused before it gets here.
  return static_cast<int>(file.size());
}

// stb keeps its last reason until the next failure: forgotten before a
// call whose own reason is looked at.
void forgetFailure() { stbi__g_failure_reason = nullptr; }

// Whether the last call failed for want of memory, by stb's own reason.
bool ranOutOfMemory() {
  const char* reason = stbi_failure_reason();
  return reason != nullptr && std::string_view(reason) == "outofmem";
}

// The first frame of a GIF, and whether a second one follows: stb's own
// frame loop, stopped after two frames so that an animation of many frames
// never takes more than two frames' memory.
Decoded decodeGif(std::span<const std::uint8_t> file) {
  Decoded result;
  stbi__context context{};
  stbi__start_mem(&context, start(file), length(file));
  forgetFailure();
  stbi__gif gif;
  std::memset(&gif, 0, sizeof gif);
  int channels = 0;
  stbi_uc* frame = stbi__gif_load_next(&context, &gif, &channels, 4, nullptr);
  if (frame == reinterpret_cast<stbi_uc*>(&context)) frame = nullptr;  // ended before a frame
  if (frame != nullptr) {
    const std::size_t size =
        std::size_t{4} * static_cast<std::size_t>(gif.w) * static_cast<std::size_t>(gif.h);
    result.pixels.reset(static_cast<std::uint8_t*>(stbi__malloc(size)));
    if (result.pixels) {
      std::memcpy(result.pixels.get(), frame, size);
      result.width = gif.w;
      result.height = gif.h;
      result.channels = 4;
      // stb hands out a frame whose data ran out as if it were whole; the
      // block after it tells: another frame, the trailer, or nothing.
      forgetFailure();
      stbi_uc* next = stbi__gif_load_next(&context, &gif, &channels, 4, nullptr);
      // A later frame that reaches past the canvas (as some tools write
      // them) is no reason to doubt the first: it is an animation.
      const char* reason = stbi_failure_reason();
      if (next == nullptr && reason != nullptr &&
          std::string_view(reason) == "bad Image Descriptor") {
        next = reinterpret_cast<stbi_uc*>(&gif);
      }
      if (next == nullptr) {
        result.pixels.reset();
        result.failure = "cut short after its first frame";
      }
      result.moreFrames = next != nullptr && next != reinterpret_cast<stbi_uc*>(&context);
    } else {
      result.outOfMemory = true;
    }
  }
  if (frame == nullptr && ranOutOfMemory()) result.outOfMemory = true;
  STBI_FREE(gif.out);
  STBI_FREE(gif.history);
  STBI_FREE(gif.background);
  return result;
}

// Whether a binary PNM ends before its last sample: stb copies no sample
// then and hands out the pixels as they were allocated. Its own header
// reader leaves the context just past the header.
bool pnmCutShort(std::span<const std::uint8_t> file) {
  stbi__context context{};
  stbi__start_mem(&context, start(file), length(file));
  int width = 0;
  int height = 0;
  int channels = 0;
  const int bits = stbi__pnm_info(&context, &width, &height, &channels);
  if (bits == 0 || width <= 0 || height <= 0) return false;
  const auto headerEnd =
      static_cast<std::uint64_t>(context.img_buffer - context.img_buffer_original);
  const std::uint64_t samples =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) *
      static_cast<std::uint64_t>(channels) * static_cast<std::uint64_t>(bits / 8);
  return file.size() < headerEnd + samples;
}

// The largest sample value a binary PNM's header gives, read as stb reads
// the header (white space and # comments before each number); 0 when the
// bytes are no P5 or P6 or the header ends first.
std::uint32_t pnmLargestValue(std::span<const std::uint8_t> file) {
  if (file.size() < 2 || file[0] != 'P' || (file[1] != '5' && file[1] != '6')) return 0;
  auto space = [](std::uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t at = 2;
  std::uint64_t number = 0;
  for (int n = 0; n < 3; ++n) {
    for (;;) {
      while (at < file.size() && space(file[at])) ++at;
      if (at >= file.size() || file[at] != '#') break;
      while (at < file.size() && file[at] != '\n' && file[at] != '\r') ++at;
    }
    number = 0;
    int digits = 0;
    for (; at < file.size() && file[at] >= '0' && file[at] <= '9' && digits < 10; ++at, ++digits) {
      number = number * 10 + (file[at] - '0');
    }
    if (digits == 0) return 0;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(number, UINT32_MAX));
}

// A PNM whose samples are not bytes up to 255: stb (2.27) hands out a
// 16-bit file's big-endian samples in the machine's order, and neither
// kind scaled to its largest value. Its 16-bit load copies the file's
// bytes as they are (and widens bytes v to v * 257), so the samples are
// read from there in the file's order and scaled to 0-255 here.
Decoded decodeScaledPnm(std::span<const std::uint8_t> file, std::uint32_t largest) {
  Decoded result;
  forgetFailure();
  stbi_us* wide = stbi_load_16_from_memory(start(file), length(file), &result.width, &result.height,
                                           &result.channels, 0);
  if (wide == nullptr) {
    result.outOfMemory = ranOutOfMemory();
    return result;
  }
  const std::unique_ptr<stbi_us[], void (*)(stbi_us*)> owned(
      wide, [](stbi_us* samples) { stbi_image_free(samples); });
  const std::size_t count = static_cast<std::size_t>(result.width) *
                            static_cast<std::size_t>(result.height) *
                            static_cast<std::size_t>(result.channels);
  result.pixels.reset(static_cast<std::uint8_t*>(stbi__malloc(count)));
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

Decoded decodeWhole(std::span<const std::uint8_t> file) {
  Decoded result;
  forgetFailure();
  result.pixels.reset(stbi_load_from_memory(start(file), length(file), &result.width,
                                            &result.height, &result.channels, 0));
  if (!result.pixels) result.outOfMemory = ranOutOfMemory();
  return result;
}

// stb reads the palette entries past a short palette from memory it never
// set, where libpng refuses the file. Decoded twice, its missing entries
// black and then white: pixels that differ name entries the palette lacks.
Decoded decodeShortPalette(std::span<const std::uint8_t> file, const ShortPalette& palette) {
  auto spanOf = [](const std::string& bytes) {
    return std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  };
  const std::string black = withPaddedPalette(file, palette, 0x00);
  Decoded first = decodeWhole(spanOf(black));
  if (!first.pixels) return first;
  const std::string white = withPaddedPalette(file, palette, 0xFF);
  Decoded second = decodeWhole(spanOf(white));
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
  // stbi_info tries every format and ends on "unknown image type"; the
  // format's own header reader, called alone, leaves its own reason.
  stbi__context context{};
  stbi__start_mem(&context, start(file), length(file));
  int width = 0;
  int height = 0;
  int channels = 0;
  int read = 1;
  if (stbi__png_test(&context) != 0) {
    read = stbi__png_info(&context, &width, &height, &channels);
  } else if (stbi__jpeg_test(&context) != 0) {
    read = stbi__jpeg_info(&context, &width, &height, &channels);
  }
  const char* reason = stbi_failure_reason();
  return read == 0 && reason != nullptr && std::string_view(reason) == "too large";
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
    return decode(
        std::span(reinterpret_cast<const std::uint8_t*>(repaired->data()), repaired->size()));
  }
  {
    stbi__context context{};
    stbi__start_mem(&context, start(file), length(file));
    if (stbi__gif_test(&context) != 0) return decodeGif(file);
  }
  if (pnmCutShort(file)) {
    Decoded result;
    result.failure = "its samples end early";
    return result;
  }
  if (const std::uint32_t largest = pnmLargestValue(file); largest != 0 && largest != 255) {
    return decodeScaledPnm(file, largest);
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
