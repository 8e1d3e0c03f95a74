// The programs on real kernel serial drivers: a 16550A UART (8250 driver)
// and an FTDI USB adapter (ftdi_sio), each inside a small QEMU machine, with
// the HP-86B stand-in on the host side of the port. Text sends of both
// programs, picture sends and a picture receive come through byte for byte
// with every byte value in the rows, the acknowledgements and the requests
// (0x11 and 0x13 among them, which a port left with XON/XOFF would eat);
// RTS is raised while a run holds the port and a second run is refused
// meanwhile; --list-ports shows the port as the kernel describes it; the
// cable check through a loopback plug says "Loopback OK"; a USB
// adapter pulled out mid-run ends the transfer with the lost-link line and
// leaves an old picture as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/line_log_reader.h"
#include "vm/machine.h"

namespace {

using namespace std::chrono_literals;
using e2e::visible;
using vm::Driver;
using vm::Machine;

constexpr int kTextLines = 300;  // with the three header lines, more acks than byte values
const std::string kLinkLost = "Serial link lost, transfer stopped!";
const std::string kPortOpened = "SerialPort COM1 opened with success\r\nSpeed is set to 9600\r\n";

std::string allByteValues() {
  std::string values;
  for (int v = 0; v < 256; ++v) values.push_back(static_cast<char>(v));
  return values;
}

// The lines of the text file: every byte value a line can hold (all but
// NUL, LF and CR, which end lines), 0x11 and 0x13 included.
std::vector<std::string> textLines() {
  std::vector<std::string> lines;
  int next = 0;
  for (int i = 0; i < kTextLines; ++i) {
    std::string line;
    for (int j = 0; j < 1 + i % 23; ++j) {
      while (next == 0x00 || next == 0x0A || next == 0x0D) next = (next + 1) % 256;
      line.push_back(static_cast<char>(next));
      next = (next + 1) % 256;
    }
    lines.push_back(line);
  }
  return lines;
}

std::string textFile() {
  std::string file;
  for (const auto& line : textLines()) file += line + "\r\n";
  return file;
}

// 240 rows of 50 bytes holding every byte value many times over, in an
// order that differs from one `start` to the next.
std::vector<std::uint8_t> pictureRows(int start) {
  std::vector<std::uint8_t> rows(kPeerRowSize * kPeerPictureRows);
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i] =
        static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(start) * 31 + i / 256) % 256);
  return rows;
}

std::string bmpOf(const std::vector<std::uint8_t>& rows) {
  const auto bmp = peerBmpFromRows(rows);
  return std::string(bmp.begin(), bmp.end());
}

testing::AssertionResult waitUntil(const std::function<bool()>& done,
                                   std::chrono::milliseconds deadline, const std::string& what) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until)
      return testing::AssertionFailure() << "waited " << deadline.count() << " ms for " << what;
    std::this_thread::sleep_for(10ms);
  }
  return testing::AssertionSuccess();
}

