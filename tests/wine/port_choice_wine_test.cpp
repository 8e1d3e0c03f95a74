// hp86xfer.exe and hp86textsend.exe under Wine with the port named on the
// command line: --port opens that COMn and no other and the report lines
// call it by the name given; --list-ports shows the ports of the prefix in
// COM order; a port that is not there and a port refused each say why.
//
// Every session here names ports beyond COM1, which Wine would otherwise
// give to the machine's own serial devices: the sessions hide them first
// (MachinePorts::Hidden), and each COMn a test uses leads to a
// pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/support/program_run.h"
#include "peer/standin.h"
#include "wine/wine_runs.h"
#include "wine/wine_session.h"

namespace {

using namespace std::chrono_literals;

struct ProgramCase {
  const char* exe;
  // hp86xfer.exe opens the port once its menu is answered; hp86textsend.exe
  // as it starts.
  bool menuFirst;
  const char* dialogTitle;
};

const ProgramCase kXfer = {"hp86xfer.exe", true, "Text to send"};
const ProgramCase kTextSend = {"hp86textsend.exe", false, "File to send"};

void PrintTo(const ProgramCase& program, std::ostream* out) { *out << program.exe; }

std::string testNameOf(const testing::TestParamInfo<ProgramCase>& info) {
  std::string name = info.param.exe;
  return name.substr(0, name.find('.'));
}

// From the start to the port's report: the menu answered where there is one.
testing::AssertionResult startToTheReport(wine::WineSession& session, const ProgramCase& program,
                                          const std::vector<std::string>& arguments) {
  wine::ProgramStart start(program.exe);
  start.arguments = arguments;
  if (!session.startProgram(start)) return testing::AssertionFailure() << session.lastError();
  if (program.menuFirst &&
      (!session.waitForText("Your choice : ") || !session.typeIntoConsole("1\r")))
    return testing::AssertionFailure() << session.lastError();
  return testing::AssertionSuccess();
}

// The Open dialog cancelled, then Enter at the end prompt and exit code 0.
testing::AssertionResult cancelAndQuit(wine::WineSession& session, const ProgramCase& program) {
  const auto dialog = session.waitForWindow(program.dialogTitle);
  if (!dialog || !session.pressKeyInWindow(*dialog, "Escape") ||
      !session.waitForWindowGone(program.dialogTitle))
    return testing::AssertionFailure() << session.lastError();
  if (!wine_runs::waitForEndPrompt(session, 30s))
    return testing::AssertionFailure() << session.lastError();
  return wine_runs::quitWithCodeZero(session);
}

// The rows of the screen that are not empty, one a line, for a message.
std::string shown(const wine::ConsoleScreen& screen) {
  std::string text;
  for (int row = 0; row < screen.rows; ++row) {
    if (!screen.rowText(row).empty()) text += "\n  " + screen.rowText(row);
  }
  return text;
}

// The number of a "COM12" that starts a line; nothing for any other line.
std::optional<unsigned> comNumberOf(const std::string& line) {
  if (line.rfind("COM", 0) != 0) return std::nullopt;
  const std::size_t digits = line.find_first_not_of("0123456789", 3);
  if (digits == 3) return std::nullopt;
  return static_cast<unsigned>(std::stoul(line.substr(3, digits - 3)));
}

// A session whose COM1 and COM4 each lead to a stand-in of their own.
testing::AssertionResult standInsOnComOneAndFour(wine::WineSession& session,
                                                 std::unique_ptr<StandIn>& hpOnCom1,
                                                 std::unique_ptr<StandIn>& hpOnCom4) {
  if (!session.ready()) return testing::AssertionFailure() << session.lastError();
  hpOnCom1 = StandIn::create();
  hpOnCom4 = StandIn::create();
  if (!hpOnCom1 || !hpOnCom4)
    return testing::AssertionFailure() << "no pseudo-terminals for the stand-ins";
  if (!session.pointComPortAt(hpOnCom1->slavePath()) || !session.mapPort(4, hpOnCom4->slavePath()))
    return testing::AssertionFailure() << session.lastError();
  return testing::AssertionSuccess();
}

class WinePortChoice : public testing::TestWithParam<ProgramCase> {};

// COM1 and COM4 both lead to a stand-in; --port COM4 must open the one of
// COM4 alone.
TEST_P(WinePortChoice, TheNamedPortIsOpenedUnderItsNameAndTheOtherLeftAlone) {
  const ProgramCase& program = GetParam();
  wine::WineSession session(wine::MachinePorts::Hidden);
  std::unique_ptr<StandIn> hpOnCom1;
  std::unique_ptr<StandIn> hpOnCom4;
  ASSERT_TRUE(standInsOnComOneAndFour(session, hpOnCom1, hpOnCom4));

  ASSERT_TRUE(startToTheReport(session, program, {"--port", "COM4"}));
  const auto screen = session.waitForText("Speed is set to 9600");
  ASSERT_TRUE(screen) << session.lastError();
  const auto opened = screen->find("SerialPort COM4 opened with success");
  ASSERT_TRUE(opened) << "the report does not name COM4:" << shown(*screen);
  EXPECT_EQ(screen->rowText(opened->row + 1), "Speed is set to 9600");
  EXPECT_FALSE(screen->find("COM1")) << shown(*screen);
  EXPECT_TRUE(hpOnCom4->waitPcOpened(10s)) << "COM4's stand-in saw no open";

  ASSERT_TRUE(cancelAndQuit(session, program));
  EXPECT_TRUE(hpOnCom4->waitPcClosed(10s)) << "COM4 still open after the program ended";
  EXPECT_FALSE(hpOnCom1->waitPcOpened(1s)) << "COM1 was opened as well";
  EXPECT_EQ(e2e::visible(hpOnCom1->bytesFromPc()), "");
}

// The prefix's ports: COM1, and COM3 and COM12 mapped for the test (COM12
// after COM3, as a user counts, not as the text sorts), one a line.
TEST_P(WinePortChoice, ListPortsShowsThePrefixsPortsInComOrder) {
  const ProgramCase& program = GetParam();
  wine::WineSession session(wine::MachinePorts::Hidden);
  ASSERT_TRUE(session.ready()) << session.lastError();
  const auto hpOnCom1 = StandIn::create();
  const auto hpOnCom3 = StandIn::create();
  const auto hpOnCom12 = StandIn::create();
  ASSERT_TRUE(hpOnCom1 && hpOnCom3 && hpOnCom12) << "no pseudo-terminals for the stand-ins";
  ASSERT_TRUE(session.pointComPortAt(hpOnCom1->slavePath())) << session.lastError();
  ASSERT_TRUE(session.mapPort(12, hpOnCom12->slavePath())) << session.lastError();
  ASSERT_TRUE(session.mapPort(3, hpOnCom3->slavePath())) << session.lastError();

  const wine::WineSession::Answer answer = session.runForAnswer(program.exe, {"--list-ports"});
  ASSERT_TRUE(answer.exitCode) << session.lastError();
  EXPECT_EQ(*answer.exitCode, 0);
  EXPECT_EQ(answer.errors, "");
  std::vector<unsigned> listed;
  std::size_t at = 0;
  while (at < answer.output.size()) {
    std::size_t end = answer.output.find('\n', at);
    if (end == std::string::npos) end = answer.output.size();
    std::string line = answer.output.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto number = comNumberOf(line);
    EXPECT_TRUE(number) << "a line that names no COM port: \"" << line << "\"";
    if (number) listed.push_back(*number);
  }
  std::vector<unsigned> mapped;
  for (const unsigned number : listed) {
    if (number == 1 || number == 3 || number == 12) mapped.push_back(number);
  }
  EXPECT_EQ(mapped, (std::vector<unsigned>{1, 3, 12})) << answer.output;
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end())) << answer.output;
  RecordProperty("list", answer.output);

  // Listing opens none of them.
  EXPECT_FALSE(hpOnCom1->waitPcOpened(500ms));
  EXPECT_FALSE(hpOnCom3->waitPcOpened(100ms));
  EXPECT_FALSE(hpOnCom12->waitPcOpened(100ms));
}

