// Menu entry 3: a screen picture from the HP-86B, saved as a BMP file.
#include <algorithm>

#include "console/console.h"
#include "console/stop_request.h"
#include "graph/screen_bmp.h"
#include "link/first_wait.h"
#include "link/serial_link.h"

bool receiveScreenRows(std::span<std::uint8_t> transferBuffer, const RowDone& rowDone) {
  const auto picture = transferBuffer.first(kScreenBmpSize);
  const auto header = screenBmpHeader();
  std::copy(header.begin(), header.end(), picture.begin());
  std::fill(picture.begin() + kScreenBmpHeaderSize, picture.end(), std::uint8_t{0});

  // The first row received is the top row, stored last in the file.
  bool received = true;
  for (int b = 0; b < kScreenHeight && received; ++b) {
    received = awaitReceiveRow(picture.subspan(screenRowOffset(b), kGraphRowSize));
    if (received && rowDone) rowDone(b + 1);
  }
  return received;
}

void receiveGraphFile(std::string_view path, std::span<std::uint8_t> transferBuffer) {
  // The file first, as the two sends do: a name that cannot be written is
  // known before anything else. The new picture goes to a file of its own
  // beside it, so an existing picture is only replaced once the whole new
  // one has arrived and is on the disk.
  OpenFilePtr file = createFileForWriting(path);
  if (!file) {
    printLine("Can't create file!");
    return;
  }

  // Nothing could arrive without a port.
  if (linkState() != LinkState::Open) {
    printLine(kNothingReceivedLine);
    return;
  }

  showAlert("Press K3 to start sending from the HP!");
  // A reminder after a long silence, for a person at a terminal.
  armFirstWait(keyReminderWait("K3", "hp86xfer"));
  printLine("Receiving lines...");

  const bool received = receiveScreenRows(transferBuffer, printProgress);
  const auto picture = transferBuffer.first(kScreenBmpSize);

  // Only a whole picture, completely written, replaces what the file held.
  const bool written =
      received && writeFileBytes(*file, picture) == picture.size() && commitFile(*file);
  closeFile(*file);

  if (!received) {
    // A stop says no more here: main ends the run (the old picture kept).
    if (stopRequested() != StopReason::None) return;
    endProgress(kLinkLostLine);
  } else {
    endProgress(written ? "Image received!" : "Can't write file!");
  }
}