// Both the text send and the block count as the HP-86B must see them.
void expectTextArrived(const PeerReceivedText& got) {
  const auto lines = textLines();
  std::size_t total = 0;
  for (const auto& line : lines) total += line.size();
  EXPECT_EQ(got.hpName, "VMTEXT");
  EXPECT_EQ(got.lineCount, std::to_string(kTextLines));
  EXPECT_EQ(got.blockCount, std::to_string((total + 6 * lines.size() + 255) / 256));
  ASSERT_EQ(got.lines.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(visible(got.lines[i]), visible(lines[i])) << "line " << i + 1;
}

void expectFinished(const std::optional<vm::GuestRun>& run, const std::string& name,
                    const std::string& successLine) {
  ASSERT_TRUE(run) << "the run '" << name << "' did not end";
  EXPECT_NE(run->output.find(kPortOpened), std::string::npos) << visible(run->output);
  EXPECT_NE(run->output.find(successLine), std::string::npos) << visible(run->output);
  EXPECT_EQ(run->output.find(kLinkLost), std::string::npos) << visible(run->output);
  EXPECT_EQ(run->exitCode, 0) << name;
}

// A port of a machine: the board and the driver behind the port.
struct OnPort {
  vm::Board board;
  Driver driver;
};

void PrintTo(const OnPort& port, std::ostream* out) {
  *out << vm::boardName(port.board) << vm::driverName(port.board, port.driver);
}

class OnDriver : public testing::TestWithParam<OnPort> {
 protected:
  void SetUp() override {
    if (!vm::boardConfigured(GetParam().board))
      GTEST_SKIP() << "no arm64 build configured (HP86_ARM64_BUILD_DIR) or no qemu-system-aarch64";
  }

  Driver driver() const { return GetParam().driver; }
  bool onPc() const { return GetParam().board == vm::Board::Pc; }
  const char* device() const { return vm::guestDevice(GetParam().board, GetParam().driver); }

  void boot(std::string scenario, std::vector<vm::GuestFile> files, PeerBehaviour hp = {}) {
    vm::MachineOptions options;
    options.board = GetParam().board;
    options.driver = GetParam().driver;
    options.scenario = std::move(scenario);
    options.files = std::move(files);
    options.hp = std::move(hp);
    std::string problem;
    machine_ = Machine::boot(options, problem);
    ASSERT_TRUE(machine_) << problem;
  }

  // Waits for the program's alert in the log, then presses the key.
  void pressAfter(const std::string& alert, PeerPlay play,
                  const std::vector<std::uint8_t>& rows = {}) {
    ASSERT_TRUE(machine_->waitForLog(alert));
    if (play == PeerPlay::SendPicture) {
      ASSERT_TRUE(machine_->hp().startSendPicture(rows));
    } else {
      ASSERT_TRUE(machine_->hp().start(play));
    }
  }

  void awaitPlay() {
    ASSERT_TRUE(machine_->hp().waitPlayDone(vm::kTransferDeadline))
        << "waiting for the stand-in's play to end; items done " << machine_->hp().itemsDone()
        << "\nguest log: " << visible(machine_->log());
    EXPECT_EQ(machine_->hp().playProblem(), "");
  }

  std::unique_ptr<Machine> machine_;
};

// Both programs send the text; every acknowledgement value from 0x00 to
// 0xFF answers a line, in each run.
TEST_P(OnDriver, TextSendOfBothProgramsArrivesWhole) {
  PeerBehaviour hp;
  hp.ackValues = allByteValues();
  ASSERT_NO_FATAL_FAILURE(boot(R"(
cue textsend
run textsend 'text.txt\nVMTEXT\n\n' ./hp86textsend
cue xfer
run xfer '1\ntext.txt\nVMTEXT\n\n' ./hp86xfer
)",
                               {{"text.txt", textFile()}}, hp));
  for (const std::string name : {"textsend", "xfer"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(machine_->waitForCue(name));
    ASSERT_TRUE(machine_->hp().start(PeerPlay::ReceiveText));
    ASSERT_NO_FATAL_FAILURE(awaitPlay());
    expectTextArrived(machine_->hp().receivedText());
  }
  ASSERT_TRUE(machine_->waitForPowerOff());
  expectFinished(machine_->run("textsend"), "textsend", "File sent!");
  expectFinished(machine_->run("xfer"), "xfer", "File sent!");
}

// Two picture sends (480 requests: every value from 0x00 to 0xFF asks for a
// row) and a picture receive, its rows coming in bursts as the HP-86B sends
// them; every row byte value in both directions.
TEST_P(OnDriver, PicturesGoBothWaysByteForByte) {
  PeerBehaviour hp;
  hp.requestValues = allByteValues();
  const auto first = pictureRows(1);
  const auto second = pictureRows(2);
  const auto received = pictureRows(3);
  ASSERT_NO_FATAL_FAILURE(boot(R"(
run send1 '2\none.bmp\n\n' ./hp86xfer
run send2 '2\ntwo.bmp\n\n' ./hp86xfer
run receive '3\ngot.bmp\n\n' ./hp86xfer
showfile got.bmp
)",
                               {{"one.bmp", bmpOf(first)}, {"two.bmp", bmpOf(second)}}, hp));
  const std::string k2 = "Press K2 to start receiving on the HP!";
  for (const auto* rows : {&first, &second}) {
    ASSERT_NO_FATAL_FAILURE(pressAfter(k2, PeerPlay::ReceivePicture));
    ASSERT_NO_FATAL_FAILURE(awaitPlay());
    const auto got = machine_->hp().receivedPicture();
    EXPECT_EQ(visible(std::string(got.begin(), got.end())), visible(bmpOf(*rows)));
  }
  ASSERT_NO_FATAL_FAILURE(
      pressAfter("Press K3 to start sending from the HP!", PeerPlay::SendPicture, received));
  ASSERT_NO_FATAL_FAILURE(awaitPlay());
  ASSERT_TRUE(machine_->waitForPowerOff());

  expectFinished(machine_->run("send1"), "send1", "Image sent!");
  expectFinished(machine_->run("send2"), "send2", "Image sent!");
  expectFinished(machine_->run("receive"), "receive", "Image received!");
  const auto file = machine_->file("got.bmp");
  ASSERT_TRUE(file) << "the received picture was not shown";
  ASSERT_EQ(file->size(), bmpOf(received).size());
  for (int row = 0; row < kPeerPictureRows; ++row) {
    const std::size_t at = 62 + 52 * static_cast<std::size_t>(kPeerPictureRows - 1 - row);
    EXPECT_EQ(visible(file->substr(at, kPeerRowSize)),
              visible(bmpOf(received).substr(at, kPeerRowSize)))
        << "row " << row;
  }
  EXPECT_EQ(visible(*file), visible(bmpOf(received)));
}

