// The serial port list read from a folder laid out as /sys and /dev: which
// ttys count as serial ports, what is said about each, and in what order.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/support/program_run.h"
#include "e2e/support/sysfs_fixture.h"
#include "link/port_list.h"
#include "link/sysfs_ports.h"

namespace {

namespace fs = std::filesystem;

class PortListTest : public ::testing::Test {
 protected:
  e2e::TempFolder folder_;
  const fs::path& root_ = folder_.path();
};

struct ListCase {
  const char* what;
  std::function<void(const fs::path& sys, const fs::path& dev)> build;
  // "DEV" stands for the folder given in place of /dev.
  std::string lines;
};

// A Raspberry Pi's own UART as its kernel shows it: the ARM family's type
// (32), memory-mapped, under the platform device of its driver.
void makeLinkForPi(const fs::path& sys) {
  e2e::makeLink(sys / "devices/platform/soc/fe201000.serial/driver",
                "../../../../bus/amba/drivers/uart-pl011");
  e2e::addUartAttributes(e2e::addTty(sys, "platform/soc/fe201000.serial", "ttyAMA0"), "32", "2",
                         "0x0", "36", "Y");
}

TEST_F(PortListTest, ListsTheTtysWithHardwareBehindThem) {
  const std::vector<ListCase> cases = {
      {"the whole machine", e2e::buildSerialMachine,
       "/dev/ttyACM0: Arduino Uno, USB 2341:0043, driver cdc_acm\n"
       "/dev/ttyS0 (COM1): 16550A UART at I/O 0x3F8, IRQ 4, driver serial\n"
       "/dev/ttyS1 (COM2): 16550A UART at I/O 0x2F8, IRQ 3, driver serial\n"
       "/dev/ttyS12 (COM13): 16C950 UART, IRQ 17, driver exar_serial, the system console\n"
       "/dev/ttyUSB0: FTDI FT232R USB UART, USB 0403:6001, serial number A50285BI, driver "
       "ftdi_sio, DEV/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"},
      {"no stable names",
       [](const fs::path& sys, const fs::path& dev) {
         e2e::buildSerialMachine(sys, dev);
         fs::remove_all(dev / "serial");
       },
       "/dev/ttyACM0: Arduino Uno, USB 2341:0043, driver cdc_acm\n"
       "/dev/ttyS0 (COM1): 16550A UART at I/O 0x3F8, IRQ 4, driver serial\n"
       "/dev/ttyS1 (COM2): 16550A UART at I/O 0x2F8, IRQ 3, driver serial\n"
       "/dev/ttyS12 (COM13): 16C950 UART, IRQ 17, driver exar_serial, the system console\n"
       "/dev/ttyUSB0: FTDI FT232R USB UART, USB 0403:6001, serial number A50285BI, driver "
       "ftdi_sio\n"},
      {"a UART slot and virtual terminals only",
       [](const fs::path& sys, const fs::path& dev) {
         e2e::buildSerialMachine(sys, dev);
         for (const char* name : {"ttyS0", "ttyS1", "ttyS12", "ttyUSB0", "ttyACM0"})
           fs::remove(sys / "class/tty" / name);
       },
       "No serial port found.\n"},
      {"a Raspberry Pi's PL011 UART, the system console",
       [](const fs::path& sys, const fs::path&) { makeLinkForPi(sys); },
       "/dev/ttyAMA0: PL011 UART, IRQ 36, driver uart-pl011, the system console\n"},
      {"no sysfs at all", [](const fs::path&, const fs::path&) {}, "No serial port found.\n"},
  };
  for (const ListCase& row : cases) {
    SCOPED_TRACE(row.what);
    const fs::path folder = root_ / std::to_string(&row - cases.data());
    const fs::path sys = folder / "sys";
    const fs::path dev = folder / "dev";
    ASSERT_TRUE(fs::create_directories(folder));
    row.build(sys, dev);
    std::string expected = row.lines;
    if (const auto at = expected.find("DEV/"); at != std::string::npos)
      expected.replace(at, 3, dev.string());
    EXPECT_EQ(portListText(listSysfsSerialPorts(sys, dev)), expected);
  }
}

// The system consoles the kernel lists (class/tty/console/active), found
// by the device numbers of the port asked for: a Raspberry Pi's UART with
// its serial console, beside a virtual terminal that is a console too and a
// UART that is none. Numbers match whole, and no list means no console.
TEST_F(PortListTest, FindsTheSystemConsoleByItsDeviceNumbers) {
  const fs::path sys = root_ / "sys";
  e2e::writeAttribute(sys / "class/tty/console/active", "tty1 ttyAMA0");
  e2e::writeAttribute(sys / "class/tty/ttyAMA0/dev", "204:64");
  e2e::writeAttribute(sys / "class/tty/tty1/dev", "4:1");
  e2e::writeAttribute(sys / "class/tty/ttyS0/dev", "4:64");
  const struct {
    const char* numbers;
    std::optional<std::string> console;
  } rows[] = {
      {"204:64", "ttyAMA0"},   {"4:1", "tty1"},        {"4:64", std::nullopt},
      {"204:6", std::nullopt}, {"04:1", std::nullopt}, {"136:3", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(systemConsoleWithNumbers(sys, row.numbers), row.console) << row.numbers;
  }
  EXPECT_EQ(systemConsoleWithNumbers(root_ / "no-sys", "204:64"), std::nullopt);
}

}  // namespace
