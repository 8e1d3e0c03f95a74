// The serial ports a system has: Linux's view of them under /sys/class/tty,
// read from any root so that a prepared folder can stand in for /sys; what
// a Windows port's Plug and Play record adds to its line; and the lines
// --list-ports prints, of the ports the backend finds. Only files are
// read: no device is opened.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "console/console.h"
#include "link/com_ports.h"
#include "link/port_list.h"
#include "link/port_names_win32.h"
#include "link/serial_backend.h"
#include "link/sysfs_ports.h"

namespace {

namespace fs = std::filesystem;

// A sysfs attribute without the line end it ends in; nothing when the file
// is not there or cannot be read.
std::optional<std::string> attribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  return text;
}

// The last part of where a link leads ("ftdi_sio" for .../drivers/ftdi_sio).
std::string linkName(const fs::path& link) {
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  return error ? std::string() : target.filename().string();
}

// The kernel's numbers for the UART chips its serial core knows, as its
// "type" attribute shows them; 0 is a slot with no chip found behind it.
// 32 is the ARM family (AMBA), which its driver names: the PL011 of a
// Raspberry Pi and of most ARM boards, or the older PL010.
std::string uartName(const std::string& type, const std::string& driver) {
  if (type == "32") {
    if (driver == "uart-pl011") return "PL011 UART";
    if (driver == "uart-pl010") return "PL010 UART";
    return "AMBA UART";
  }
  static const std::pair<const char*, const char*> kChips[] = {
      {"1", "8250"},    {"2", "16450"}, {"3", "16550"},   {"4", "16550A"}, {"6", "16650"},
      {"7", "16650V2"}, {"8", "16750"}, {"10", "16C950"}, {"11", "16654"}, {"12", "16850"},
  };
  for (const auto& [number, chip] : kChips) {
    if (type == number) return std::string(chip) + " UART";
  }
  return "UART of type " + type;
}

// Recent kernels put a port device and a controller device of their own
// ("serial-base") between a UART's tty and the hardware: the hardware and
// its driver are above them.
fs::path hardwareOf(fs::path device) {
  while (linkName(device / "subsystem") == "serial-base" && device.has_relative_path())
    device = device.parent_path();
  return device;
}

// The USB device a tty belongs to: the first folder up from it that has a
// vendor number, no higher than the devices folder.
std::optional<fs::path> usbDeviceOf(fs::path device, const fs::path& devicesRoot) {
  while (device != devicesRoot && device.has_relative_path() && device != device.parent_path()) {
    if (fs::exists(device / "idVendor")) return device;
    device = device.parent_path();
  }
  return std::nullopt;
}

void addUsbFacts(const fs::path& usb, std::vector<std::string>& facts) {
  std::string name = attribute(usb / "manufacturer").value_or("");
  if (const auto product = attribute(usb / "product")) {
    if (!name.empty()) name.push_back(' ');
    name.append(*product);
  }
  if (!name.empty()) facts.push_back(name);
  const auto vendor = attribute(usb / "idVendor");
  const auto product = attribute(usb / "idProduct");
  if (vendor && product) facts.push_back("USB " + *vendor + ":" + *product);
  if (const auto serial = attribute(usb / "serial"); serial && !serial->empty())
    facts.push_back("serial number " + *serial);
}

void addUartFacts(const fs::path& tty, const std::string& type, const std::string& driver,
                  std::vector<std::string>& facts) {
  std::string chip = uartName(type, driver);
  const auto ioPort = attribute(tty / "port");
  const auto ioType = attribute(tty / "io_type");
  if (ioPort && *ioPort != "0x0" && (!ioType || *ioType == "0")) chip += " at I/O " + *ioPort;
  if (const auto irq = attribute(tty / "irq"); irq && *irq != "0") chip += ", IRQ " + *irq;
  facts.push_back(chip);
}

// Device names in their natural order: ttyS2 before ttyS10.
std::tuple<std::string, std::size_t, std::string> sortKey(const std::string& name) {
  std::size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  const std::string number = name.substr(digits);
  return {name.substr(0, digits), number.size(), number};
}