// While one run holds the port (waiting for K3): RTS is up, and a second
// run gets the error line and sends nothing. The first then receives its
// picture at the pace of a real 9600 baud line (the other test sends
// bursts).
TEST_P(OnDriver, RtsUpAndASecondRunRefusedWhileTheFirstHoldsThePort) {
  const auto rows = pictureRows(4);
  PeerBehaviour hp;
  hp.paceAt9600 = true;
  // The serial core's report of its driver's ports, and the port's line in it.
  const std::string uarts = onPc() ? "/proc/tty/driver/serial" : "/proc/tty/driver/ttyAMA";
  const std::string portLine = onPc() ? "\n1: uart:16550A" : "\n0: uart:PL011";
  ASSERT_NO_FATAL_FAILURE(boot("UARTS=" + uarts + R"(
runbg held '3\nheld.bmp\n\n' ./hp86xfer
waitfor /tmp/held.out 'Press K3'
show serial-open cat "$UARTS"
show lines-open ./modem-lines "$DEV"
run second 'text.txt\nVMTEXT\n\n' ./hp86textsend
cue release
endbg held
show serial-closed cat "$UARTS"
showfile held.bmp
)",
                               {{"text.txt", textFile()}}, hp));
  ASSERT_TRUE(machine_->waitForCue("release"));
  EXPECT_EQ(machine_->hp().bytesFromPc(), "") << "the refused run reached the HP-86B";
  ASSERT_TRUE(machine_->hp().startSendPicture(rows));
  ASSERT_NO_FATAL_FAILURE(awaitPlay());
  ASSERT_TRUE(machine_->waitForPowerOff());

  const auto second = machine_->run("second");
  ASSERT_TRUE(second) << "the second run did not end";
  EXPECT_NE(second->output.find("Error, can't open the serial port: COM1\r\n"), std::string::npos)
      << visible(second->output);
  EXPECT_EQ(second->output.find("File sent!"), std::string::npos) << visible(second->output);
  EXPECT_EQ(second->exitCode, 0);

  expectFinished(machine_->run("held"), "held", "Image received!");
  EXPECT_EQ(machine_->file("held.bmp"), bmpOf(rows));

  // The driver's lines as the holding run's own descriptor reports them
  // (another open would raise RTS itself).
  const auto lines = machine_->run("lines-open");
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->exitCode, 0) << lines->output;
  EXPECT_NE(lines->output.find(" RTS "), std::string::npos) << "modem lines: " << lines->output;
  if (driver() == Driver::Uart) {
    // The UART driver's own report of the port's lines, without opening it.
    auto ttyS1 = [this, &portLine](const std::string& name) {
      const auto shown = machine_->run(name);
      if (!shown) return std::string("<not shown>");
      const std::size_t at = shown->output.find(portLine);
      if (at == std::string::npos) return "<no" + portLine + " in: " + shown->output + ">";
      return shown->output.substr(at + 1, shown->output.find('\n', at + 1) - at - 1);
    };
    EXPECT_NE(ttyS1("serial-open").find("RTS"), std::string::npos) << ttyS1("serial-open");
    EXPECT_EQ(ttyS1("serial-closed").find("RTS"), std::string::npos)
        << "RTS still up once the port is closed: " << ttyS1("serial-closed");
  }
}

