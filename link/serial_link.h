// The serial link to the HP-86B: "COM1" at 9600 baud, 8N1, opened once per
// run, and the four byte-level exchanges that all traffic goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

enum class LinkState {
  NotOpen,  // never opened, or closed at the end of the run
  Open,
  Lost,  // the device went away (hang-up, adapter pulled)
};

// What a transfer says instead of waiting on a link that never opened, and
// instead of its success line when the link went away during it.
inline constexpr std::string_view kNothingSentLine = "Serial port not open, nothing sent!";
inline constexpr std::string_view kNothingReceivedLine = "Serial port not open, nothing received!";
inline constexpr std::string_view kLinkLostLine = "Serial link lost, transfer stopped!";

// How the opening of the port went, for the flow to tell the user.
struct PortReport {
  std::string name;  // as asked for: "COM1" when none was named
  bool opened = false;
  std::int32_t speed = 0;  // baud, once opened
  std::string device;      // what was opened, or tried: "/dev/ttyUSB0", "\\.\COM4"
  std::string problem;     // not opened: why, in words a user can act on ("no such device")
};
// Opens the named port (COM1 when none is named) with the fixed settings
// and says how it went; the run goes on either way. Windows takes COM1 to
// COM256; POSIX a device path, or COMn for /dev/ttyS<n-1>, and with no name
// the device in HP86_COM1 stands for COM1.
PortReport openSerialLink(std::optional<std::string_view> portName = std::nullopt);
// Closes the link if it is open (or lost); otherwise does nothing.
void closeSerialLink();
LinkState linkState();

// The link primitives; while the link is not open they make no platform call
// and yield 0.
std::uint32_t bytesQueuedIn();
std::uint32_t bytesQueuedOut();
std::size_t readLinkBytes(std::span<std::uint8_t> into);
std::size_t writeLinkBytes(std::span<const std::uint8_t> from);

// The exchanges. Each yields true when it ran to its end on an open link,
// and false at once when the link is not open or has been lost. Their
// waits for the HP-86B have no time limit and use no processor time: they
// sleep until a byte comes, the device goes, or closeSerialLink is called.

// Consumes, one byte at a time into transferBuffer[0], everything the HP-86B
// has already sent, until the input queue is found empty.
bool flushLinkInput(std::span<std::uint8_t> transferBuffer);
// Waits for the output queue to drain, sends text and one LF, waits for one
// byte and reads it into ack[0].
bool sendLineAwaitAck(std::string_view text, std::span<std::uint8_t> ack);
// A line handed over in pieces as it is read, so that no line, however
// long, is held whole: each call puts the next bytes of the line at the
// start of the place it is given and says how many, and whether the line
// has ended with them.
struct LinePiece {
  std::size_t size = 0;
  bool last = false;
  // The reader found that this piece must not go (the file is no longer
  // what was announced): nothing of it is sent and the exchange yields
  // false with the link still open.
  bool abandon = false;
};
using LinePieceReader = std::function<LinePiece(std::span<std::uint8_t> place)>;
// sendLineAwaitAck for a line of any length: the same bytes on the line,
// sent piece by piece through area, the last piece with its LF in one
// write (a line that fits one piece goes out in one write, as above).
bool sendLinePiecesAwaitAck(const LinePieceReader& nextPiece, std::span<std::uint8_t> area,
                            std::span<std::uint8_t> ack);
// Waits for the output queue to drain, waits for one request byte, reads it
// into rowAndRequest[50], then sends rowAndRequest[0..49] in one write.
// A GraphRow, one screen row of 400 pixels, crosses the line as 50 bytes;
// the HP-86B's request byte is read into the byte after it.
inline constexpr std::size_t kGraphRowSize = 50;
inline constexpr std::size_t kRowRequestOffset = kGraphRowSize;
bool awaitRequestSendRow(std::span<std::uint8_t> rowAndRequest);
// Waits for input, then one read of up to 50 bytes into row.
bool awaitReceiveRow(std::span<std::uint8_t> row);
