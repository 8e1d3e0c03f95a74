// The whole conversion (probe, decode, grey, fit, dither, screen BMP) and
// the PNG of its result on files of any content: no fault of memory or
// arithmetic (the sanitizers), no picture over the decoded-size limit
// decoded, and every picture that converts is a whole screen BMP with its
// pixels only inside its placement. The settings come from the input's
// size, so that the starting corpus is plain picture files. Pictures that
// would decode to more than 1 MiB are only probed. Run with -max_len=65536;
// the seeds are real pictures made by make-picture-seeds.sh.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "picture/picture.h"

namespace {

ConversionSettings settingsFor(std::size_t size) {
  ConversionSettings settings;
  settings.dither = static_cast<Dither>(size % 4);
  settings.fitting = (size / 4) % 2 == 0 ? Fitting::Fit : Fitting::Fill;
  settings.invert = (size / 8) % 2 != 0;
  settings.threshold = static_cast<int>((size * 37) % 256);
  static constexpr int kShapes[][2] = {{1, 1}, {2, 1}, {5, 6}};
  settings.aspectWidth = kShapes[(size / 16) % 3][0];
  settings.aspectHeight = kShapes[(size / 16) % 3][1];
  return settings;
}

bool litAt(const std::string& bmp, int x, int y) {
  const auto byte =
      static_cast<std::uint8_t>(bmp[screenRowOffset(y) + static_cast<std::size_t>(x / 8)]);
  return (byte & (0x80U >> (x % 8))) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const ConversionSettings settings = settingsFor(size);
  // A few bytes can claim a picture of up to 400 MiB, which takes the
  // sanitized build a second to fill in; such claims are probed only, so
  // that the runs go to the many ways a small picture can be wrong.
  constexpr std::uint64_t kDecodedHere = std::uint64_t{1} << 20;
  const PictureProbe probe = probePicture(file);
  FUZZ_CHECK(probe.fault != PictureFault::None || probe.decodedBytes <= kDecodedSizeLimit,
             "a probe passed " + std::to_string(probe.decodedBytes) + " bytes");
  if (probe.decodedBytes > kDecodedHere) return 0;
  const Conversion conversion = convertPicture(file, settings);

  if (conversion.fault != PictureFault::None) {
    FUZZ_CHECK(conversion.screenBmp.empty(), "a refused picture came with a screen BMP");
    FUZZ_CHECK(!pictureFaultLine("in", conversion).empty(), "a fault without its line");
    return 0;
  }
  FUZZ_CHECK(conversion.decodedBytes <= kDecodedSizeLimit,
             "decoded a picture of " + std::to_string(conversion.decodedBytes) + " bytes");
  FUZZ_CHECK(conversion.screenBmp.size() == kScreenBmpSize,
             "screen BMP of " + std::to_string(conversion.screenBmp.size()) + " bytes");
  const auto header = screenBmpHeader();
  FUZZ_CHECK(
      conversion.screenBmp.compare(0, header.size(), reinterpret_cast<const char*>(header.data()),
                                   header.size()) == 0,
      "the screen BMP's header is not graph's");
  const Placement& place = conversion.placement;
  FUZZ_CHECK(place.width >= 1 && place.height >= 1 && place.left >= 0 && place.top >= 0 &&
                 place.left + place.width <= kScreenWidth &&
                 place.top + place.height <= kScreenHeight,
             "placement off the screen");
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      const bool inside = x >= place.left && x < place.left + place.width && y >= place.top &&
                          y < place.top + place.height;
      if (!inside) {
        FUZZ_CHECK(!litAt(conversion.screenBmp, x, y),
                   "pixel " + std::to_string(x) + "," + std::to_string(y) + " lit outside");
      }
    }
  }
  const auto bmp = std::span(reinterpret_cast<const std::uint8_t*>(conversion.screenBmp.data()),
                             conversion.screenBmp.size());
  // The PNG's deflate takes most of a run's time and sees the same bits
  // whatever the file was: one input in sixteen.
  if (size % 16 == 0) FUZZ_CHECK(!screenPngOf(bmp).empty(), "no PNG of a converted picture");
  FUZZ_CHECK(!conversionLine("in", conversion, settings).empty(), "no conversion line");
  return 0;
}
