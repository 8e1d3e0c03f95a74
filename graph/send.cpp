// Menu entry 2: a screen picture to the HP-86B, its header checks shown
// first, then one row per request.
#include <algorithm>
#include <string>

#include "console/console.h"
#include "console/stop_request.h"
#include "graph/screen_bmp.h"
#include "link/first_wait.h"
#include "link/serial_link.h"

// Walks the picture from the top row down, stopping at the first row the link fails to take. It
// needs check.file open and a transferBuffer of at least 51 bytes, whose old contents, the header
// included, are overwritten.
bool sendScreenRows(HeaderCheckResult& check, std::span<std::uint8_t> transferBuffer,
                    const RowDone& rowDone) {
  OpenFile& file = *check.file;
  // Top row first; each row is fetched just before the HP-86B asks for it,
  // so the picture is never held whole.
  const auto row = transferBuffer.first(kGraphRowSize);
  // Shares its first 50 bytes with row, so filling row fills what is sent; the 51st is the request
  // byte.
  const auto rowAndRequest = transferBuffer.first(kGraphRowSize + 1);
  bool sent = true;
  for (int t = 0; t < kScreenHeight && sent; ++t) {
    // Stored rows run bottom up, so each seek lands 52 bytes before the last: with rows at 62, row
    // 0 is at 12490, row 239 at 62.
    seekFile(file, static_cast<std::int64_t>(screenRowOffset(t, check.rowsOffset)));
    readFileBytes(file, row);
    if (check.invertRows) {
      for (std::uint8_t& byte : row) byte = static_cast<std::uint8_t>(~byte);
    }
    sent = awaitRequestSendRow(rowAndRequest);
    if (sent && rowDone) rowDone(t + 1);
  }
  // Reached after a lost link too, since the loop ends through sent.
  closeFile(file);
  return sent;
}

bool sendScreenPicture(std::span<const std::uint8_t> screenBmp,
                       std::span<std::uint8_t> transferBuffer, const RowDone& rowDone) {
  const auto row = transferBuffer.first(kGraphRowSize);
  const auto rowAndRequest = transferBuffer.first(kGraphRowSize + 1);
  bool sent = true;
  for (int t = 0; t < kScreenHeight && sent; ++t) {
    // Takes 50 of the 52 stored bytes, leaving out the fill.
    const auto stored = screenBmp.subspan(screenRowOffset(t), kGraphRowSize);
    std::copy(stored.begin(), stored.end(), row.begin());
    sent = awaitRequestSendRow(rowAndRequest);
    if (sent && rowDone) rowDone(t + 1);
  }
  return sent;
}

namespace {

// One check line: label, value and two spaces, then the verdict.
void printCheck(std::string_view label, const std::string& value, bool passed,
                std::string_view passVerdict, std::string_view failVerdict) {
  printText(std::string(label) + value + "  ");
  printLine(passed ? passVerdict : failVerdict);
}

// The five check lines, every one whatever the ones before it gave, the
// rows line of a picture that passed them but is short, and the verdict of
// one that failed.
void printHeaderChecks(const HeaderCheckResult& check) {
  const ScreenBmpFacts& facts = check.facts;
  // The identifier is the file's bytes: shown, never obeyed, by the one
  // rule for file bytes whatever they are next to.
  printCheck("   BMP Id  : ", outsideText(facts.identifier, TextSource::FileBytes),
             facts.identifierPassed, "ok", "Unsupported!");
  printCheck("   Width   : ", decimalText(facts.width.value), facts.width.passed, "ok",
             "Unsupported!");
  printCheck("   Height  : ", decimalText(facts.height.value), facts.height.passed, "ok",
             "Unsupported!");
  printCheck("   Planes  : ", decimalText(facts.bitsPerPixel.value), facts.bitsPerPixel.passed,
             "monochrom ok", "Unsupported number of colors!");
  printCheck("   Compress: ", decimalText(facts.compression.value), facts.compression.passed,
             "uncompressed, ok", "Unsupported compression!");
  if (check.outcome == HeaderCheck::Passed) return;
  if (facts.rowsPresent) {
    printCheck(
        "   Rows    : ", decimalText(*facts.rowsPresent) + " of " + decimalText(kScreenHeight),
        false, {}, "File too short!");
  }
  printLine({});
  printLine("Unsupported image type or format...");
}

}  // namespace

void sendGraphFile(std::string_view path, std::span<std::uint8_t> transferBuffer) {
  // The file named and its header checked: only a picture that passes goes.
  HeaderCheckResult check = checkScreenBmpHeader(path, transferBuffer);
  if (check.outcome == HeaderCheck::NotOpened) {
    printLine(kCantOpenFileLine);
    return;
  }
  showNotice("Parsing " + outsideText(fileNamePart(path), TextSource::FileName));
  printHeaderChecks(check);
  if (check.outcome != HeaderCheck::Passed) return;

  if (linkState() != LinkState::Open) {
    printLine(kNothingSentLine);
    return;
  }
  showAlert("Press K2 to start receiving on the HP!");
  // A reminder after a long silence, for a person at a terminal.
  armFirstWait(keyReminderWait("K2", "hp86xfer"));
  printLine("Sending lines...");

  const bool sent = sendScreenRows(check, transferBuffer, printProgress);
  // A stop says no more here: main ends the run.
  if (!sent && stopRequested() != StopReason::None) return;
  endProgress(sent ? "Image sent!" : kLinkLostLine);
}
