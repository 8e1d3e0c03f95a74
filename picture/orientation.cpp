// A photo's EXIF orientation (a camera or phone held upright stores its
// pixels sideways and says so in the tag) and the turn that shows it
// upright. Only the one tag is read, within the bounds of its segment; a
// damaged or missing one leaves the picture as it is stored.
#include <algorithm>
#include <array>
#include <string_view>

#include "picture/picture.h"

namespace {

constexpr int kAsStored = 1;
constexpr int kMostOrientation = 8;

// The TIFF structure inside the APP1 segment: a byte order, 42, the offset
// of the first directory, and its 12-byte entries.
int orientationInTiff(std::span<const std::uint8_t> tiff) {
  constexpr std::size_t kTiffHeader = 8;
  constexpr std::size_t kEntrySize = 12;
  constexpr std::uint16_t kOrientationTag = 0x0112;
  constexpr std::uint16_t kShortType = 3;
  if (tiff.size() < kTiffHeader) return kAsStored;
  const bool bigEndian = tiff[0] == 'M' && tiff[1] == 'M';
  if (!bigEndian && !(tiff[0] == 'I' && tiff[1] == 'I')) return kAsStored;
  auto number = [&](std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const std::size_t byte = bigEndian ? at + i : at + size - 1 - i;
      value = (value << 8) | tiff[byte];
    }
    return value;
  };
  if (number(2, 2) != 42) return kAsStored;
  const std::size_t directory = number(4, 4);
  if (directory > tiff.size() || tiff.size() - directory < 2) return kAsStored;
  const std::size_t entries = number(directory, 2);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t entry = directory + 2 + i * kEntrySize;
    if (entry + kEntrySize > tiff.size()) break;
    if (number(entry, 2) != kOrientationTag) continue;
    if (number(entry + 2, 2) != kShortType || number(entry + 4, 4) != 1) return kAsStored;
    const std::uint32_t value = number(entry + 8, 2);
    return value >= 1 && value <= kMostOrientation ? static_cast<int>(value) : kAsStored;
  }
  return kAsStored;
}

// Where the stored pixel of upright pixel (x, y) lies, for a stored picture
// of width x height; also on the unit square (width = height = 1, no -1).
struct Turn {
  bool swapsAxes;
  bool mirrorsAcross;  // the stored x (before any swap) runs right to left
  bool mirrorsDown;
};

Turn turnOf(int orientation) {
  // Orientation N's stored picture, seen upright: 2 mirrored, 3 half
  // round, 4 upside down mirrored, 5 transposed, 6 a quarter clockwise,
  // 7 transposed the other way, 8 a quarter anticlockwise.
  static constexpr std::array<Turn, kMostOrientation + 1> kTurns = {{
      {false, false, false},  // unused
      {false, false, false},
      {false, true, false},
      {false, true, true},
      {false, false, true},
      {true, false, false},
      {true, false, true},
      {true, true, true},
      {true, true, false},
  }};
  return kTurns[static_cast<std::size_t>(std::clamp(orientation, 1, kMostOrientation))];
}

}  // namespace

int exifOrientation(std::span<const std::uint8_t> file) {
  constexpr std::uint8_t kMarker = 0xFF;
  constexpr std::uint8_t kApp1 = 0xE1;
  constexpr std::string_view kExif("Exif\0\0", 6);
  // The start as a JPEG reader takes it: FF, any fill bytes FF, D8.
  std::size_t at = 1;
  if (file.empty() || file[0] != kMarker) return kAsStored;
  while (at < file.size() && file[at] == kMarker) ++at;
  if (at >= file.size() || file[at] != 0xD8) return kAsStored;
  ++at;
  // The segments before the first scan, by their lengths; fill bytes may
  // stand before any marker.
  while (at + 4 <= file.size()) {
    if (file[at] != kMarker) return kAsStored;
    const std::uint8_t marker = file[at + 1];
    if (marker == kMarker) {
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return kAsStored;  // the scan, or the end
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;
      continue;
    }
    const std::size_t length = std::size_t{file[at + 2]} << 8 | file[at + 3];
    if (length < 2) return kAsStored;
    const std::size_t start = at + 4;
    const std::span<const std::uint8_t> segment =
        file.subspan(start, std::min(length - 2, file.size() - start));
    if (marker == kApp1 && segment.size() >= kExif.size() &&
        std::equal(kExif.begin(), kExif.end(), segment.begin())) {
      return orientationInTiff(segment.subspan(kExif.size()));
    }
    at += 2 + length;
  }
  return kAsStored;
}

bool swapsAxes(int orientation) { return turnOf(orientation).swapsAxes; }

Placement storedPlacement(const Placement& upright, int orientation) {
  const Turn turn = turnOf(orientation);
  Placement stored = upright;
  if (turn.swapsAxes) std::swap(stored.width, stored.height);
  // The shown part, corner by corner, on the stored picture.
  auto across = [&](float u, float v) {
    const float s = turn.swapsAxes ? v : u;
    return turn.mirrorsAcross ? 1.0F - s : s;
  };
  auto down = [&](float u, float v) {
    const float t = turn.swapsAxes ? u : v;
    return turn.mirrorsDown ? 1.0F - t : t;
  };
  const float s0 = across(upright.sourceLeft, upright.sourceTop);
  const float s1 = across(upright.sourceRight, upright.sourceBottom);
  const float t0 = down(upright.sourceLeft, upright.sourceTop);
  const float t1 = down(upright.sourceRight, upright.sourceBottom);
  stored.sourceLeft = std::min(s0, s1);
  stored.sourceRight = std::max(s0, s1);
  stored.sourceTop = std::min(t0, t1);
  stored.sourceBottom = std::max(t0, t1);
  return stored;
}

GreyPicture turnUpright(const GreyPicture& picture, int orientation) {
  const Turn turn = turnOf(orientation);
  if (!turn.swapsAxes && !turn.mirrorsAcross && !turn.mirrorsDown) return picture;
  GreyPicture upright;
  upright.width = turn.swapsAxes ? picture.height : picture.width;
  upright.height = turn.swapsAxes ? picture.width : picture.height;
  upright.light.resize(picture.light.size());
  const auto storedWidth = static_cast<std::size_t>(picture.width);
  for (int y = 0; y < upright.height; ++y) {
    for (int x = 0; x < upright.width; ++x) {
      int sx = turn.swapsAxes ? y : x;
      int sy = turn.swapsAxes ? x : y;
      if (turn.mirrorsAcross) sx = picture.width - 1 - sx;
      if (turn.mirrorsDown) sy = picture.height - 1 - sy;
      upright.light[static_cast<std::size_t>(y) * static_cast<std::size_t>(upright.width) +
                    static_cast<std::size_t>(x)] =
          picture.light[static_cast<std::size_t>(sy) * storedWidth + static_cast<std::size_t>(sx)];
    }
  }
  return upright;
}
