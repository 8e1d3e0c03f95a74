// The screen BMP header checks on files of any content and length: the
// facts must give the values and verdicts of the fields as read here
// (and, for a picture that passes them, how many of its rows are there), a
// short file must leave the rest of the transfer buffer as it was, and no
// byte beyond the file or the buffer may be touched. Run with -max_len=12600.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "graph/screen_bmp.h"

namespace {

constexpr std::size_t kTransferBufferSize = 12542;
constexpr std::size_t kHeaderBytes = 62;

// What the buffer holds before the check: no byte of it is zero, so a short
// file's missing identifier bytes are not taken for an early end.
std::uint8_t patternByte(std::size_t i) {
  return static_cast<std::uint8_t>((i * 29 + 7) % 255 + 1);
}

std::uint32_t fieldBytes(const std::vector<std::uint8_t>& header, std::size_t at,
                         std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | header[at + i];
  return value;
}

// One check of the file, its transfer buffer's header area zeroed or filled
// with the pattern beforehand.
void checkWithFill(const std::string& path, const std::uint8_t* data, std::size_t size,
                   bool zeroHeaderArea) {
  auto before = [&](std::size_t i) -> std::uint8_t {
    return zeroHeaderArea && i < kHeaderBytes ? 0 : patternByte(i);
  };
  std::vector<std::uint8_t> buffer(kTransferBufferSize);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = before(i);

  const HeaderCheckResult result = checkScreenBmpHeader(path, buffer);

  // The header as the check should have seen it: the file where it has
  // bytes, the buffer's old bytes where it is short.
  std::vector<std::uint8_t> header(kHeaderBytes);
  for (std::size_t i = 0; i < kHeaderBytes; ++i) header[i] = i < size ? data[i] : before(i);

  std::string identifier;
  if (header[0] != 0) {
    identifier.push_back(static_cast<char>(header[0]));
    if (header[1] != 0) identifier.push_back(static_cast<char>(header[1]));
  }
  const auto width = static_cast<std::int32_t>(fieldBytes(header, 18, 4));
  const auto height = static_cast<std::int32_t>(fieldBytes(header, 22, 4));
  const std::int32_t bitsPerPixel = static_cast<std::int16_t>(fieldBytes(header, 26, 2)) *
                                    static_cast<std::int32_t>(fieldBytes(header, 28, 2));
  const auto compression = static_cast<std::int32_t>(fieldBytes(header, 30, 4));

  const bool idPasses = identifier == "BM";
  const bool fieldsPass =
      idPasses && width == 400 && height == 240 && bitsPerPixel == 1 && compression == 0;
  // Stored rows (bottom first, 52 bytes apart) whose 50 pixel bytes lie in
  // the file from the offset the header gives.
  const std::uint64_t rowsAt = fieldBytes(header, 10, 4);
  std::uint64_t rowsPresent = 0;
  while (rowsPresent < 240 && rowsAt + 52 * rowsPresent + 50 <= size) ++rowsPresent;
  const bool allPass = fieldsPass && rowsPresent == 240;
  const ScreenBmpFacts& facts = result.facts;
  const auto field = [](const HeaderField& f) {
    return std::to_string(f.value) + (f.passed ? " passed" : " failed");
  };
  const auto expectedField = [](std::int32_t value, bool passes) {
    return std::to_string(value) + (passes ? " passed" : " failed");
  };
  FUZZ_CHECK(facts.identifier == identifier && facts.identifierPassed == idPasses,
             "identifier " + visibleBytes(facts.identifier, 8) + ", expected " +
                 visibleBytes(identifier, 8));
  FUZZ_CHECK(field(facts.width) == expectedField(width, width == 400),
             "width " + field(facts.width));
  FUZZ_CHECK(field(facts.height) == expectedField(height, height == 240),
             "height " + field(facts.height));
  FUZZ_CHECK(field(facts.bitsPerPixel) == expectedField(bitsPerPixel, bitsPerPixel == 1),
             "bits per pixel " + field(facts.bitsPerPixel));
  FUZZ_CHECK(field(facts.compression) == expectedField(compression, compression == 0),
             "compression " + field(facts.compression));
  // The rows are counted only for a header that passed the five checks.
  FUZZ_CHECK(facts.rowsPresent.has_value() == fieldsPass, "rows counted for a failed header");
  if (fieldsPass) {
    FUZZ_CHECK(static_cast<std::uint64_t>(*facts.rowsPresent) == rowsPresent,
               "rows present " + std::to_string(*facts.rowsPresent) + ", expected " +
                   std::to_string(rowsPresent));
  }
  FUZZ_CHECK(result.outcome == (allPass ? HeaderCheck::Passed : HeaderCheck::Failed),
             "the outcome does not match the checks");
  FUZZ_CHECK(result.file != nullptr, "an opened file was not handed back");

  // The header bytes the file had are in the buffer; nothing else moved.
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    const std::uint8_t want = i < kHeaderBytes ? header[i] : before(i);
    FUZZ_CHECK(buffer[i] == want, "transfer buffer byte " + std::to_string(i) + " is " +
                                      std::to_string(buffer[i]) + ", expected " +
                                      std::to_string(want) + " (file of " + std::to_string(size) +
                                      " bytes)");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzzScratchFolder() + "/picture.bmp";
  writeWholeFile(path, data, size);
  // As the program has it (zeros from the allocation), and with a header
  // area that holds something else, so that a short file shows which bytes
  // were read and which were left.
  checkWithFill(path, data, size, true);
  checkWithFill(path, data, size, false);
  return 0;
}
