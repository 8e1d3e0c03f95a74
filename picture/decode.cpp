// From a file's bytes to grey in linear light: the size check on the
// header, the decoder, and the grey of each pixel composited on black.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"
#include "picture/picture.h"
#include "picture/stb_calls.h"

namespace {

// sRGB's transfer curve, the one every picture file here is taken to use.
float srgbToLinear(double encoded) {
  const double linear =
      encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
  return static_cast<float>(linear);
}

const std::array<float, 256>& linearTable() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i] = srgbToLinear(static_cast<double>(i) / 255.0);
    }
    return values;
  }();
  return table;
}

// The share of each primary in the light of a grey, for sRGB's primaries.
constexpr float kRedShare = 0.2126F;
constexpr float kGreenShare = 0.7152F;
constexpr float kBlueShare = 0.0722F;

std::uint64_t saturatingProduct(std::uint64_t pixels, std::uint64_t bytesPerPixel) {
  return pixels > UINT64_MAX / bytesPerPixel ? UINT64_MAX : pixels * bytesPerPixel;
}

// Whether an uncompressed BMP ends before its last row's pixels: stb reads
// the missing rows as zeros, so the header's sizes are checked here. The
// last row stored may lack its fill bytes.
bool bmpRowsCutShort(std::span<const std::uint8_t> file) {
  constexpr std::size_t kRowsOffsetAt = 10;
  constexpr std::size_t kInfoSizeAt = 14;
  constexpr std::size_t kCoreHeaderSize = 12;
  if (file.size() < kInfoSizeAt + 4 || file[0] != 'B' || file[1] != 'M') return false;
  const std::uint32_t infoSize = littleEndian(file, kInfoSizeAt, 4);
  const bool core = infoSize == kCoreHeaderSize;
  const std::size_t needed = core ? 26 : 34;
  if (file.size() < needed) return true;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t bitsPerPixel = 0;
  std::uint32_t compression = 0;
  if (core) {
    width = littleEndian(file, 18, 2);
    height = littleEndian(file, 20, 2);
    bitsPerPixel = littleEndian(file, 24, 2);
  } else {
    width = static_cast<std::int32_t>(littleEndian(file, 18, 4));
    height = static_cast<std::int32_t>(littleEndian(file, 22, 4));
    bitsPerPixel = littleEndian(file, 28, 2);
    compression = littleEndian(file, 30, 4);
  }
  // Run-length rows have no fixed size (and stb refuses them anyway).
  constexpr std::uint32_t kBitFields = 3;
  if (compression != 0 && compression != kBitFields) return false;
  if (width <= 0 || height == 0 || bitsPerPixel == 0) return false;
  const std::int64_t rows = height < 0 ? -height : height;
  const std::int64_t rowBits = width * bitsPerPixel;
  const std::int64_t stride = (rowBits + 31) / 32 * 4;
  const std::int64_t end =
      std::int64_t{littleEndian(file, kRowsOffsetAt, 4)} + stride * (rows - 1) + (rowBits + 7) / 8;
  return static_cast<std::int64_t>(file.size()) < end;
}

// Whether a PNG chunk before its end chunk claims more data than the file
// holds. stb grows its buffer for the image data to the length a chunk
// claims before it reads a byte of it (to 2 GiB for a 186-byte file, found
// by our fuzz target), so the chunks are walked here first as stb walks
// them: from the signature, length, type, data and CRC, up to IEND.
bool pngChunkPastEnd(std::span<const std::uint8_t> file) {
  constexpr std::size_t kSignature = 8;
  constexpr std::size_t kLengthAndType = 8;
  constexpr std::size_t kCrc = 4;
  constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", kSignature);
  const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
  if (!bytes.starts_with(kPngSignature)) return false;
  for (std::size_t at = kSignature; at + kLengthAndType <= file.size();) {
    const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                               std::size_t{file[at + 2]} << 8 | file[at + 3];
    if (bytes.substr(at + 4, 4) == "IEND") return false;
    if (length > file.size() - at - kLengthAndType) return true;
    at += kLengthAndType + length + kCrc;
  }
  return false;
}

