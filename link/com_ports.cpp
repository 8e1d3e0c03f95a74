// The COMn rule, one parse for every caller.
#include "link/com_ports.h"

#include "console/console.h"

namespace {

constexpr std::string_view kComPrefix = "COM";
constexpr std::string_view kUartPrefix = "ttyS";

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The value of a run of decimal digits, or kLastComPort + 1 for any value
// past it: the digits after that only make it larger, and a sum that could
// wrap around must never come back as some other port.
unsigned cappedValue(std::string_view digits) {
  unsigned value = 0;
  for (const char c : digits) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > kLastComPort) return kLastComPort + 1;
  }
  return value;
}

}  // namespace

bool isComName(std::string_view name) {
  return startsWithIgnoringAsciiCase(name, kComPrefix) && allDigits(name.substr(kComPrefix.size()));
}

std::optional<unsigned> comPortNumber(std::string_view name) {
  if (!isComName(name)) return std::nullopt;
  const unsigned number = cappedValue(name.substr(kComPrefix.size()));
  if (number < 1 || number > kLastComPort) return std::nullopt;
  return number;
}

std::optional<std::string> comNameOfUart(std::string_view ttyName) {
  if (!ttyName.starts_with(kUartPrefix)) return std::nullopt;
  const std::string_view digits = ttyName.substr(kUartPrefix.size());
  if (!allDigits(digits)) return std::nullopt;
  const unsigned uart = cappedValue(digits);
  if (uart >= kLastComPort) return std::nullopt;
  return std::string(kComPrefix) + std::to_string(uart + 1);
}
