// Hostile input against the Windows build under Wine, COM1 on the HP-86B
// stand-in: an HP file name with a line end refused before the port opens,
// a text that changes while the PC waits never sent past its count, outside
// text on a console shown and not obeyed, and a picture target that cannot
// be made refused before the port.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/support/program_run.h"
#include "peer/standin.h"
#include "wine/wine_runs.h"
#include "wine/wine_session.h"

namespace {

using namespace std::chrono_literals;
using wine_runs::kTransferDeadline;

// A session with COM1 on a new stand-in.
struct OnStandIn {
  std::unique_ptr<StandIn> hp;
  std::unique_ptr<wine::WineSession> session;

  OnStandIn() {
    hp = StandIn::create();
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
};

// --name with a line feed or a carriage return: one line says why on the
// error stream, nothing reaches the HP-86B, exit code 1.
TEST(WineHostile, NameWithALineEndIsRefusedBeforeThePortOpens) {
  OnStandIn run;
  ASSERT_TRUE(run.ready());
  run.put("prog.txt", "10 A\r\n");
  for (const auto& [name, problem] :
       {std::pair<std::string, std::string>{
            "A\rB", "it holds a carriage return (0x0D), which no line to the HP-86B may hold"},
        {"EVIL\n7", "it holds a line feed (0x0A), which would end it early on the HP-86B"}}) {
    SCOPED_TRACE(e2e::visible(name));
    const auto answer = run.session->runForAnswer(
        "hp86xfer.exe", {"send-text", "prog.txt", "--name", name}, kTransferDeadline);
    ASSERT_TRUE(answer.exitCode) << run.session->lastError();
    EXPECT_EQ(*answer.exitCode, 1) << answer.output << answer.errors;
    EXPECT_EQ(e2e::visible(answer.errors),
              e2e::visible("prog.txt: HP file name refused: " + problem +
                           ". Nothing sent.\r\nNot sent: prog.txt\r\n"));
    EXPECT_EQ(answer.output, "");
  }
  EXPECT_EQ(run.hp->bytesFromPc(), "");
}

// The text is cut short while the PC waits for the answer to its name:
// the lines that go are the four the file still holds, nothing past them,
// and the run says the file changed.
TEST(WineHostile, TextChangedWhileItIsSentStopsAtWhatIsThere) {
  OnStandIn run;
  ASSERT_TRUE(run.ready());
  run.put("a.txt", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n0\r\n");
  wine::ProgramStart start("hp86xfer.exe");
  start.arguments = {"send-text", "a.txt"};
  ASSERT_TRUE(run.session->startProgram(start)) << run.session->lastError();
  ASSERT_TRUE(run.hp->waitBytesFromPc(2, 60s)) << e2e::visible(run.hp->bytesFromPc());
  {
    std::ofstream rewrite(run.session->workFolder() + "/a.txt", std::ios::binary | std::ios::trunc);
    rewrite << "1\r\n2\r\n3\r\n4\r\n";
  }
  const std::string expected = "a\n1\n10\n1\n2\n3\n4\n";
  for (std::size_t at = 0; at < expected.size(); ++at) {
    if (expected[at] != '\n') continue;
    ASSERT_TRUE(run.hp->waitBytesFromPc(at + 1, 30s)) << e2e::visible(run.hp->bytesFromPc());
    ASSERT_TRUE(run.hp->writeToPc("\r"));
  }
  const auto code = run.session->waitForExit(kTransferDeadline);
  ASSERT_TRUE(code) << run.session->lastError();
  EXPECT_EQ(*code, 1);
  const std::string log = e2e::readWholeFile(run.session->workFolder() + "/hp86xfer.exe.log");
  EXPECT_NE(log.find("a.txt: changed while it was sent: 10 lines were announced and 4 went."),
            std::string::npos)
      << e2e::visible(log);
  EXPECT_EQ(e2e::visible(run.hp->bytesFromPc()), e2e::visible(expected));
}

// On a console window of its own, a name from outside with ESC and BEL in
// it shows them as '?': a console with its terminal sequences on would
// obey them.
TEST(WineHostile, OutsideTextOnAConsoleIsShownNotObeyed) {
  OnStandIn run;
  ASSERT_TRUE(run.ready());
  run.put("a.bas", "10 A\r\n");
  wine::ProgramStart start("hp86xfer.exe");
  start.arguments = {"send-text", "a.bas", "--name", "\x1b]0;PWNED\x07X"};
  start.outputToLog = false;
  ASSERT_TRUE(run.session->startProgram(start)) << run.session->lastError();
  ASSERT_TRUE(
      run.session->waitForText("Press K1 to start receiving on the HP! (a.bas as ?]0;PWNED?X)"))
      << run.session->lastError();
  ASSERT_TRUE(run.session->pressCtrlC()) << run.session->lastError();
  const auto code = run.session->waitForExit(30s);
  ASSERT_TRUE(code) << run.session->lastError();
  EXPECT_EQ(*code, 130);
}

// get-picture into no file name, or into a folder: refused before the
// port opens, so that the HP-86B's screen is never sent for nothing.
TEST(WineHostile, PictureTargetThatCannotBeMadeIsRefusedBeforeThePort) {
  OnStandIn run;
  ASSERT_TRUE(run.ready());
  std::filesystem::create_directories(run.session->workFolder() + "/shots");
  for (const std::string target : {"", "shots\\", "shots"}) {
    SCOPED_TRACE("target '" + target + "'");
    const auto answer =
        run.session->runForAnswer("hp86xfer.exe", {"get-picture", target}, kTransferDeadline);
    ASSERT_TRUE(answer.exitCode) << run.session->lastError();
    EXPECT_EQ(*answer.exitCode, 1) << answer.output << answer.errors;
    const std::string shown = target.empty() ? "''" : target;
    const std::string why = target == "shots" ? "Is a folder" : "Not a name of a file";
    EXPECT_EQ(e2e::visible(answer.errors),
              e2e::visible("hp86xfer: " + shown + ": " + why + "\r\nNot received: " + shown +
                           "\r\n"));
  }
  EXPECT_EQ(run.hp->bytesFromPc(), "");
}

}  // namespace
