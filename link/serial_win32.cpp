// The Win32 half of the serial link: the port's settings, ClearCommError
// for the queue counts and after a failed call, synchronous ReadFile /
// WriteFile under the port's time-outs.
#include <windows.h>
// mmsystem.h needs windows.h first.
#include <mmsystem.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "link/com_ports.h"
#include "link/port_names_win32.h"
#include "link/serial_backend.h"
#include "link/serial_win32.h"

namespace {

constexpr std::size_t kMaxPortName = 59;
constexpr DWORD kQueueSize = 1024;

// The most one ReadFile or WriteFile is asked for: the largest count whose
// total time-out (per-byte time by the count, plus the constant) still fits
// a signed 32-bit count of milliseconds. Wine works the time-out out in
// that width: a WriteFile of 25,000,000 bytes wrapped it below zero and
// came back at once with 11,776 bytes written and success (one of
// 0xFFFFFFFF bytes ended the process). Below the limit a call runs to its
// end under its time-out; a longer transfer goes in several calls.
constexpr std::size_t largestCall(std::uint32_t perByteMs, std::uint32_t constantMs) {
  constexpr std::size_t kLongestTimeoutMs = 0x7FFFFFFF;
  return (kLongestTimeoutMs - constantMs) / perByteMs;
}
constexpr std::size_t kMaxReadCall =
    largestCall(LinkTimeouts::kReadPerByteMs, LinkTimeouts::kReadConstantMs);
constexpr std::size_t kMaxWriteCall =
    largestCall(LinkTimeouts::kWritePerByteMs, LinkTimeouts::kWriteConstantMs);

HANDLE handleOf(NativePort port) { return reinterpret_cast<HANDLE>(port); }

// Both counts come from one ClearCommError, which also clears any line
// error the port holds.
std::optional<COMSTAT> portStatus(NativePort port) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(handleOf(port), &errors, &status)) return std::nullopt;
  return status;
}

// Clears the line error that failed a call; false when the port cannot
// even say what it holds.
bool clearLineErrors(NativePort port) {
  DWORD errors = 0;
  return ClearCommError(handleOf(port), &errors, nullptr) != FALSE;
}

// The system's own words for an error, without the line end it ends in.
std::string systemMessage(DWORD error) {
  char text[256] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  if (message.empty()) message = "error " + std::to_string(error);
  return message;
}

// Errors that say the device itself has gone (an adapter pulled out); any
// other failure of a call is taken for a line error that ClearCommError
// clears.
bool deviceGone(DWORD error) {
  return error == ERROR_BAD_COMMAND || error == ERROR_DEVICE_REMOVED ||
         error == ERROR_INVALID_HANDLE || error == ERROR_ACCESS_DENIED;
}

// A port only one program may hold answers a second open with access
// denied. (Wine 8 does not refuse it at all: its server checks sharing on
// disk files and folders only.)
PortOpening refused(PortOpening opening, DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
      opening.fault = PortFault::NoSuchDevice;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      opening.fault = PortFault::InUse;
      break;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      opening.fault = PortFault::NotSerialPort;
      break;
    default:
      opening.fault = PortFault::Other;
      opening.detail = systemMessage(error);
      break;
  }
  return opening;
}

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using KeyOwner = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// The number of "COM12", for the order of the list; 0 for any other name.
unsigned comNumber(std::string_view name) { return comPortNumber(name).value_or(0); }

}  // namespace

DCB transferSettings(const DCB& found) {
  DCB settings = found;
  settings.BaudRate = CBR_9600;
  settings.ByteSize = 8;
  settings.Parity = NOPARITY;
  settings.StopBits = ONESTOPBIT;
  settings.fParity = 1;
  settings.fOutxCtsFlow = 0;
  settings.fRtsControl = RTS_CONTROL_ENABLE;
  settings.fOutX = 0;
  settings.fInX = 0;
  settings.fOutxDsrFlow = 0;
  settings.fDsrSensitivity = 0;
  settings.fNull = 0;
  settings.fErrorChar = 0;
  settings.fAbortOnError = 0;
  return settings;
}

PortOpening nativeOpenPort(std::string_view portName, PortChoice) {
  // The device namespace form opens COM10 and above as well as COM1-COM9.
  PortOpening opening;
  constexpr std::string_view kDevicePrefix = "\\\\.\\";
  if (portName.substr(0, kDevicePrefix.size()) != kDevicePrefix) opening.device = kDevicePrefix;
  opening.device.append(portName.substr(0, kMaxPortName));

  HANDLE handle = CreateFileA(opening.device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return refused(std::move(opening), GetLastError());
  SetupComm(handle, kQueueSize, kQueueSize);

  DCB found{};
  found.DCBlength = sizeof found;
  if (!GetCommState(handle, &found)) {
    // A device that opens but has no port state (a file, a printer).
    CloseHandle(handle);
    opening.fault = PortFault::NotSerialPort;
    return opening;
  }
  DCB settings = transferSettings(found);
  if (!SetCommState(handle, &settings)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    return refused(std::move(opening), error);
  }

  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = LinkTimeouts::kReadIntervalMs;
  timeouts.ReadTotalTimeoutMultiplier = LinkTimeouts::kReadPerByteMs;
  timeouts.ReadTotalTimeoutConstant = LinkTimeouts::kReadConstantMs;
  timeouts.WriteTotalTimeoutMultiplier = LinkTimeouts::kWritePerByteMs;
  timeouts.WriteTotalTimeoutConstant = LinkTimeouts::kWriteConstantMs;
  SetCommTimeouts(handle, &timeouts);

  // The output-queue wait sleeps 1 ms between two queries; the default
  // timer would make that 15.6 ms and slow every exchange down.
  timeBeginPeriod(1);
  opening.port = reinterpret_cast<NativePort>(handle);
  return opening;
}

void nativeClosePort(NativePort port) {
  CloseHandle(handleOf(port));
  timeEndPeriod(1);
}

// Every serial port driver enters its ports in this key while they are
// present: the value's name is the driver's device, its data the COM name.
// Plug and Play's records give the names people know them by.
std::vector<SerialPortInfo> nativeListPorts() {
  std::vector<SerialPortInfo> ports;
  HKEY opened = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                    &opened) != ERROR_SUCCESS)
    return ports;
  const KeyOwner key(opened);
  const std::vector<PlugAndPlayPort> records = plugAndPlayPorts();
  for (DWORD index = 0;; ++index) {
    char device[256] = {};
    DWORD deviceSize = sizeof device;
    BYTE data[256] = {};
    DWORD dataSize = sizeof data;
    DWORD type = 0;
    const LSTATUS status =
        RegEnumValueA(key.get(), index, device, &deviceSize, nullptr, &type, data, &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    SerialPortInfo port;
    port.name.assign(reinterpret_cast<const char*>(data), dataSize);
    while (!port.name.empty() && port.name.back() == '\0') port.name.pop_back();
    if (port.name.empty()) continue;
    port.facts = windowsPortFacts(records, port.name, std::string_view(device, deviceSize));
    ports.push_back(std::move(port));
  }
  std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    return std::pair(comNumber(a.name), a.name) < std::pair(comNumber(b.name), b.name);
  });
  return ports;
}

