// The stand-in's picture and file-name helpers: how it names a stored
// text, how it lays rows out as a BMP, and the test picture it sends.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "peer/standin.h"

namespace {

// Counts the bytes kept from the given name only; ".txt" and any "-N" come on top of it.
constexpr std::size_t kMaxStoredName = 32;

void putLe16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v & 0xFF);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Low byte first whatever the host's byte order: 12542 (0x30FE) is stored as FE 30 00 00. The
// caller must have sized the vector already, as nothing is appended or checked here.
void putLe32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i)
    out[at + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string peerSafeFileName(std::string_view hpName) {
  std::string name;
  for (const char c : hpName.substr(0, std::min(hpName.size(), kMaxStoredName))) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    name.push_back(keep ? c : '_');
  }
  if (name.empty()) name.assign(1, '_');
  return name + ".txt";
}

std::string peerTextFileName(std::string_view hpName, int n) {
  std::string name = peerSafeFileName(hpName);
  // The 4 is the length of ".txt", which peerSafeFileName puts on every name, so the number lands
  // before it: "A B" with n = 2 gives "A_B-2.txt".
  if (n > 1) name.insert(name.size() - 4, "-" + std::to_string(n));
  return name;
}

std::string peerPictureFileName(int n) { return "picture-" + std::to_string(n) + ".bmp"; }

std::optional<std::filesystem::path> peerStoreNewFile(const std::filesystem::path& folder,
                                                      const std::function<std::string(int)>& nameOf,
                                                      std::string_view bytes) {
  // O_EXCL: a name is taken by making the file, so that neither an earlier
  // file nor one made meanwhile by someone else is ever written over.
  constexpr int kMostTries = 100000;
  for (int n = 1; n <= kMostTries; ++n) {
    const std::filesystem::path path = folder / nameOf(n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      // Only a taken name is worth another try; an error such as a missing folder would meet the
      // next name too.
      return std::nullopt;
    }
    bool written = true;
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        written = false;
        break;
      }
      done += static_cast<std::size_t>(count);
    }
    // The close stands first in the condition so that the descriptor is released even after a
    // failed write, and an error reported only at close still counts as a failure.
    written = ::close(fd) == 0 && written;
    if (!written) return std::nullopt;
    return path;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> peerBmpFromRows(std::span<const std::uint8_t> rows) {
  // 14 bytes of file header, 40 of info header and two palette entries of 4 bytes each.
  constexpr std::size_t kHeader = 62;
  // BMP rows are padded to a multiple of 4 bytes, so each 50-byte row takes 52, and 62 + 240 * 52
  // gives kPeerBmpSize.
  constexpr std::size_t kStride = 52;
  std::vector<std::uint8_t> bmp(kPeerBmpSize, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  // The true sizes, as any BMP reader expects them.
  putLe32(bmp, 2, kPeerBmpSize);
  putLe32(bmp, 10, kHeader);
  putLe32(bmp, 14, 40);
  putLe32(bmp, 18, 400);
  putLe32(bmp, 22, 240);
  putLe16(bmp, 26, 1);
  putLe16(bmp, 28, 1);
  putLe32(bmp, 34, kStride * static_cast<std::size_t>(kPeerPictureRows));
  putLe32(bmp, 46, 2);
  putLe32(bmp, 50, 2);
  bmp[59] = 0xFF;  // palette entry 1: green
  for (std::size_t row = 0; row < static_cast<std::size_t>(kPeerPictureRows); ++row) {
    const std::size_t from = row * kPeerRowSize;
    // With too few bytes, only whole rows are copied; the others keep their zeros and show as
    // palette entry 0, black.
    if (from + kPeerRowSize > rows.size()) break;
    // A positive height means the bottom row is stored first: row 0 goes to offset 12490 and row
    // 239 to 62, right after the header.
    const std::size_t to =
        kHeader + kStride * (static_cast<std::size_t>(kPeerPictureRows) - 1 - row);
    std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(from), kPeerRowSize,
                bmp.begin() + static_cast<std::ptrdiff_t>(to));
  }
  return bmp;
}

std::vector<std::uint8_t> peerTestPictureRows() {
  constexpr int kWidth = static_cast<int>(kPeerRowSize) * 8;
  std::vector<std::uint8_t> rows(kPeerRowSize * kPeerPictureRows, 0);
  auto set = [&rows](int x, int y) {
    // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1 of its row.
    rows[static_cast<std::size_t>(y) * kPeerRowSize + static_cast<std::size_t>(x / 8)] |=
        static_cast<std::uint8_t>(0x80 >> (x % 8));
  };
  for (int y = 0; y < kPeerPictureRows; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool border = x < 2 || x >= kWidth - 2 || y < 2 || y >= kPeerPictureRows - 2;
      // Three "lines of text": blocks of letter-sized dashes.
      const bool textBand = (y >= 30 && y < 40) || (y >= 60 && y < 70) || (y >= 90 && y < 100);
      // Dashes 8 pixels wide with gaps of 4. The last term blanks every seventh cell, one cell
      // further left in each band: cell 6 (x from 72) in the first, cell 5 in the second.
      const bool letter =
          textBand && x >= 20 && x < 300 && (x % 12) < 8 && ((x / 12 + y / 30) % 7) != 0;
      // A diagonal and a filled box in the lower half.
      const bool diagonal = y >= 120 && x >= 20 && x < 140 && (x - 20) == (y - 120);
      const bool box = y >= 140 && y < 200 && x >= 240 && x < 360;
      if (border || letter || diagonal || box) set(x, y);
    }
  }
  return rows;
}
