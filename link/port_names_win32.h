// Windows' own names of its serial ports: what Plug and Play records of
// them, and the --list-ports facts made of those records. Only the Win32
// backend, the port list and their tests include it; windowsPortFacts
// makes no system call, so it is built for every system and its table
// test runs everywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// What Windows' Plug and Play records of a serial port, as Device Manager
// shows it.
struct PlugAndPlayPort {
  std::string portName;      // "COM4"
  std::string friendlyName;  // "USB Serial Port (COM4)"
  std::string maker;         // "FTDI"
  std::string deviceIds;     // instance and hardware ids: "FTDIBUS\VID_0403+PID_6001+A1\0000"
};

// Plug and Play's records of the Ports class's present devices that have
// a COMn (port_names_win32.cpp, Windows only).
std::vector<PlugAndPlayPort> plugAndPlayPorts();

// A Windows port's facts for --list-ports: the record's name, maker and USB
// vendor and product numbers when Plug and Play has one for that COMn (the
// first such, COM names compared without regard to case), then the device
// map's device.
std::vector<std::string> windowsPortFacts(const std::vector<PlugAndPlayPort>& records,
                                          std::string_view portName, std::string_view mapDevice);