void nativeDiscardInput(NativePort port) { PurgeComm(handleOf(port), PURGE_RXCLEAR); }

std::optional<std::uint32_t> nativeQueuedIn(NativePort port) {
  const auto status = portStatus(port);
  if (!status) return std::nullopt;
  return static_cast<std::uint32_t>(status->cbInQue);
}

std::optional<std::uint32_t> nativeQueuedOut(NativePort port) {
  const auto status = portStatus(port);
  if (!status) return std::nullopt;
  return static_cast<std::uint32_t>(status->cbOutQue);
}

bool nativeCountsQueuedOut(NativePort) { return true; }

std::optional<ModemLines> nativeModemLines(NativePort port) {
  DWORD bits = 0;
  if (!GetCommModemStatus(handleOf(port), &bits)) return std::nullopt;
  ModemLines lines;
  lines.cts = (bits & MS_CTS_ON) != 0;
  lines.dsr = (bits & MS_DSR_ON) != 0;
  lines.dcd = (bits & MS_RLSD_ON) != 0;
  lines.ri = (bits & MS_RING_ON) != 0;
  return lines;
}

NativeTransfer transferInCalls(std::size_t size, std::size_t first, std::size_t largest,
                               const std::function<PortCallEnd(std::size_t, std::size_t)>& call,
                               const std::function<bool()>& clearErrors) {
  NativeTransfer done;
  int failedInARow = 0;
  while (done.count < size) {
    const std::size_t wanted = std::min(size - done.count, done.count == 0 ? first : largest);
    const PortCallEnd end = call(done.count, wanted);
    const std::size_t moved = std::min<std::size_t>(end.count, wanted);
    done.count += moved;
    if (end.done) {
      if (moved < wanted) break;
      failedInARow = 0;
      continue;
    }
    // Without the clear, a driver that aborts on a line error would fail
    // every later call at once, and the wait that makes them would spin.
    if (moved != 0) failedInARow = 0;
    if (deviceGone(end.error) || !clearErrors() || ++failedInARow == kFailedCallsInARow) {
      done.lost = true;
      break;
    }
  }
  return done;
}

NativeTransfer nativeReadPort(NativePort port, std::span<std::uint8_t> into, ReadStart start) {
  // After a wait, the first byte alone: the one-byte read blocks until it
  // comes or its total time-out passes, and the rest is then read with
  // time-outs that count from it.
  const std::size_t first = start == ReadStart::AfterWait ? 1 : kMaxReadCall;
  return transferInCalls(
      into.size(), first, kMaxReadCall,
      [port, into](std::size_t at, std::size_t count) {
        PortCallEnd end;
        end.done = ReadFile(handleOf(port), into.data() + at, static_cast<DWORD>(count), &end.count,
                            nullptr) != FALSE;
        if (!end.done) end.error = GetLastError();
        return end;
      },
      [port] { return clearLineErrors(port); });
}

NativeTransfer nativeWritePort(NativePort port, std::span<const std::uint8_t> from) {
  return transferInCalls(
      from.size(), kMaxWriteCall, kMaxWriteCall,
      [port, from](std::size_t at, std::size_t count) {
        PortCallEnd end;
        end.done = WriteFile(handleOf(port), from.data() + at, static_cast<DWORD>(count),
                             &end.count, nullptr) != FALSE;
        if (!end.done) end.error = GetLastError();
        return end;
      },
      [port] { return clearLineErrors(port); });
}

WaitEnd nativeWaitPort(NativePort, PortWait what, std::optional<std::chrono::milliseconds>) {
  // Input: the one-byte ReadFile that follows blocks in the driver under the
  // port's time-outs, so it is the wait. The output queue has no event that
  // a synchronous handle can wait for (WaitCommEvent returns at once under
  // Wine): a short sleep between two ClearCommError queries.
  if (what == PortWait::OutputDrained) Sleep(1);
  return WaitEnd::Ready;
}

// Takes nothing: the one-byte read after it is the wait, as after
// nativeWaitPort.
AwaitedBytes nativeAwaitBytes(NativePort, std::span<std::uint8_t>) { return {}; }

