// The COMn names: "COM1" to "COM256", the UARTs both systems count. On
// POSIX the n-th is /dev/ttyS<n-1>. Pure rules, no port is looked at.
#pragma once

#include <optional>
#include <string>
#include <string_view>

inline constexpr unsigned kLastComPort = 256;

// Whether name has the shape of a COMn name: "COM" in any case and one
// decimal digit or more, nothing before or after.
bool isComName(std::string_view name);

// The n of a COMn name that is one of the ports, 1 to kLastComPort (leading
// zeros allowed); nothing for any other name, "COM0" and a number past the
// last port included, however many digits it has.
std::optional<unsigned> comPortNumber(std::string_view name);

// The COMn name of POSIX's UART "ttyS<k>", "COM<k+1>"; nothing for any
// other name and for a UART past the last port.
std::optional<std::string> comNameOfUart(std::string_view ttyName);
