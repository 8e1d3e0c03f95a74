// hp86xfer.exe under Wine when the user breaks off: Ctrl+C at the menu and
// during a wait, and the console window closed during a wait.
//
// What Wine 8.0 does with a closed console window (tried with WM_CLOSE to
// the console window and with WM_DELETE_WINDOW from the X side, on a test
// program whose handler writes a file for every event it gets): the
// process ends at once and no CTRL_CLOSE_EVENT reaches the handler, while a
// typed Ctrl+C does reach it. So under Wine the program's close-event
// clean-up never runs; the port and the files are let go because the
// process ended. The close tests below record exactly that: the process
// ends, the stand-in sees COM1 closed, nothing on disk is lost. They cannot
// tell a clean-up from a process end, and do not claim to.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "e2e/graph_fixture.h"
#include "e2e/support/program_run.h"
#include "peer/standin.h"
#include "wine/wine_runs.h"
#include "wine/wine_session.h"

namespace {

using namespace std::chrono_literals;

// The process has ended by then, or it never will.
constexpr auto kEndDeadline = 20s;

const std::string kHpName = "WAIT";

// Sets up a session with COM1 on the stand-in.
testing::AssertionResult onStandIn(wine::WineSession& session, const StandIn& hp) {
  if (!session.ready() || !session.pointComPortAt(hp.slavePath())) {
    return testing::AssertionFailure() << session.lastError();
  }
  return testing::AssertionSuccess();
}

TEST(WineBreak, CtrlCAtTheMenuEndsTheProcessBeforeThePortIsOpened) {
  const auto hp = StandIn::create();
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  wine::WineSession session;
  ASSERT_TRUE(onStandIn(session, *hp));
  ASSERT_TRUE(session.startProgram("hp86xfer.exe")) << session.lastError();
  ASSERT_TRUE(session.waitForText("Your choice : ")) << session.lastError();

  ASSERT_TRUE(session.pressCtrlC()) << session.lastError();
  const auto code = session.waitForExit(kEndDeadline);
  ASSERT_TRUE(code) << "Ctrl+C at the menu did not end the process: " << session.lastError();
  // Wine hands the Unix side only the low byte of the Windows exit status.
  RecordProperty("exit_code_seen_from_unix", *code);
  // The menu comes before the port. The stand-in learns of an open a
  // moment after it happened, hence the second to tell it.
  EXPECT_FALSE(hp->waitPcOpened(1s)) << "COM1 was opened before the menu was answered";
}

// Where the program is made to wait before the break.
enum class Wait {
  FirstAcknowledgement,  // menu 1: the name line sent, the HP-86B silent
  FirstRow,              // menu 3: K3 asked for, the HP-86B never sends
};

enum class Break { CtrlC, CloseWindow };

struct BreakCase {
  const char* name;
  Wait wait;
  Break how;
};

void PrintTo(const BreakCase& each, std::ostream* out) { *out << each.name; }

class WineBreakDuringAWait : public testing::TestWithParam<BreakCase> {};

TEST_P(WineBreakDuringAWait, EndsTheProcessAndLetsGoOfThePortAndKeepsTheOldPicture) {
  const BreakCase& each = GetParam();
  PeerBehaviour behaviour;
  behaviour.silent = true;
  const auto hp = StandIn::create(behaviour);
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  wine::WineSession session;
  ASSERT_TRUE(onStandIn(session, *hp));

  // An older picture under the chosen name, which a receive that never
  // completes must leave as it was.
  const std::string oldPicture =
      graphtest::screenFile(graphtest::writtenHeader(), graphtest::distinctRows());
  const std::string picturePath = wine_runs::putInSession(session, "old.bmp", oldPicture);
  ASSERT_FALSE(picturePath.empty()) << "writing the old picture into the session's folder";

  if (each.wait == Wait::FirstAcknowledgement) {
    const std::string textPath = wine_runs::putInSession(session, "prog.txt", "abc\r\ndef");
    ASSERT_FALSE(textPath.empty()) << "writing the text into the session's folder";
    ASSERT_TRUE(hp->start(PeerPlay::ReceiveText));
    ASSERT_TRUE(wine_runs::startXferAndChoose(session, "1", "Text to send", textPath));
    ASSERT_TRUE(session.waitForText("HP86 file name               : ")) << session.lastError();
    ASSERT_TRUE(session.typeIntoConsole(kHpName + "\r")) << session.lastError();
    // The name line whole on the line: the program now waits for its
    // acknowledgement, which never comes.
    ASSERT_TRUE(hp->waitBytesFromPc(kHpName.size() + 1, 30s))
        << "waiting for the name line; the PC sent \"" << e2e::visible(hp->bytesFromPc()) << "\"";
  } else {
    ASSERT_TRUE(wine_runs::startXferAndChoose(session, "3", "Save image as...", picturePath));
    ASSERT_TRUE(session.waitForText("Press K3 to start sending from the HP!"))
        << session.lastError();
  }
  ASSERT_TRUE(session.programRunning()) << "the program ended before the break";

  if (each.how == Break::CtrlC) {
    ASSERT_TRUE(session.pressCtrlC()) << session.lastError();
  } else {
    ASSERT_TRUE(session.closeConsoleWindow()) << session.lastError();
  }
  const auto code = session.waitForExit(kEndDeadline);
  ASSERT_TRUE(code) << "the break did not end the process: " << session.lastError();
  RecordProperty("exit_code_seen_from_unix", *code);
  EXPECT_TRUE(hp->waitPcClosed(10s)) << "COM1 still open after the process ended";

  EXPECT_TRUE(e2e::readWholeFile(session.workFolder() + "/old.bmp") == oldPicture)
      << "the old picture did not survive the break";
  if (each.wait == Wait::FirstAcknowledgement) {
    EXPECT_EQ(e2e::visible(hp->bytesFromPc()), e2e::visible(kHpName + "\n"))
        << "more than the name line went out before the acknowledgement";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WineBreakDuringAWait,
    testing::Values(BreakCase{"CtrlCWhileWaitingForTheFirstAcknowledgement",
                              Wait::FirstAcknowledgement, Break::CtrlC},
                    BreakCase{"WindowClosedWhileWaitingForTheFirstAcknowledgement",
                              Wait::FirstAcknowledgement, Break::CloseWindow},
                    BreakCase{"WindowClosedWhileWaitingForTheFirstRow", Wait::FirstRow,
                              Break::CloseWindow}),
    [](const testing::TestParamInfo<BreakCase>& each) { return std::string(each.param.name); });

}  // namespace