// The lines of a program's answer, without their CR LF.
std::vector<std::string> answerLines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// The line of --list-ports that is about the port, or empty.
std::string lineOf(const std::vector<std::string>& lines, const std::string& port) {
  for (const std::string& line : lines) {
    if (line.rfind(port + ": ", 0) == 0) return line;
  }
  return {};
}

// A USB adapter's Plug and Play record as its driver's installation writes
// it: the device's key under Enum with its class, friendly name and maker,
// and the COMn in its Device Parameters. COM4 then shows the name Device
// Manager shows; COM3, with no record, its device map device as before.
TEST_P(WinePortChoice, ListPortsShowsPlugAndPlayNamesWithTheDeviceMapAsFallback) {
  const ProgramCase& program = GetParam();
  wine::WineSession session(wine::MachinePorts::Hidden);
  std::unique_ptr<StandIn> hpOnCom1;
  std::unique_ptr<StandIn> hpOnCom4;
  ASSERT_TRUE(standInsOnComOneAndFour(session, hpOnCom1, hpOnCom4));
  const auto hpOnCom3 = StandIn::create();
  ASSERT_TRUE(hpOnCom3) << "no pseudo-terminal for the stand-in";
  ASSERT_TRUE(session.mapPort(3, hpOnCom3->slavePath())) << session.lastError();

  const std::string bus = "HKLM\\System\\CurrentControlSet\\Enum\\HP86TESTBUS";
  const std::string device = bus + "\\VID_0403+PID_6001+A10K7QZBA\\0000";
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"Class", "Ports"},
           {"ClassGUID", "{4D36E978-E325-11CE-BFC1-08002BE10318}"},
           {"DeviceDesc", "USB Serial Port"},
           {"FriendlyName", "USB Serial Port (COM4)"},
           {"Mfg", "FTDI"},
           {"HardwareID", "HP86TESTBUS\\COMPORT&VID_0403&PID_6001"}}) {
    ASSERT_TRUE(session.addRegistryValue(device, name, value, bus)) << session.lastError();
  }
  ASSERT_TRUE(session.addRegistryValue(device + "\\Device Parameters", "PortName", "COM4", bus))
      << session.lastError();

  const wine::WineSession::Answer answer = session.runForAnswer(program.exe, {"--list-ports"});
  ASSERT_TRUE(answer.exitCode) << session.lastError();
  EXPECT_EQ(*answer.exitCode, 0);
  EXPECT_EQ(answer.errors, "");
  const std::vector<std::string> lines = answerLines(answer.output);
  RecordProperty("list", answer.output);
  const std::string com4 = lineOf(lines, "COM4");
  EXPECT_EQ(com4.rfind("COM4: USB Serial Port (COM4), FTDI, USB 0403:6001, \\Device\\", 0), 0u)
      << answer.output;
  const std::string com3 = lineOf(lines, "COM3");
  EXPECT_EQ(com3.rfind("COM3: \\Device\\", 0), 0u) << answer.output;
  EXPECT_EQ(com3.find(','), std::string::npos) << "COM3 has no record to add facts: " << com3;
  // The record names a port; it makes none: the list has the same ports.
  std::vector<std::string> ports;
  ports.reserve(lines.size());
  for (const std::string& line : lines) ports.push_back(line.substr(0, line.find(':')));
  EXPECT_EQ(std::count(ports.begin(), ports.end(), "COM4"), 1) << answer.output;
  EXPECT_FALSE(hpOnCom4->waitPcOpened(500ms)) << "listing opened COM4";
}

