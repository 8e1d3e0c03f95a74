// The whole conversion, the picture file read, and the lines the flows
// print about it.
#include <algorithm>
#include <cmath>
#include <new>

#include "console/console.h"
#include "files/file_access.h"
#include "picture/picture.h"

namespace {

std::string sizeText(int width, int height) {
  return decimalText(width) + "x" + decimalText(height);
}

struct Size {
  int width;
  int height;
};
std::string sizeText(Size size) { return sizeText(size.width, size.height); }

// The size of the picture as it is shown, once turned upright.
Size placementSource(const Conversion& conversion) {
  return swapsAxes(conversion.orientation) ? Size{conversion.sourceHeight, conversion.sourceWidth}
                                           : Size{conversion.sourceWidth, conversion.sourceHeight};
}

std::string ditherName(const ConversionSettings& settings) {
  switch (settings.dither) {
    case Dither::FloydSteinberg:
      return "Floyd-Steinberg";
    case Dither::Atkinson:
      return "Atkinson";
    case Dither::Ordered:
      return "ordered (Bayer 8x8)";
    case Dither::Threshold:
      return "threshold " + decimalText(settings.threshold);
  }
  // Reached only by a value outside the four cases; with no default label, a compiler can warn
  // when a new dither is left out above.
  return {};
}

// A gamma as given: up to two decimals, no trailing zeros ("1.5", "2").
std::string gammaText(double gamma) {
  const auto hundredths = static_cast<long long>(std::llround(gamma * 100.0));
  std::string text = decimalText(static_cast<std::int64_t>(hundredths / 100));
  const long long rest = hundredths % 100;
  if (rest != 0) {
    text.push_back('.');
    text.push_back(static_cast<char>('0' + rest / 10));
    if (rest % 10 != 0) text.push_back(static_cast<char>('0' + rest % 10));
  }
  return text;
}

// Whole MiB, rounded up, so that a size just over the limit never reads as
// the limit itself.
std::string mebibytes(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  // The remainder is tested instead of adding kMiB - 1 first, which would wrap for the UINT64_MAX
  // that probePicture gives when a size can't be told. 1048577 bytes give 1 + 1 = 2 MiB.
  const std::uint64_t whole = bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0);
  return decimalText(static_cast<std::int64_t>(std::min<std::uint64_t>(whole, INT64_MAX))) + " MiB";
}

}  // namespace

