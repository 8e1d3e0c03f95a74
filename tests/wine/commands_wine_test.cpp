// The commands of the Windows build under Wine, COM1 on the HP-86B
// stand-in: several texts under their names, pictures both ways, the exit
// codes 0, 1 (a missing file, a port that does not open, the --wait limit,
// a picture that cannot be converted), 2 and 130, the input empty, no counting
// line into a file and one on a console of its own, the key line on the
// console while the output goes into a file.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/graph_fixture.h"
#include "e2e/support/program_run.h"
#include "peer/standin.h"
#include "wine/wine_runs.h"
#include "wine/wine_session.h"

namespace {

using namespace std::chrono_literals;
using wine_runs::kTransferDeadline;

// How the command starts: its output into a file, or (onItsOwnConsole)
// nothing redirected.
wine::ProgramStart command(const char* exe, std::vector<std::string> arguments,
                           bool onItsOwnConsole = false) {
  wine::ProgramStart start(exe);
  start.arguments = std::move(arguments);
  start.outputToLog = !onItsOwnConsole;
  return start;
}

// A session with COM1 on a new stand-in.
struct OnStandIn {
  std::unique_ptr<StandIn> hp;
  std::unique_ptr<wine::WineSession> session;

  explicit OnStandIn(PeerBehaviour behaviour = {}) {
    hp = StandIn::create(std::move(behaviour));
    session = std::make_unique<wine::WineSession>();
  }
  testing::AssertionResult ready() const {
    if (!hp) return testing::AssertionFailure() << "no pseudo-terminal for the stand-in";
    if (!session->ready()) return testing::AssertionFailure() << session->lastError();
    if (!session->pointComPortAt(hp->slavePath()))
      return testing::AssertionFailure() << session->lastError();
    return testing::AssertionSuccess();
  }
  void put(const std::string& name, const std::string& bytes) const {
    ASSERT_FALSE(wine_runs::putInSession(*session, name, bytes).empty()) << "writing " << name;
  }
  // What a program started with startProgramWith has written so far (its
  // output and errors go to one file).
  std::string logOf(const std::string& exe) const {
    return e2e::readWholeFile(session->workFolder() + "/" + exe + ".log");
  }
  // Polls that file until it holds the text.
  testing::AssertionResult waitForLog(const std::string& exe, const std::string& text,
                                      std::chrono::milliseconds limit = 60s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::string log = logOf(exe);
      if (log.find(text) != std::string::npos) return testing::AssertionSuccess();
      if (std::chrono::steady_clock::now() >= end)
        return testing::AssertionFailure() << "waiting for \"" << e2e::visible(text)
                                           << "\" in the output; it holds: " << e2e::visible(log);
      std::this_thread::sleep_for(50ms);
    }
  }
};

TEST(WineCommands, SendTextSendsEachFileUnderItsNameAndExitsZero) {
  OnStandIn run;
  ASSERT_TRUE(run.ready());
  run.put("fan.bas", "10 A\r\n20 B\r\n");
  run.put("two.lst.txt", "X\r\n");
  ASSERT_TRUE(
      run.session->startProgram(command("hp86xfer.exe", {"send-text", "fan.bas", "two.lst.txt"})))
      << run.session->lastError();
  for (const auto& [keyLine, hpName, lines] :
       {std::tuple<std::string, std::string, std::vector<std::string>>{
            "Press K1 to start receiving on the HP! (fan.bas as fan)\r\n", "fan", {"10 A", "20 B"}},
        {"Press K1 to start receiving on the HP! (two.lst.txt as two.lst)\r\n",
         "two.lst",
         {"X"}}}) {
    ASSERT_TRUE(run.waitForLog("hp86xfer.exe", keyLine));
    ASSERT_TRUE(run.hp->start(PeerPlay::ReceiveText));
    ASSERT_TRUE(run.hp->waitPlayDone(kTransferDeadline)) << run.hp->playProblem();
    EXPECT_EQ(run.hp->receivedText().hpName, hpName);
    EXPECT_EQ(run.hp->receivedText().lines, lines);
  }
  const auto code = run.session->waitForExit(kTransferDeadline);
  ASSERT_TRUE(code) << run.session->lastError();
  EXPECT_EQ(*code, 0) << e2e::visible(run.logOf("hp86xfer.exe"));
  const std::string log = run.logOf("hp86xfer.exe");
  EXPECT_NE(log.find("fan.bas: sent as fan, 2 lines, 8 B in 0:"), std::string::npos)
      << e2e::visible(log);
  EXPECT_NE(log.find("two.lst.txt: sent as two.lst, 1 line, 1 B in 0:"), std::string::npos);
  // Into a file: no counting line written over itself.
  EXPECT_EQ(log.find("Line "), std::string::npos) << e2e::visible(log);
  EXPECT_EQ(e2e::visible(run.hp->bytesFromPc()),
            e2e::visible("fan\n1\n2\n10 A\n20 B\ntwo.lst\n1\n1\nX\n"));
}