// The two reasons Windows gives for a COMn that does not open, each with
// the error line, then the device and the reason, and the run going on to
// its end.
enum class Refusal {
  // COM200 leads nowhere in the prefix: Wine gives the machine's own
  // /dev/ttyS* the COMn after COM1, never that many.
  NotThere,
  // Windows answers a second open of a port that a program holds with
  // access denied. Wine 8 lets the second program have it (its server
  // checks sharing on disk files and folders only), so the access denied
  // comes from a device the Wine server may not open: COM4's
  // pseudo-terminal with no permission bits, and the server without root's
  // power to pass over them.
  AccessDenied,
};

struct RefusalCase {
  ProgramCase program;
  Refusal refusal;
};

void PrintTo(const RefusalCase& each, std::ostream* out) {
  *out << each.program.exe
       << (each.refusal == Refusal::NotThere ? ", not there" : ", access denied");
}

std::string refusalNameOf(const testing::TestParamInfo<RefusalCase>& info) {
  std::string name = info.param.program.exe;
  name = name.substr(0, name.find('.'));
  return name + (info.param.refusal == Refusal::NotThere ? "_NotThere" : "_AccessDenied");
}

class WinePortRefused : public testing::TestWithParam<RefusalCase> {};

TEST_P(WinePortRefused, TheErrorLineThenTheDeviceAndTheReasonAndTheRunGoesOn) {
  const RefusalCase& each = GetParam();
  wine::WineSession session(wine::MachinePorts::Hidden);
  std::unique_ptr<StandIn> hpOnCom1;
  std::unique_ptr<StandIn> hpOnCom4;
  ASSERT_TRUE(standInsOnComOneAndFour(session, hpOnCom1, hpOnCom4));

  std::string port = "COM200";
  std::string reason = "no such device";
  if (each.refusal == Refusal::AccessDenied) {
    port = "COM4";
    reason = "in use by another program";
    ASSERT_EQ(chmod(hpOnCom4->slavePath().c_str(), 0), 0);
    ASSERT_TRUE(session.dropServerPermissionOverride()) << session.lastError();
  }

  ASSERT_TRUE(startToTheReport(session, each.program, {"--port", port}));
  const std::string errorLine = "Error, can't open the serial port: " + port;
  const auto screen = session.waitForText(errorLine);
  ASSERT_TRUE(screen) << session.lastError();
  const auto failed = screen->find(errorLine);
  EXPECT_EQ(screen->rowText(failed->row + 1), "   \\\\.\\" + port + ": " + reason)
      << shown(*screen);
  EXPECT_FALSE(screen->find("opened with success")) << shown(*screen);
  ASSERT_TRUE(cancelAndQuit(session, each.program));
  EXPECT_FALSE(hpOnCom1->waitPcOpened(500ms)) << "COM1 was opened instead";
  EXPECT_FALSE(hpOnCom4->waitPcOpened(100ms)) << "COM4 was opened";
}