// Where a JPEG's first marker after its start lies, as stb's marker reader
// takes the start: FF, any number of fill bytes FF, then D8; 0 for a file
// that does not start so.
std::size_t jpegAfterStart(std::span<const std::uint8_t> file) {
  constexpr std::uint8_t kMarker = 0xFF;
  if (file.empty() || file[0] != kMarker) return 0;
  std::size_t at = 1;
  while (at < file.size() && file[at] == kMarker) ++at;
  return at < file.size() && file[at] == 0xD8 ? at + 1 : 0;
}

// Whether a JPEG holds a Huffman table of more than 256 codes. Debian's
// stb_image (2.27) takes the table's counts as they come and writes past
// its 257-entry arrays for such a file (found by our fuzz target), so the
// tables are checked here first, with the file read as stb's reader reads
// it: a marker is FF, any fill bytes FF, then its byte; the segments are
// walked by their lengths; a scan's coded data runs to the first FF that
// (after any fill bytes) is followed by neither 00 (a stuffed FF) nor a
// restart marker. Where stb would stop at a marker it refuses, this walk
// goes on, so that it sees every table stb could reach and more.
}  // namespace

namespace {

// What the walk below finds: a table stb would write past, a scan that
// decodes with a table never defined before it, and the scans.
struct JpegSurvey {
  bool tableTooLong = false;
  bool undefinedTableUsed = false;
  std::size_t scans = 0;
};

// The tables defined so far, as stb keeps them: four DC and four AC
// Huffman tables, four quantization tables; and the frame's components,
// each its number and its quantization table.
struct HuffmanTablesSeen {
  std::array<bool, 4> dc{};
  std::array<bool, 4> ac{};
  std::array<bool, 4> quantization{};
  std::vector<std::pair<std::uint8_t, std::uint8_t>> components;
};

// Whether the scan whose header starts at `at` (its length) decodes with a
// table the file has not defined before it. stb leaves its tables
// uninitialised until a segment defines them and reads a table named by a
// scan whatever it holds, as far as an index taken from garbage reaches
// (found by our fuzz target: an AC scan naming a table defined only after
// it). The tables stb uses: a sequential scan, each component's DC and AC;
// a progressive AC scan (one component, spectral start past 0), its AC
// table; a progressive DC scan's first pass, each component's DC table; its
// refinement, none. Bytes past the file's end are zeros, as stb reads them.
bool scanUsesUndefinedTable(std::span<const std::uint8_t> file, std::size_t at, bool progressive,
                            const HuffmanTablesSeen& seen) {
  auto byteAt = [&](std::size_t i) -> std::uint8_t { return i < file.size() ? file[i] : 0; };
  constexpr std::size_t kMostTables = 4;
  const std::size_t components = byteAt(at + 2);
  const std::size_t after = at + 3 + 2 * components;
  const std::uint8_t spectralStart = byteAt(after);
  const std::uint8_t approximationHigh = byteAt(after + 2) >> 4;
  const bool acScan = progressive && components == 1 && spectralStart > 0;
  for (std::size_t i = 0; i < components; ++i) {
    const std::uint8_t tables = byteAt(at + 4 + 2 * i);
    const std::size_t dc = tables >> 4;
    const std::size_t ac = tables & 0x0FU;
    // stb refuses a table number past 3 itself.
    if (dc >= kMostTables || ac >= kMostTables) return false;
    const bool usesDc = !progressive || (!acScan && approximationHigh == 0);
    const bool usesAc = !progressive || acScan;
    if ((usesDc && !seen.dc[dc]) || (usesAc && !seen.ac[ac])) return true;
    // Its quantization table, read as it stands (a sequential scan's
    // blocks at once, a progressive picture's at its end; a valid file
    // defines it before the component's first scan).
    const std::uint8_t number = byteAt(at + 3 + 2 * i);
    for (const auto& [id, table] : seen.components) {
      if (id == number && table < kMostTables && !seen.quantization[table]) return true;
    }
  }
  return false;
}

JpegSurvey surveyJpeg(std::span<const std::uint8_t> file) {
  JpegSurvey survey;
  constexpr std::size_t kMostCodes = 256;
  constexpr std::uint8_t kMarker = 0xFF;
  constexpr std::uint8_t kStartOfScan = 0xDA;
  constexpr std::uint8_t kEndOfImage = 0xD9;
  constexpr std::uint8_t kHuffmanTables = 0xC4;
  constexpr std::uint8_t kQuantizationTables = 0xDB;
  auto restart = [](std::uint8_t byte) { return byte >= 0xD0 && byte <= 0xD7; };
  constexpr std::uint8_t kProgressiveFrame = 0xC2;
  auto frameStb = [](std::uint8_t byte) { return byte >= 0xC0 && byte <= 0xC2; };
  HuffmanTablesSeen seen;
  std::uint8_t frame = 0;  // the first frame marker stb reads, 0 before it
  std::size_t at = jpegAfterStart(file);
  if (at == 0) return survey;
  while (at + 1 < file.size()) {
    if (file[at] != kMarker) {
      ++at;  // stb looks on, byte by byte, for the next marker
      continue;
    }
    while (at + 1 < file.size() && file[at + 1] == kMarker) ++at;  // fill bytes
    if (at + 1 >= file.size()) return survey;
    const std::uint8_t marker = file[at + 1];
    at += 2;
    if (marker == kEndOfImage) return survey;
    if (restart(marker) || marker == 0x01 || marker == 0x00) continue;  // no length
    if (at + 2 > file.size()) return survey;
    const std::size_t length = std::size_t{file[at]} << 8 | file[at + 1];
    if (marker == kHuffmanTables) {
      // As stb reads them: table after table while the length lasts, the
      // bytes past the file's end taken as zeros.
      for (std::size_t table = at + 2; table < at + length && table < file.size();) {
        std::size_t codes = 0;
        for (std::size_t i = table + 1; i <= table + 16 && i < file.size(); ++i) codes += file[i];
        if (codes > kMostCodes) {
          survey.tableTooLong = true;
          return survey;
        }
        const std::uint8_t kindAndNumber = file[table];
        const std::size_t number = kindAndNumber & 0x0FU;
        if (number < seen.dc.size() && kindAndNumber >> 4 == 0) seen.dc[number] = true;
        if (number < seen.ac.size() && kindAndNumber >> 4 == 1) seen.ac[number] = true;
        table += 17 + codes;
      }
    }
    if (frame == 0 && frameStb(marker)) frame = marker;
    if (marker == kStartOfScan && frame != 0 &&
        scanUsesUndefinedTable(file, at, frame == kProgressiveFrame, seen)) {
      survey.undefinedTableUsed = true;
    }
    if (marker == kQuantizationTables) {
      // Table after table while the length lasts: precision and number,
      // then 64 values of one byte (precision 0) or two.
      for (std::size_t table = at + 2; table < at + length && table < file.size();) {
        const std::uint8_t precisionAndNumber = file[table];
        const std::size_t number = precisionAndNumber & 0x0FU;
        if (number < seen.quantization.size()) seen.quantization[number] = true;
        table += 1 + (precisionAndNumber >> 4 == 0 ? 64 : 128);
      }
    }
    if (frame == marker && seen.components.empty()) {
      const std::size_t count = at + 7 < file.size() ? file[at + 7] : 0;
      for (std::size_t i = 0; i < count && at + 10 + 3 * i < file.size(); ++i) {
        seen.components.emplace_back(file[at + 8 + 3 * i], file[at + 10 + 3 * i]);
      }
    }
    at = std::min(file.size(), at + std::max<std::size_t>(length, 2));
    if (marker != kStartOfScan) continue;
    ++survey.scans;
    // The coded data: FF 00 is a data byte, FF FF... 00 too (stb skips
    // the fill before looking at the byte), a restart marker goes on.
    while (at + 1 < file.size()) {
      if (file[at] != kMarker) {
        ++at;
        continue;
      }
      std::size_t next = at + 1;
      while (next < file.size() && file[next] == kMarker) ++next;
      if (next >= file.size()) return survey;
      if (file[next] != 0 && !restart(file[next])) {
        at = next - 1;  // the marker's FF, for the walk above
        break;
      }
      at = next + 1;
    }
  }
  return survey;
}

}  // namespace

