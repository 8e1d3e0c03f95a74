// The link state, the port's opening, the primitives, the two waits and the
// four exchanges, written once over the platform half in serial_backend.h.
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/stop_request.h"
#include "files/file_access.h"
#include "link/com_ports.h"
#include "link/first_wait.h"
#include "link/link_inside.h"
#include "link/serial_backend.h"
#include "link/serial_link.h"

namespace {

bool linkIsOpen() { return linkState() == LinkState::Open; }

constexpr std::int32_t kLinkSpeed = 9600;
constexpr std::uint8_t kLineFeed = 0x0A;

// The one link of a run.
struct SerialLink {
  LinkState state = LinkState::NotOpen;
  NativePort port = 0;          // while Open or Lost
  bool countsQueuedOut = true;  // false: its output count is always 0
};

SerialLink& theLink() {
  static SerialLink link;
  return link;
}

// A stop ends every wait for the HP-86B before it begins, as it ends one
// under way.
bool stopAsked() { return stopRequested() != StopReason::None; }

void markLost(SerialLink& link) {
  if (link.state != LinkState::Open) return;
  link.state = LinkState::Lost;
  logPortLost();
}

// A queue count of the open link; nothing when it is not open or the
// device has gone (the link is then lost).
std::optional<std::uint32_t> queued(SerialLink& link, PortWait which) {
  if (link.state != LinkState::Open) return std::nullopt;
  const auto count =
      which == PortWait::Input ? nativeQueuedIn(link.port) : nativeQueuedOut(link.port);
  if (!count) markLost(link);
  return count;
}

// Queries the output count until it is 0, sleeping between two queries. A
// device whose count is always 0 is not asked. False at once when the link
// is not open or is lost, or a stop was asked for.
bool awaitOutputEmpty() {
  SerialLink& link = theLink();
  for (;;) {
    if (link.state != LinkState::Open || stopAsked()) return false;
    if (!link.countsQueuedOut) return true;
    const auto count = queued(link, PortWait::OutputDrained);
    if (!count) return false;
    if (*count == 0) return true;
    if (nativeWaitPort(link.port, PortWait::OutputDrained) == WaitEnd::Gone) {
      markLost(link);
      return false;
    }
  }
}

// The first wait of a transfer as armed (nothing armed: no hint, no
// limit), and whether it gave up.
struct ArmedWait {
  FirstWait wait;
  bool gaveUp = false;
};

ArmedWait& armedWait() {
  static ArmedWait wait;
  return wait;
}

// Every byte read from the HP-86B passes here or through
// finishAwaitedRead: the log gets each read, when it is kept.
void logReceived(std::span<const std::uint8_t> bytes) {
  if (lineLogIsOn()) logLineBytes(LineDirection::Received, std::chrono::steady_clock::now(), bytes);
}

std::size_t readPort(std::span<std::uint8_t> into, ReadStart start) {
  SerialLink& link = theLink();
  if (link.state != LinkState::Open) return 0;
  const NativeTransfer done = nativeReadPort(link.port, into, start);
  logReceived(into.first(std::min(done.count, into.size())));
  if (done.lost) markLost(link);
  return done.count;
}

// What a wait for the first bytes of into came to.
enum class Awaited {
  Read,   // into has bytes and the link is still open
  Again,  // nothing came (a limit passed, a Win32 read ran out): wait again
  Ended,  // the link was lost, or a stop was asked for
};

// After a wait on the open link: the bytes its read took (got.count) and
// the rest of into read after them, as one read in the log.
Awaited finishAwaitedRead(AwaitedBytes got, std::span<std::uint8_t> into) {
  SerialLink& link = theLink();
  const NativePort port = link.port;
  switch (got.end) {
    case WaitEnd::Ready:
      break;
    case WaitEnd::LimitPassed:
      return Awaited::Again;
    case WaitEnd::Gone:
      markLost(link);
      return Awaited::Ended;
    case WaitEnd::Stopped:
      return Awaited::Ended;
  }
  NativeTransfer done{std::min(got.count, into.size()), false};
  if (done.count < into.size()) {
    const NativeTransfer rest =
        nativeReadPort(port, into.subspan(done.count),
                       done.count == 0 ? ReadStart::AfterWait : ReadStart::AfterBytes);
    done.count += std::min(rest.count, into.size() - done.count);
    done.lost = rest.lost;
  }
  logReceived(into.first(done.count));
  if (done.lost) markLost(link);
  if (link.state != LinkState::Open) return Awaited::Ended;
  return done.count == 0 ? Awaited::Again : Awaited::Read;
}

// The one place where the PC waits for the HP-86B: until the first byte of
// into has come, then reads it and the rest of into under time-outs that
// count from it. False when the link was lost or a stop was asked for
// first. On POSIX the wait is a blocking read, or a poll while the hint
// may still show; on Win32 it is the one-byte read.
bool awaitLinkBytes(std::span<std::uint8_t> into) {
  using Clock = std::chrono::steady_clock;
  // The hint and the limit are for the one wait they were armed for; until
  // both are done with, that wait polls with a limit (on POSIX).
  // Any other wait (every line's) reads no clock.
  ArmedWait& armed = armedWait();
  std::function<void()> hint;
  std::optional<std::chrono::seconds> giveUpAfter;
  Clock::time_point startedAt{};
  if (armed.wait.hint || armed.wait.limit) {
    hint = std::exchange(armed.wait.hint, nullptr);
    giveUpAfter = std::exchange(armed.wait.limit, std::nullopt);
    startedAt = Clock::now();
  }
  const auto hintAt = startedAt + kWaitHintDelay;
  SerialLink& link = theLink();
  for (;;) {
    if (link.state != LinkState::Open || stopAsked()) return false;
    const NativePort port = link.port;
    AwaitedBytes got;
    if (hint || giveUpAfter) {
      // It sleeps until the next moment it has something to do.
      auto wakeAt = giveUpAfter ? startedAt + *giveUpAfter : hintAt;
      if (hint) wakeAt = std::min(wakeAt, hintAt);
      const auto limit =
          std::max(std::chrono::milliseconds{0},
                   std::chrono::ceil<std::chrono::milliseconds>(wakeAt - Clock::now()));
      got.end = nativeWaitPort(port, PortWait::Input, limit);
    } else {
      got = nativeAwaitBytes(port, into);
    }
    switch (finishAwaitedRead(got, into)) {
      case Awaited::Read:
        return true;
      case Awaited::Ended:
        return false;
      case Awaited::Again:
        break;
    }
    const auto now = Clock::now();
    if (giveUpAfter && now >= startedAt + *giveUpAfter) {
      armed.gaveUp = true;
      return false;
    }
    // Shown once; the wait goes on.
    if (hint && now >= hintAt) std::exchange(hint, nullptr)();
  }
}

// Why the port did not open, in words that say what to do about it.
std::string faultText(const PortOpening& opening) {
  switch (opening.fault) {
    case PortFault::NoSuchDevice:
      return "no such device";
    case PortFault::PermissionDenied:
      if (opening.group.empty())
        return opening.detail.empty() ? "permission denied"
                                      : "permission denied; " + opening.detail;
      return "permission denied; join the group " + opening.group +
             " that owns it (sudo usermod -aG " + opening.group + " $USER, then log in again)";
    case PortFault::InUse:
      return "in use by another program";
    case PortFault::NotSerialPort:
      return "not a serial port";
    case PortFault::SystemConsole:
      return "the system console, where the kernel writes its messages; free it (take console=" +
             opening.detail + " out of the kernel command line and restart) or use another port";
    case PortFault::TerminalAlias:
      return "stands for a terminal (the program's own, or the system console), not a serial "
             "port";
    case PortFault::OwnTerminal:
      return "the terminal this program runs in (its input, output or error); name the port the "
             "HP-86B is on";
    case PortFault::None:
    case PortFault::Other:
      break;
  }
  return opening.detail;
}

// A COMn name (any case, "\\.\" before it or not) whose number is not one
// of the 256 ports the systems count: a number that wraps around or runs
// past the ports must never turn into some other port, such as COM1.
bool comNumberOutOfRange(std::string_view name) {
  constexpr std::string_view kDevicePrefix = "\\\\.\\";
  if (name.starts_with(kDevicePrefix)) name.remove_prefix(kDevicePrefix.size());
  return isComName(name) && !comPortNumber(name);
}

PortOpening openNamedPort(std::string_view name, PortChoice choice) {
  if (!comNumberOutOfRange(name)) return nativeOpenPort(name, choice);
  PortOpening opening;
  opening.fault = PortFault::NoSuchDevice;
  opening.device = std::string(name);
  return opening;
}

// What waited in the input before this open (an earlier run's, another
// program's, noise from a cable plugged in) answers nothing of this run:
// it is read here and dropped, and the line log never shows it. Read, not
// discarded: the flush a program makes before its key line is its one
// discard before a transfer, the moment from which a far end that sees
// discards may start. Only what was there at the open: bytes that keep
// coming are the flush's.
void dropWhatWaitedBeforeTheOpen(NativePort port) {
  std::array<std::uint8_t, 256> scratch{};
  std::size_t left = nativeQueuedIn(port).value_or(0);
  while (left > 0) {
    const std::size_t count = std::min(left, scratch.size());
    const NativeTransfer got =
        nativeReadPort(port, std::span<std::uint8_t>(scratch).first(count), ReadStart::Now);
    if (got.count == 0 || got.lost) return;
    left -= std::min(left, got.count);
  }
}

}  // namespace

