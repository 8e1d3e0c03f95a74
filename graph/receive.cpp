// Menu entry 3: a screen picture from the HP-86B, saved as a BMP file.
#include <algorithm>

#include "console/console.h"
#include "graph/screen_bmp.h"
#include "link/serial_link.h"

void receiveGraphFile(std::string_view path, std::span<std::uint8_t> transferBuffer) {
  // Nothing could arrive without a port; leave the file alone.
  if (linkState() != LinkState::Open) {
    printLine(kNothingReceivedLine);
    return;
  }

  // The file is opened now, so a bad name is known before the HP-86B is
  // asked to send, but an existing picture is only replaced once the whole
  // new one has arrived.
  OpenFilePtr file = createFileForWriting(path);
  if (!file) {
    printLine("Can't create file!");
    return;
  }

  const auto picture = transferBuffer.first(kScreenBmpSize);
  const auto header = screenBmpHeader();
  std::copy(header.begin(), header.end(), picture.begin());
  std::fill(picture.begin() + kScreenBmpHeaderSize, picture.end(), std::uint8_t{0});

  showAlert("Press K3 to start sending from the HP!");
  armWaitHint("K3", "hp86xfer");
  printLine("Receiving lines...");

  // The first row received is the top row, stored last in the file.
  bool received = true;
  for (int b = 0; b < kScreenHeight && received; ++b) {
    received = awaitReceiveRow(picture.subspan(screenRowOffset(b), kGraphRowSize));
    if (received) printProgress(b + 1);
  }

  // Only a whole picture replaces what the file held.
  const bool written =
      received && writeFileBytes(*file, picture) == picture.size() && endFileHere(*file);
  closeFile(*file);

  if (!received) {
    endProgress(kLinkLostLine);
  } else {
    endProgress(written ? "Image received!" : "Can't write file!");
  }
}