// hp86textsend.exe with its files alone and --name, run to its end with the
// input on /dev/null and the key pressed ahead.
TEST(WineCommands, TextsendTakesItsFilesAloneAndANameForOne) {
  OnStandIn run;
  ASSERT_TRUE(run.ready());
  run.put("fan.bas", "10 A\r\n");
  ASSERT_TRUE(run.hp->start(PeerPlay::ReceiveText));
  const auto answer = run.session->runForAnswer(
      "hp86textsend.exe", {"fan.bas", "--name", "FAN2", "--wait", "60"}, kTransferDeadline);
  ASSERT_TRUE(answer.exitCode) << run.session->lastError();
  EXPECT_EQ(*answer.exitCode, 0) << answer.output << answer.errors;
  EXPECT_EQ(answer.errors, "");
  EXPECT_NE(answer.output.find("fan.bas: sent as FAN2, 1 line, 4 B in 0:"), std::string::npos)
      << e2e::visible(answer.output);
  ASSERT_TRUE(run.hp->waitPlayDone(10s));
  EXPECT_EQ(run.hp->receivedText().hpName, "FAN2");
}

// Each failure the .exe meets before or at the HP-86B, with its exit code
// and its lines on standard error.
TEST(WineCommands, FailuresGiveTheirLinesAndExitCodes) {
  PeerBehaviour silent;
  silent.silent = true;
  OnStandIn run(silent);
  ASSERT_TRUE(run.ready());
  run.put("a.bas", "10 A\r\n");
  run.put("b.bas", "10 B\r\n");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int exitCode;
    std::string errorsStart;
  };
  const std::vector<Case> cases = {
      {"a missing file, before the port",
       {"send-text", "a.bas", "gone.bas"},
       1,
       "hp86xfer: gone.bas: No such file or directory\r\nNot sent: a.bas gone.bas\r\n"},
      {"a folder, before the port",
       {"send-text", "a.bas", "."},
       1,
       "hp86xfer: .: Is a folder\r\nNot sent: a.bas .\r\n"},
      {"a first word that is neither a command nor a file",
       {"gone.bas", "a.bas"},
       2,
       "hp86xfer: unknown command gone.bas\r\nTry 'hp86xfer --help'.\r\n"},
      {"a port that does not open",
       {"send-text", "a.bas", "--port", "COM9"},
       1,
       "Error, can't open the serial port: COM9\r\n"},
      {"the --wait limit",
       {"send-text", "a.bas", "b.bas", "--wait", "2"},
       1,
       "a.bas: no answer from the HP-86B within 2 s: K1 was not pressed there\r\n"
       "Not sent: a.bas b.bas\r\n"},
      {"a wrong command line",
       {"send-text", "a.bas", "b.bas", "--name", "X"},
       2,
       "hp86xfer: option --name names one file, not 2\r\nTry 'hp86xfer --help'.\r\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    const auto answer = run.session->runForAnswer("hp86xfer.exe", row.arguments, 120s);
    ASSERT_TRUE(answer.exitCode) << run.session->lastError();
    EXPECT_EQ(*answer.exitCode, row.exitCode) << answer.output << answer.errors;
    EXPECT_EQ(e2e::visible(answer.errors.substr(0, row.errorsStart.size())),
              e2e::visible(row.errorsStart));
  }
  // Only the --wait run reached the line, with the first file's name.
  EXPECT_EQ(e2e::visible(run.hp->bytesFromPc()), "a\\n");
}

// Files given with no command word, as Explorer gives a file dropped on the
// .exe: each in turn, a picture by its first bytes, any other as a text.
TEST(WineCommands, FilesGivenAloneAreSentAsTheirContentSays) {
  OnStandIn run;
  ASSERT_TRUE(run.ready());
  const std::string rows = graphtest::distinctRows();
  run.put("prog.txt", "10 A\r\n");
  run.put("picture.dat", graphtest::screenFile(graphtest::writtenHeader(), rows));
  ASSERT_TRUE(run.session->startProgram(command("hp86xfer.exe", {"prog.txt", "picture.dat"})))
      << run.session->lastError();
  ASSERT_TRUE(
      run.waitForLog("hp86xfer.exe", "Press K1 to start receiving on the HP! (prog.txt as prog)"));
  ASSERT_TRUE(run.hp->start(PeerPlay::ReceiveText));
  ASSERT_TRUE(run.hp->waitPlayDone(kTransferDeadline)) << run.hp->playProblem();
  ASSERT_TRUE(
      run.waitForLog("hp86xfer.exe", "Press K2 to start receiving on the HP! (picture.dat)"));
  ASSERT_TRUE(run.hp->start(PeerPlay::ReceivePicture));
  ASSERT_TRUE(run.hp->waitPlayDone(kTransferDeadline)) << run.hp->playProblem();
  const auto code = run.session->waitForExit(kTransferDeadline);
  ASSERT_TRUE(code) << run.session->lastError();
  EXPECT_EQ(*code, 0) << e2e::visible(run.logOf("hp86xfer.exe"));
  EXPECT_EQ(run.hp->bytesFromPc(), "prog\n1\n1\n10 A\n" + rows);
}