PermissionAdvice permissionAdviceFor(const DeviceAccess& access) {
  constexpr unsigned kGroupReadWrite = 0060;
  constexpr unsigned kOthersReadWrite = 0006;
  PermissionAdvice advice;
  if ((access.mode & kGroupReadWrite) == kGroupReadWrite && !access.groupIsRoot) {
    advice.group = access.group;
    return advice;
  }
  // Bits for everyone that still refused: something else than the bits
  // (a security module, a mount option) keeps the user out.
  if ((access.mode & kOthersReadWrite) == kOthersReadWrite) return advice;
  advice.whoMay = "only its owner " + access.owner;
  if ((access.mode & kGroupReadWrite) == kGroupReadWrite)
    advice.whoMay += " and the group " + access.group;
  advice.whoMay += " may open it";
  if (!access.ownerIsRoot) advice.whoMay += ", and root";
  return advice;
}

bool firstWaitGaveUp() { return armedWait().gaveUp; }

void armFirstWait(FirstWait wait) {
  armedWait().wait = std::move(wait);
  armedWait().gaveUp = false;
}

FirstWait keyReminderWait(std::string_view key, std::string_view program,
                          std::optional<std::chrono::seconds> limit) {
  const std::string line = "(Still waiting for the HP-86B: is its program started with " +
                           std::string(key) + "? Is the cable in? " + std::string(program) +
                           " --check-port tests it.)";
  return {[line] { printPersonLine(line); }, limit};
}

