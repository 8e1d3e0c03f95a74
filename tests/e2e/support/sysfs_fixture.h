// A folder laid out as the parts of /sys and /dev that the port list reads,
// for a machine with the serial ports a user meets: UARTs in both kernel
// layouts, a UART slot with no chip, a USB adapter, an ACM device, and the
// virtual terminals that are no serial ports at all.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace e2e {

// The attribute file, with the line end the kernel gives it.
inline void writeAttribute(const std::filesystem::path& file, std::string_view value) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << value << '\n';
}

inline void makeLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::filesystem::create_directories(link.parent_path());
  std::filesystem::create_symlink(target, link);
}

// The tty of a device under sys/devices/DEVICE/tty/NAME, with its
// class/tty link and its device link, as the kernel makes them.
inline std::filesystem::path addTty(const std::filesystem::path& sys, const std::string& device,
                                    const std::string& name) {
  const std::filesystem::path tty = sys / "devices" / device / "tty" / name;
  std::filesystem::create_directories(tty);
  makeLink(tty / "device", "../..");
  makeLink(sys / "class" / "tty" / name, "../../devices/" + device + "/tty/" + name);
  return tty;
}

inline void addUartAttributes(const std::filesystem::path& tty, std::string_view type,
                              std::string_view ioType, std::string_view port, std::string_view irq,
                              std::string_view console) {
  writeAttribute(tty / "type", type);
  writeAttribute(tty / "io_type", ioType);
  writeAttribute(tty / "port", port);
  writeAttribute(tty / "irq", irq);
  writeAttribute(tty / "console", console);
}

// The machine, device by device:
//   ttyS0   a 16550A at 0x3F8, IRQ 4, driver serial, under the port and
//           controller devices of a recent kernel (serial-base)
//   ttyS1   a 16550A at 0x2F8, IRQ 3, driver serial, in the older layout
//           with the tty right under the hardware
//   ttyS3   a UART slot of the serial8250 driver with no chip (type 0)
//   ttyS12  a memory-mapped 16C950 on IRQ 17, driver exar_serial, the
//           system console
//   ttyUSB0 an FTDI FT232R adapter (0403:6001, serial number A50285BI),
//           driver ftdi_sio, with its /dev/serial/by-id name
//   ttyACM0 a board with a product name and no maker or serial number
//           (2341:0043), driver cdc_acm
//   tty0, console, ptmx, ttyprintk: virtual, no device behind them
inline void buildSerialMachine(const std::filesystem::path& sys, const std::filesystem::path& dev) {
  const std::string bus = "../../../bus/";
  // ttyS0: pnp0/00:01 (driver serial) > 00:01:0 (ctrl) > 00:01:0.0 (port).
  makeLink(sys / "devices/pnp0/00:01/driver", bus + "pnp/drivers/serial");
  makeLink(sys / "devices/pnp0/00:01/00:01:0/subsystem", "../" + bus + "serial-base");
  makeLink(sys / "devices/pnp0/00:01/00:01:0/driver", "../" + bus + "serial-base/drivers/ctrl");
  makeLink(sys / "devices/pnp0/00:01/00:01:0/00:01:0.0/subsystem", "../../" + bus + "serial-base");
  makeLink(sys / "devices/pnp0/00:01/00:01:0/00:01:0.0/driver",
           "../../" + bus + "serial-base/drivers/port");
  addUartAttributes(addTty(sys, "pnp0/00:01/00:01:0/00:01:0.0", "ttyS0"), "4", "0", "0x3F8", "4",
                    "N");
  // ttyS1: pnp0/00:02 (driver serial), the tty right under it.
  makeLink(sys / "devices/pnp0/00:02/driver", bus + "pnp/drivers/serial");
  addUartAttributes(addTty(sys, "pnp0/00:02", "ttyS1"), "4", "0", "0x2F8", "3", "N");
  // ttyS3: the slot.
  makeLink(sys / "devices/platform/serial8250/driver", bus + "platform/drivers/serial8250");
  addUartAttributes(addTty(sys, "platform/serial8250", "ttyS3"), "0", "0", "0x2E8", "3", "N");
  // ttyS12: a PCI card, memory-mapped (io_type 2).
  makeLink(sys / "devices/pci0000:00/0000:00:1c.0/0000:03:00.0/driver",
           "../../" + bus + "pci/drivers/exar_serial");
  addUartAttributes(addTty(sys, "pci0000:00/0000:00:1c.0/0000:03:00.0", "ttyS12"), "10", "2", "0x0",
                    "17", "Y");
  // USB: the root hub has vendor numbers of its own, which must not count.
  const std::filesystem::path hub = sys / "devices/pci0000:00/0000:00:14.0/usb1";
  writeAttribute(hub / "idVendor", "1d6b");
  writeAttribute(hub / "idProduct", "0002");
  writeAttribute(hub / "manufacturer", "Linux 6.1.0 xhci-hcd");
  writeAttribute(hub / "product", "xHCI Host Controller");
  // ttyUSB0: usb1/1-1 > interface 1-1:1.0 > usb-serial port ttyUSB0.
  writeAttribute(hub / "1-1/idVendor", "0403");
  writeAttribute(hub / "1-1/idProduct", "6001");
  writeAttribute(hub / "1-1/manufacturer", "FTDI");
  writeAttribute(hub / "1-1/product", "FT232R USB UART");
  writeAttribute(hub / "1-1/serial", "A50285BI");
  const std::string usbBus = "../../../../../../bus/";
  makeLink(hub / "1-1/1-1:1.0/driver", "../" + usbBus + "usb/drivers/ftdi_sio");
  makeLink(hub / "1-1/1-1:1.0/ttyUSB0/driver", "../../" + usbBus + "usb-serial/drivers/ftdi_sio");
  makeLink(hub / "1-1/1-1:1.0/ttyUSB0/subsystem", "../../" + usbBus + "usb-serial");
  addTty(sys, "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0", "ttyUSB0");
  makeLink(dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
  // ttyACM0: usb1/1-2 > interface 1-2:1.0 (cdc_acm) > tty.
  writeAttribute(hub / "1-2/idVendor", "2341");
  writeAttribute(hub / "1-2/idProduct", "0043");
  writeAttribute(hub / "1-2/product", "Arduino Uno");
  makeLink(hub / "1-2/1-2:1.0/driver", "../" + usbBus + "usb/drivers/cdc_acm");
  addTty(sys, "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0", "ttyACM0");
  // Virtual ones.
  for (const char* name : {"tty0", "console", "ptmx", "ttyprintk"}) {
    std::filesystem::create_directories(sys / "devices/virtual/tty" / name);
    makeLink(sys / "class/tty" / name, std::string("../../devices/virtual/tty/") + name);
  }
}

}  // namespace e2e