namespace {

Conversion convertInMemory(std::span<const std::uint8_t> file, const ConversionSettings& settings) {
  Conversion conversion;
  // The header's size first: a picture too big is refused before decoding.
  const PictureProbe probe = probePicture(file);
  conversion.sourceWidth = probe.width;
  conversion.sourceHeight = probe.height;
  conversion.decodedBytes = probe.decodedBytes;
  if (probe.fault != PictureFault::None) {
    conversion.fault = probe.fault;
    conversion.reason = probe.fault == PictureFault::UnreadKind ? unreadKindOf(file) : probe.reason;
    return conversion;
  }

  // Decoded to grey in linear light, on black; a picture far larger than
  // its place on the screen averaged over boxes on the way.
  const int orientation = exifOrientation(file);
  const bool turned = swapsAxes(orientation);
  const Placement expected =
      storedPlacement(placePicture(turned ? probe.height : probe.width,
                                   turned ? probe.width : probe.height, settings),
                      orientation);
  DecodedPicture decoded =
      decodePicture(file, settings.invert, averagingBox(probe.width, probe.height, expected));
  if (decoded.fault != PictureFault::None) {
    conversion.fault = decoded.fault;
    conversion.reason = decoded.reason;
    return conversion;
  }
  conversion.animated = decoded.animated;
  conversion.sourceWidth = decoded.width;
  conversion.sourceHeight = decoded.height;
  // A photo is shown upright, as its EXIF orientation says.
  conversion.orientation = orientation;
  const int uprightWidth = turned ? decoded.height : decoded.width;
  const int uprightHeight = turned ? decoded.width : decoded.height;

  // A picture that is a screen already (a received one saved as PNG or
  // BMP) stays the screen it is, pixel for pixel.
  if (uprightWidth == kScreenWidth && uprightHeight == kScreenHeight &&
      settings.aspectWidth == settings.aspectHeight && decoded.box == 1) {
    const std::optional<OneBitPicture> screen =
        screenAsItIs(turnUpright(decoded.grey, conversion.orientation));
    if (screen) {
      conversion.asScreen = true;
      conversion.placement = placePicture(uprightWidth, uprightHeight, settings);
      conversion.screenBmp = screenBmpOf(*screen, 0, 0);
      return conversion;
    }
  }

  // Fitted or filled, scaled in linear light: the stored picture scaled to
  // its share of the screen, then turned (turning the small one is cheap).
  conversion.placement = placePicture(uprightWidth, uprightHeight, settings);
  GreyPicture scaled = scaleForScreen(
      decoded.grey,
      placementOnBoxes(storedPlacement(conversion.placement, conversion.orientation), decoded));
  decoded.grey = {};
  if (scaled.light.empty()) {
    // The scaler fails only when its work area cannot be had.
    conversion.fault = PictureFault::OutOfMemory;
    return conversion;
  }
  scaled = turnUpright(scaled, conversion.orientation);
  adjustTones(scaled, settings);

  // To one bit, then onto the dark screen.
  const OneBitPicture bits = ditherPicture(scaled, settings);
  conversion.screenBmp = screenBmpOf(bits, conversion.placement.left, conversion.placement.top);
  return conversion;
}

// A picture within the limit may still not fit in the memory the system
// gives this process: one line then, never an end by an uncaught
// allocation failure. The library's own allocations fail with its
// out-of-memory reason, the standard containers' with std::bad_alloc.
Conversion outOfMemory(std::span<const std::uint8_t> file) {
  Conversion conversion;
  const PictureProbe probe = probePicture(file);
  conversion.fault = PictureFault::OutOfMemory;
  conversion.sourceWidth = probe.width;
  conversion.sourceHeight = probe.height;
  conversion.decodedBytes = probe.decodedBytes;
  return conversion;
}

}  // namespace

Conversion convertPicture(std::span<const std::uint8_t> file, const ConversionSettings& settings) {
  try {
    Conversion conversion = convertInMemory(file, settings);
    if (conversion.fault == PictureFault::OutOfMemory) return outOfMemory(file);
    return conversion;
  } catch (const std::bad_alloc&) {
    return outOfMemory(file);
  }
}

namespace {

PictureFault readWholePictureFile(std::string_view path, std::string& bytes) {
  bytes.clear();
  OpenFilePtr file = openFileForReading(path);
  if (!file) return PictureFault::NotOpened;
  std::vector<std::uint8_t> chunk(std::size_t{1} << 20);
  for (;;) {
    const std::size_t got = readFileBytes(*file, chunk);
    if (got == 0) break;
    if (bytes.size() + got > kPictureFileLimit) {
      bytes.clear();
      return PictureFault::FileTooBig;
    }
    bytes.append(reinterpret_cast<const char*>(chunk.data()), got);
  }
  return PictureFault::None;
}

}  // namespace

PictureFault readPictureFile(std::string_view path, std::string& bytes) {
  try {
    return readWholePictureFile(path, bytes);
  } catch (const std::bad_alloc&) {
    bytes.clear();
    bytes.shrink_to_fit();
    return PictureFault::OutOfMemory;
  }
}

Conversion convertPictureFile(std::string_view path, const ConversionSettings& settings) {
  std::string bytes;
  Conversion conversion;
  conversion.fault = readPictureFile(path, bytes);
  if (conversion.fault != PictureFault::None) return conversion;
  return convertPicture(bytesOf(bytes), settings);
}