bool jpegHuffmanTableTooLong(std::span<const std::uint8_t> file) {
  return surveyJpeg(file).tableTooLong;
}

std::size_t jpegScanCount(std::span<const std::uint8_t> file) { return surveyJpeg(file).scans; }

bool jpegScanUsesUndefinedTable(std::span<const std::uint8_t> file) {
  return surveyJpeg(file).undefinedTableUsed;
}

namespace {

// The kind not read here, for a JPEG with the scans its survey counted.
std::string unreadKindWith(std::span<const std::uint8_t> file, std::size_t jpegScans) {
  const std::string_view asJpeg = "; save it as an ordinary JPEG or as PNG";
  // JPEG: the kind is its frame marker, the first SOFn before any scan.
  if (std::size_t at = jpegAfterStart(file); at != 0) {
    while (at + 4 < file.size()) {
      if (file[at] != 0xFF) return {};
      const std::uint8_t marker = file[at + 1];
      if (marker == 0xFF) {
        ++at;
        continue;
      }
      const bool frame =
          marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (frame) {
        const bool lossless = marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF;
        const bool hierarchical = (marker >= 0xC5 && marker <= 0xC7) || marker >= 0xCD;
        const bool arithmetic = marker >= 0xC9;
        if (lossless) return "lossless JPEG is not read here" + std::string(asJpeg);
        if (hierarchical) return "hierarchical JPEG is not read here" + std::string(asJpeg);
        if (arithmetic) return "JPEG with arithmetic coding is not read here" + std::string(asJpeg);
        const std::uint8_t precision = file[at + 4];
        if (precision != 8) {
          return decimalText(precision) + "-bit JPEG is not read here" + std::string(asJpeg);
        }
        if (jpegScans > kMostJpegScans) {
          return "JPEG of more than " + decimalText(static_cast<int>(kMostJpegScans)) +
                 " scans is not read here" + std::string(asJpeg);
        }
        return {};
      }
      if (marker == 0xDA || marker == 0xD9) return {};
      if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
        at += 2;
        continue;
      }
      at += 2 + (std::size_t{file[at + 2]} << 8 | file[at + 3]);
    }
    return {};
  }
  // BMP: run-length rows (compression 1 or 2, and 4 and 5: JPEG or PNG
  // inside), in a Windows info header.
  if (file.size() >= 34 && file[0] == 'B' && file[1] == 'M' && littleEndian(file, 14, 4) >= 40) {
    const std::uint32_t compression = littleEndian(file, 30, 4);
    if (compression == 1 || compression == 2) {
      return "run-length compressed BMP is not read here; save it as an uncompressed BMP or as PNG";
    }
    if (compression == 4 || compression == 5) {
      return "BMP holding a JPEG or PNG is not read here; save the picture as JPEG or PNG";
    }
    return {};
  }
  // PNM: only binary grey and colour (P5, P6).
  if (file.size() >= 3 && file[0] == 'P' &&
      (file[2] == ' ' || (file[2] >= '\t' && file[2] <= '\r') || file[2] == '#')) {
    if (file[1] == '4') return "one-bit PBM (P4) is not read here; save it as PNG or as PGM (P5)";
    if (file[1] >= '1' && file[1] <= '3') {
      return "plain (text) PNM is not read here; save it as binary PGM or PPM (P5, P6) or as PNG";
    }
  }
  return {};
}

}  // namespace

