// The port's life in both text-sending programs: the report lines for a
// port that opens, is missing, is no terminal or is held by another run,
// and the port closed only after the end prompt, also when the console
// hangs up there.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e/text_run.h"

namespace {

using namespace std::chrono_literals;
using e2e::exchangeLog;
using e2e::Program;
using e2e::programName;
using e2e::visible;
using text_e2e::holdsOpen;
using text_e2e::kEndPrompt;
using text_e2e::kPortOpened;
using text_e2e::kProgText;
using text_e2e::lockStepLog;
using text_e2e::screenBeforePort;
using text_e2e::typedBeforePort;
using text_e2e::waitUntilReadingConsole;

// ------------------------------------------------------------ port report

enum class Port { StandIn, Missing, NotATerminal };

class PortReport : public text_e2e::TextRunTest,
                   public testing::WithParamInterface<std::tuple<Program, Port>> {};

// The report stands between what the program asks before the port and the
// chooser; a cancelled choice then leads straight to the end prompt.
TEST_P(PortReport, ReportLinesThenTheChooser) {
  const auto& [program, port] = GetParam();
  std::string portPath;
  std::string report;
  if (port == Port::StandIn) {
    ASSERT_NO_FATAL_FAILURE(makeStandIn());
    portPath = peer_->slavePath();
    report = kPortOpened;
  } else if (port == Port::Missing) {
    portPath = folder_.missingPath().string();
    report = e2e::portRefused(portPath, "no such device");
  } else {
    portPath = folder_.writeFile("plain-file", "not a port").string();
    report = e2e::portRefused(portPath, "not a serial port");
  }
  ASSERT_NO_FATAL_FAILURE(start(program, portPath));
  ASSERT_TRUE(run_->write(typedBeforePort(program) + "\n\n"));
  ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*run_));

  EXPECT_EQ(visible(run_->output()),
            visible(screenBeforePort(program) + report + "Selection cancelled\r\n" + kEndPrompt));
  if (peer_) {
    EXPECT_EQ(visible(peer_->bytesFromPc()), "");
  }
}

std::string portName(Port port) {
  switch (port) {
    case Port::StandIn:
      return "StandIn";
    case Port::Missing:
      return "Missing";
    case Port::NotATerminal:
      return "NotATerminal";
  }
  return "";
}

void PrintTo(Port port, std::ostream* out) { *out << portName(port); }

INSTANTIATE_TEST_SUITE_P(Ports, PortReport,
                         testing::Combine(testing::Values(Program::Xfer, Program::TextSend),
                                          testing::Values(Port::StandIn, Port::Missing,
                                                          Port::NotATerminal)),
                         [](const testing::TestParamInfo<std::tuple<Program, Port>>& row) {
                           return programName(std::get<0>(row.param)) + "_" +
                                  portName(std::get<1>(row.param));
                         });

// ------------------------------------------------------- the port's life

class PortLife : public text_e2e::TextRunTest, public testing::WithParamInterface<Program> {
 protected:
  // A whole send, then the program reading the console at its end prompt
  // with the port still open.
  void sendAndWaitAtTheEndPrompt() {
    const Program program = GetParam();
    folder_.writeFile("prog.txt", kProgText);
    ASSERT_NO_FATAL_FAILURE(makeStandIn());
    ASSERT_NO_FATAL_FAILURE(startOnPeer(program));
    ASSERT_TRUE(run_->write(typedBeforePort(program) + "prog.txt\nPROG\n"));
    ASSERT_TRUE(run_->waitForOutput("File sent!\r\n" + kEndPrompt));
    ASSERT_TRUE(waitUntilReadingConsole(run_->pid(), e2e::kDefaultDeadline));
    EXPECT_TRUE(holdsOpen(run_->pid(), peer_->slavePath())) << "the port is closed before the end";
  }
};

// A second run started while the first waits at its name prompt gets the
// error line; the first run's transfer is not disturbed by it.
TEST_P(PortLife, SecondRunFindsThePortHeld) {
  const Program program = GetParam();
  folder_.writeFile("prog.txt", kProgText);
  ASSERT_NO_FATAL_FAILURE(makeStandIn());
  ASSERT_NO_FATAL_FAILURE(startOnPeer(program));
  ASSERT_TRUE(run_->write(typedBeforePort(program) + "prog.txt\n"));
  ASSERT_TRUE(run_->waitForOutput("HP86 file name"));
  ASSERT_TRUE(waitUntilReadingConsole(run_->pid(), e2e::kDefaultDeadline));

  second_ = startProgram(program, peer_->slavePath());
  ASSERT_TRUE(second_);
  ASSERT_TRUE(second_->write(typedBeforePort(program) + "\n\n"));
  ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*second_));
  EXPECT_EQ(visible(second_->output()),
            visible(screenBeforePort(program) +
                    e2e::portRefused(peer_->slavePath(), "in use by another program") +
                    "Selection cancelled\r\n" + kEndPrompt));

  ASSERT_TRUE(run_->write("PROG\n\n"));
  ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*run_));
  EXPECT_TRUE(run_->waitForOutput("File sent!\r\n"));
  EXPECT_EQ(visible(peer_->bytesFromPc()), visible("PROG\n1\n2\nabc\ndef\n"));
  EXPECT_EQ(exchangeLog(peer_->byteLog()), lockStepLog({"PROG", "1", "2", "abc", "def"}));
}

// The port stays open through the end prompt and is closed once the user
// has answered it.
TEST_P(PortLife, PortClosesAfterTheEndPrompt) {
  ASSERT_NO_FATAL_FAILURE(sendAndWaitAtTheEndPrompt());
  EXPECT_FALSE(peer_->waitPcClosed(0ms)) << "the stand-in saw the port close before the end";

  ASSERT_TRUE(run_->write("\n"));
  EXPECT_TRUE(peer_->waitPcClosed(e2e::kDefaultDeadline))
      << "waited for the stand-in to see the close";
  ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*run_));
  EXPECT_EQ(visible(run_->outputAfterLastMatch()), "");
}

// The console hangs up (its window closes) at the end prompt: the clean-up
// closes the port and the process ends without going on.
TEST_P(PortLife, HangUpAtTheEndPromptClosesThePort) {
  ASSERT_NO_FATAL_FAILURE(sendAndWaitAtTheEndPrompt());

  ASSERT_TRUE(run_->sendSignal(SIGHUP));
  EXPECT_TRUE(peer_->waitPcClosed(e2e::kDefaultDeadline))
      << "waited for the stand-in to see the close";
  ASSERT_TRUE(e2e::endsBySignal(*run_, SIGHUP));
  EXPECT_EQ(visible(run_->outputAfterLastMatch()), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, PortLife, testing::Values(Program::Xfer, Program::TextSend),
                         [](const testing::TestParamInfo<Program>& row) {
                           return programName(row.param);
                         });

}  // namespace