std::string conversionLine(std::string_view name, const Conversion& conversion,
                           const ConversionSettings& settings) {
  const Placement& placement = conversion.placement;
  std::string line = "Converted ";
  line.append(name);
  line.append(": ");
  line.append(sizeText(conversion.sourceWidth, conversion.sourceHeight));
  if (conversion.orientation != 1) {
    line.append(" turned upright to " + sizeText(placementSource(conversion)) +
                " (EXIF orientation " + decimalText(conversion.orientation) + "),");
  }
  if (conversion.asScreen) {
    line.append(" in two colours, taken as the screen pixel for pixel");
    if (settings.invert) line.append(", inverted");
    return line;
  }
  if (settings.fitting == Fitting::Fit) {
    line.append(" fitted to " + sizeText(placement.width, placement.height));
  } else {
    line.append(" filled to " + sizeText(placement.width, placement.height) + " (cut from " +
                sizeText(placement.coverWidth, placement.coverHeight) + ")");
  }
  if (settings.aspectWidth != settings.aspectHeight) {
    line.append(" for pixels " + decimalText(settings.aspectWidth) + ":" +
                decimalText(settings.aspectHeight));
  }
  line.append(", " + ditherName(settings));
  if (settings.normalize) line.append(", normalized");
  if (settings.gamma != 1.0) line.append(", gamma " + gammaText(settings.gamma));
  if (settings.invert) line.append(", inverted");
  return line;
}

std::string pictureFaultLine(std::string_view name, const Conversion& conversion) {
  std::string line = "Can't convert ";
  line.append(name);
  line.append(": ");
  switch (conversion.fault) {
    case PictureFault::None:
      return {};
    case PictureFault::NotOpened:
      line.append("the file can't be opened or read");
      break;
    case PictureFault::FileTooBig:
      line.append("the file holds more than " + mebibytes(kPictureFileLimit) +
                  ", more than any picture of at most " + mebibytes(kDecodedSizeLimit) +
                  " decoded");
      break;
    case PictureFault::UnknownFormat:
      line.append("not a picture in a format read here (PNG, JPEG, GIF, BMP, PNM)");
      break;
    case PictureFault::UnreadKind:
      line.append(conversion.reason);
      break;
    case PictureFault::Damaged:
      line.append("the picture is damaged or cut short");
      if (!conversion.reason.empty()) line.append(" (" + conversion.reason + ")");
      break;
    case PictureFault::OutOfMemory:
      if (conversion.sourceWidth == 0) {
        line.append("the file does not fit in the memory the system gives");
        break;
      }
      line.append(sizeText(conversion.sourceWidth, conversion.sourceHeight) + " takes " +
                  mebibytes(conversion.decodedBytes) +
                  " decoded, and more than the memory the system gives was needed");
      break;
    case PictureFault::TooManyPixels:
      if (conversion.sourceWidth == 0) {
        line.append("its header claims a picture too big to decode, far more than " +
                    mebibytes(kDecodedSizeLimit));
        break;
      }
      line.append(sizeText(conversion.sourceWidth, conversion.sourceHeight) + " would take " +
                  mebibytes(conversion.decodedBytes) + " decoded, more than " +
                  mebibytes(kDecodedSizeLimit));
      break;
  }
  return line;
}

std::string animatedLine(std::string_view name) {
  std::string line(name);
  line.append(" is an animated GIF: its first frame is converted");
  return line;
}

namespace {

// Judged as the file will be opened: on Windows "up2.png." is up2.png.
bool endsInWithoutCase(std::string_view path, std::string_view ending) {
  const std::string name = openedNamePart(path);
  if (name.size() < ending.size()) return false;
  const std::string_view end = std::string_view(name).substr(name.size() - ending.size());
  return sameIgnoringAsciiCase(end, ending);
}

}  // namespace

bool namesPng(std::string_view path) { return endsInWithoutCase(path, ".png"); }
bool namesBmp(std::string_view path) { return endsInWithoutCase(path, ".bmp"); }
