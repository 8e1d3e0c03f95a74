// The serial ports of this system as --list-ports shows them, found
// without opening any.
#pragma once

#include <string>
#include <vector>

// A serial port the system has, as --list-ports shows it.
struct SerialPortInfo {
  std::string name;                // what --port takes: "/dev/ttyUSB0", "COM3"
  std::string alias;               // Linux: the COMn that also names a ttyS device
  std::vector<std::string> facts;  // chip, maker and product, driver, stable name...
};

// The serial ports of this system, in their natural order, without opening
// any: on Linux those of /sys/class/tty, on Windows those the registry
// lists under HARDWARE\DEVICEMAP\SERIALCOMM, named as Plug and Play names
// them where it does.
std::vector<SerialPortInfo> listSerialPorts();

// One line per port ("/dev/ttyS0 (COM1): 16550A UART at I/O 0x3F8, IRQ 4,
// driver serial"), or one line saying there is none.
std::string portListText(const std::vector<SerialPortInfo>& ports);
