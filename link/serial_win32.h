// Inside the Win32 backend: the parts of serial_win32.cpp that make no
// port call of their own, so that its tests reach them without a driver.
// Only the Win32 backend and its tests include it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>

#include "link/serial_backend.h"

// The settings a transfer needs, made from those the port had. A Windows
// port keeps what its last program (or a "mode COM1: xon=on") left, so
// every control that holds back, throws away or changes bytes on a
// three-wire line is turned off here: XON/XOFF both ways (0x11 and 0x13
// are data), DSR flow control and DSR sensitivity (no DSR wire: output
// held for ever, input thrown away), NUL stripping (the 0x00 bytes of a
// picture row), error-character replacement, and abort on error (one
// framing error would fail every call until ClearCommError). Besides the
// speed and framing, CTS flow goes off and RTS is raised; everything else,
// DTR among it, stays as the port has it.
DCB transferSettings(const DCB& found);

// One ReadFile or WriteFile as the driver answered it.
struct PortCallEnd {
  bool done = false;  // the call's result
  DWORD count = 0;    // the bytes it moved, also when it failed
  DWORD error = 0;    // GetLastError, when it failed
};

// A call that fails this many times in a row, each failure cleared by
// ClearCommError, loses the link instead of being made again.
inline constexpr int kFailedCallsInARow = 8;

// Moves size bytes in calls: call(at, count) makes one ReadFile or
// WriteFile of count bytes from offset at; the first call asks for at most
// first bytes and the others for at most largest, and the transfer ends
// with the first call that succeeds short (a time-out). A failed call is a
// line error that ClearCommError (clearErrors, false when it failed)
// clears, after which the call is made again for the bytes still to move,
// unless its error says the device has gone, the clear fails, or calls
// have failed kFailedCallsInARow times in a row (no call between them that
// succeeded or moved a byte): the link is then lost.
NativeTransfer transferInCalls(std::size_t size, std::size_t first, std::size_t largest,
                               const std::function<PortCallEnd(std::size_t, std::size_t)>& call,
                               const std::function<bool()>& clearErrors);