// Dropped on the .exe, a file's run has a console window of its own: at
// the end it says so and waits for Enter, or its lines would vanish unread.
TEST(WineCommands, AConsoleOfItsOwnWaitsForEnterAtTheEnd) {
  OnStandIn run;
  ASSERT_TRUE(run.ready());
  run.put("prog.txt", "10 A\r\n");
  ASSERT_TRUE(run.hp->start(PeerPlay::ReceiveText));
  ASSERT_TRUE(run.session->startProgram(command("hp86xfer.exe", {"prog.txt"}, true)))
      << run.session->lastError();
  const auto screen = run.session->waitForText("ENTER to close...", kTransferDeadline);
  ASSERT_TRUE(screen) << run.session->lastError();
  EXPECT_TRUE(run.session->programRunning()) << "the program did not wait for Enter";
  ASSERT_TRUE(run.hp->waitPlayDone(kTransferDeadline)) << run.hp->playProblem();
  EXPECT_EQ(run.hp->receivedText().lines, std::vector<std::string>{"10 A"});
  ASSERT_TRUE(run.session->typeIntoConsole("\r")) << run.session->lastError();
  const auto code = run.session->waitForExit(20s);
  ASSERT_TRUE(code) << run.session->lastError();
  EXPECT_EQ(*code, 0);
}

// Its output into a file and its errors on a console: the console shows
// the key line and the counting line, which the person must see, and the
// file gets the closing line alone.
TEST(WineCommands, OutputIntoAFileLeavesTheKeyLineOnTheConsole) {
  OnStandIn run;
  ASSERT_TRUE(run.ready());
  run.put("fan.bas", "10 A\r\n20 B\r\n30 C\r\n");
  wine::ProgramStart start = command("hp86xfer.exe", {"send-text", "fan.bas"});
  start.errorsToLog = false;
  ASSERT_TRUE(run.session->startProgram(start)) << run.session->lastError();
  const std::string keyLine = "Press K1 to start receiving on the HP! (fan.bas as fan)";
  ASSERT_TRUE(run.session->waitForText(keyLine)) << run.session->lastError();
  // Answered by hand, so that the counting line can be seen before the
  // run's end clears it: the name, the two counts and the three lines.
  const std::string sent = "fan\n1\n3\n10 A\n20 B\n30 C\n";
  for (const std::size_t upTo : {4u, 6u, 8u, 13u, 18u, 23u}) {
    ASSERT_TRUE(run.hp->waitBytesFromPc(upTo, 30s)) << e2e::visible(run.hp->bytesFromPc());
    ASSERT_TRUE(run.hp->writeToPc("\r"));
    if (upTo == 13u) {
      const auto counting = run.session->waitForText("Line 1 of 3 (33 %), 4 B of 12 B, ");
      ASSERT_TRUE(counting) << run.session->lastError();
      EXPECT_TRUE(counting->find(keyLine));
    }
  }
  // A console of its own: it waits for Enter at the end.
  const auto screen = run.session->waitForText("ENTER to close...", kTransferDeadline);
  ASSERT_TRUE(screen) << run.session->lastError();
  EXPECT_EQ(run.hp->bytesFromPc(), sent);
  const std::string closing = "fan.bas: sent as fan, 3 lines, 12 B in ";
  EXPECT_FALSE(screen->find(closing));
  ASSERT_TRUE(run.session->typeIntoConsole("\r")) << run.session->lastError();
  const auto code = run.session->waitForExit(20s);
  ASSERT_TRUE(code) << run.session->lastError();
  EXPECT_EQ(*code, 0);
  // The closing line alone (its time taken is the machine's).
  const std::string inFile = run.logOf("hp86xfer.exe");
  EXPECT_EQ(inFile.rfind(closing, 0), 0u) << e2e::visible(inFile);
  EXPECT_EQ(inFile.find("\r\n"), inFile.size() - 2) << e2e::visible(inFile);
}

