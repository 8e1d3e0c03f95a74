// The Win32 half of the serial link: the port call table, ClearCommError
// for the queue counts, synchronous ReadFile / WriteFile under the port's
// time-outs.
#include <windows.h>
// mmsystem.h needs windows.h first.
#include <mmsystem.h>

#include <algorithm>
#include <cstring>

#include "link/serial_backend.h"

namespace {

constexpr std::size_t kPathArea = 64;
constexpr std::size_t kMaxPortName = 59;
constexpr DWORD kQueueSize = 1024;
// The most one ReadFile or WriteFile is asked for.
constexpr std::size_t kMaxCall = 0xFFFFFFFFu;

HANDLE handleOf(NativePort port) { return reinterpret_cast<HANDLE>(port); }

// Both counts come from one ClearCommError, which also clears any line
// error the port holds.
std::optional<COMSTAT> portStatus(NativePort port) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(handleOf(port), &errors, &status)) return std::nullopt;
  return status;
}

// A failing ReadFile or WriteFile whose error says the device has gone (an
// adapter pulled out) loses the link; any other failure moves no bytes.
NativeTransfer transferOutcome(BOOL done, DWORD count) {
  NativeTransfer outcome;
  if (!done) {
    const DWORD error = GetLastError();
    outcome.lost = error == ERROR_BAD_COMMAND || error == ERROR_DEVICE_REMOVED ||
                   error == ERROR_INVALID_HANDLE || error == ERROR_ACCESS_DENIED;
    return outcome;
  }
  outcome.count = count;
  return outcome;
}

}  // namespace

std::optional<NativePort> nativeOpenPort(std::string_view portName) {
  char path[kPathArea] = "\\\\.\\";
  const std::size_t nameLength = std::min(portName.size(), kMaxPortName);
  std::memcpy(path + 4, portName.data(), nameLength);
  path[4 + nameLength] = '\0';

  HANDLE handle =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  SetupComm(handle, kQueueSize, kQueueSize);

  DCB settings{};
  settings.DCBlength = sizeof settings;
  if (!GetCommState(handle, &settings)) {
    CloseHandle(handle);
    return std::nullopt;
  }
  settings.BaudRate = CBR_9600;
  settings.ByteSize = 8;
  settings.Parity = NOPARITY;
  settings.StopBits = ONESTOPBIT;
  settings.fParity = 1;
  settings.fOutxCtsFlow = 0;
  settings.fRtsControl = RTS_CONTROL_ENABLE;
  if (!SetCommState(handle, &settings)) {
    CloseHandle(handle);
    return std::nullopt;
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
  return reinterpret_cast<NativePort>(handle);
}

void nativeClosePort(NativePort port) {
  CloseHandle(handleOf(port));
  timeEndPeriod(1);
}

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

// ReadFile and WriteFile take a 32-bit count: a larger transfer goes in as
// many calls as it needs, and ends with the first call that falls short.
NativeTransfer nativeReadPort(NativePort port, std::span<std::uint8_t> into) {
  NativeTransfer done;
  while (done.count < into.size()) {
    const DWORD wanted =
        static_cast<DWORD>(std::min<std::size_t>(into.size() - done.count, kMaxCall));
    DWORD count = 0;
    const BOOL ok = ReadFile(handleOf(port), into.data() + done.count, wanted, &count, nullptr);
    const NativeTransfer part = transferOutcome(ok, count);
    done.count += part.count;
    done.lost = part.lost;
    if (part.count < wanted) break;
  }
  return done;
}

NativeTransfer nativeWritePort(NativePort port, std::span<const std::uint8_t> from) {
  NativeTransfer done;
  while (done.count < from.size()) {
    const DWORD wanted =
        static_cast<DWORD>(std::min<std::size_t>(from.size() - done.count, kMaxCall));
    DWORD count = 0;
    const BOOL ok = WriteFile(handleOf(port), from.data() + done.count, wanted, &count, nullptr);
    const NativeTransfer part = transferOutcome(ok, count);
    done.count += part.count;
    done.lost = part.lost;
    if (part.count < wanted) break;
  }
  return done;
}

WaitEnd nativeWaitPort(NativePort, PortWait what, std::optional<std::chrono::milliseconds>) {
  // Input: the one-byte ReadFile that follows blocks in the driver under the
  // port's time-outs, so it is the wait. The output queue has no event that
  // a synchronous handle can wait for (WaitCommEvent returns at once under
  // Wine): a short sleep between two ClearCommError queries.
  if (what == PortWait::OutputDrained) Sleep(1);
  return WaitEnd::Ready;
}

// A close waits for the mutex, which a one-byte read holds no longer than
// its total time-out, so there is nothing to wake.
void nativeWakeWaits() {}
