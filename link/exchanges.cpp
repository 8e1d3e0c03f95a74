// The link state, the report lines, the primitives, the two waits and the
// four exchanges, written once over the platform half in serial_backend.h.
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "console/console.h"
#include "link/serial_backend.h"
#include "link/serial_link.h"

namespace {

constexpr std::size_t kRowBytes = 50;
constexpr std::size_t kRequestOffset = 50;
constexpr std::uint8_t kLineFeed = 0x0A;

// The one link of a run. The console's close-event thread may close it
// while the main thread is inside an exchange, so every platform call on
// the port is made under the mutex; the waits between two calls are not,
// so a close never has to wait for the HP-86B.
struct SerialLink {
  std::mutex mutex;
  LinkState state = LinkState::NotOpen;
  NativePort port = 0;
};

SerialLink& theLink() {
  static SerialLink link;
  return link;
}

void markLostLocked(SerialLink& link) {
  if (link.state == LinkState::Open) link.state = LinkState::Lost;
}

// A queue count of the open link; nothing when it is not open or the
// device has gone (the link is then lost).
std::optional<std::uint32_t> queuedLocked(SerialLink& link, PortWait which) {
  if (link.state != LinkState::Open) return std::nullopt;
  const auto count =
      which == PortWait::Input ? nativeQueuedIn(link.port) : nativeQueuedOut(link.port);
  if (!count) markLostLocked(link);
  return count;
}

// Queries the count until ready() accepts it, blocking in the OS between
// two queries until the count can have changed. False at once when the
// link is not open or is lost.
template <typename Ready>
bool awaitQueue(PortWait which, Ready ready) {
  SerialLink& link = theLink();
  for (;;) {
    NativePort port = 0;
    {
      std::lock_guard lock(link.mutex);
      const auto count = queuedLocked(link, which);
      if (!count) return false;
      if (ready(*count)) return true;
      port = link.port;
    }
    if (!nativeWaitPort(port, which)) {
      std::lock_guard lock(link.mutex);
      // The port may have been closed (and so not lost) meanwhile.
      if (link.port == port) markLostLocked(link);
      return false;
    }
  }
}

bool awaitOutputEmpty() {
  return awaitQueue(PortWait::OutputDrained, [](std::uint32_t count) { return count == 0; });
}

bool awaitInputQueued() {
  return awaitQueue(PortWait::Input, [](std::uint32_t count) { return count != 0; });
}

bool linkIsOpen() { return linkState() == LinkState::Open; }

}  // namespace

void openSerialLink() {
  const std::string portName = "COM1";
  const std::int32_t speed = 9600;
  const auto port = nativeOpenPort(portName);
  {
    SerialLink& link = theLink();
    std::lock_guard lock(link.mutex);
    if (port) {
      link.port = *port;
      link.state = LinkState::Open;
    }
  }
  if (!port) {
    printLine("Error, can't open the serial port: " + portName);
    return;
  }
  printLine("SerialPort " + portName + " opened with success");
  printLine("Speed is set to " + decimalText(speed));
}

void closeSerialLink() {
  SerialLink& link = theLink();
  std::lock_guard lock(link.mutex);
  if (link.state == LinkState::NotOpen) return;
  nativeClosePort(link.port);
  link.port = 0;
  link.state = LinkState::NotOpen;
}

LinkState linkState() {
  SerialLink& link = theLink();
  std::lock_guard lock(link.mutex);
  return link.state;
}

std::uint32_t bytesQueuedIn() {
  SerialLink& link = theLink();
  std::lock_guard lock(link.mutex);
  return queuedLocked(link, PortWait::Input).value_or(0);
}

std::uint32_t bytesQueuedOut() {
  SerialLink& link = theLink();
  std::lock_guard lock(link.mutex);
  return queuedLocked(link, PortWait::OutputDrained).value_or(0);
}

std::size_t readLinkBytes(std::span<std::uint8_t> into) {
  SerialLink& link = theLink();
  std::lock_guard lock(link.mutex);
  if (link.state != LinkState::Open) return 0;
  const NativeTransfer done = nativeReadPort(link.port, into);
  if (done.lost) markLostLocked(link);
  return done.count;
}

std::size_t writeLinkBytes(std::span<const std::uint8_t> from) {
  SerialLink& link = theLink();
  std::lock_guard lock(link.mutex);
  if (link.state != LinkState::Open) return 0;
  const NativeTransfer done = nativeWritePort(link.port, from);
  if (done.lost) markLostLocked(link);
  return done.count;
}

bool flushLinkInput(std::span<std::uint8_t> transferBuffer) {
  if (!linkIsOpen() || transferBuffer.empty()) return false;
  while (bytesQueuedIn() != 0) readLinkBytes(transferBuffer.first(1));
  return linkIsOpen();
}

bool sendLineAwaitAck(std::string_view text, std::span<std::uint8_t> ack) {
  if (ack.empty() || !awaitOutputEmpty()) return false;
  // A line can be as long as the file: one copy with room for the LF, not
  // a copy that is copied again when the LF no longer fits.
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back(static_cast<char>(kLineFeed));
  writeLinkBytes(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
  if (!awaitInputQueued()) return false;
  readLinkBytes(ack.first(1));
  return linkIsOpen();
}

bool awaitRequestSendRow(std::span<std::uint8_t> rowAndRequest) {
  if (rowAndRequest.size() <= kRequestOffset || !awaitOutputEmpty() || !awaitInputQueued())
    return false;
  readLinkBytes(rowAndRequest.subspan(kRequestOffset, 1));
  writeLinkBytes(rowAndRequest.first(kRowBytes));
  return linkIsOpen();
}

bool awaitReceiveRow(std::span<std::uint8_t> row) {
  if (row.empty() || !awaitInputQueued()) return false;
  readLinkBytes(row.first(std::min(row.size(), kRowBytes)));
  return linkIsOpen();
}
