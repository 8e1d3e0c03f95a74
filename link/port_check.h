// The cable check of --check-port.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "link/serial_link.h"

// Opens the port as a transfer does, reads its modem lines, sends the 256
// byte values 0 to 255 and listens for them to come back (a loopback plug
// joins TX to RX), then closes the port. Every wait in it is bounded: it
// ends within a few seconds whatever the line does. port says how the
// opening went; once the port opened, report holds the check's own lines,
// each ended by "\n", that follow the report of the opening.
struct PortCheck {
  PortReport port;
  std::string report;
};
PortCheck checkSerialPort(std::optional<std::string_view> portName);