TEST(WineCommands, PicturesBothWaysAndOneThatFailsItsChecks) {
  OnStandIn run;
  ASSERT_TRUE(run.ready());
  const std::string rows = graphtest::distinctRows();
  run.put("one.bmp", graphtest::screenFile(graphtest::writtenHeader(), rows));
  // Not a ready screen picture (401 wide), so converted; but its rows are
  // cut off after the header.
  std::string wide = graphtest::writtenHeader();
  wide[18] = '\x91';
  wide[19] = '\x01';
  run.put("wide.bmp", wide);
  ASSERT_TRUE(
      run.session->startProgram(command("hp86xfer.exe", {"send-picture", "wide.bmp", "one.bmp"})))
      << run.session->lastError();
  ASSERT_TRUE(run.waitForLog("hp86xfer.exe", "Press K2 to start receiving on the HP! (one.bmp)"));
  ASSERT_TRUE(run.hp->start(PeerPlay::ReceivePicture));
  ASSERT_TRUE(run.hp->waitPlayDone(kTransferDeadline)) << run.hp->playProblem();
  auto code = run.session->waitForExit(kTransferDeadline);
  ASSERT_TRUE(code) << run.session->lastError();
  EXPECT_EQ(*code, 1);
  const std::string log = run.logOf("hp86xfer.exe");
  EXPECT_NE(log.find("Can't convert wide.bmp: the picture is damaged or cut short (its rows "
                     "end early)\r\n"),
            std::string::npos)
      << e2e::visible(log);
  EXPECT_NE(log.find("one.bmp: sent, 240 rows, 12 kB in "), std::string::npos);
  EXPECT_NE(log.find("Not sent: wide.bmp\r\n"), std::string::npos);
  EXPECT_EQ(run.hp->bytesFromPc(), rows);

  // And one received.
  ASSERT_TRUE(run.session->startProgram(command("hp86xfer.exe", {"get-picture", "got.bmp"})))
      << run.session->lastError();
  ASSERT_TRUE(
      run.waitForLog("hp86xfer.exe", "Press K3 to start sending from the HP! (into got.bmp)"));
  ASSERT_TRUE(run.hp->startSendPicture(graphtest::asBytes(rows)));
  ASSERT_TRUE(run.hp->waitPlayDone(kTransferDeadline)) << run.hp->playProblem();
  code = run.session->waitForExit(kTransferDeadline);
  ASSERT_TRUE(code) << run.session->lastError();
  EXPECT_EQ(*code, 0) << e2e::visible(run.logOf("hp86xfer.exe"));
  const std::string got = e2e::readWholeFile(run.session->workFolder() + "/got.bmp");
  ASSERT_EQ(got.size(), graphtest::kFileSize);
  EXPECT_EQ(graphtest::rowsInFile(got), rows);
}

// Started from no console: a console of its own shows the counting line
// with the total; Ctrl+C there stops the run: COM1 closed on the way out,
// and 130, as shells count an end by SIGINT. (The window goes with the
// process, so its stop lines cannot be waited for there.)
TEST(WineCommands, OwnConsoleShowsTheCountingLineAndCtrlCIsExitCode130) {
  OnStandIn run;
  ASSERT_TRUE(run.ready());
  run.put("a.bas", "10 A\r\n20 B\r\n30 C\r\n");
  ASSERT_TRUE(run.session->startProgram(command("hp86xfer.exe", {"send-text", "a.bas"}, true)))
      << run.session->lastError();
  ASSERT_TRUE(run.session->waitForText("Press K1 to start receiving on the HP! (a.bas as a)"))
      << run.session->lastError();
  // Answered by hand: the name, the two counts and the first line; the
  // second line is left waiting.
  for (const std::size_t upTo : {2u, 4u, 6u, 11u}) {
    ASSERT_TRUE(run.hp->waitBytesFromPc(upTo, 30s)) << e2e::visible(run.hp->bytesFromPc());
    ASSERT_TRUE(run.hp->writeToPc("\r"));
  }
  ASSERT_TRUE(run.session->waitForText("Line 1 of 3 (33 %), 4 B of 12 B, "))
      << run.session->lastError();
  ASSERT_TRUE(run.hp->waitBytesFromPc(16, 30s)) << "waiting for the second line";
  ASSERT_TRUE(run.session->pressCtrlC()) << run.session->lastError();
  const auto code = run.session->waitForExit(30s);
  ASSERT_TRUE(code) << run.session->lastError();
  EXPECT_EQ(*code, 130);
  EXPECT_TRUE(run.hp->waitPcClosed(30s)) << "waiting for the stand-in to see COM1 closed";
}

}  // namespace
