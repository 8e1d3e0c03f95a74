// The wait that explains itself: when the HP-86B stays silent for 15 s after
// the user was told to press its key, a console that is a terminal gets one
// line naming the key and the cable check, and the transfer still goes on
// once the key is pressed; on a pipe nothing is added. Each case waits out
// the 15 s (cases run side by side under ctest).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/graph_fixture.h"
#include "e2e/support/program_test.h"

namespace {

using namespace graphtest;
using namespace std::chrono_literals;

const std::string kHintStart = "(Still waiting for the HP-86B: ";

struct HintCase {
  const char* name;
  e2e::Program program;
  e2e::ConsoleKind console;
  std::string menuAnswer;  // hp86xfer only
  std::string fileName;    // typed into the chooser
  std::string hpName;      // typed for a text; empty for a picture
  std::string waitStarts;  // what the program shows just before it waits
  PeerPlay play;           // the key pressed after the wait
  std::string hint;        // the whole hint line; empty: none may show
  std::string done;        // the transfer's closing line
};

void PrintTo(const HintCase& hintCase, std::ostream* out) { *out << hintCase.name; }

class WaitHint : public testing::TestWithParam<HintCase> {
 protected:
  e2e::TempFolder folder_;
};

TEST_P(WaitHint, ShowsOnATerminalAfter15SecondsOfSilenceAndTheWaitGoesOn) {
  const HintCase& c = GetParam();
  folder_.writeFile("pic.bmp", screenFile(writtenHeader(), distinctRows()));
  folder_.writeFile("prog.txt", "10 PRINT 1\r\n20 END\r\n");
  auto peer = StandIn::create();
  ASSERT_TRUE(peer) << "no pseudo-terminal for the stand-in";

  e2e::ProgramOptions options = e2e::optionsFor(c.program, folder_.path(), peer->slavePath());
  options.console = c.console;
  auto run = e2e::startRun(options);
  ASSERT_TRUE(run);
  const std::string enter = c.console == e2e::ConsoleKind::Terminal ? "\r" : "\n";
  if (!c.menuAnswer.empty()) {
    ASSERT_TRUE(run->waitForOutput("Your choice : "));
    ASSERT_TRUE(run->write(c.menuAnswer + enter));
  }
  if (c.console == e2e::ConsoleKind::Terminal) {
    ASSERT_TRUE(run->waitForOutput("File name"));
  }
  // The wait cannot begin before the last line it follows is typed: timed
  // from just before that line, the hint is never early however late this
  // test sees the prompt or the hint on a busy machine.
  auto waitBegan = std::chrono::steady_clock::now();
  ASSERT_TRUE(run->write(c.fileName + enter));
  if (!c.hpName.empty()) {
    ASSERT_TRUE(run->waitForOutput("HP86 file name"));
    waitBegan = std::chrono::steady_clock::now();
    ASSERT_TRUE(run->write(c.hpName + enter));
  } else {
    ASSERT_TRUE(run->waitForOutput(c.waitStarts));
  }

  if (!c.hint.empty()) {
    ASSERT_TRUE(run->waitForOutput(c.hint, 40s)) << e2e::visible(run->outputAfterLastMatch());
    EXPECT_GE(std::chrono::steady_clock::now() - waitBegan, 15s) << "the hint came early";
  } else {
    // Past the time the hint would show on a terminal. A hint written
    // later still (a starved program) is caught by the count at the end,
    // since the wait goes on until the key below.
    std::this_thread::sleep_for(17s);
  }
  // The HP-86B's key, late: the transfer runs to its end as ever.
  if (c.play == PeerPlay::SendPicture) {
    const auto rows = asBytes(distinctRows());
    ASSERT_TRUE(peer->startSendPicture(rows));
  } else {
    ASSERT_TRUE(peer->start(c.play));
  }
  ASSERT_TRUE(run->waitForOutput(c.done, kPictureDeadline)) << e2e::visible(run->output());
  ASSERT_TRUE(run->waitForOutput("ENTER to quit..."));
  ASSERT_TRUE(e2e::quitWithCodeZero(*run));

  const std::string& all = run->output();
  const auto hints = [&] {
    int count = 0;
    for (std::size_t at = all.find(kHintStart); at != std::string::npos;
         at = all.find(kHintStart, at + 1))
      ++count;
    return count;
  }();
  EXPECT_EQ(hints, c.hint.empty() ? 0 : 1) << e2e::visible(all);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, WaitHint,
    testing::Values(
        HintCase{"XferPictureToTheHpOnATerminal", e2e::Program::Xfer, e2e::ConsoleKind::Terminal,
                 "2", "pic.bmp", "", "Sending lines...", PeerPlay::ReceivePicture,
                 "(Still waiting for the HP-86B: is its program started with K2? Is the cable in? "
                 "hp86xfer --check-port tests it.)",
                 "Image sent!"},
        HintCase{"XferPictureFromTheHpOnATerminal", e2e::Program::Xfer, e2e::ConsoleKind::Terminal,
                 "3", "got.bmp", "", "Receiving lines...", PeerPlay::SendPicture,
                 "(Still waiting for the HP-86B: is its program started with K3? Is the cable in? "
                 "hp86xfer --check-port tests it.)",
                 "Image received!"},
        HintCase{"XferTextOnATerminal", e2e::Program::Xfer, e2e::ConsoleKind::Terminal, "1",
                 "prog.txt", "PROG", "", PeerPlay::ReceiveText,
                 "(Still waiting for the HP-86B: is its program started with K1? Is the cable in? "
                 "hp86xfer --check-port tests it.)",
                 "File sent!"},
        HintCase{"TextsendOnATerminal", e2e::Program::TextSend, e2e::ConsoleKind::Terminal, "",
                 "prog.txt", "PROG", "", PeerPlay::ReceiveText,
                 "(Still waiting for the HP-86B: is its program started with K1? Is the cable in? "
                 "hp86textsend --check-port tests it.)",
                 "File sent!"},
        HintCase{"XferPictureOnPipes", e2e::Program::Xfer, e2e::ConsoleKind::Pipes, "2", "pic.bmp",
                 "", "Sending lines...\r\n", PeerPlay::ReceivePicture, "", "Image sent!"},
        HintCase{"TextsendOnPipes", e2e::Program::TextSend, e2e::ConsoleKind::Pipes, "", "prog.txt",
                 "PROG", "", PeerPlay::ReceiveText, "", "File sent!"}),
    [](const testing::TestParamInfo<HintCase>& param) { return std::string(param.param.name); });

}  // namespace
