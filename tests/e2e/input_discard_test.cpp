// Where the programs throw away what waits in the port's input: once before
// each key line, and never between a key line and its transfer. The K2 and
// K3 programs speak first; a far end that sees the discards (hp86peer
// --keys on its pseudo-terminal) starts them at the discard before the key
// line, so a second discard there would lose the HP-86B's first bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/graph_fixture.h"
#include "e2e/support/discard_marks.h"
#include "e2e/support/program_run.h"
#include "e2e/support/program_test.h"

namespace {

using namespace std::chrono_literals;
using e2e::Program;

struct KeyPress {
  std::string line;  // what the program shows for it
  PeerPlay play;
};

struct DiscardCase {
  const char* name;
  Program program;
  std::vector<std::string> arguments;
  std::string menuAnswer;  // the menu's entry and its file, when no arguments
  std::vector<KeyPress> keys;
  std::string lastLine;  // the last file's closing line
};

void PrintTo(const DiscardCase& each, std::ostream* out) { *out << each.name; }

// D for a discard, K for a key line, in the order the output shows them.
std::string discardsAndKeyLines(const std::string& output) {
  std::string order;
  for (std::size_t at = 0; at < output.size();) {
    const std::size_t discard = output.find(e2e::kDiscardMark, at);
    const std::size_t key = output.find("Press K", at);
    if (discard == std::string::npos && key == std::string::npos) break;
    if (discard < key) {
      order.push_back('D');
      at = discard + e2e::kDiscardMark.size();
    } else {
      order.push_back('K');
      at = key + 1;
    }
  }
  return order;
}

class InputDiscards : public e2e::ProgramTest, public testing::WithParamInterface<DiscardCase> {};

TEST_P(InputDiscards, OneJustBeforeEachKeyLineAndNoneAfter) {
  const DiscardCase& each = GetParam();
  ASSERT_NO_FATAL_FAILURE(makePeer());
  folder_.writeFile("a.bas", "10 A\r\n20 B\r\n");
  folder_.writeFile("b.bas", "30 C\r\n");
  const std::string rows = graphtest::distinctRows();
  folder_.writeFile("p.bmp", graphtest::screenFile(graphtest::writtenHeader(), rows));

  e2e::ProgramOptions options = e2e::optionsFor(each.program, folder_.path(), peer_->slavePath());
  options.arguments = each.arguments;
  e2e::preloadInto(options, HP86_DISCARD_MARKS_PATH);
  run_ = e2e::startRun(options);
  ASSERT_TRUE(run_);
  if (!each.menuAnswer.empty()) {
    ASSERT_TRUE(
        e2e::answer(*run_, each.program, each.menuAnswer.substr(0, 1), each.menuAnswer.substr(2)));
  }

  for (const KeyPress& key : each.keys) {
    ASSERT_TRUE(run_->waitForOutput(key.line)) << lineSoFar();
    ASSERT_TRUE(key.play == PeerPlay::SendPicture
                    ? peer_->startSendPicture(graphtest::asBytes(rows))
                    : peer_->start(key.play));
    ASSERT_TRUE(peer_->waitPlayDone(30s)) << lineSoFar();
  }
  ASSERT_TRUE(run_->waitForOutput(each.lastLine)) << e2e::visible(run_->output());
  if (!each.menuAnswer.empty()) {
    ASSERT_NO_FATAL_FAILURE(quit(*run_));
  } else {
    ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*run_));
  }

  std::string expected;
  for (std::size_t n = 0; n < each.keys.size(); ++n) expected += "DK";
  EXPECT_EQ(discardsAndKeyLines(run_->output()), expected) << e2e::visible(run_->output());
}

const KeyPress kText{"Press K1 to start receiving on the HP!", PeerPlay::ReceiveText};
const KeyPress kPicture{"Press K2 to start receiving on the HP!", PeerPlay::ReceivePicture};
const KeyPress kFromHp{"Press K3 to start sending from the HP!", PeerPlay::SendPicture};

INSTANTIATE_TEST_SUITE_P(
    EachRun, InputDiscards,
    testing::Values(DiscardCase{"TwoTexts",
                                Program::Xfer,
                                {"send-text", "a.bas", "b.bas"},
                                "",
                                {kText, kText},
                                "b.bas: sent as b, 1 line"},
                    DiscardCase{"TwoTextsAlone",
                                Program::TextSend,
                                {"a.bas", "b.bas"},
                                "",
                                {kText, kText},
                                "b.bas: sent as b, 1 line"},
                    DiscardCase{"TwoPictures",
                                Program::Xfer,
                                {"send-picture", "p.bmp", "p.bmp"},
                                "",
                                {kPicture, kPicture},
                                "p.bmp: sent, 240 rows"},
                    DiscardCase{"APictureFromTheHp",
                                Program::Xfer,
                                {"get-picture", "got.bmp"},
                                "",
                                {kFromHp},
                                "got.bmp: received, 240 rows"},
                    DiscardCase{"FilesGivenAlone",
                                Program::Xfer,
                                {"a.bas", "p.bmp"},
                                "",
                                {kText, kPicture},
                                "p.bmp: sent, 240 rows"},
                    // The menu's one discard comes before the chooser: what the HP-86B
                    // sends after it, the user still choosing, is kept for the transfer.
                    DiscardCase{"TheMenusPictureFromTheHp",
                                Program::Xfer,
                                {},
                                "3 got.bmp",
                                {kFromHp},
                                "Image received!"}),
    [](const testing::TestParamInfo<DiscardCase>& param) { return param.param.name; });

}  // namespace
