// Menu entry 2: a screen picture to the HP-86B, one row per request.
#include <algorithm>

#include "console/console.h"
#include "console/stop_request.h"
#include "graph/screen_bmp.h"
#include "link/first_wait.h"
#include "link/serial_link.h"

bool sendScreenRows(HeaderCheckResult& check, std::span<std::uint8_t> transferBuffer,
                    const RowDone& rowDone) {
  OpenFile& file = *check.file;
  // Top row first; each row is fetched just before the HP-86B asks for it,
  // so the picture is never held whole.
  const auto row = transferBuffer.first(kGraphRowSize);
  const auto rowAndRequest = transferBuffer.first(kGraphRowSize + 1);
  bool sent = true;
  for (int t = 0; t < kScreenHeight && sent; ++t) {
    seekFile(file, static_cast<std::int64_t>(screenRowOffset(t, check.rowsOffset)));
    readFileBytes(file, row);
    if (check.invertRows) {
      for (std::uint8_t& byte : row) byte = static_cast<std::uint8_t>(~byte);
    }
    sent = awaitRequestSendRow(rowAndRequest);
    if (sent && rowDone) rowDone(t + 1);
  }
  closeFile(file);
  return sent;
}

bool sendScreenPicture(std::span<const std::uint8_t> screenBmp,
                       std::span<std::uint8_t> transferBuffer, const RowDone& rowDone) {
  const auto row = transferBuffer.first(kGraphRowSize);
  const auto rowAndRequest = transferBuffer.first(kGraphRowSize + 1);
  bool sent = true;
  for (int t = 0; t < kScreenHeight && sent; ++t) {
    const auto stored = screenBmp.subspan(screenRowOffset(t), kGraphRowSize);
    std::copy(stored.begin(), stored.end(), row.begin());
    sent = awaitRequestSendRow(rowAndRequest);
    if (sent && rowDone) rowDone(t + 1);
  }
  return sent;
}

void sendGraphFile(std::string_view path, std::span<std::uint8_t> transferBuffer) {
  HeaderCheckResult check = checkScreenBmpHeader(path, transferBuffer);
  if (check.outcome != HeaderCheck::Passed) return;

  if (linkState() != LinkState::Open) {
    printLine(kNothingSentLine);
    return;
  }
  showAlert("Press K2 to start receiving on the HP!");
  armWaitHint("K2", "hp86xfer");
  printLine("Sending lines...");

  const bool sent = sendScreenRows(check, transferBuffer, printProgress);
  // A stop says no more here: main ends the run.
  if (!sent && stopRequested() != StopReason::None) return;
  endProgress(sent ? "Image sent!" : kLinkLostLine);
}
