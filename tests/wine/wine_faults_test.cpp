// hp86xfer.exe under Wine when the user breaks off: Ctrl+C at the menu and
// during a wait, and the console window closed during a wait; and when a
// received picture cannot be written.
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
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
  // Nothing but what the test put there: the new picture's file (made
  // before K3 is asked for) is gone with the run.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(session.workFolder())) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".log")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  const std::vector<std::string> put = each.wait == Wait::FirstAcknowledgement
                                           ? std::vector<std::string>{"old.bmp", "prog.txt"}
                                           : std::vector<std::string>{"old.bmp"};
  if (each.how == Break::CtrlC) {
    EXPECT_EQ(names, put) << "a file of the run was left in the folder";
  }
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
                              Break::CloseWindow},
                    BreakCase{"CtrlCWhileWaitingForTheFirstRow", Wait::FirstRow, Break::CtrlC}),
    [](const testing::TestParamInfo<BreakCase>& each) { return std::string(each.param.name); });

// --- A picture write that fails ---------------------------------------------

struct FailedWrite {
  const char* name;
  bool oldPicture;  // a picture of that name is there before the run
  bool readOnly;    // ... and it may not be written
  std::optional<std::uint64_t> fileSizeLimit;
  const char* verdict;  // the one line the receive ends with
  bool rowsTaken;       // the 240 rows were asked for and came in
};

void PrintTo(const FailedWrite& row, std::ostream* out) { *out << row.name; }

class WineFailedPictureWrite : public testing::TestWithParam<FailedWrite> {};

// A target that may not be written is refused before K3; a size limit cuts
// the write of the received picture short. Either way the console says so
// and the folder is as it was: an old picture byte for byte, a new name
// absent, no new file left beside it.
TEST_P(WineFailedPictureWrite, LeavesTheFolderAsItWas) {
  const FailedWrite& row = GetParam();
  const auto hp = StandIn::create();
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  wine::WineSession session;
  ASSERT_TRUE(onStandIn(session, *hp));

  const std::string old =
      graphtest::screenFile(graphtest::writtenHeader(), graphtest::distinctRows());
  const std::string picturePath = session.workFolder() + "/pic.bmp";
  if (row.oldPicture) {
    ASSERT_FALSE(wine_runs::putInSession(session, "pic.bmp", old).empty());
    // Read-only for the server, which opens the files of every program, as
    // it would be for a user who is not root.
    if (row.readOnly) {
      ASSERT_EQ(::chmod(picturePath.c_str(), 0444), 0);
      ASSERT_TRUE(session.dropServerPermissionOverride()) << session.lastError();
    }
  }
  std::string rows = graphtest::distinctRows();
  for (char& byte : rows) byte = static_cast<char>(~byte);

  session.limitFileSize(row.fileSizeLimit);
  ASSERT_TRUE(wine_runs::startXferAndChoose(session, "3", "Save image as...",
                                            wine_runs::windowsPathOf(session, "pic.bmp")));
  if (row.rowsTaken) {
    ASSERT_TRUE(session.waitForText("Press K3 to start sending from the HP!"))
        << session.lastError();
    ASSERT_TRUE(hp->startSendPicture(graphtest::asBytes(rows)));
    ASSERT_TRUE(hp->waitPlayDone(wine_runs::kTransferDeadline)) << "K3 play: " << hp->playProblem();
    EXPECT_EQ(hp->itemsDone(), 240) << "rows sent";
  }
  const auto end = wine_runs::waitForEndPrompt(session);
  ASSERT_TRUE(end) << session.lastError();
  const auto verdict = end->find(row.verdict);
  EXPECT_TRUE(verdict) << "no \"" << row.verdict << "\" on the console";
  EXPECT_FALSE(end->find("Image received!"));
  if (!row.rowsTaken) {
    EXPECT_FALSE(end->find("Press K3")) << "K3 was asked for";
  }
  ASSERT_TRUE(wine_runs::quitWithCodeZero(session));

  // Only what was there before the run: no file of the program's own left.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(session.workFolder())) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 4 || name.substr(name.size() - 4) != ".log") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  if (row.oldPicture) {
    EXPECT_EQ(names, std::vector<std::string>{"pic.bmp"});
    EXPECT_TRUE(e2e::readWholeFile(picturePath) == old) << "the old picture was touched";
  } else {
    EXPECT_EQ(names, std::vector<std::string>{}) << "a new name must stay absent";
  }
}