PortReport openSerialLink(std::optional<std::string_view> portName) {
  PortReport report;
  report.name = std::string(portName.value_or("COM1"));
  const PortOpening opening =
      openNamedPort(report.name, portName ? PortChoice::Named : PortChoice::Default);
  report.device = opening.device;
  if (opening.port) {
    SerialLink& link = theLink();
    link.port = *opening.port;
    link.countsQueuedOut = nativeCountsQueuedOut(*opening.port);
    link.state = LinkState::Open;
    dropWhatWaitedBeforeTheOpen(*opening.port);
    logPortOpened(report.name, opening.device);
  }
  report.opened = opening.port.has_value();
  if (report.opened) {
    report.speed = kLinkSpeed;
  } else {
    report.problem = faultText(opening);
    logPortNotOpened(report.name, opening.device + ": " + report.problem);
  }
  return report;
}

void closeSerialLink() {
  SerialLink& link = theLink();
  if (link.state == LinkState::NotOpen) return;
  link.state = LinkState::NotOpen;
  nativeClosePort(link.port);
  link.port = 0;
  logPortClosed();
}

LinkState linkState() { return theLink().state; }

std::uint32_t bytesQueuedIn() { return queued(theLink(), PortWait::Input).value_or(0); }

std::uint32_t bytesQueuedOut() { return queued(theLink(), PortWait::OutputDrained).value_or(0); }

