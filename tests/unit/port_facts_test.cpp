// A Windows port's --list-ports facts from Plug and Play's records and the
// device map: the records as drivers write them (an FTDI and a Prolific
// adapter, a built-in UART, a modem without a friendly name).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/port_names_win32.h"

namespace {

const std::vector<PlugAndPlayPort> kRecords = {
    {"COM4", "USB Serial Port (COM4)", "FTDI",
     "FTDIBUS\\VID_0403+PID_6001+A10K7QZBA\\0000 FTDIBUS\\COMPORT&VID_0403&PID_6001"},
    {"COM5", "Prolific USB-to-Serial Comm Port (COM5)", "Prolific",
     "USB\\VID_067B&PID_2303\\5&2A9C3C1F&0&2 USB\\VID_067B&PID_2303&REV_0300"},
    {"COM1", "Communications Port (COM1)", "(Standard port types)",
     "ACPI\\PNP0501\\1 ACPI\\PNP0501"},
    {"com7", "", "", "USB\\VID_12ab&PID_CD3X\\1"},
};

struct FactsCase {
  const char* name;
  const char* port;
  const char* mapDevice;
  std::vector<std::string> facts;
};

void PrintTo(const FactsCase& each, std::ostream* out) { *out << each.name; }

class WindowsPortFacts : public testing::TestWithParam<FactsCase> {};

TEST_P(WindowsPortFacts, NameMakerUsbNumbersThenTheMapsDevice) {
  const FactsCase& c = GetParam();
  EXPECT_EQ(windowsPortFacts(kRecords, c.port, c.mapDevice), c.facts);
}

INSTANTIATE_TEST_SUITE_P(
    Records, WindowsPortFacts,
    testing::Values(
        FactsCase{"Ftdi",
                  "COM4",
                  "\\Device\\VCP0",
                  {"USB Serial Port (COM4)", "FTDI", "USB 0403:6001", "\\Device\\VCP0"}},
        FactsCase{"Prolific",
                  "COM5",
                  "\\Device\\ProlificSerial0",
                  {"Prolific USB-to-Serial Comm Port (COM5)", "Prolific", "USB 067b:2303",
                   "\\Device\\ProlificSerial0"}},
        FactsCase{"BuiltIn",
                  "COM1",
                  "\\Device\\Serial0",
                  {"Communications Port (COM1)", "(Standard port types)", "\\Device\\Serial0"}},
        // No friendly name or maker; a product number that is not four hex
        // digits gives no USB numbers. The COM name's case does not matter.
        FactsCase{"BareRecord", "COM7", "\\Device\\Serial6", {"\\Device\\Serial6"}},
        // No record: the device map alone, as before.
        FactsCase{"NoRecord", "COM3", "\\Device\\Serial2", {"\\Device\\Serial2"}},
        FactsCase{"NoRecordNoDevice", "COM12", "", {}}),
    [](const testing::TestParamInfo<FactsCase>& param) { return std::string(param.param.name); });

}  // namespace