std::string unreadKindOf(std::span<const std::uint8_t> file) {
  return unreadKindWith(file, surveyJpeg(file).scans);
}

namespace {

// Whether a binary PNM's header holds a number of ten digits or more:
// Debian's stb_image (2.27) reads them into an int that overflows (found
// by our fuzz target). Its header is "P5" or "P6", then width, height and
// largest value, with white space and # comments between.
bool pnmNumberTooLong(std::span<const std::uint8_t> file) {
  if (file.size() < 2 || file[0] != 'P' || (file[1] != '5' && file[1] != '6')) return false;
  constexpr int kMostDigits = 9;
  std::size_t at = 2;
  for (int number = 0; number < 3; ++number) {
    while (at < file.size()) {
      if (file[at] == '#') {
        while (at < file.size() && file[at] != '\n' && file[at] != '\r') ++at;
      } else if (file[at] == ' ' || (file[at] >= '\t' && file[at] <= '\r')) {
        ++at;
      } else {
        break;
      }
    }
    int digits = 0;
    while (at < file.size() && file[at] >= '0' && file[at] <= '9') {
      ++at;
      if (++digits > kMostDigits) return true;
    }
    if (digits == 0) return false;
  }
  return false;
}

}  // namespace

float linearLight(std::uint8_t srgb) { return linearTable()[srgb]; }

