// The cable check (--check-port) of both programs against the HP-86B
// stand-in: as a loopback plug, as a plug that garbles every byte, as an
// HP-86B that answers nothing, and played by hand for an echo that falls
// short, changes one byte or brings more. Each run sends the 256 byte
// values once, says what came back in plain lines and exits with 0; a port
// that does not open gives a transfer's failure lines and exit code 1.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/support/program_test.h"

namespace {

using namespace std::chrono_literals;
using e2e::Program;
using e2e::visible;

std::string everyByteValue() {
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// What the check shows of an open port before its verdict: a
// pseudo-terminal has no modem lines.
const std::string kOpenedLines =
    "SerialPort COM1 opened with success\n"
    "Speed is set to 9600\n"
    "Settings: 9600 baud, 8 data bits, no parity, 1 stop bit; RTS raised; no flow control on "
    "CTS\n"
    "Modem lines: cannot be read on this port\n"
    "Sent the 256 byte values 0 to 255; listening for them to come back...\n";

const std::string kChangedHint =
    "Bytes that come back changed mostly mean a wrong speed or framing somewhere on the line "
    "(an adapter or a program not at 9600 8N1), or a bad contact.\n";

struct CheckCase {
  const char* name;
  PeerBehaviour behaviour;
  // Played by hand: what the far end writes back once the 256 bytes are
  // in. Not set: the stand-in's behaviour alone answers.
  std::function<std::string(const std::string& received)> reply;
  std::string verdict;  // the lines after kOpenedLines
};

PeerBehaviour plug(std::uint8_t change = 0, std::string staleBytes = {}) {
  PeerBehaviour behaviour;
  behaviour.loopback = true;
  behaviour.loopbackChange = change;
  behaviour.staleBytes = std::move(staleBytes);
  return behaviour;
}

std::vector<CheckCase> checkCases() {
  return {
      {"LoopbackPlug",
       plug(),
       {},
       "Loopback OK: all 256 bytes came back unchanged and in order.\n"},
      {"LoopbackPlugWithBytesWaitingBeforeTheCheck",
       plug(0, "K1\n\x0D"),
       {},
       "Loopback OK: all 256 bytes came back unchanged and in order.\n"},
      {"SilentHp86",
       {},
       {},
       "No echo: with a loopback plug this means a broken cable or adapter; with the HP-86B "
       "attached this is expected.\n"},
      {"PlugThatChangesEveryByte",
       plug(0x5A),
       {},
       "Echo changed: 256 bytes sent, 256 came back; the first difference is byte 0: sent 0x00, "
       "came back 0x5A.\n" +
           kChangedHint},
      {"EchoWithTheTopBitLostFromByte128",
       {},
       [](const std::string& received) {
         std::string back = received;
         for (char& byte : back) byte = static_cast<char>(byte & 0x7F);
         return back;
       },
       "Echo changed: 256 bytes sent, 256 came back; the first difference is byte 128: sent "
       "0x80, came back 0x00.\n" +
           kChangedHint},
      {"EchoThatStopsAfter200Bytes",
       {},
       [](const std::string& received) { return received.substr(0, 200); },
       "Echo short: 256 bytes sent, 200 came back, unchanged as far as they go; the first "
       "missing is byte 200.\n"
       "Bytes lost on the way mostly mean a bad contact or an adapter that drops them.\n"},
      {"EchoAndThreeBytesMore",
       {},
       [](const std::string& received) { return received + "abc"; },
       "Echo with more: 256 bytes sent, 259 came back; the first 256 are right, the rest came "
       "after them.\n"
       "Something else on the line sends as well (the HP-86B attached beside the plug?).\n"},
  };
}

struct CheckRun {
  Program program;
  CheckCase check;
};

void PrintTo(const CheckRun& run, std::ostream* out) {
  *out << e2e::programName(run.program) << " " << run.check.name;
}

class CableCheck : public e2e::ProgramTest, public testing::WithParamInterface<CheckRun> {};

TEST_P(CableCheck, SendsEveryByteValueOnceAndSaysWhatCameBack) {
  const CheckRun& param = GetParam();
  makePeer(param.check.behaviour);
  e2e::ProgramOptions options = e2e::optionsFor(param.program, folder_.path(), peer_->slavePath());
  options.arguments = {"--check-port"};
  run_ = e2e::startRun(options);
  ASSERT_TRUE(run_);
  if (param.check.reply) {
    ASSERT_TRUE(peer_->waitBytesFromPc(256, e2e::kDefaultDeadline)) << lineSoFar();
    ASSERT_TRUE(peer_->writeToPc(param.check.reply(peer_->bytesFromPc())));
  }
  // Every wait of the check is bounded: it ends by itself.
  e2e::ProgramEnd end;
  ASSERT_TRUE(run_->waitForEnd(end)) << lineSoFar();
  EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
  EXPECT_EQ(run_->output(), kOpenedLines + param.check.verdict);
  EXPECT_EQ(visible(peer_->bytesFromPc()), visible(everyByteValue()))
      << "the 256 values once, in order, and nothing else";
  EXPECT_TRUE(peer_->waitPcClosed(e2e::kDefaultDeadline)) << "the port is let go";
}

std::vector<CheckRun> checkRuns() {
  std::vector<CheckRun> runs;
  for (const Program program : {Program::Xfer, Program::TextSend})
    for (const CheckCase& check : checkCases()) runs.push_back({program, check});
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Lines, CableCheck, testing::ValuesIn(checkRuns()),
                         [](const testing::TestParamInfo<CheckRun>& param) {
                           return e2e::programName(param.param.program) + "_" +
                                  param.param.check.name;
                         });

// A port that does not open: the lines a transfer prints for it, on the
// standard error, nothing on the standard output, and exit code 1.
class CableCheckWithoutPort : public testing::TestWithParam<Program> {};

TEST_P(CableCheckWithoutPort, GivesTheFailedOpenLinesAndExitCodeOne) {
  e2e::TempFolder folder;
  const std::string missing = folder.missingPath().string();
  const std::string errors = (folder.path() / "errors").string();

  // The check: its standard error goes to a file, its output to the pipe.
  e2e::ProgramOptions check = e2e::optionsFor("/bin/sh", folder.path(), missing);
  check.arguments = {"-c", "exec \"$0\" \"$@\" 2>\"$ERRORS\"", e2e::programPath(GetParam()),
                     "--check-port"};
  check.environment.emplace_back("ERRORS", errors);
  auto checkRun = e2e::startRun(check);
  ASSERT_TRUE(checkRun);
  e2e::ProgramEnd end;
  ASSERT_TRUE(checkRun->waitForEnd(end));
  EXPECT_TRUE(end.exited && end.code == 1) << end.describe();
  EXPECT_EQ(checkRun->output(), "");

  // A transfer on the same port, to its end prompt.
  auto transfer = e2e::startRun(e2e::optionsFor(GetParam(), folder.path(), missing));
  ASSERT_TRUE(transfer);
  if (GetParam() == Program::Xfer) {
    ASSERT_TRUE(transfer->write("1\n"));
  }
  ASSERT_TRUE(transfer->write("nothing.txt\n"));
  ASSERT_TRUE(transfer->waitForOutput("ENTER to quit..."));
  ASSERT_TRUE(e2e::quitWithCodeZero(*transfer));
  std::string failed =
      "Error, can't open the serial port: COM1\r\n   " + missing + ": no such device\r\n";
  ASSERT_NE(transfer->output().find(failed), std::string::npos) << visible(transfer->output());
  for (std::size_t at = failed.find('\r'); at != std::string::npos; at = failed.find('\r'))
    failed.erase(at, 1);
  EXPECT_EQ(e2e::readWholeFile(errors), failed);
}

INSTANTIATE_TEST_SUITE_P(Programs, CableCheckWithoutPort,
                         testing::Values(Program::Xfer, Program::TextSend),
                         [](const testing::TestParamInfo<Program>& param) {
                           return e2e::programName(param.param);
                         });

}  // namespace
