// long_transfer_probe: run by the Wine tests inside the Windows build, with
// COM1 on a pseudo-terminal whose other end the test holds. Through the
// link's own calls it sends a line of 4 GiB + 9 bytes and its LF in one
// sendLinePiecesAwaitAck, waits for the acknowledgement, sends one short
// line the same way, then takes a block of 256 MiB + 7 bytes in one
// readLinkBytes. Its exit code says which step failed (long_transfer.h);
// one line on standard output says how far it got.
//
// The line is zero bytes from pages committed here and never written but for
// the LF, so it costs the address space and next to no memory.
#include <windows.h>

#include <cstdint>
#include <span>

#include "link/serial_link.h"
#include "wine/long_transfer.h"

namespace {

using namespace long_transfer;

std::uint8_t* committedPages(std::uint64_t size) {
  return static_cast<std::uint8_t*>(
      VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

}  // namespace

int main() {
  openSerialLink();
  if (linkState() != LinkState::Open) return report(kNoPort, "COM1 did not open", 0);

  std::uint8_t* line = committedPages(kLongLineSize + 1);
  if (line == nullptr) return report(kNoMemory, "no pages for the line", kLongLineSize + 1);
  const std::span<std::uint8_t> area(line, static_cast<std::size_t>(kLongLineSize + 1));
  // The whole line is one piece, already in place.
  const LinePieceReader wholeLine = [](std::span<std::uint8_t> place) {
    return LinePiece{place.size(), true};
  };
  std::uint8_t ack[1] = {0};
  if (!sendLinePiecesAwaitAck(wholeLine, area, ack))
    return report(kLongLineNotAcknowledged, "no acknowledgement of the long line", 0);
  if (ack[0] != kAck) return report(kWrongAck, "acknowledgement of the long line", ack[0]);
  ack[0] = 0;
  if (!sendLineAwaitAck(kShortLine, ack))
    return report(kShortLineNotAcknowledged, "no acknowledgement of the short line", 0);
  if (ack[0] != kAck) return report(kWrongAck, "acknowledgement of the short line", ack[0]);

  std::uint8_t* block = committedPages(kLongReadSize);
  if (block == nullptr) return report(kNoMemory, "no pages for the block", kLongReadSize);
  const std::size_t got = readLinkBytes(std::span(block, kLongReadSize));
  if (got != kLongReadSize) return report(kReadShort, "bytes read in one readLinkBytes", got);
  for (std::size_t at = 0; at < got; ++at) {
    if (block[at] != readByteAt(at)) return report(kReadWrongBytes, "first wrong byte at", at);
  }
  return report(kAllArrived, "bytes read in one readLinkBytes", got);
}
