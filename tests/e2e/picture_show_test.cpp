// --show: the screen drawn in braille cells on a terminal, as wide as the
// terminal, by convert, by send-picture before its K2 line and by
// get-picture after the picture came; on a pipe, with TERM dumb and in an
// 8-bit locale nothing is drawn. The cells are the module's drawing of the
// screen the run made (its own test checks the cells against pixels).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/graph_fixture.h"
#include "e2e/picture_fixture.h"
#include "picture/picture.h"

namespace {

using namespace graphtest;
using namespace picturetest;

// The drawing of a screen BMP's rows at the given width, each line ended by
// "\n" (the run's output is compared with its CRs taken out).
std::string drawingOf(const std::string& rows, std::size_t columns) {
  const std::string bmp = screenFile(writtenHeader(), rows);
  const std::vector<std::string> lines = screenBrailleLines(
      std::span(reinterpret_cast<const std::uint8_t*>(bmp.data()), bmp.size()), columns);
  std::string drawn;
  for (const std::string& line : lines) drawn += line + "\n";
  return drawn;
}

std::string withoutCr(std::string text) {
  std::erase(text, '\r');
  return text;
}

// Any braille cell at all, blank ones too (U+2800 to U+28FF).
bool holdsCells(const std::string& text) {
  for (std::size_t at = text.find('\xE2'); at != std::string::npos && at + 1 < text.size();
       at = text.find('\xE2', at + 1)) {
    const auto next = static_cast<std::uint8_t>(text[at + 1]);
    if (next >= 0xA0 && next <= 0xA3) return true;
  }
  return false;
}

class PictureShow : public GraphRun {
 protected:
  void startOnTerminal(const std::string& port, const std::vector<std::string>& arguments,
                       const std::string& term = "xterm", const std::string& locale = "C.UTF-8",
                       unsigned short columns = 100) {
    e2e::ProgramOptions options = e2e::optionsFor(e2e::Program::Xfer, folder_.path(), port);
    e2e::onTerminal(options, locale);
    for (auto& [name, value] : options.environment) {
      if (name == "TERM") value = term;
    }
    options.columns = columns;
    options.arguments = arguments;
    run_ = e2e::startRun(options);
    ASSERT_TRUE(run_);
  }
  void waitForExit(int code) {
    e2e::ProgramEnd end;
    ASSERT_TRUE(run_->waitForEnd(end, kPictureDeadline)) << "waiting for the run to end";
    EXPECT_TRUE(end.exited && end.code == code) << end.describe() << run_->output();
  }
};

TEST_F(PictureShow, ConvertDrawsTheScreenOnAUnicodeTerminalOnly) {
  // A ready screen BMP passes convert as it is: the screen is its rows.
  const std::string rows = distinctRows();
  folder_.writeFile("ready.bmp", screenFile(writtenHeader(), rows));
  const std::string line =
      "Converted ready.bmp: 400x240 in two colours, taken as the screen "
      "pixel for pixel\n";
  struct Row {
    const char* name;
    std::string term;
    std::string locale;
    unsigned short columns;
    bool drawn;
  };
  const Row table[] = {
      {"Wide", "xterm", "C.UTF-8", 200, true},
      {"Narrow", "xterm", "C.UTF-8", 73, true},
      {"Dumb", "dumb", "C.UTF-8", 100, false},
      {"EightBitLocale", "xterm", "C", 100, false},
  };
  for (const Row& row : table) {
    ASSERT_NO_FATAL_FAILURE(startOnTerminal(e2e::kMissingPort,
                                            {"convert", "ready.bmp", "out.bmp", "--show"}, row.term,
                                            row.locale, row.columns));
    ASSERT_NO_FATAL_FAILURE(waitForExit(0));
    const std::string shown = withoutCr(run_->output());
    EXPECT_EQ(shown, line + (row.drawn ? drawingOf(rows, row.columns) : "")) << row.name;
  }
  // On a pipe: the line alone.
  const e2e::CommandResult piped = e2e::runCommand(
      {"env", "HP86_COM1=" + folder_.missingPath().string(), "TERM=xterm", "LANG=C.UTF-8",
       HP86XFER_PATH, "convert", pathOf("ready.bmp"), pathOf("out.bmp"), "--show"},
      60s);
  EXPECT_EQ(piped.status, 0) << piped.errors;
  EXPECT_EQ(piped.output, line);
  EXPECT_FALSE(holdsCells(piped.output));
}

TEST_F(PictureShow, SendPictureDrawsBeforeItsKeyLineAndGetPictureAfterTheScreenCame) {
  const std::string rows = distinctRows();
  folder_.writeFile("ready.bmp", screenFile(writtenHeader(), rows));
  ASSERT_NO_FATAL_FAILURE(makePeer());

  ASSERT_NO_FATAL_FAILURE(
      startOnTerminal(peer_->slavePath(), {"send-picture", "ready.bmp", "--show"}));
  const std::string keyLine = "Press K2 to start receiving on the HP! (ready.bmp)";
  ASSERT_TRUE(run_->waitForOutput(keyLine, kPictureDeadline));
  const std::string beforeKey = withoutCr(run_->output());
  EXPECT_NE(beforeKey.find(drawingOf(rows, 100)), std::string::npos) << beforeKey;
  EXPECT_LT(beforeKey.find(drawingOf(rows, 100)), beforeKey.find(keyLine));
  ASSERT_TRUE(peer_->start(PeerPlay::ReceivePicture));
  ASSERT_TRUE(peer_->waitPlayDone(kPictureDeadline)) << "waiting for the K2 play to end";
  ASSERT_NO_FATAL_FAILURE(waitForExit(0));

  ASSERT_NO_FATAL_FAILURE(startOnTerminal(peer_->slavePath(), {"get-picture", "got.bmp", "--show"},
                                          "xterm", "C.UTF-8", 120));
  ASSERT_TRUE(run_->waitForOutput("Press K3 to start sending from the HP! (into got.bmp)",
                                  kPictureDeadline));
  const std::size_t beforeRows = withoutCr(run_->output()).size();
  ASSERT_TRUE(peer_->startSendPicture(asBytes(rows)));
  ASSERT_NO_FATAL_FAILURE(waitForExit(0));
  const std::string shown = withoutCr(run_->output());
  const std::size_t received = shown.find("got.bmp: received, 240 rows");
  ASSERT_NE(received, std::string::npos) << shown;
  EXPECT_FALSE(holdsCells(shown.substr(0, beforeRows)));
  const std::string drawn = drawingOf(rows, 120);
  EXPECT_EQ(shown.find(drawn), shown.find('\n', received) + 1) << shown;
}

}  // namespace