std::optional<ModemLines> linkModemLines() {
  SerialLink& link = theLink();
  if (link.state != LinkState::Open) return std::nullopt;
  return nativeModemLines(link.port);
}

std::size_t readLinkBytes(std::span<std::uint8_t> into) { return readPort(into, ReadStart::Now); }

// Every byte written to the HP-86B passes here.
std::size_t writeLinkBytes(std::span<const std::uint8_t> from) {
  SerialLink& link = theLink();
  if (link.state != LinkState::Open) return 0;
  const bool logged = lineLogIsOn();
  const auto began =
      logged ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  const NativeTransfer done = nativeWritePort(link.port, from);
  if (logged)
    logLineBytes(LineDirection::Sent, began, from.first(std::min(done.count, from.size())));
  if (done.lost) markLost(link);
  return done.count;
}

bool flushLinkInput(std::span<std::uint8_t> transferBuffer) {
  if (!linkIsOpen() || transferBuffer.empty()) return false;
  while (bytesQueuedIn() != 0) readLinkBytes(transferBuffer.first(1));
  // A byte that came after the last look goes too, so that the far side
  // has one moment from which everything it sends is kept: the driver's
  // discard, which a pseudo-terminal's far end can see.
  if (linkIsOpen()) nativeDiscardInput(theLink().port);
  return linkIsOpen();
}

bool sendLineAwaitAck(std::string_view text, std::span<std::uint8_t> ack) {
  if (ack.empty() || !awaitOutputEmpty()) return false;
  // The text and its LF leave in one write.
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back(static_cast<char>(kLineFeed));
  writeLinkBytes(bytesOf(line));
  return awaitLinkBytes(ack.first(1));
}

bool sendLinePiecesAwaitAck(const LinePieceReader& nextPiece, std::span<std::uint8_t> area,
                            std::span<std::uint8_t> ack) {
  if (ack.empty() || area.size() < 2 || !awaitOutputEmpty()) return false;
  // Pieces go out as they are read; the last one takes the LF along in its
  // write, so a line that fits one piece still leaves in one write.
  const std::span<std::uint8_t> place = area.first(area.size() - 1);
  for (;;) {
    const LinePiece piece = nextPiece(place);
    if (piece.abandon) return false;
    const std::size_t size = std::min(piece.size, place.size());
    if (piece.last) {
      area[size] = kLineFeed;
      writeLinkBytes(area.first(size + 1));
      break;
    }
    writeLinkBytes(area.first(size));
    if (!linkIsOpen()) return false;
  }
  return awaitLinkBytes(ack.first(1));
}

bool awaitRequestSendRow(std::span<std::uint8_t> rowAndRequest) {
  if (rowAndRequest.size() <= kRowRequestOffset || !awaitOutputEmpty() ||
      !awaitLinkBytes(rowAndRequest.subspan(kRowRequestOffset, 1)))
    return false;
  writeLinkBytes(rowAndRequest.first(kGraphRowSize));
  return linkIsOpen();
}

bool awaitReceiveRow(std::span<std::uint8_t> row) {
  if (row.empty()) return false;
  return awaitLinkBytes(row.first(std::min(row.size(), kGraphRowSize)));
}
