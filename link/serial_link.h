// The serial link to the HP-86B: "COM1" at 9600 baud, 8N1, opened once per
// run, and the four byte-level exchanges that all traffic goes through.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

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

// Opens the named port (COM1 when none is named) with the fixed settings and
// prints the report under that name: the two success lines, or the error
// line and, indented, the device and why it would not open. The run goes on
// either way. Windows takes COM1 to COM256; POSIX a device path, or COMn for
// /dev/ttyS<n-1>, and with no name the device in HP86_COM1 stands for COM1.
void openSerialLink(std::optional<std::string_view> portName = std::nullopt);
// The lines openSerialLink prints, yielded instead of printed, for an
// answer given without a console: the success lines made for the output,
// the failure lines for failureStream, where the caller prints them.
std::vector<std::string> openSerialLinkQuietly(std::optional<std::string_view> portName,
                                               ConsoleStream failureStream = ConsoleStream::Errors);
// A serial port the system has, as --list-ports shows it.
struct SerialPortInfo {
  std::string name;                // what --port takes: "/dev/ttyUSB0", "COM3"
  std::string alias;               // Linux: the COMn that also names a ttyS device
  std::vector<std::string> facts;  // chip, maker and product, driver, stable name...
};
// The serial ports of this system, in their natural order, without opening
// any: on Linux those of /sys/class/tty, on Windows those the registry
// lists under HARDWARE\DEVICEMAP\SERIALCOMM, named as Plug and Play names
// them where it does.
std::vector<SerialPortInfo> listSerialPorts();
// The Linux listing read from sysRoot (normally /sys) and devRoot (/dev, for
// the /dev/serial/by-id names): the ttys with a device behind them, except
// UART slots where no chip was found. Any folder laid out the same way may
// stand in for either.
std::vector<SerialPortInfo> listSysfsSerialPorts(const std::filesystem::path& sysRoot,
                                                 const std::filesystem::path& devRoot);
// What Windows' Plug and Play records of a serial port, as Device Manager
// shows it.
struct PlugAndPlayPort {
  std::string portName;      // "COM4"
  std::string friendlyName;  // "USB Serial Port (COM4)"
  std::string maker;         // "FTDI"
  std::string deviceIds;     // instance and hardware ids: "FTDIBUS\VID_0403+PID_6001+A1\0000"
};
// A Windows port's facts for --list-ports: the record's name, maker and USB
// vendor and product numbers when Plug and Play has one for that COMn (the
// first such, COM names compared without regard to case), then the device
// map's device.
std::vector<std::string> windowsPortFacts(const std::vector<PlugAndPlayPort>& records,
                                          std::string_view portName, std::string_view mapDevice);
// The system console, as sysRoot (normally /sys) lists the active ones in
// class/tty/console/active, whose device has the numbers given
// ("204:64"): its name ("ttyAMA0"), or nothing when no console has them.
std::optional<std::string> systemConsoleWithNumbers(const std::filesystem::path& sysRoot,
                                                    std::string_view deviceNumbers);
// One line per port ("/dev/ttyS0 (COM1): 16550A UART at I/O 0x3F8, IRQ 4,
// driver serial"), or one line saying there is none.
std::string portListText(const std::vector<SerialPortInfo>& ports);

// Closes the link if it is open (or lost); otherwise does nothing.
void closeSerialLink();
LinkState linkState();

// The cable check (--check-port): opens the port as a transfer does,
// reads its modem lines, sends the 256 byte values 0 to 255 and listens
// for them to come back (a loopback plug joins TX to RX), then closes the
// port. Every wait in it is bounded: it ends within a few seconds whatever
// the line does. The report is its lines, each ended by "\n"; opened says
// whether the port opened (the report then starts with the two lines of
// openSerialLink, otherwise it is the same failure lines).
struct PortCheck {
  bool opened = false;
  std::string report;
};
PortCheck checkSerialPort(std::optional<std::string_view> portName);

// The line log (--log FILE): every byte that crosses the line, both ways,
// one record per platform read or write, with the milliseconds since the
// port opened, as a hex-and-text dump written out record by record, so
// that it holds everything up to the moment a run is killed. Opened before
// the port, with heading as its first line ("hp86xfer 1.0.0"). False,
// with the reason in words in problem, when the file cannot be made.
bool openLineLog(std::string_view path, std::string_view heading, std::string& problem);
// The log may be no file the run reads or writes: until the file of the
// transfer is known, the log file keeps what it held and its records wait.
// Settling with the transfer's path (empty when there is none): a path
// that is the log's own file (the same file, by any name) gives false and
// the log is closed untouched; otherwise the log file is emptied and takes
// the records so far, and each later record as it happens.
bool settleLineLog(std::string_view transferPath);
// Whether path names the open log's own file (by any name or link).
bool lineLogIs(std::string_view path);
// Settles the log if it is not yet, writes it out and closes it; nothing
// more is logged.
void closeLineLog();

// The next wait for the HP-86B's answer is the first of a transfer, begun
// once the user was told to press the key: when it has lasted
// kWaitHintDelay with nothing come, one line reminds the user of the key,
// the cable and the cable check of `program` on a console that is a
// terminal, and the wait goes on. Only that one wait can show it.
// With a limit (a command's --wait) the wait also gives up once it has
// lasted that long with nothing come: the exchange yields false with the
// link still open, and firstWaitGaveUp says why.
inline constexpr std::chrono::seconds kWaitHintDelay{15};
void armWaitHint(std::string_view key, std::string_view program,
                 std::optional<std::chrono::seconds> limit = std::nullopt);
// Whether the wait armed last gave up at its limit.
bool firstWaitGaveUp();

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
