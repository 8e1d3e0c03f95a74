// Inside the link: what its files share beside its faces (serial_link.h
// and the others in link/). Only the link's own files include it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "link/serial_backend.h"

// The modem lines of the open link (exchanges.cpp, for the cable check);
// nothing when it is not open or the port cannot report them.
std::optional<ModemLines> linkModemLines();

// --- what exchanges.cpp tells the line log (line_log.cpp) ---

enum class LineDirection { Sent, Received };

// Time zero of the log: the port named name is open on device.
void logPortOpened(std::string_view name, std::string_view device);
// The port named name did not open, and why (the device and the reason).
void logPortNotOpened(std::string_view name, std::string_view why);
void logPortLost();
void logPortClosed();
// Whether a log is kept: when not, the link need not read the clock for
// logLineBytes, nor call it.
bool lineLogIsOn();
// One platform read or write that moved bytes; at is when the read
// returned with them, or when the write began.
void logLineBytes(LineDirection direction, std::chrono::steady_clock::time_point at,
                  std::span<const std::uint8_t> bytes);
