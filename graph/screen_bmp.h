// GRAPH screen images: the fixed 400 x 240 one-bit BMP layout, its header
// checks, and the send and receive entries of hp86xfer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/file_access.h"
#include "link/serial_link.h"

inline constexpr int kScreenWidth = 400;
inline constexpr int kScreenHeight = 240;
inline constexpr std::size_t kScreenBmpHeaderSize = 62;
inline constexpr std::size_t kRowStride = 52;  // a stored row (kGraphRowSize), padded to 4
inline constexpr std::size_t kScreenBmpSize =
    kScreenBmpHeaderSize + kRowStride * kScreenHeight;  // 12542

// The colour of a lit pixel, red, green and blue: the HP-86B's green, the
// palette's entry 1 (entry 0 is black).
inline constexpr std::array<std::uint8_t, 3> kScreenGreen = {0x00, 0xFF, 0x00};

// File offset of picture row r (0 is the top row) when the rows start at
// rowsOffset: rows are stored bottom row first.
constexpr std::size_t screenRowOffset(int row, std::size_t rowsOffset = kScreenBmpHeaderSize) {
  return rowsOffset + kRowStride * static_cast<std::size_t>(kScreenHeight - 1 - row);
}

// Bytes from the start of the rows to the end of the top row's pixels: a
// file that ends sooner lacks rows (the top row's fill bytes may be missing).
inline constexpr std::size_t kRowBytesNeeded = kRowStride * (kScreenHeight - 1) + kGraphRowSize;

// The unsigned number of size bytes (1 to 4) at offset, least significant
// first, as BMP headers store their fields.
std::uint32_t littleEndian(std::span<const std::uint8_t> bytes, std::size_t offset,
                           std::size_t size);

// The header that every received picture gets.
std::array<std::uint8_t, kScreenBmpHeaderSize> screenBmpHeader();

// One header field as the file holds it, and whether it is the screen's.
struct HeaderField {
  std::int32_t value = 0;
  bool passed = false;
};
// What the header checks found, for the caller to show: the five checks
// in their order, each made whatever the ones before it gave, then the
// rows, counted only once all five passed.
struct ScreenBmpFacts {
  std::string identifier;  // the file's first two bytes, up to a 0 byte: "BM"
  bool identifierPassed = false;
  HeaderField width;
  HeaderField height;
  HeaderField bitsPerPixel;  // planes times bits per pixel: 1 for the screen
  HeaderField compression;
  // The stored rows whose pixels are all in the file; fewer than
  // kScreenHeight fails the picture.
  std::optional<int> rowsPresent;
};

enum class HeaderCheck { NotOpened, Failed, Passed };
struct HeaderCheckResult {
  HeaderCheck outcome = HeaderCheck::NotOpened;
  OpenFilePtr file;                               // open for reading unless NotOpened
  ScreenBmpFacts facts;                           // unless NotOpened
  std::size_t rowsOffset = kScreenBmpHeaderSize;  // where the header says the rows start
  // The palette's colour 0 is the lighter one (as ImageMagick writes a
  // picture on white): its 0 bits must light the HP-86B's pixels.
  bool invertRows = false;
};

// Opens the file, reads its first 62 bytes into transferBuffer, checks
// them and says whether the picture may be sent: a picture that passes
// the five checks but ends before its 240th row fails. Nothing is printed.
HeaderCheckResult checkScreenBmpHeader(std::string_view path,
                                       std::span<std::uint8_t> transferBuffer);

// Called after each row that crossed the line, with its number from 1.
using RowDone = std::function<void(int row)>;

// The 240 rows of a picture that passed its checks, top row first, each
// read from the file just before the HP-86B asks for it, so the picture is
// never held whole. False when the link was lost (or its first wait
// reached its limit) first. The file is closed at the end.
bool sendScreenRows(HeaderCheckResult& check, std::span<std::uint8_t> transferBuffer,
                    const RowDone& rowDone);

// The same for a whole screen BMP already in memory (kScreenBmpSize bytes
// of this layout, a converted picture).
bool sendScreenPicture(std::span<const std::uint8_t> screenBmp,
                       std::span<std::uint8_t> transferBuffer, const RowDone& rowDone);

// Fills transferBuffer's first kScreenBmpSize bytes with a whole picture:
// the header, then the 240 rows as the HP-86B sends them. False when the
// link was lost (or its first wait reached its limit) first.
bool receiveScreenRows(std::span<std::uint8_t> transferBuffer, const RowDone& rowDone);

// Menu entry 2: checks the file, then sends its 240 rows top row first, each
// on the HP-86B's request.
void sendGraphFile(std::string_view path, std::span<std::uint8_t> transferBuffer);

// Menu entry 3: receives 240 rows into a picture and saves it at path.
void receiveGraphFile(std::string_view path, std::span<std::uint8_t> transferBuffer);