namespace {

using LightTable = std::array<float, 256>;

float greyWith(const LightTable& table, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
               std::uint8_t alpha, bool invert) {
  auto light = [&](std::uint8_t value) {
    return table[invert ? static_cast<std::uint8_t>(255 - value) : value];
  };
  // A grey pixel keeps its own light exactly (the shares' float sum is not
  // quite 1), so that a threshold at its value takes it.
  const float colour =
      red == green && green == blue
          ? light(red)
          : kRedShare * light(red) + kGreenShare * light(green) + kBlueShare * light(blue);
  // On black, a pixel gives its own light times how opaque it is.
  return colour * (static_cast<float>(alpha) / 255.0F);
}

// A PNG's gAMA chunk, before its first IDAT: the file's gamma times
// 100,000 (45455 for sRGB's curve); 0 when there is none, or when an sRGB
// chunk says the file is sRGB whatever gAMA says. ICC profiles (iCCP) are
// not applied.
std::uint32_t pngGamma(std::span<const std::uint8_t> file) {
  constexpr std::size_t kSignature = 8;
  if (file.size() < kSignature || file[0] != 0x89 || file[1] != 'P' || file[2] != 'N' ||
      file[3] != 'G') {
    return 0;
  }
  std::uint32_t gamma = 0;
  for (std::size_t at = kSignature; at + 12 <= file.size();) {
    const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                               std::size_t{file[at + 2]} << 8 | file[at + 3];
    const std::string_view type(reinterpret_cast<const char*>(file.data() + at + 4), 4);
    if (length > file.size() - at - 12 || type == "IDAT") break;
    if (type == "sRGB") return 0;
    if (type == "gAMA" && length == 4) {
      gamma = std::uint32_t{file[at + 8]} << 24 | std::uint32_t{file[at + 9]} << 16 |
              std::uint32_t{file[at + 10]} << 8 | file[at + 11];
    }
    at += 12 + length;
  }
  return gamma;
}

// The light of each 8-bit value for a file gamma (times 100,000): the
// value raised to 1 / gamma. Near sRGB's own (within 2 %), sRGB's curve.
LightTable lightTableFor(std::uint32_t gamma) {
  constexpr double kSrgbGamma = 45455.0;
  if (gamma == 0 || std::abs(gamma - kSrgbGamma) < kSrgbGamma * 0.02) return linearTable();
  LightTable table{};
  const double exponent = 100000.0 / gamma;
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<float>(std::pow(static_cast<double>(i) / 255.0, exponent));
  }
  return table;
}

}  // namespace

float greyOfPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha,
                  bool invert) {
  return greyWith(linearTable(), red, green, blue, alpha, invert);
}

namespace {

// The pixels as stb hands them out, kChannels bytes each: grey, grey and
// alpha, red green blue, or those and alpha, to their grey averaged over
// boxes of box x box pixels (the rows and columns past the last whole box
// left out). The layout is fixed at compile time so that the loop over
// millions of pixels has constant offsets.
template <int kChannels>
void greyOfPixels(const LightTable& table, const std::uint8_t* pixels, int width, int box,
                  bool invert, GreyPicture& out) {
  constexpr int kGreen = kChannels >= 3 ? 1 : 0;
  constexpr int kBlue = kChannels >= 3 ? 2 : 0;
  constexpr bool kHasAlpha = kChannels % 2 == 0;
  constexpr std::uint8_t kOpaque = 255;
  const auto stride = static_cast<std::size_t>(width) * kChannels;
  const auto across = static_cast<std::size_t>(out.width);
  for (int y = 0; y < out.height * box; ++y) {
    const std::uint8_t* pixel = pixels + static_cast<std::size_t>(y) * stride;
    float* row = out.light.data() + static_cast<std::size_t>(y / box) * across;
    for (std::size_t x = 0; x < across; ++x) {
      float sum = 0.0F;
      for (int i = 0; i < box; ++i, pixel += kChannels) {
        const std::uint8_t alpha = kHasAlpha ? pixel[kChannels - 1] : kOpaque;
        sum += greyWith(table, pixel[0], pixel[kGreen], pixel[kBlue], alpha, invert);
      }
      row[x] += sum;
    }
  }
  if (box == 1) return;
  const float share = 1.0F / static_cast<float>(box * box);
  for (float& light : out.light) light *= share;
}

}  // namespace