// --list-ports in the machine, from both programs: the PC's system console
// UART (the arm64 board's console is a virtio one, no serial port; its PL011
// is always there) and the port of the test's driver, as the kernel
// describes them. The guest has no udev, hence no /dev/serial/by-id; the
// scenario then makes the name udev gives an FTDI adapter, and the list
// shows it. On the PC, the console's UART is refused as a port, with why.
TEST_P(OnDriver, ListPortsShowsTheConsoleUartAndThePort) {
  const std::string byId =
      "usb-QEMU_QEMU_USB_SERIAL_" + std::string(vm::kAdapterSerial) + "-if00-port0";
  const std::string scenario = "BYID=" + byId + R"(
show xfer ./hp86xfer --list-ports
show textsend ./hp86textsend --list-ports
show no-by-id ls /dev/serial
[ -e /dev/ttyS0 ] && run console-port '' ./hp86xfer --check-port --port /dev/ttyS0
if [ "$DEV" = /dev/ttyUSB0 ]; then
  mkdir -p /dev/serial/by-id
  ln -s ../../ttyUSB0 "/dev/serial/by-id/$BYID"
  show by-id ./hp86xfer --list-ports
fi
)";
  ASSERT_NO_FATAL_FAILURE(boot(scenario, {}));
  ASSERT_TRUE(machine_->waitForPowerOff());

  const std::string console =
      onPc() ? "/dev/ttyS0 (COM1): 16550A UART at I/O 0x3F8, IRQ 4, driver serial, the system "
               "console\n"
             : "/dev/ttyAMA0: PL011 UART, IRQ 13, driver uart-pl011\n";
  const std::string adapter = "/dev/ttyUSB0: QEMU QEMU USB SERIAL, USB 0403:6001, serial number " +
                              std::string(vm::kAdapterSerial) + ", driver ftdi_sio";
  std::string expected = console;
  if (driver() == Driver::UsbAdapter) {
    expected += adapter + "\n";
  } else if (onPc()) {
    expected += "/dev/ttyS1 (COM2): 16550A UART at I/O 0x2F8, IRQ 3, driver serial\n";
  }
  for (const std::string name : {"xfer", "textsend"}) {
    const auto listed = machine_->run(name);
    ASSERT_TRUE(listed) << name << " did not end: " << visible(machine_->log());
    EXPECT_EQ(listed->output, expected) << name;
    EXPECT_EQ(listed->exitCode, 0) << name;
  }
  const auto consolePort = machine_->run("console-port");
  if (onPc()) {
    ASSERT_TRUE(consolePort) << visible(machine_->log());
    EXPECT_EQ(consolePort->output,
              "Error, can't open the serial port: /dev/ttyS0\n   /dev/ttyS0: the system console, "
              "where the kernel writes its messages; free it (take console=ttyS0 out of the kernel "
              "command line and restart) or use another port\n");
    EXPECT_EQ(consolePort->exitCode, 1);
  }
  const auto noById = machine_->run("no-by-id");
  ASSERT_TRUE(noById);
  EXPECT_NE(noById->exitCode, 0) << "the guest has a /dev/serial: " << noById->output;
  const auto withById = machine_->run("by-id");
  if (driver() == Driver::UsbAdapter) {
    ASSERT_TRUE(withById) << visible(machine_->log());
    EXPECT_EQ(withById->output, console + adapter + ", /dev/serial/by-id/" + byId + "\n");
  } else {
    EXPECT_FALSE(withById);
  }
}

