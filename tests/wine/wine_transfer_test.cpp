// The Windows build under Wine against the HP-86B stand-in, COM1 on the
// stand-in's pseudo-terminal: text sends (hp86textsend.exe, and menu 1 of
// hp86xfer.exe), a picture sent (menu 2) and pictures received (menu 3).
// Each transfer is also made by the native build against a stand-in of its
// own, and what the two put on the line, or wrote to disk, must be the same
// byte for byte: the Win32 port settings, time-outs and file calls against
// the POSIX ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/graph_fixture.h"
#include "e2e/support/program_run.h"
#include "e2e/text_run.h"
#include "peer/standin.h"
#include "wine/wine_runs.h"
#include "wine/wine_session.h"

namespace {

using namespace std::chrono_literals;
using e2e::Program;
using wine_runs::kTransferDeadline;

// Where the two files first differ, for a failure message.
std::string firstDifference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  if (at == a.size() && at == b.size()) return "none";
  return "offset " + std::to_string(at) + " (sizes " + std::to_string(a.size()) + " and " +
         std::to_string(b.size()) + ")";
}

// A 5,000-byte line of every byte value but the three line ends, so that a
// port that ate flow-control bytes (0x11, 0x13) or translated any other
// one would show, and one write far beyond the 1024-byte port queue.
std::string everyByteLine() {
  std::string line;
  for (unsigned i = 0; line.size() < 5000; ++i) {
    const auto value = static_cast<char>(i % 256u);
    if (value == '\0' || value == '\n' || value == '\r') continue;
    line.push_back(value);
  }
  return line;
}

// Every line end the reader knows (CR LF, lone CR, NUL, LF) and a last
// line with none.
std::string mixedText() {
  return std::string("first line\r\n") + "lone cr\r" + std::string("nul end\0", 8) +
         "flow \x11\x13 eof \x1a del \x7f high \x80\xff\n" + everyByteLine() + "\r\n" +
         "last, no end";
}

std::vector<std::string> mixedTextLines() {
  return {"first line",    "lone cr",
          "nul end",       "flow \x11\x13 eof \x1a del \x7f high \x80\xff",
          everyByteLine(), "last, no end"};
}

// A name with spaces and lower case, as the user types it.
const std::string kHpName = "My prog 1";

std::string namePrompt(Program program) {
  return program == Program::Xfer ? "HP86 file name               : "
                                  : "HP86 file name             : ";
}

class WineTextSend : public testing::TestWithParam<Program> {};

