// The commands of hp86xfer.exe under Wine with names Windows treats its
// own way: a device name given as a file is refused before the port opens
// and is never opened itself (an open alone raises a port's DTR), a name
// with dots or spaces at its end is judged as the file Windows opens, and
// names outside any ANSI code page open and show; and the port's input
// cleared at open.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "e2e/graph_fixture.h"
#include "e2e/support/program_run.h"
#include "peer/standin.h"
#include "wine/wine_runs.h"
#include "wine/wine_session.h"

namespace {

using namespace std::chrono_literals;

struct DeviceAsFile {
  const char* name;
  std::vector<std::string> arguments;
};

// COM1 on the stand-in, COM2 on a second one that only watches for an
// open; every other port of the machine hidden.
TEST(WineDeviceNames, AreRefusedBeforeThePortAndNeverOpened) {
  const auto hp = StandIn::create();
  const auto watcher = StandIn::create();
  ASSERT_TRUE(hp && watcher) << "no pseudo-terminal for the stand-ins";
  wine::WineSession session(wine::MachinePorts::Hidden);
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(hp->slavePath())) << session.lastError();
  ASSERT_TRUE(session.mapPort(2, watcher->slavePath())) << session.lastError();
  ASSERT_FALSE(wine_runs::putInSession(session, "prog.txt", "abc\r\n").empty());

  const DeviceAsFile rows[] = {
      {"a port to send", {"send-text", "COM2", "--port", "COM1"}},
      {"a port with an extension to receive into", {"get-picture", "COM2.bmp"}},
      {"a port in a folder", {"get-picture", "sub\\com2.png"}},
      {"a port with no device behind it", {"get-picture", "COM9.bmp"}},
      {"a printer port with no device behind it", {"get-picture", "lpt3"}},
      {"a port in the device namespace as the log",
       {"--log", "\\\\?\\COM2", "send-text", "prog.txt"}},
      {"a port as the log", {"--log", "COM2", "send-text", "prog.txt"}},
  };
  for (const DeviceAsFile& row : rows) {
    SCOPED_TRACE(row.name);
    const wine::WineSession::Answer answer = session.runForAnswer("hp86xfer.exe", row.arguments);
    ASSERT_TRUE(answer.exitCode) << session.lastError();
    EXPECT_NE(*answer.exitCode, 0) << answer.output << answer.errors;
    EXPECT_EQ(answer.output.find("Press K"), std::string::npos)
        << "the transfer was started: " << answer.output;
    EXPECT_NE(answer.errors, "") << "no line says why";
  }
  EXPECT_FALSE(watcher->waitPcOpened(500ms)) << "COM2 was opened to look at it";
  EXPECT_FALSE(hp->waitPcOpened(100ms)) << "COM1 was opened before the names were judged";
}

// "a.bas." is the file a.bas: stored on the HP-86B as a, as a.bas is.
TEST(WineTrailingDots, ATextIsNamedAsTheFileWindowsOpens) {
  const auto hp = StandIn::create();
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(hp->slavePath())) << session.lastError();
  ASSERT_FALSE(wine_runs::putInSession(session, "a.bas", "10 A\r\n").empty());
  ASSERT_TRUE(hp->start(PeerPlay::ReceiveText));
  const auto answer = session.runForAnswer("hp86xfer.exe", {"send-text", "a.bas. ", "--wait", "60"},
                                           wine_runs::kTransferDeadline);
  ASSERT_TRUE(answer.exitCode) << session.lastError();
  EXPECT_EQ(*answer.exitCode, 0) << answer.output << answer.errors;
  ASSERT_TRUE(hp->waitPlayDone(wine_runs::kTransferDeadline)) << hp->playProblem();
  EXPECT_EQ(hp->receivedText().hpName, "a");
}

// "up2.png." is the file up2.png: it gets a PNG, as up2.png does, and no
// file of another name is made.
TEST(WineTrailingDots, AConvertedPictureHasTheFormOfTheFileWindowsOpens) {
  const auto hp = StandIn::create();
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(hp->slavePath())) << session.lastError();
  const std::string screen =
      graphtest::screenFile(graphtest::writtenHeader(), graphtest::distinctRows());
  ASSERT_FALSE(wine_runs::putInSession(session, "got.bmp", screen).empty());
  for (const std::string out : {"up2.png.", "up3.png . "}) {
    SCOPED_TRACE(out);
    const auto answer = session.runForAnswer("hp86xfer.exe", {"convert", "got.bmp", out});
    ASSERT_TRUE(answer.exitCode) << session.lastError();
    EXPECT_EQ(*answer.exitCode, 0) << answer.errors;
    const std::string opened = out.substr(0, 7);
    const std::string written = e2e::readWholeFile(session.workFolder() + "/" + opened);
    EXPECT_EQ(written.substr(0, 8), "\x89PNG\r\n\x1a\n") << opened << " holds no PNG";
  }
  EXPECT_FALSE(hp->waitPcOpened(500ms)) << "COM1 was opened";
}