// The cable check of both programs through the driver, with the stand-in
// as a loopback plug at the far end: the 256 byte values go out once and
// all come back in order, the modem lines are the driver's (RTS and DTR
// raised by the open), and the line log written meanwhile holds the bytes
// both ways as the stand-in saw them.
TEST_P(OnDriver, CableCheckThroughALoopbackPlugSaysLoopbackOk) {
  PeerBehaviour plug;
  plug.loopback = true;
  ASSERT_NO_FATAL_FAILURE(boot(R"(
run xfer '' ./hp86xfer --check-port --log check.log
run textsend '' ./hp86textsend --check-port
showfile check.log
)",
                               {}, plug));
  ASSERT_TRUE(machine_->waitForPowerOff());

  for (const std::string name : {"xfer", "textsend"}) {
    SCOPED_TRACE(name);
    const auto check = machine_->run(name);
    ASSERT_TRUE(check) << "the check did not end: " << visible(machine_->log());
    EXPECT_EQ(check->exitCode, 0);
    // The answer's lines end in LF alone (not a transfer's console); the
    // modem lines from the other end are what the driver reads there.
    const std::string head =
        "SerialPort COM1 opened with success\nSpeed is set to 9600\n"
        "Settings: 9600 baud, 8 data bits, no parity, 1 stop bit; RTS raised; no flow control on "
        "CTS\nModem lines: CTS ";
    const std::string tail =
        " (from the other end); RTS on, DTR on (from this computer)\n"
        "Sent the 256 byte values 0 to 255; listening for them to come back...\n"
        "Loopback OK: all 256 bytes came back unchanged and in order.\n";
    const std::string& shown = check->output;
    EXPECT_EQ(shown.substr(0, head.size()), head) << visible(shown);
    ASSERT_GE(shown.size(), head.size() + tail.size()) << visible(shown);
    EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail) << visible(shown);
  }
  // Each check sent the values once and got them back.
  EXPECT_EQ(visible(machine_->hp().bytesFromPc()), visible(allByteValues() + allByteValues()));
  EXPECT_EQ(visible(machine_->hp().bytesToPc()), visible(allByteValues() + allByteValues()));

  const auto logFile = machine_->file("check.log");
  ASSERT_TRUE(logFile) << "no line log: " << visible(machine_->log());
  const e2e::LineLog log = e2e::readLineLog(*logFile);
  ASSERT_EQ(log.problem, "") << *logFile;
  ASSERT_GE(log.records.size(), 2u);
  EXPECT_EQ(log.records.front().event,
            "COM1 opened (" + std::string(device()) + "), 9600 baud 8N1");
  EXPECT_EQ(log.records.back().event, "port closed");
  std::string out;
  std::string back;
  for (const auto& record : e2e::burstsOf(log, true)) out += record.bytes;
  for (const auto& record : e2e::burstsOf(log, false)) back += record.bytes;
  EXPECT_EQ(visible(out), visible(allByteValues()));
  EXPECT_EQ(visible(back), visible(allByteValues()));
}