TEST_P(WineTextSend, PutsTheSameBytesOnTheLineAsTheNativeBuild) {
  const Program program = GetParam();

  // The native build first, on pipes, against a stand-in of its own.
  e2e::TempFolder folder;
  const auto nativeFile = folder.writeFile("mixed.txt", mixedText());
  const auto nativeHp = StandIn::create();
  ASSERT_TRUE(nativeHp) << "no pseudo-terminal for the native stand-in";
  ASSERT_TRUE(nativeHp->start(PeerPlay::ReceiveText));
  const auto native = e2e::startRun(e2e::optionsFor(program, folder.path(), nativeHp->slavePath()));
  ASSERT_TRUE(native);
  ASSERT_TRUE(native->write(text_e2e::typedForSend(program, nativeFile.string(), kHpName)));
  ASSERT_TRUE(e2e::endsWithCodeZero(*native, 30s));
  ASSERT_TRUE(nativeHp->waitPlayDone(10s)) << "native K1 play: " << nativeHp->playProblem();

  // The same file and name through the .exe, the path typed into its dialog.
  const auto hp = StandIn::create();
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  ASSERT_TRUE(hp->start(PeerPlay::ReceiveText));
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(hp->slavePath())) << session.lastError();
  const std::string windowsPath = wine_runs::putInSession(session, "mixed.txt", mixedText());
  ASSERT_FALSE(windowsPath.empty()) << "writing the text into the session's folder";
  if (program == Program::Xfer) {
    ASSERT_TRUE(wine_runs::startXferAndChoose(session, "1", "Text to send", windowsPath));
  } else {
    ASSERT_TRUE(session.startProgram("hp86textsend.exe")) << session.lastError();
    ASSERT_TRUE(wine_runs::chooseInDialog(session, "File to send", windowsPath));
  }
  ASSERT_TRUE(session.waitForText(namePrompt(program))) << session.lastError();
  ASSERT_TRUE(session.typeIntoConsole(kHpName + "\r")) << session.lastError();
  const auto end = wine_runs::waitForEndPrompt(session);
  ASSERT_TRUE(end) << session.lastError()
                   << "\nthe line so far: " << e2e::exchangeLog(hp->byteLog());
  EXPECT_TRUE(end->find("File sent!")) << "no \"File sent!\" on the console";
  EXPECT_FALSE(end->find("Serial link lost, transfer stopped!"));
  ASSERT_TRUE(wine_runs::quitWithCodeZero(session));
  ASSERT_TRUE(hp->waitPlayDone(10s)) << "K1 play: " << hp->playProblem();
  EXPECT_TRUE(hp->waitPcClosed(10s)) << "COM1 still open after the program ended";

  // The same bytes, in the same order against the acknowledgements.
  EXPECT_EQ(e2e::visible(hp->bytesFromPc()), e2e::visible(nativeHp->bytesFromPc()));
  EXPECT_EQ(e2e::exchangeLog(hp->byteLog()), e2e::exchangeLog(nativeHp->byteLog()));
  const PeerReceivedText got = hp->receivedText();
  EXPECT_EQ(got.hpName, kHpName);
  EXPECT_EQ(got.lines, mixedTextLines());
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, WineTextSend,
                         testing::Values(Program::Xfer, Program::TextSend),
                         [](const testing::TestParamInfo<Program>& each) {
                           return e2e::programName(each.param);
                         });

TEST(WinePicture, SendGivesTheStandInTheSameRowsAsTheNativeBuild) {
  // Rows holding every byte value, 0x11 and 0x13 among them; fill bytes
  // that no row holds, so that one sent shows.
  const std::string rows = graphtest::distinctRows();
  const std::string picture = graphtest::screenFile(graphtest::writtenHeader(), rows);

  e2e::TempFolder folder;
  const auto nativeFile = folder.writeFile("picture.bmp", picture);
  const auto nativeHp = StandIn::create();
  ASSERT_TRUE(nativeHp) << "no pseudo-terminal for the native stand-in";
  const auto native =
      e2e::startRun(e2e::optionsFor(Program::Xfer, folder.path(), nativeHp->slavePath()));
  ASSERT_TRUE(native);
  ASSERT_TRUE(native->write("2\n" + nativeFile.string() + "\n"));
  ASSERT_TRUE(native->waitForOutput("Press K2 to start receiving on the HP!"));
  ASSERT_TRUE(nativeHp->start(PeerPlay::ReceivePicture));
  ASSERT_TRUE(native->waitForOutput("ENTER to quit...", graphtest::kPictureDeadline));
  ASSERT_TRUE(native->write("\n"));
  ASSERT_TRUE(e2e::endsWithCodeZero(*native, 10s));
  ASSERT_TRUE(nativeHp->waitPlayDone(10s)) << "native K2 play: " << nativeHp->playProblem();

  const auto hp = StandIn::create();
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(hp->slavePath())) << session.lastError();
  ASSERT_TRUE(wine_runs::sendPictureToEndPrompt(session, *hp, picture));
  ASSERT_TRUE(wine_runs::quitWithCodeZero(session));

  // The requests and the rows, in the order they crossed the line.
  EXPECT_EQ(hp->bytesToPc(), nativeHp->bytesToPc());
  EXPECT_TRUE(hp->bytesFromPc() == nativeHp->bytesFromPc())
      << "the rows differ from the native build's at "
      << firstDifference(hp->bytesFromPc(), nativeHp->bytesFromPc());
  const std::vector<std::uint8_t> received = hp->receivedPicture();
  EXPECT_TRUE(graphtest::rowsInFile(std::string(received.begin(), received.end())) == rows)
      << "the stand-in did not get the file's rows, top row first";
}