bool hasPictureSignature(std::span<const std::uint8_t> head) { return stb::knownSignature(head); }

PictureProbe probePicture(std::span<const std::uint8_t> file) {
  PictureProbe probe;
  // One walk of a JPEG's segments gives what the checks below need.
  const JpegSurvey jpeg = surveyJpeg(file);
  // A valid kind that is not read here is named, not called damaged.
  if (!unreadKindWith(file, jpeg.scans).empty()) {
    probe.fault = PictureFault::UnreadKind;
    return probe;
  }
  // stb would take the claimed length as it is, even to read the header.
  if (pngChunkPastEnd(file)) {
    probe.fault = PictureFault::Damaged;
    probe.reason = "a chunk runs past the file's end";
    return probe;
  }
  // stb reads these tables already for the header.
  if (jpeg.tableTooLong || jpeg.undefinedTableUsed || pnmNumberTooLong(file)) {
    probe.fault = PictureFault::Damaged;
    return probe;
  }
  stb::Info info;
  if (!stb::readInfo(file, info)) {
    if (stb::headerTooLarge(file)) {
      probe.fault = PictureFault::TooManyPixels;
      probe.decodedBytes = UINT64_MAX;
    } else {
      probe.fault = stb::knownSignature(file) ? PictureFault::Damaged : PictureFault::UnknownFormat;
    }
    return probe;
  }
  if (info.width <= 0 || info.height <= 0 || info.channels <= 0) {
    probe.fault = PictureFault::Damaged;
    return probe;
  }
  probe.width = info.width;
  probe.height = info.height;
  const auto pixels =
      static_cast<std::uint64_t>(info.width) * static_cast<std::uint64_t>(info.height);
  const auto bytesPerPixel =
      static_cast<std::uint64_t>(info.channels) * (info.sixteenBit ? 2U : 1U);
  probe.decodedBytes = saturatingProduct(pixels, bytesPerPixel);
  if (probe.decodedBytes > kDecodedSizeLimit) probe.fault = PictureFault::TooManyPixels;
  return probe;
}

DecodedPicture decodePicture(std::span<const std::uint8_t> file, bool invert, int box) {
  DecodedPicture result;
  const PictureProbe probe = probePicture(file);
  if (probe.fault != PictureFault::None) {
    result.fault = probe.fault;
    result.reason = probe.reason;
    return result;
  }

  if (bmpRowsCutShort(file)) {
    result.fault = PictureFault::Damaged;
    result.reason = "its rows end early";
    return result;
  }
  stb::Decoded decoded = stb::decode(file);
  if (!decoded.pixels && decoded.outOfMemory) {
    result.fault = PictureFault::OutOfMemory;
    return result;
  }
  if (!decoded.pixels || decoded.width <= 0 || decoded.height <= 0) {
    result.fault = PictureFault::Damaged;
    result.reason = decoded.failure;
    return result;
  }
  result.animated = decoded.moreFrames;

  result.width = decoded.width;
  result.height = decoded.height;
  result.box = std::clamp(box, 1, std::min(decoded.width, decoded.height));
  result.grey.width = decoded.width / result.box;
  result.grey.height = decoded.height / result.box;
  result.grey.light.assign(
      static_cast<std::size_t>(result.grey.width) * static_cast<std::size_t>(result.grey.height),
      0.0F);
  const std::uint8_t* pixel = decoded.pixels.get();
  const LightTable table = lightTableFor(pngGamma(file));
  switch (decoded.channels) {
    case 1:
      greyOfPixels<1>(table, pixel, decoded.width, result.box, invert, result.grey);
      break;
    case 2:
      greyOfPixels<2>(table, pixel, decoded.width, result.box, invert, result.grey);
      break;
    case 3:
      greyOfPixels<3>(table, pixel, decoded.width, result.box, invert, result.grey);
      break;
    case 4:
      greyOfPixels<4>(table, pixel, decoded.width, result.box, invert, result.grey);
      break;
    default:
      result.fault = PictureFault::Damaged;
      result.reason = "unexpected channel count";
      result.grey = {};
      break;
  }
  return result;
}