// 4096 bytes: room for less than a third of the picture.
constexpr std::uint64_t kSmallLimit = 4096;

INSTANTIATE_TEST_SUITE_P(Cases, WineFailedPictureWrite,
                         testing::Values(FailedWrite{"ReadOnlyOldPicture", true, true, std::nullopt,
                                                     "Can't create file!", false},
                                         FailedWrite{"SizeLimitOverAnOldPicture", true, false,
                                                     kSmallLimit, "Can't write file!", true},
                                         FailedWrite{"SizeLimitForANewName", false, false,
                                                     kSmallLimit, "Can't write file!", true}),
                         [](const testing::TestParamInfo<FailedWrite>& row) {
                           return std::string(row.param.name);
                         });

// --- The line log as the file of the transfer -------------------------------

// --log names the text that is then chosen to send, or the picture to
// receive into: once the file is chosen the run says it is the log and
// ends with exit code 1 after Enter; the file keeps every byte and nothing
// goes out on COM1.
struct LogAsFile {
  const char* name;
  const char* answer;  // the menu entry
  const char* dialogTitle;
  const char* fileName;
};

void PrintTo(const LogAsFile& row, std::ostream* out) { *out << row.name; }

class WineLogIsTheTransfersFile : public testing::TestWithParam<LogAsFile> {};

TEST_P(WineLogIsTheTransfersFile, IsRefusedAndTheFileKeepsItsBytes) {
  const LogAsFile& row = GetParam();
  const auto hp = StandIn::create();
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  wine::WineSession session;
  ASSERT_TRUE(onStandIn(session, *hp));
  const std::string text = "abc\r\ndef";
  const std::string picture =
      graphtest::screenFile(graphtest::writtenHeader(), graphtest::distinctRows());
  ASSERT_FALSE(wine_runs::putInSession(session, "prog.txt", text).empty());
  ASSERT_FALSE(wine_runs::putInSession(session, "pic.bmp", picture).empty());
  const std::string chosen = wine_runs::windowsPathOf(session, row.fileName);

  wine::ProgramStart start("hp86xfer.exe");
  start.arguments = {"--log", chosen};
  ASSERT_TRUE(session.startProgram(start)) << session.lastError();
  ASSERT_TRUE(session.waitForText("Your choice : ")) << session.lastError();
  ASSERT_TRUE(session.typeIntoConsole(std::string(row.answer) + "\r")) << session.lastError();
  ASSERT_TRUE(wine_runs::chooseInDialog(session, row.dialogTitle, chosen));
  const auto end = wine_runs::waitForEndPrompt(session, 30s);
  ASSERT_TRUE(end) << session.lastError();
  EXPECT_TRUE(end->find(std::string("Can't use ") + row.fileName +
                        ": it is the line log (--log). Nothing sent or received."))
      << "no refusal on the console";
  ASSERT_TRUE(session.typeIntoConsole("\r")) << session.lastError();
  const auto code = session.waitForExit(kEndDeadline);
  ASSERT_TRUE(code) << session.lastError();
  EXPECT_EQ(*code, 1);
  EXPECT_TRUE(e2e::readWholeFile(session.workFolder() + "/prog.txt") == text);
  EXPECT_TRUE(e2e::readWholeFile(session.workFolder() + "/pic.bmp") == picture);
  EXPECT_EQ(e2e::visible(hp->bytesFromPc()), "") << "something went out on COM1";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WineLogIsTheTransfersFile,
    testing::Values(LogAsFile{"TextToSend", "1", "Text to send", "prog.txt"},
                    LogAsFile{"PictureToReceiveInto", "3", "Save image as...", "pic.bmp"}),
    [](const testing::TestParamInfo<LogAsFile>& row) { return std::string(row.param.name); });

}  // namespace