// The names under /dev/serial/by-id that lead to each device, which stay
// the same whichever order adapters are plugged in.
std::vector<std::pair<std::string, std::string>> stableNames(const fs::path& devRoot) {
  std::vector<std::pair<std::string, std::string>> names;
  std::error_code error;
  for (fs::directory_iterator entry(devRoot / "serial" / "by-id", error), end;
       !error && entry != end; entry.increment(error)) {
    const std::string target = linkName(entry->path());
    if (!target.empty()) names.emplace_back(target, entry->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<SerialPortInfo> listSysfsSerialPorts(const std::filesystem::path& sysRoot,
                                                 const std::filesystem::path& devRoot) {
  std::vector<SerialPortInfo> ports;
  std::error_code error;
  const fs::path devicesRoot = fs::weakly_canonical(sysRoot / "devices", error);
  const auto byId = stableNames(devRoot);
  for (fs::directory_iterator entry(sysRoot / "class" / "tty", error), end; !error && entry != end;
       entry.increment(error)) {
    const fs::path tty = entry->path();
    const std::string name = tty.filename().string();
    // Virtual terminals, pseudo-terminals and the console have no device
    // behind them.
    std::error_code found;
    const fs::path device = fs::canonical(tty / "device", found);
    if (found) continue;
    // The serial core keeps a tty for every UART slot, chip or not.
    const auto type = attribute(tty / "type");
    if (type && *type == "0") continue;

    SerialPortInfo port;
    port.name = "/dev/" + name;
    if (auto alias = comNameOfUart(name)) port.alias = std::move(*alias);
    const fs::path hardware = hardwareOf(device);
    const std::string driver = linkName(hardware / "driver");
    if (type) addUartFacts(tty, *type, driver, port.facts);
    if (const auto usb = usbDeviceOf(hardware, devicesRoot)) addUsbFacts(*usb, port.facts);
    if (!driver.empty()) port.facts.push_back("driver " + driver);
    if (attribute(tty / "console") == "Y") port.facts.push_back("the system console");
    for (const auto& [target, stable] : byId) {
      if (target == name) port.facts.push_back((devRoot / "serial" / "by-id" / stable).string());
    }
    ports.push_back(std::move(port));
  }
  std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    return sortKey(a.name) < sortKey(b.name);
  });
  return ports;
}

namespace {

// The four hex digits after the tag ("VID_0403" gives "0403"), in lower
// case as Linux shows them; empty when the tag is not followed by four.
std::string hexAfter(std::string_view ids, std::string_view tag) {
  for (std::size_t at = ids.find(tag); at != std::string_view::npos; at = ids.find(tag, at + 1)) {
    const std::string_view digits = ids.substr(at + tag.size(), 4);
    if (digits.size() != 4) break;
    std::string value;
    for (const char c : digits) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex) break;
      value.push_back(lowerAscii(c));
    }
    if (value.size() == 4) return value;
  }
  return {};
}

}  // namespace

std::vector<std::string> windowsPortFacts(const std::vector<PlugAndPlayPort>& records,
                                          std::string_view portName, std::string_view mapDevice) {
  std::vector<std::string> facts;
  const auto record = std::find_if(records.begin(), records.end(), [&](const PlugAndPlayPort& r) {
    return sameIgnoringAsciiCase(r.portName, portName);
  });
  if (record != records.end()) {
    if (!record->friendlyName.empty()) facts.push_back(record->friendlyName);
    if (!record->maker.empty()) facts.push_back(record->maker);
    const std::string vendor = hexAfter(record->deviceIds, "VID_");
    const std::string product = hexAfter(record->deviceIds, "PID_");
    if (!vendor.empty() && !product.empty()) facts.push_back("USB " + vendor + ":" + product);
  }
  if (!mapDevice.empty()) facts.emplace_back(mapDevice);
  return facts;
}

std::optional<std::string> systemConsoleWithNumbers(const std::filesystem::path& sysRoot,
                                                    std::string_view deviceNumbers) {
  const auto active = attribute(sysRoot / "class" / "tty" / "console" / "active");
  if (!active) return std::nullopt;
  std::istringstream names(*active);
  for (std::string name; names >> name;) {
    if (attribute(sysRoot / "class" / "tty" / name / "dev") == deviceNumbers) return name;
  }
  return std::nullopt;
}

std::vector<SerialPortInfo> listSerialPorts() { return nativeListPorts(); }

std::string portListText(const std::vector<SerialPortInfo>& ports) {
  if (ports.empty()) return "No serial port found.\n";
  std::string text;
  for (const SerialPortInfo& port : ports) {
    text.append(port.name);
    if (!port.alias.empty()) text.append(" (" + port.alias + ")");
    for (std::size_t i = 0; i < port.facts.size(); ++i) {
      text.append(i == 0 ? ": " : ", ");
      text.append(port.facts[i]);
    }
    text.push_back('\n');
  }
  return text;
}
