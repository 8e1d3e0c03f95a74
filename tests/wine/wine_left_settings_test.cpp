// The Windows build under Wine on a COM1 that another program left with
// XON/XOFF on: the pseudo-terminal behind it has IXON and IXOFF set before
// the program opens it, which Wine's GetCommState reports as fOutX and
// fInX. Every 0x11 and 0x13 of the HP-86B must still reach the program
// (acknowledgements, requests, picture rows, 0x00 among them), byte for
// byte, and the port must have XON/XOFF off while the program holds it.
#include <gtest/gtest.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/graph_fixture.h"
#include "e2e/support/program_test.h"
#include "e2e/text_run.h"
#include "peer/standin.h"
#include "wine/wine_runs.h"
#include "wine/wine_session.h"

namespace {

using namespace std::chrono_literals;
using wine_runs::kTransferDeadline;

constexpr tcflag_t kXonXoff = IXON | IXOFF;

// What a terminal program with XON/XOFF on leaves behind. The two ends of
// the pair share their settings, so the master stands in for the port.
testing::AssertionResult leaveXonXoffOn(const StandIn& hp) {
  termios settings{};
  if (::tcgetattr(hp.masterFd(), &settings) != 0) {
    return testing::AssertionFailure() << "reading the line settings";
  }
  settings.c_iflag |= kXonXoff;
  if (::tcsetattr(hp.masterFd(), TCSANOW, &settings) != 0) {
    return testing::AssertionFailure() << "turning XON/XOFF on";
  }
  return testing::AssertionSuccess();
}

// The line's XON/XOFF bits now (the program still holds the port).
tcflag_t xonXoffNow(const StandIn& hp) {
  termios settings{};
  if (::tcgetattr(hp.masterFd(), &settings) != 0) return ~tcflag_t{0};
  return settings.c_iflag & kXonXoff;
}

// The two flow-control bytes in turn, XON first.
const std::string kXonXoffTurns = "\x11\x13";

TEST(WineXonXoffLeftOn, TextSendTakesXonAndXoffAsAcknowledgements) {
  const auto hp = StandIn::create([] {
    PeerBehaviour behaviour;
    behaviour.ackValues = kXonXoffTurns;
    return behaviour;
  }());
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  ASSERT_TRUE(leaveXonXoffOn(*hp));
  ASSERT_TRUE(hp->start(PeerPlay::ReceiveText));
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(hp->slavePath())) << session.lastError();
  const std::string windowsPath = wine_runs::putInSession(session, "prog.txt", "abc\r\ndef");
  ASSERT_FALSE(windowsPath.empty()) << "writing the text into the session's folder";

  ASSERT_TRUE(session.startProgram("hp86textsend.exe")) << session.lastError();
  ASSERT_TRUE(wine_runs::chooseInDialog(session, "File to send", windowsPath));
  ASSERT_TRUE(session.waitForText("HP86 file name             : ")) << session.lastError();
  ASSERT_TRUE(session.typeIntoConsole("PROG\r")) << session.lastError();
  const auto end = wine_runs::waitForEndPrompt(session, 60s);
  ASSERT_TRUE(end) << session.lastError()
                   << "\nthe line so far: " << e2e::exchangeLog(hp->byteLog());
  EXPECT_TRUE(end->find("File sent!")) << "no \"File sent!\" on the console";
  EXPECT_EQ(xonXoffNow(*hp), 0u) << "XON/XOFF still on while the program holds the port";
  ASSERT_TRUE(wine_runs::quitWithCodeZero(session));
  ASSERT_TRUE(hp->waitPlayDone(10s)) << "K1 play: " << hp->playProblem();

  // Name, block count, line count and the two lines, each answered by
  // XON, XOFF, XON... and sent only once the one before was answered.
  EXPECT_EQ(e2e::exchangeLog(hp->byteLog()), e2e::visible("PROG\n") + e2e::ackShown(0x11) +
                                                 e2e::visible("1\n") + e2e::ackShown(0x13) +
                                                 e2e::visible("2\n") + e2e::ackShown(0x11) +
                                                 e2e::visible("abc\n") + e2e::ackShown(0x13) +
                                                 e2e::visible("def\n") + e2e::ackShown(0x11));
}

TEST(WineXonXoffLeftOn, PictureSendTakesXonAndXoffAsRequests) {
  // Rows of every byte value, 0x11 and 0x13 going out among them.
  const std::string rows = graphtest::distinctRows();
  const std::string picture = graphtest::screenFile(graphtest::writtenHeader(), rows);
  const auto hp = StandIn::create([] {
    PeerBehaviour behaviour;
    behaviour.requestValues = kXonXoffTurns;
    return behaviour;
  }());
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  ASSERT_TRUE(leaveXonXoffOn(*hp));
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(hp->slavePath())) << session.lastError();

  ASSERT_TRUE(wine_runs::sendPictureToEndPrompt(session, *hp, picture));
  EXPECT_EQ(xonXoffNow(*hp), 0u) << "XON/XOFF still on while the program holds the port";
  ASSERT_TRUE(wine_runs::quitWithCodeZero(session));

  std::string requests;
  for (int r = 0; r < graphtest::kRows; ++r)
    requests += kXonXoffTurns[static_cast<std::size_t>(r % 2)];
  EXPECT_EQ(e2e::visible(hp->bytesToPc()), e2e::visible(requests));
  EXPECT_TRUE(hp->bytesFromPc() == rows)
      << "the rows on the line are not the file's, top row first";
}

TEST(WineXonXoffLeftOn, PictureReceiveKeepsRowsOfXonXoffAndNul) {
  // Three bytes in four are XON, XOFF or NUL; the fourth numbers the row,
  // so that a row taken short or from the wrong place shows.
  std::string rows(graphtest::kAllRowBytes, '\0');
  const std::string flowAndNul("\x11\x13\x00", 3);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t row = i / graphtest::kRowBytes;
    rows[i] = i % 4 == 3 ? static_cast<char>(0x40 + row % 64) : flowAndNul[i % 4];
  }
  const auto hp = StandIn::create();
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  ASSERT_TRUE(leaveXonXoffOn(*hp));
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(hp->slavePath())) << session.lastError();

  ASSERT_TRUE(wine_runs::startXferAndChoose(session, "3", "Save image as...",
                                            wine_runs::windowsPathOf(session, "received.bmp")));
  ASSERT_TRUE(session.waitForText("Press K3 to start sending from the HP!")) << session.lastError();
  ASSERT_TRUE(hp->startSendPicture(graphtest::asBytes(rows)));
  ASSERT_TRUE(hp->waitPlayDone(kTransferDeadline)) << "K3 play: " << hp->playProblem();
  const auto end = wine_runs::waitForEndPrompt(session);
  ASSERT_TRUE(end) << session.lastError();
  EXPECT_TRUE(end->find("Image received!")) << "no \"Image received!\" on the console";
  EXPECT_EQ(xonXoffNow(*hp), 0u) << "XON/XOFF still on while the program holds the port";
  ASSERT_TRUE(wine_runs::quitWithCodeZero(session));

  const std::string received = e2e::readWholeFile(session.workFolder() + "/received.bmp");
  EXPECT_EQ(e2e::visible(graphtest::rowsInFile(received)), e2e::visible(rows));
  EXPECT_TRUE(received == graphtest::screenFile(graphtest::writtenHeader(), rows, '\0', '\0'))
      << "the file is not the header and the rows, " << received.size() << " bytes";
}

}  // namespace
