// The platform half of the serial link: one backend file per OS. The shared
// exchanges in exchanges.cpp sit on top of these calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/port_list.h"

using NativePort = std::intptr_t;

// The port's time-outs in milliseconds, the same on both systems (on Win32
// they are the COMMTIMEOUTS the port is given). A read ends when its count
// has come, kReadIntervalMs after the last byte, or kReadPerByteMs per byte
// plus kReadConstantMs after it began; a write ends kWritePerByteMs per
// byte plus kWriteConstantMs after it began.
struct LinkTimeouts {
  static constexpr std::uint32_t kReadIntervalMs = 100;
  static constexpr std::uint32_t kReadPerByteMs = 10;
  static constexpr std::uint32_t kReadConstantMs = 100;
  static constexpr std::uint32_t kWritePerByteMs = 100;
  static constexpr std::uint32_t kWriteConstantMs = 10;
};

// Why a port did not open, in the terms a user can act on.
enum class PortFault {
  None,
  NoSuchDevice,
  PermissionDenied,
  InUse,
  NotSerialPort,
  SystemConsole,  // the kernel's console: detail holds its name ("ttyAMA0")
  TerminalAlias,  // a name that stands for some terminal (/dev/tty, /dev/console)
  OwnTerminal,    // the terminal of this program's own input, output or error

  Other,  // detail holds the system's own words
};

struct PortOpening {
  std::optional<NativePort> port;  // nothing when the open failed
  PortFault fault = PortFault::None;
  std::string device;  // what was opened: "/dev/ttyUSB0", "\\.\COM4"
  std::string group;   // PermissionDenied: the group to join, when joining it would help
  std::string detail;
};

// Who may open a device that refused this user, as its owner, group and
// permission bits say: the facts a permission line is made of.
struct DeviceAccess {
  unsigned mode = 0;  // the permission bits, 0777 and below
  bool ownerIsRoot = false;
  bool groupIsRoot = false;  // root's own group, which no user joins for a port
  std::string owner;         // the owner's name, or its number
  std::string group;         // the group's name, or its number
};
// The group a user may join to open the device, when its group may both
// read and write it and it is not root's group; otherwise nothing, and who
// may open it in words ("only its owner root may open it").
struct PermissionAdvice {
  std::string group;
  std::string whoMay;
};
PermissionAdvice permissionAdviceFor(const DeviceAccess& access);

// Default: the user named no port and portName is "COM1" (on POSIX the
// HP86_COM1 variable may name its device); Named: the user's own name.
enum class PortChoice { Default, Named };

// Opens the port exclusively and applies the fixed settings and time-outs;
// a fault when the device cannot be opened, is held by another program, or
// its settings cannot be read or written.
PortOpening nativeOpenPort(std::string_view portName, PortChoice choice);
void nativeClosePort(NativePort port);

// The ports the system lists; see listSerialPorts.
std::vector<SerialPortInfo> nativeListPorts();

// Throws away what the port has received and not yet handed out, in the
// driver as well; what comes from now on is kept. A pseudo-terminal's far
// end in packet mode is told (the stand-in takes it as the PC ready).
void nativeDiscardInput(NativePort port);

// Queue counts; nothing when the status query fails (the device is gone).
std::optional<std::uint32_t> nativeQueuedIn(NativePort port);
std::optional<std::uint32_t> nativeQueuedOut(NativePort port);
// False when the device is known to keep no count of unsent bytes (a
// pseudo-terminal: its output count is always 0), so that asking is wasted.
bool nativeCountsQueuedOut(NativePort port);

struct NativeTransfer {
  std::size_t count = 0;
  bool lost = false;  // the device went away during the call
};
enum class ReadStart {
  Now,         // a plain read under the time-outs
  AfterWait,   // the first read after an input wait. Win32, where that wait
               // does not block: its first byte comes in a one-byte read, the
               // blocking wait there, which may end with nothing; the rest in
               // one more read. POSIX, where poll found a byte: a plain read
  AfterBytes,  // the rest of a burst whose first bytes nativeAwaitBytes took
               // just now (POSIX only: a Win32 wait takes none)
};
// A read under the read time-outs. Any count: one that a single platform
// call cannot take goes in as many calls as it needs.
NativeTransfer nativeReadPort(NativePort port, std::span<std::uint8_t> into, ReadStart start);
// A write under the write time-out, of any count in the same way.
NativeTransfer nativeWritePort(NativePort port, std::span<const std::uint8_t> from);

// The modem lines as the port reports them: those the other end drives,
// and those this end drives where the system says (POSIX only).
struct ModemLines {
  bool cts = false;
  bool dsr = false;
  bool dcd = false;
  bool ri = false;
  std::optional<bool> rts;
  std::optional<bool> dtr;
};
// Nothing when the port cannot report them (a pseudo-terminal has none).
std::optional<ModemLines> nativeModemLines(NativePort port);

enum class PortWait { Input, OutputDrained };
enum class WaitEnd {
  Ready,        // input: a byte can be read at once (or the wait does not block
                // on this system, and the read is the wait); output: look again
  Stopped,      // a stop was asked for (console/stop_request.h)
  Gone,         // the device went away
  LimitPassed,  // input: the wait's limit passed with nothing come
};
// Blocks until the awaited event. POSIX: input waits sleep in poll until a
// byte comes, the device goes or a stop is asked for; the output
// queue has no event, so its wait is a 1 ms sleep. Win32: the input wait
// returns at once, since the blocking one-byte read that follows it is the
// wait; the output wait is a 1 ms sleep.
// An input wait with a limit (POSIX) also ends when it has waited that
// long, as LimitPassed: the caller looks again.
WaitEnd nativeWaitPort(NativePort port, PortWait what,
                       std::optional<std::chrono::milliseconds> inputLimit = std::nullopt);
// An input wait without a limit that is also the first read: POSIX blocks
// in one read of into until at least one byte has come (count: the bytes
// it took, up to into.size()), the device goes or a stop is asked for.
// Win32 returns Ready at once and takes nothing: its one-byte read after
// the wait (ReadStart::AfterWait) is the wait, which a stop cancels.
struct AwaitedBytes {
  WaitEnd end = WaitEnd::Ready;
  std::size_t count = 0;
};
AwaitedBytes nativeAwaitBytes(NativePort port, std::span<std::uint8_t> into);