struct ReceiveCase {
  const char* name;
  PeerBehaviour behaviour;
  // What the chosen file held before the run; nothing: no such file.
  std::optional<std::string> before;
};

void PrintTo(const ReceiveCase& each, std::ostream* out) { *out << each.name; }

class WinePictureReceive : public testing::TestWithParam<ReceiveCase> {};

// The stand-in plays K3 with the same rows for both builds; the two
// received files must be the same file.
TEST_P(WinePictureReceive, WritesTheSameFileAsTheNativeBuild) {
  const ReceiveCase& each = GetParam();
  const std::vector<std::uint8_t> rows = graphtest::asBytes(graphtest::distinctRows());

  e2e::TempFolder folder;
  const std::filesystem::path nativePath = folder.path() / "received.bmp";
  if (each.before) folder.writeFile("received.bmp", *each.before);
  const auto nativeHp = StandIn::create(each.behaviour);
  ASSERT_TRUE(nativeHp) << "no pseudo-terminal for the native stand-in";
  const auto native =
      e2e::startRun(e2e::optionsFor(Program::Xfer, folder.path(), nativeHp->slavePath()));
  ASSERT_TRUE(native);
  ASSERT_TRUE(native->write("3\n" + nativePath.string() + "\n"));
  ASSERT_TRUE(native->waitForOutput("Press K3 to start sending from the HP!"));
  ASSERT_TRUE(nativeHp->startSendPicture(rows));
  ASSERT_TRUE(native->waitForOutput("ENTER to quit...", graphtest::kPictureDeadline));
  ASSERT_TRUE(native->write("\n"));
  ASSERT_TRUE(e2e::endsWithCodeZero(*native, 10s));
  const std::string nativeReceived = e2e::readWholeFile(nativePath);

  const auto hp = StandIn::create(each.behaviour);
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(hp->slavePath())) << session.lastError();
  const std::string windowsPath =
      each.before ? wine_runs::putInSession(session, "received.bmp", *each.before)
                  : wine_runs::windowsPathOf(session, "received.bmp");
  ASSERT_FALSE(windowsPath.empty()) << "writing the old file into the session's folder";
  ASSERT_TRUE(wine_runs::startXferAndChoose(session, "3", "Save image as...", windowsPath));
  ASSERT_TRUE(session.waitForText("Press K3 to start sending from the HP!")) << session.lastError();
  ASSERT_TRUE(hp->startSendPicture(rows));
  ASSERT_TRUE(hp->waitPlayDone(kTransferDeadline)) << "K3 play: " << hp->playProblem();
  const auto end = wine_runs::waitForEndPrompt(session);
  ASSERT_TRUE(end) << session.lastError();
  EXPECT_TRUE(end->find("Image received!")) << "no \"Image received!\" on the console";
  ASSERT_TRUE(wine_runs::quitWithCodeZero(session));
  const std::string received = e2e::readWholeFile(session.workFolder() + "/received.bmp");

  EXPECT_EQ(received.size(), graphtest::kFileSize);
  EXPECT_TRUE(received == nativeReceived) << "the .exe's file differs from the native build's at "
                                          << firstDifference(received, nativeReceived);
  if (each.behaviour.shortRow) {
    // The pause must have ended the short row's read, or the case proves
    // nothing about the read time-outs.
    EXPECT_NE(graphtest::rowsInFile(received), graphtest::distinctRows())
        << "the short row was read whole";
  }
}

PeerBehaviour shortRowAt(int row) {
  PeerBehaviour behaviour;
  behaviour.shortRow = row;
  return behaviour;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WinePictureReceive,
    testing::Values(
        // A row cut by a pause over the read's 100 ms between two bytes.
        ReceiveCase{"ShortRowIntoANewFile", shortRowAt(100), std::nullopt},
        // An older, longer file: overwritten from its start and ended at
        // the picture's size.
        ReceiveCase{"WholeRowsOverALongerFile", PeerBehaviour{}, std::string(20000, '\xEE')}),
    [](const testing::TestParamInfo<ReceiveCase>& each) { return std::string(each.param.name); });

}  // namespace
