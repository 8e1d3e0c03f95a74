// The cable check of --check-port.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Opens the port as a transfer does, reads its modem lines, sends the 256
// byte values 0 to 255 and listens for them to come back (a loopback plug
// joins TX to RX), then closes the port. Every wait in it is bounded: it
// ends within a few seconds whatever the line does. The report is its
// lines, each ended by "\n"; opened says whether the port opened (the
// report then starts with the two lines of openSerialLink, otherwise it is
// the same failure lines).
struct PortCheck {
  bool opened = false;
  std::string report;
};
PortCheck checkSerialPort(std::optional<std::string_view> portName);
