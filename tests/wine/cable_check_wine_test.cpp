// The cable check of the Windows build under Wine, COM1 on the HP-86B
// stand-in's pseudo-terminal: through Wine's serial layer the same 256
// bytes go out once and the verdict is the native build's, for a loopback
// plug, a plug that garbles every byte and an HP-86B that answers nothing.
// With --log, the Win32 file calls write the same line log as the native
// build: every byte out and back, in the stand-in's order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/support/line_log_reader.h"
#include "e2e/support/program_run.h"
#include "e2e/support/program_test.h"
#include "peer/standin.h"
#include "wine/wine_session.h"

namespace {

using namespace std::chrono_literals;

std::string everyByteValue() {
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
  return bytes;
}

struct WineCheckCase {
  const char* name;
  const char* exeName;
  bool loopback;
  std::uint8_t change;
  std::string verdict;  // the lines after the opening lines, CR LF ended
};

void PrintTo(const WineCheckCase& c, std::ostream* out) { *out << c.name; }

// What the check shows of the open port before its verdict. Wine reads no
// modem lines of a pseudo-terminal either.
const std::string kOpenedLines =
    "SerialPort COM1 opened with success\r\n"
    "Speed is set to 9600\r\n"
    "Settings: 9600 baud, 8 data bits, no parity, 1 stop bit; RTS raised; no flow control on "
    "CTS\r\n"
    "Modem lines: cannot be read on this port\r\n"
    "Sent the 256 byte values 0 to 255; listening for them to come back...\r\n";

class WineCableCheck : public testing::TestWithParam<WineCheckCase> {};

TEST_P(WineCableCheck, SendsEveryByteValueOnceAndSaysWhatCameBack) {
  const WineCheckCase& c = GetParam();
  PeerBehaviour behaviour;
  behaviour.loopback = c.loopback;
  behaviour.loopbackChange = c.change;
  const auto hp = StandIn::create(behaviour);
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(hp->slavePath())) << session.lastError();

  const auto result = session.runForAnswer(c.exeName, {"--check-port"});
  ASSERT_TRUE(result.exitCode) << session.lastError();
  EXPECT_EQ(*result.exitCode, 0) << e2e::visible(result.errors);
  EXPECT_EQ(result.output, kOpenedLines + c.verdict) << e2e::visible(result.output);
  EXPECT_EQ(e2e::visible(hp->bytesFromPc()), e2e::visible(everyByteValue()))
      << "the 256 values once, in order, and nothing else";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, WineCableCheck,
    testing::Values(
        WineCheckCase{"XferLoopbackPlug", "hp86xfer.exe", true, 0,
                      "Loopback OK: all 256 bytes came back unchanged and in order.\r\n"},
        WineCheckCase{"TextsendLoopbackPlug", "hp86textsend.exe", true, 0,
                      "Loopback OK: all 256 bytes came back unchanged and in order.\r\n"},
        WineCheckCase{"XferPlugThatChangesEveryByte", "hp86xfer.exe", true, 0x5A,
                      "Echo changed: 256 bytes sent, 256 came back; the first difference is "
                      "byte 0: sent 0x00, came back 0x5A.\r\n"
                      "Bytes that come back changed mostly mean a wrong speed or framing "
                      "somewhere on the line (an adapter or a program not at 9600 8N1), or a "
                      "bad contact.\r\n"},
        WineCheckCase{"XferSilentHp86", "hp86xfer.exe", false, 0,
                      "No echo: with a loopback plug this means a broken cable or adapter; "
                      "with the HP-86B attached this is expected.\r\n"}),
    [](const testing::TestParamInfo<WineCheckCase>& param) {
      return std::string(param.param.name);
    });

TEST(WineLineLog, HoldsTheCableCheckOutAndBackInTheStandInsOrder) {
  PeerBehaviour plug;
  plug.loopback = true;
  const auto hp = StandIn::create(plug);
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(hp->slavePath())) << session.lastError();

  const auto result =
      session.runForAnswer("hp86textsend.exe", {"--check-port", "--log", "check.log"});
  ASSERT_TRUE(result.exitCode) << session.lastError();
  EXPECT_EQ(*result.exitCode, 0) << e2e::visible(result.errors);

  const e2e::LineLog log =
      e2e::readLineLog(e2e::readWholeFile(session.workFolder() + "/check.log"));
  ASSERT_EQ(log.problem, "");
  EXPECT_EQ(log.heading, "hp86textsend " HP86_PROJECT_VERSION " line log");
  ASSERT_GE(log.records.size(), 4u);
  EXPECT_EQ(log.records.front().event.rfind("COM1 opened (", 0), 0u) << log.records.front().event;
  EXPECT_EQ(log.records.front().ms, 0);
  EXPECT_EQ(log.records.back().event, "port closed");
  const auto sent = e2e::burstsOf(log, true);
  ASSERT_EQ(sent.size(), 1u) << "the 256 values in one write";
  EXPECT_EQ(e2e::visible(sent[0].bytes), e2e::visible(everyByteValue()));
  EXPECT_EQ(e2e::exchangeOf(log), e2e::exchangeLog(hp->byteLog()));
}

}  // namespace