// A COMn whose number is not 1 to 256 names no port, however its digits
// would wrap around (COM4294967297 and COM8589934593 are COM1 again in 32
// bits): the cable check says no such device under the name given, with
// exit code 1, and the stand-in on COM1 is never opened.
TEST(WinePortNumber, OutsideTheComPortsIsNoSuchDeviceAndOpensNothing) {
  wine::WineSession session(wine::MachinePorts::Hidden);
  std::unique_ptr<StandIn> hpOnCom1;
  std::unique_ptr<StandIn> hpOnCom4;
  ASSERT_TRUE(standInsOnComOneAndFour(session, hpOnCom1, hpOnCom4));
  for (const std::string port : {"COM4294967297", "COM8589934593", "COM4294967300", "COM0",
                                 "COM257", "\\\\.\\COM4294967297"}) {
    SCOPED_TRACE(port);
    const wine::WineSession::Answer answer =
        session.runForAnswer("hp86xfer.exe", {"--check-port", "--port", port});
    ASSERT_TRUE(answer.exitCode) << session.lastError();
    EXPECT_EQ(*answer.exitCode, 1);
    EXPECT_EQ(answer.errors, "Error, can't open the serial port: " + port + "\r\n   " + port +
                                 ": no such device\r\n");
  }
  EXPECT_FALSE(hpOnCom1->waitPcOpened(500ms)) << "COM1 was opened";
  EXPECT_FALSE(hpOnCom4->waitPcOpened(100ms)) << "COM4 was opened";
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, WinePortChoice, testing::Values(kXfer, kTextSend),
                         testNameOf);

INSTANTIATE_TEST_SUITE_P(Reasons, WinePortRefused,
                         testing::Values(RefusalCase{kXfer, Refusal::NotThere},
                                         RefusalCase{kTextSend, Refusal::NotThere},
                                         RefusalCase{kXfer, Refusal::AccessDenied},
                                         RefusalCase{kTextSend, Refusal::AccessDenied}),
                         refusalNameOf);

}  // namespace