// A Raspberry Pi left with its serial console on its UART: the arm64 board
// booted with console=ttyAMA0. Both programs refuse the PL011 as a port, by
// its name and by a link to it as /dev/serial0 is, saying why, and send
// nothing; --list-ports marks it as the console.
TEST(RealConsole, TheConsoleUartIsRefusedAndMarked) {
  if (!vm::boardConfigured(vm::Board::Arm64))
    GTEST_SKIP() << "no arm64 build configured (HP86_ARM64_BUILD_DIR) or no qemu-system-aarch64";
  vm::MachineOptions options;
  options.board = vm::Board::Arm64;
  options.driver = Driver::Uart;
  options.consoleOnPort = true;
  options.scenario = R"(
ln -s ttyAMA0 /dev/serial0
run xfer 'text.txt\nVMTEXT\n\n' ./hp86textsend
show textsend ./hp86textsend --check-port --port /dev/serial0
show list ./hp86xfer --list-ports
)";
  options.files = {{"text.txt", textFile()}};
  std::string problem;
  auto machine = Machine::boot(options, problem);
  ASSERT_TRUE(machine) << problem;
  ASSERT_TRUE(machine->waitForPowerOff());

  const std::string why =
      ": the system console, where the kernel writes its messages; free it (take "
      "console=ttyAMA0 out of the kernel command line and restart) or use another port";
  const auto xfer = machine->run("xfer");
  ASSERT_TRUE(xfer) << visible(machine->log());
  EXPECT_NE(xfer->output.find("Error, can't open the serial port: COM1\r\n   /dev/ttyAMA0" + why +
                              "\r\n"),
            std::string::npos)
      << visible(xfer->output);
  EXPECT_EQ(xfer->output.find("File sent!"), std::string::npos) << visible(xfer->output);
  const auto check = machine->run("textsend");
  ASSERT_TRUE(check) << visible(machine->log());
  EXPECT_EQ(check->output,
            "Error, can't open the serial port: /dev/serial0\n   /dev/serial0" + why + "\n");
  EXPECT_EQ(check->exitCode, 1);
  const auto list = machine->run("list");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->output,
            "/dev/ttyAMA0: PL011 UART, IRQ 13, driver uart-pl011, the system console\n");
  EXPECT_EQ(machine->hp().bytesFromPc().find("VMTEXT"), std::string::npos)
      << "the refused run reached the port";
}

INSTANTIATE_TEST_SUITE_P(RealDrivers, OnDriver,
                         testing::Values(OnPort{vm::Board::Pc, Driver::Uart},
                                         OnPort{vm::Board::Pc, Driver::UsbAdapter},
                                         OnPort{vm::Board::Arm64, Driver::Uart},
                                         OnPort{vm::Board::Arm64, Driver::UsbAdapter}),
                         [](const testing::TestParamInfo<OnPort>& param) {
                           return std::string(vm::boardName(param.param.board)) +
                                  vm::driverName(param.param.board, param.param.driver);
                         });

// The USB adapter pulled out mid-run, at four moments. Each time the run
// ends with the lost-link line and no success line, exits with code 0
// after the end prompt, and a picture already on disk stays as it was.
struct Unplug {
  std::string name;
  std::string answers;  // for the run in the guest
  std::string program;
  std::string alert;      // the program's line after which the HP-86B acts
  PeerPlay play;          // what the HP-86B does then (None: nothing, K1 not pressed)
  int itemsBeforeUnplug;  // lines acknowledged / rows sent before the HP-86B falls quiet
  std::string successLine;
  vm::Board board = vm::Board::Pc;
};

void PrintTo(const Unplug& c, std::ostream* out) { *out << c.name; }

class UsbUnplug : public testing::TestWithParam<Unplug> {};

