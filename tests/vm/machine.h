// A small virtual machine for the real-driver tests: QEMU (TCG) boots a
// Debian kernel and a busybox initramfs, the programs run inside it on a
// real kernel serial driver, and the test holds the other end of that port
// as the HP-86B, with the stand-in playing on the socket QEMU offers.
//
//   Driver::Uart        the machine's UART: on a PC a 16550A (8250 driver),
//                       the guest's /dev/ttyS1; on the arm64 board (QEMU's
//                       virt) its PL011 (amba-pl011), /dev/ttyAMA0
//   Driver::UsbAdapter  an FTDI USB adapter behind an xHCI controller
//                       (ftdi_sio driver): the guest's /dev/ttyUSB0
//
// Each machine runs one scenario: a shell script with a few helpers (run,
// mark, cue, showfile; see machine.cpp). Its output comes out on the PC's
// first UART, or the arm64 board's virtio console, into a log the test
// reads while it runs. Every wait has a
// deadline and says what it waited for.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/support/program_run.h"
#include "peer/standin.h"

namespace vm {

using namespace std::chrono_literals;

enum class Driver { Uart, UsbAdapter };
// The machine: a PC (x86-64), or a 64-bit ARM board as a Raspberry Pi is.
enum class Board { Pc, Arm64 };

const char* boardName(Board board);
const char* driverName(Board board, Driver driver);
// The port's device in the guest.
const char* guestDevice(Board board, Driver driver);
// Whether the tests can boot the board here: the arm64 one needs the arm64
// build's programs (HP86_ARM64_BUILD_DIR) and qemu-system-aarch64.
bool boardConfigured(Board board);
// The serial number QEMU gives the USB adapter (its maker and product are
// QEMU's own: "QEMU", "QEMU USB SERIAL").
inline constexpr std::string_view kAdapterSerial = "HP86VM01";

// Booting takes some seconds under TCG, more on a loaded machine.
inline constexpr std::chrono::milliseconds kBootDeadline = 90s;
// One transfer inside the machine, start to end.
inline constexpr std::chrono::milliseconds kTransferDeadline = 60s;
// A machine never runs longer than this (ctest stops a test after 300 s).
inline constexpr std::chrono::seconds kGuestLifetime = 280s;

struct GuestFile {
  std::string name;  // in /hp86, the scenario's working folder
  std::string bytes;
};

struct MachineOptions {
  Board board = Board::Pc;
  Driver driver = Driver::Uart;
  // The kernel's console on the port under test (console=ttyAMA0), as on a
  // Raspberry Pi whose serial console was left on; arm64 only.
  bool consoleOnPort = false;
  std::string scenario;  // shell commands, run after the helpers
  std::vector<GuestFile> files;
  PeerBehaviour hp;
};

// What one `run` of the scenario left in the log.
struct GuestRun {
  std::string output;  // the program's console output, byte for byte
  int exitCode = -1;
};

class Machine {
 public:
  // Starts the machine and the stand-in on its port; null and a reason in
  // problem when either cannot be had.
  static std::unique_ptr<Machine> boot(const MachineOptions& options, std::string& problem);
  // Stops QEMU if it still runs, then the stand-in (in that order: the
  // adapter goes away when its socket closes).
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  StandIn& hp() { return *hp_; }

  // Waits for `text` in the log after the previous match and moves past it.
  testing::AssertionResult waitForLog(std::string_view text,
                                      std::chrono::milliseconds deadline = kTransferDeadline);
  // Waits for the scenario's `cue NAME`.
  testing::AssertionResult waitForCue(std::string_view name,
                                      std::chrono::milliseconds deadline = kTransferDeadline);
  // Pulls the USB adapter out (device_del on the QEMU monitor).
  testing::AssertionResult unplugAdapter();
  // Waits for the end of the scenario and for QEMU to end.
  testing::AssertionResult waitForPowerOff(std::chrono::milliseconds deadline = kTransferDeadline);

  // The whole log so far.
  std::string log();
  // What `run NAME ...` printed and its exit code; nothing if it did not end.
  std::optional<GuestRun> run(std::string_view name);
  // The bytes `showfile NAME` printed; nothing if it did not show the file.
  std::optional<std::string> file(std::string_view name);

 private:
  Machine() = default;
  std::filesystem::path folder() const { return folder_->path(); }
  testing::AssertionResult monitorCommand(const std::string& command);

  std::unique_ptr<e2e::TempFolder> folder_;
  std::unique_ptr<e2e::ProgramRun> qemu_;
  std::unique_ptr<StandIn> hp_;
  std::size_t matchedUpTo_ = 0;
};

}  // namespace vm