// Names outside any ANSI code page open, and reach the HP-86B as the
// user sees them: the bytes of the name in UTF-8, the program's code page.
TEST(WineUnicodeNames, OpenAndGoToTheHpInUtf8) {
  const auto hp = StandIn::create();
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(hp->slavePath())) << session.lastError();
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
  const std::string cafe = "caf\xC3\xA9";                   // café
  for (const std::string& stem : {japanese, cafe}) {
    SCOPED_TRACE(stem);
    ASSERT_FALSE(wine_runs::putInSession(session, stem + ".bas", "10 A\r\n").empty());
    ASSERT_TRUE(hp->start(PeerPlay::ReceiveText));
    const auto answer = session.runForAnswer("hp86xfer.exe", {"send-text", stem + ".bas"},
                                             wine_runs::kTransferDeadline);
    ASSERT_TRUE(answer.exitCode) << session.lastError();
    EXPECT_EQ(*answer.exitCode, 0) << answer.output << answer.errors;
    ASSERT_TRUE(hp->waitPlayDone(wine_runs::kTransferDeadline)) << hp->playProblem();
    EXPECT_EQ(e2e::visible(hp->receivedText().hpName), e2e::visible(stem));
    EXPECT_NE(answer.output.find(stem + ".bas: sent as " + stem + ", 1 line"), std::string::npos)
        << e2e::visible(answer.output);
  }
}

// On a console of its own the name shows as the user sees it: é is the
// console's é (0x82 in code page 437, as the screen is read), where the
// ANSI byte written in the console's code page showed Θ (0xE9).
TEST(WineUnicodeNames, ShowOnTheConsoleAsTheyAre) {
  const auto hp = StandIn::create();
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(hp->slavePath())) << session.lastError();
  ASSERT_FALSE(wine_runs::putInSession(session, "caf\xC3\xA9.bas", "10 A\r\n").empty());
  wine::ProgramStart start("hp86xfer.exe");
  start.arguments = {"send-text", "caf\xC3\xA9.bas"};
  start.outputToLog = false;
  ASSERT_TRUE(session.startProgram(start)) << session.lastError();
  const auto screen =
      session.waitForText("Press K1 to start receiving on the HP! (caf\x82.bas as caf\x82)");
  ASSERT_TRUE(screen) << session.lastError();
  ASSERT_TRUE(hp->start(PeerPlay::ReceiveText));
  ASSERT_TRUE(hp->waitPlayDone(wine_runs::kTransferDeadline)) << hp->playProblem();
  // A console window of its own waits for Enter before it goes.
  ASSERT_TRUE(session.waitForText("ENTER to close...", wine_runs::kTransferDeadline))
      << session.lastError();
  ASSERT_TRUE(session.typeIntoConsole("\r")) << session.lastError();
  const auto code = session.waitForExit(wine_runs::kTransferDeadline);
  ASSERT_TRUE(code) << session.lastError();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(e2e::visible(hp->receivedText().hpName), e2e::visible("caf\xC3\xA9"));
}

// A name typed at the console with a letter beyond ASCII reaches the
// HP-86B as its UTF-8 bytes, and the console shows it as typed.
TEST(WineUnicodeNames, ATypedHpNameGoesInUtf8) {
  const auto hp = StandIn::create();
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(hp->slavePath())) << session.lastError();
  const std::string textPath = wine_runs::putInSession(session, "prog.txt", "10 A\r\n");
  ASSERT_FALSE(textPath.empty());
  ASSERT_TRUE(hp->start(PeerPlay::ReceiveText));
  ASSERT_TRUE(wine_runs::startXferAndChoose(session, "1", "Text to send", textPath));
  ASSERT_TRUE(session.waitForText("HP86 file name               : ")) << session.lastError();
  ASSERT_TRUE(session.typeIntoConsole("CAF\x90 caf\x82\r")) << session.lastError();  // CAFÉ café
  ASSERT_TRUE(hp->waitPlayDone(wine_runs::kTransferDeadline)) << hp->playProblem();
  EXPECT_EQ(e2e::visible(hp->receivedText().hpName), e2e::visible("CAF\xC3\x89 caf\xC3\xA9"));
  const auto end = wine_runs::waitForEndPrompt(session);
  ASSERT_TRUE(end) << session.lastError();
  EXPECT_TRUE(end->find("HP86 file name               : CAF\x90 caf\x82"))
      << "the typed name does not show as typed";
  ASSERT_TRUE(wine_runs::quitWithCodeZero(session));
}

// --- The port's input at open ------------------------------------------------

// Bytes that waited in the port before the program opened it (an earlier
// run's, another program's) are cleared with the open itself: the line
// log, which records every read, shows none of them, and the name line is
// the first thing on the line.
TEST(WineStaleInput, IsClearedWhenThePortOpens) {
  PeerBehaviour behaviour;
  behaviour.staleBytes = "xyz";
  const auto hp = StandIn::create(behaviour);
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(hp->slavePath())) << session.lastError();
  ASSERT_FALSE(wine_runs::putInSession(session, "a.bas", "10 A\r\n").empty());
  ASSERT_TRUE(hp->start(PeerPlay::ReceiveText));
  const auto answer = session.runForAnswer(
      "hp86xfer.exe", {"--log", "line.log", "send-text", "a.bas"}, wine_runs::kTransferDeadline);
  ASSERT_TRUE(answer.exitCode) << session.lastError();
  EXPECT_EQ(*answer.exitCode, 0) << answer.output << answer.errors;
  ASSERT_TRUE(hp->waitPlayDone(wine_runs::kTransferDeadline)) << hp->playProblem();
  EXPECT_EQ(e2e::visible(hp->bytesFromPc()), e2e::visible("a\n1\n1\n10 A\n"));
  const std::string log = e2e::readWholeFile(session.workFolder() + "/line.log");
  const std::size_t firstRead = log.find("HP > PC");
  const std::size_t firstWrite = log.find("PC > HP");
  ASSERT_NE(firstWrite, std::string::npos) << log;
  EXPECT_GT(firstRead, firstWrite) << "a byte from before the open was read:\n" << log;
  EXPECT_EQ(log.find("78 79 7A"), std::string::npos) << log;
}

}  // namespace
