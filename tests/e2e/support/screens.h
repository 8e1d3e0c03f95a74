// The fixed console texts that many end-to-end tests expect, spelled out
// once for the tests (the programs spell them on their own).
#pragma once

#include <string>
#include <string_view>

namespace e2e {

inline std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// A terminal turns every LF the program writes into CR LF (ONLCR).
inline std::string asTerminalShows(std::string_view programBytes) {
  std::string shown;
  for (const char c : programBytes) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

// hp86xfer up to its first answer, on a pipe: the banner in code page 437
// bytes, no colours, nothing echoed.
// clang-format off
inline const std::string kXferPipeBeforeAnswer =
    "\r\n"
    "\xC9" + repeated("\xCD", 27) + "\xBB\r\n"
    "\xBA" + repeated(" ", 27) + "\xBA\xB0\r\n"
    "\xBA  Send files to the HP86B  \xBA\xB0\r\n"
    "\xBA" + repeated(" ", 27) + "\xBA\xB0\r\n"
    "\xC8" + repeated("\xCD", 27) + "\xBC\xB0\r\n"
    " " + repeated("\xB0", 29) + "\r\n"
    "\r\n"
    "HP86 file transfer 1.0.0 - text and GRAPH pictures over RS-232\r\n"
    "\r\n"
    " 1: SEND TEXT file\r\n"
    " 2: Send GRAPH file (BMP monochrom)\r\n"
    " 3: Get GRAPH\r\n"
    "\r\n"
    "Your choice : ";
// clang-format on

// hp86textsend up to its port report.
inline const std::string kTextsendBanner =
    "--------------------------------\r\n"
    "| Send TEXT files to the HP86B |\r\n"
    "--------------------------------\r\n"
    "\r\n"
    "HP86 file transfer 1.0.0 - text and GRAPH pictures over RS-232\r\n"
    "\r\n";

inline const std::string kPortOpened =
    "SerialPort COM1 opened with success\r\n"
    "Speed is set to 9600\r\n";
// The report of a port that would not open: the fixed line, then the
// device and the reason, indented.
inline std::string portRefused(std::string_view device, std::string_view reason,
                               std::string_view portName = "COM1") {
  return "Error, can't open the serial port: " + std::string(portName) + "\r\n   " +
         std::string(device) + ": " + std::string(reason) + "\r\n";
}
// A device that exists on no machine, for the runs whose port must not open,
// and their report.
inline const std::string kMissingPort = "/nonexistent/hp86-port";
inline const std::string kPortError = portRefused(kMissingPort, "no such device");
inline const std::string kEndPrompt = "\r\nENTER to quit...\r\n";

}  // namespace e2e