TEST_P(UsbUnplug, EndsWithTheLostLinkLineAndKeepsTheOldPicture) {
  const Unplug& c = GetParam();
  if (!vm::boardConfigured(c.board))
    GTEST_SKIP() << "no arm64 build configured (HP86_ARM64_BUILD_DIR) or no qemu-system-aarch64";
  const auto oldPicture = bmpOf(pictureRows(5));
  vm::MachineOptions options;
  options.board = c.board;
  options.driver = Driver::UsbAdapter;
  options.scenario = "run unplug '" + c.answers + "' " + c.program + "\nshowfile pic.bmp\n";
  options.files = {{"text.txt", textFile()}, {"pic.bmp", oldPicture}};
  // The HP-86B falls quiet mid-transfer, so that the unplug comes while the
  // run waits for it, however fast either side runs.
  if (c.play != PeerPlay::None) options.hp.quietAfterItems = c.itemsBeforeUnplug;
  std::string problem;
  auto machine = Machine::boot(options, problem);
  ASSERT_TRUE(machine) << problem;

  ASSERT_TRUE(machine->waitForLog(c.alert));
  if (c.play == PeerPlay::SendPicture) {
    ASSERT_TRUE(machine->hp().startSendPicture(pictureRows(6)));
  } else if (c.play != PeerPlay::None) {
    ASSERT_TRUE(machine->hp().start(c.play));
  }
  if (c.play == PeerPlay::None) {
    // K1 not pressed: the name line has come and waits for its answer.
    ASSERT_TRUE(machine->hp().waitBytesFromPc(7, vm::kTransferDeadline))
        << "waiting for the HP file name line";
  } else {
    ASSERT_TRUE(waitUntil([&] { return machine->hp().itemsDone() >= c.itemsBeforeUnplug; },
                          vm::kTransferDeadline,
                          std::to_string(c.itemsBeforeUnplug) + " items of the transfer"));
  }
  ASSERT_TRUE(machine->unplugAdapter());
  ASSERT_TRUE(machine->waitForPowerOff());

  const auto run = machine->run("unplug");
  ASSERT_TRUE(run) << "the run did not end: " << visible(machine->log());
  EXPECT_NE(run->output.find("\r\n" + kLinkLost + "\r\n"), std::string::npos)
      << visible(run->output);
  EXPECT_EQ(run->output.find(c.successLine), std::string::npos) << visible(run->output);
  EXPECT_NE(run->output.find("ENTER to quit..."), std::string::npos) << visible(run->output);
  EXPECT_EQ(run->exitCode, 0);
  EXPECT_EQ(machine->file("pic.bmp"), oldPicture) << "the old picture was changed";
  EXPECT_EQ(machine->hp().itemsDone(), c.play == PeerPlay::None ? 0 : c.itemsBeforeUnplug)
      << "items of the transfer done before the unplug";
}

INSTANTIATE_TEST_SUITE_P(
    RealDrivers, UsbUnplug,
    testing::Values(Unplug{"WhileWaitingForK1", "1\\ntext.txt\\nVMTEXT\\n\\n", "./hp86xfer",
                           "Press K1 to start receiving on the HP!", PeerPlay::None, 0,
                           "File sent!"},
                    Unplug{"DuringATextSend", "text.txt\\nVMTEXT\\n\\n", "./hp86textsend",
                           "HP86 file name", PeerPlay::ReceiveText, 40, "File sent!"},
                    Unplug{"DuringAPictureSend", "2\\npic.bmp\\n\\n", "./hp86xfer",
                           "Press K2 to start receiving on the HP!", PeerPlay::ReceivePicture, 40,
                           "Image sent!"},
                    Unplug{"DuringAPictureReceive", "3\\npic.bmp\\n\\n", "./hp86xfer",
                           "Press K3 to start sending from the HP!", PeerPlay::SendPicture, 40,
                           "Image received!"},
                    // The arm64 board at one moment: its xHCI and ftdi_sio are the
                    // same drivers built for another processor.
                    Unplug{"Arm64DuringATextSend", "text.txt\\nVMTEXT\\n\\n", "./hp86textsend",
                           "HP86 file name", PeerPlay::ReceiveText, 40, "File sent!",
                           vm::Board::Arm64}),
    [](const testing::TestParamInfo<Unplug>& param) { return param.param.name; });

}  // namespace
