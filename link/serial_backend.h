// The platform half of the serial link: one backend file per OS. The shared
// exchanges in exchanges.cpp sit on top of these calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

using NativePort = std::intptr_t;

// Opens the named port ("COM1") exclusively and applies the fixed settings
// and time-outs; nothing when the device cannot be opened, is held by
// another program, or its settings cannot be read or written.
std::optional<NativePort> nativeOpenPort(std::string_view portName);
void nativeClosePort(NativePort port);

// Queue counts; nothing when the status query fails (the device is gone).
std::optional<std::uint32_t> nativeQueuedIn(NativePort port);
std::optional<std::uint32_t> nativeQueuedOut(NativePort port);

struct NativeTransfer {
  std::size_t count = 0;
  bool lost = false;  // the device went away during the call
};
// One read under the read time-outs: returns when the count has come, 100 ms
// after the last byte, or 10 ms per byte plus 100 ms after it began.
NativeTransfer nativeReadPort(NativePort port, std::span<std::uint8_t> into);
// One write under the write time-out: 100 ms per byte plus 10 ms.
NativeTransfer nativeWritePort(NativePort port, std::span<const std::uint8_t> from);

enum class PortWait { Input, OutputDrained };
// Blocks until the awaited queue count can have changed (POSIX: poll on the
// device; Win32: a 1 ms sleep). False when the device is gone.
bool nativeWaitPort(NativePort port, PortWait what);
