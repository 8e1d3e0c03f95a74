// Runs that go wrong on the way, end to end: the HP-86B hangs up before,
// during or after each of the three sequences; the terminal goes away in
// the middle of a transfer; two runs want the same port; the text file
// changes while the program waits for the HP file name. In each the
// program must not hang, nothing that it reported as done may be missing
// at the other end, a picture that was there keeps its bytes unless a
// whole new one came in, and the process ends the way it should.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/graph_fixture.h"
#include "e2e/support/program_run.h"
#include "e2e/support/program_test.h"
#include "e2e/support/screens.h"
#include "peer/standin.h"

namespace {

using namespace std::chrono_literals;
using e2e::ProgramRun;
using e2e::visible;

using e2e::Program;

using e2e::kEndPrompt;
const std::string kXferNamePrompt = "HP86 file name               : ";
const std::string kTextSendNamePrompt = "HP86 file name             : ";

// Twenty lines, no two alike, so a line missing or doubled shows.
std::vector<std::string> textLines() {
  std::vector<std::string> lines;
  for (int i = 1; i <= 20; ++i)
    lines.push_back("line " + std::to_string(i) + " of the notes, " +
                    std::string(static_cast<std::size_t>(i), '#'));
  return lines;
}

std::string joinedWithLf(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& line : lines) bytes += line + "\n";
  return bytes;
}

// The three header lines of a text send, with the figures the program
// showed for its survey (both programs label them alike).
std::string textHeader(std::string_view console, const std::string& hpName) {
  auto figure = [console](std::string_view label) {
    const std::size_t at = console.find(label);
    if (at == std::string_view::npos) return std::string("<no ") + std::string(label) + ">";
    const std::size_t from = at + label.size();
    return std::string(console.substr(from, console.find('\r', from) - from));
  };
  return hpName + "\n" + figure("Number of 256 bytes blocs : ") + "\n" +
         figure("Number of lines           : ") + "\n";
}

// The fault tests' fixture: the folder, the stand-in and the program run,
// and the end a hang-up signal gives.
class FaultRun : public e2e::ProgramTest {
 protected:
  void start(Program program) { ASSERT_NO_FATAL_FAILURE(startOnPeer(program)); }

  // Ended by the hang-up signal, after the clean-up closed the link.
  void expectEndedByHangUp() {
    ASSERT_TRUE(e2e::endsBySignal(*run_, SIGHUP)) << "after SIGHUP";
    EXPECT_TRUE(peer_->waitPcClosed(e2e::kDefaultDeadline))
        << "waiting for the stand-in to see the port closed after SIGHUP";
  }
};

// ------------------------------------------------------------ hang-ups

enum class Sequence { Text, PictureSend, PictureReceive };

// When the HP-86B goes away: before its key is pressed, after a number of
// items (its answer to a header line or a line, a row), or once the program
// has said the transfer is done.
enum class Cut { Before, During, After };

// Every item of the sequence.
constexpr int kAll = -1;

struct HangUpRow {
  const char* name;
  Program program;
  Sequence sequence;
  Cut cut;
  int cutAfterItems;  // During: the items the stand-in completes first
  // The items the PC can have done, and so report: a row it sends is done
  // once written; an answer or a row from the HP-86B may be swept away by
  // the hang-up before the PC reads it.
  int fewestDone;
  int mostDone;
  // What the HP-86B keeps: the text's lines or the picture's rows. For a
  // receive, kAll when the new picture replaced the old one, 0 when the old
  // one stays.
  int itemsKept;
};

void PrintTo(const HangUpRow& row, std::ostream* out) { *out << row.name; }

// What the console shows for one sequence, from the line where the
// transfer starts: one piece per item, and the two ways it can end.
struct SequenceConsole {
  std::string startsAfter;  // the text after which the first item goes
  std::vector<std::string> pieces;
  std::string lostEnd;
  std::string doneEnd;
};

SequenceConsole textConsole(Program program) {
  const bool xfer = program == Program::Xfer;
  SequenceConsole console;
  console.startsAfter = xfer ? kXferNamePrompt : kTextSendNamePrompt;
  console.pieces = {"Name sent OK...\r\n", "Number of blocs sent OK...\r\n",
                    "Number of lines sent OK...\r\n\r\nSending lines...\r\n"};
  for (int n = 1; n <= static_cast<int>(textLines().size()); ++n)
    console.pieces.push_back(xfer ? "Line " + std::to_string(n) + " Ok.\r" : "");
  // hp86xfer ends its progress line first; hp86textsend has none.
  const std::string before = xfer ? "\r\n\r\n" : "\r\n";
  console.lostEnd = before + "Serial link lost, transfer stopped!\r\n" + kEndPrompt;
  console.doneEnd = before + "File sent!\r\n" + kEndPrompt;
  return console;
}

SequenceConsole pictureConsole(const std::string& key, const std::string& lines,
                               const std::string& done) {
  SequenceConsole console;
  console.startsAfter = "\r\nPress " + key + "\r\n\r\n" + lines + "\r\n";
  for (int n = 1; n <= graphtest::kRows; ++n)
    console.pieces.push_back("Line " + std::to_string(n) + " Ok.\r");
  console.lostEnd = "\r\n\r\nSerial link lost, transfer stopped!\r\n" + kEndPrompt;
  console.doneEnd = "\r\n\r\n" + done + "\r\n" + kEndPrompt;
  return console;
}

// How many items the console reported done before it ended lost (or done):
// the text must be that many pieces and then the ending. hp86textsend shows
// nothing per line, so more than one count may fit: the fewest and the
// most. Nothing when the text is not of that form.
struct ItemsShown {
  int fewest = -1;
  int most = -1;
};

std::optional<ItemsShown> itemsShown(std::string_view shown, const SequenceConsole& console,
                                     bool lost) {
  const std::string& ending = lost ? console.lostEnd : console.doneEnd;
  std::optional<ItemsShown> fits;
  std::string expected;
  for (std::size_t items = 0;; ++items) {
    if (shown == expected + ending) {
      if (!fits) fits = ItemsShown{static_cast<int>(items), static_cast<int>(items)};
      fits->most = static_cast<int>(items);
    }
    if (items == console.pieces.size()) return fits;
    expected += console.pieces[items];
  }
}

// The rows of the picture sent and of the one received.
const std::string& pictureRows() {
  static const std::string rows = graphtest::distinctRows();
  return rows;
}

// A picture already where the received one goes, longer than a screen
// file, so that a cut tail or a half-replaced file both show.
const std::string& oldPicture() {
  static const std::string picture = [] {
    std::string bytes(13000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>((i * 31 + 5) & 0xFF);
    return bytes;
  }();
  return picture;
}

std::size_t keptOf(int itemsKept, std::size_t all) {
  return itemsKept == kAll ? all : static_cast<std::size_t>(itemsKept);
}

// Nothing the PC counted as done is missing at the HP-86B's end, and
// nothing it holds came from elsewhere.
void expectTextKept(const HangUpRow& row, const StandIn& hp, const e2e::TempFolder&) {
  const auto lines = textLines();
  if (row.cut == Cut::Before) {
    EXPECT_EQ(hp.bytesFromPc(), "") << "nothing can reach an HP-86B that has gone";
    return;
  }
  const PeerReceivedText text = hp.receivedText();
  EXPECT_EQ(text.hpName, "NOTES");
  if (row.cut == Cut::After || row.cutAfterItems >= 3) {
    EXPECT_EQ(text.lineCount, std::to_string(lines.size()));
  }
  const auto linesIn = static_cast<std::ptrdiff_t>(keptOf(row.itemsKept, lines.size()));
  EXPECT_EQ(text.lines, std::vector<std::string>(lines.begin(), lines.begin() + linesIn));
}

void expectRowsKept(const HangUpRow& row, const StandIn& hp, const e2e::TempFolder&) {
  if (row.cut == Cut::Before) {
    EXPECT_EQ(hp.bytesFromPc(), "");
    return;
  }
  const std::string& rows = pictureRows();
  const std::size_t rowsIn = keptOf(row.itemsKept, graphtest::kRows) * graphtest::kRowBytes;
  const std::string got = graphtest::rowsInFile(std::string(
      reinterpret_cast<const char*>(hp.receivedPicture().data()), hp.receivedPicture().size()));
  EXPECT_EQ(visible(got.substr(0, rowsIn)), visible(rows.substr(0, rowsIn)));
  EXPECT_EQ(hp.bytesFromPc(), rows.substr(0, rowsIn)) << "rows go out only on request";
}

void expectPictureKept(const HangUpRow& row, const StandIn& hp, const e2e::TempFolder& folder) {
  const std::string now = e2e::readWholeFile(folder.path() / "got.bmp");
  if (row.itemsKept == kAll) {
    EXPECT_EQ(visible(now), visible(graphtest::screenFile(graphtest::writtenHeader(), pictureRows(),
                                                          '\0', '\0')));
  } else {
    EXPECT_EQ(now.size(), oldPicture().size());
    EXPECT_TRUE(now == oldPicture()) << "the picture that was there must keep its bytes";
  }
  EXPECT_EQ(hp.bytesFromPc(), "") << "nothing goes to the HP-86B during a receive";
}

// Each sequence as a user starts it and as its far end shows it.
struct Transfer {
  std::string fileName;
  std::string menuAnswer;
  std::string hpName;  // typed once the key is pressed; empty when none is asked
  std::string fileBefore;
  SequenceConsole (*console)(Program program);
  testing::AssertionResult (*pressKey)(StandIn& hp);
  void (*expectKept)(const HangUpRow& row, const StandIn& hp, const e2e::TempFolder& folder);
};

const Transfer& transferOf(Sequence sequence) {
  static const Transfer kTransfers[] = {
      {"notes.txt", "1", "NOTES", joinedWithLf(textLines()), textConsole,
       [](StandIn& hp) { return testing::AssertionResult(hp.start(PeerPlay::ReceiveText)); },
       expectTextKept},
      {"pic.bmp", "2", "", graphtest::screenFile(graphtest::writtenHeader(), pictureRows()),
       [](Program) {
         return pictureConsole("K2 to start receiving on the HP!", "Sending lines...",
                               "Image sent!");
       },
       [](StandIn& hp) { return testing::AssertionResult(hp.start(PeerPlay::ReceivePicture)); },
       expectRowsKept},
      {"got.bmp", "3", "", oldPicture(),
       [](Program) {
         return pictureConsole("K3 to start sending from the HP!", "Receiving lines...",
                               "Image received!");
       },
       [](StandIn& hp) {
         return testing::AssertionResult(hp.startSendPicture(graphtest::asBytes(pictureRows())));
       },
       expectPictureKept},
  };
  return kTransfers[static_cast<int>(sequence)];
}

class HangUp : public FaultRun, public testing::WithParamInterface<HangUpRow> {};

TEST_P(HangUp, ProgramReportsTheCutAndEndsWithCodeZero) {
  const HangUpRow& row = GetParam();
  const Transfer& transfer = transferOf(row.sequence);
  const SequenceConsole console = transfer.console(row.program);
  folder_.writeFile(transfer.fileName, transfer.fileBefore);

  PeerBehaviour behaviour;
  if (row.cut == Cut::During) behaviour.hangUpAfterItems = row.cutAfterItems;
  ASSERT_NO_FATAL_FAILURE(makePeer(behaviour));
  ASSERT_NO_FATAL_FAILURE(start(row.program));
  ASSERT_TRUE(e2e::answer(*run_, row.program, transfer.menuAnswer, transfer.fileName));
  ASSERT_TRUE(run_->waitForOutput(console.startsAfter));
  const std::size_t startsAt = run_->output().size() - run_->outputAfterLastMatch().size();

  // The HP-86B goes away before its key is pressed, or the key is pressed.
  if (row.cut == Cut::Before) {
    peer_->hangUp();
  } else {
    ASSERT_TRUE(transfer.pressKey(*peer_));
  }
  if (!transfer.hpName.empty()) {
    ASSERT_TRUE(run_->write(transfer.hpName + "\n"));
  }
  const bool lost = row.cut != Cut::After;
  ASSERT_TRUE(run_->waitForOutput(lost ? console.lostEnd : console.doneEnd))
      << "the run must not hang after the cut";
  // The HP-86B goes away once the program has said the transfer is done.
  if (row.cut == Cut::After) peer_->hangUp();
  ASSERT_NO_FATAL_FAILURE(quit(*run_));

  const std::string shown = run_->output().substr(startsAt);
  const auto items = itemsShown(shown, console, lost);
  ASSERT_TRUE(items) << "the console from the start of the transfer: " << visible(shown);
  const auto all = console.pieces.size();
  const auto fewest = static_cast<int>(keptOf(row.fewestDone, all));
  const auto most = static_cast<int>(keptOf(row.mostDone, all));
  EXPECT_TRUE(items->most >= fewest && items->fewest <= most)
      << "the console shows " << items->fewest << " to " << items->most
      << " items done, the PC can have done " << fewest << " to " << most << ": " << visible(shown);

  if (row.cut != Cut::Before) {
    ASSERT_TRUE(peer_->waitPlayDone(e2e::kDefaultDeadline))
        << "waiting for the stand-in's play to end";
  }
  transfer.expectKept(row, *peer_, folder_);
  EXPECT_EQ(folder_.names(), std::vector<std::string>{transfer.fileName});
}

// Text: three header items, then the twenty lines. A picture: 240 rows.
INSTANTIATE_TEST_SUITE_P(
    EachSequence, HangUp,
    testing::Values(
        HangUpRow{"TextBefore", Program::Xfer, Sequence::Text, Cut::Before, 0, 0, 0, 0},
        HangUpRow{"TextDuringHeader", Program::Xfer, Sequence::Text, Cut::During, 2, 1, 2, 0},
        HangUpRow{"TextDuringLines", Program::Xfer, Sequence::Text, Cut::During, 3 + 7, 9, 10, 7},
        HangUpRow{"TextAfter", Program::Xfer, Sequence::Text, Cut::After, 0, kAll, kAll, kAll},
        HangUpRow{"TextSendBefore", Program::TextSend, Sequence::Text, Cut::Before, 0, 0, 0, 0},
        HangUpRow{"TextSendDuringLines", Program::TextSend, Sequence::Text, Cut::During, 3 + 7, 9,
                  10, 7},
        HangUpRow{"TextSendAfter", Program::TextSend, Sequence::Text, Cut::After, 0, kAll, kAll,
                  kAll},
        HangUpRow{"PictureSendBefore", Program::Xfer, Sequence::PictureSend, Cut::Before, 0, 0, 0,
                  0},
        HangUpRow{"PictureSendDuring", Program::Xfer, Sequence::PictureSend, Cut::During, 100, 100,
                  100, 100},
        HangUpRow{"PictureSendAfter", Program::Xfer, Sequence::PictureSend, Cut::After, 0, kAll,
                  kAll, kAll},
        HangUpRow{"PictureReceiveBefore", Program::Xfer, Sequence::PictureReceive, Cut::Before, 0,
                  0, 0, 0},
        HangUpRow{"PictureReceiveDuring", Program::Xfer, Sequence::PictureReceive, Cut::During, 100,
                  0, 100, 0},
        HangUpRow{"PictureReceiveAfter", Program::Xfer, Sequence::PictureReceive, Cut::After, 0,
                  kAll, kAll, kAll}),
    [](const testing::TestParamInfo<HangUpRow>& each) { return std::string(each.param.name); });

// ------------------------------------------------- the terminal goes away

struct TerminalGoneCase {
  const char* name;
  Program program;
};

void PrintTo(const TerminalGoneCase& c, std::ostream* out) { *out << c.name; }

class TerminalGoneDuringTextSend : public FaultRun,
                                   public testing::WithParamInterface<TerminalGoneCase> {};

// The HP-86B falls quiet after the header and two lines, so the send is
// under way and far from its end when the hang-up comes, however the two
// sides are paced.
TEST_P(TerminalGoneDuringTextSend, LinkIsClosedAndTheProcessEndsByTheSignal) {
  const Program program = GetParam().program;
  const auto lines = textLines();
  folder_.writeFile("notes.txt", joinedWithLf(lines));
  PeerBehaviour quiet;
  quiet.quietAfterItems = 3 + 2;
  ASSERT_NO_FATAL_FAILURE(makePeer(quiet));
  ASSERT_NO_FATAL_FAILURE(start(program));
  ASSERT_TRUE(e2e::answer(*run_, program, "1", "notes.txt"));
  ASSERT_TRUE(
      run_->waitForOutput(program == Program::Xfer ? kXferNamePrompt : kTextSendNamePrompt));
  ASSERT_TRUE(peer_->start(PeerPlay::ReceiveText));
  ASSERT_TRUE(run_->write("NOTES\n"));

  const std::string header = textHeader(run_->output(), "NOTES");
  const std::string wholeSend = header + joinedWithLf(lines);
  // The third line has come and waits for its answer.
  const std::size_t threeLinesIn =
      header.size() + lines[0].size() + lines[1].size() + lines[2].size() + 3;
  ASSERT_TRUE(peer_->waitBytesFromPc(threeLinesIn, e2e::kDefaultDeadline))
      << "waiting for the first three lines at the stand-in; it got "
      << visible(peer_->bytesFromPc());
  ASSERT_TRUE(run_->sendSignal(SIGHUP));
  ASSERT_NO_FATAL_FAILURE(expectEndedByHangUp());

  // What went out is the start of the send, cut short where the HP-86B
  // fell quiet.
  const std::string got = peer_->bytesFromPc();
  EXPECT_EQ(visible(got), visible(wholeSend.substr(0, threeLinesIn)));
  EXPECT_EQ(e2e::readWholeFile(folder_.path() / "notes.txt"), joinedWithLf(lines))
      << "the text must be left alone";
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, TerminalGoneDuringTextSend,
                         testing::Values(TerminalGoneCase{"Xfer", Program::Xfer},
                                         TerminalGoneCase{"TextSend", Program::TextSend}),
                         [](const testing::TestParamInfo<TerminalGoneCase>& each) {
                           return std::string(each.param.name);
                         });

// The HP-86B falls quiet after five rows, so the hang-up comes with most
// of the picture still to come.
TEST_F(FaultRun, TerminalGoneDuringAReceiveLeavesTheOldPictureAlone) {
  const std::string oldPicture =
      graphtest::screenFile(graphtest::writtenHeader(), std::string(graphtest::kAllRowBytes, 'o'));
  folder_.writeFile("got.bmp", oldPicture);
  PeerBehaviour quiet;
  quiet.quietAfterItems = 5;
  ASSERT_NO_FATAL_FAILURE(makePeer(quiet));
  ASSERT_NO_FATAL_FAILURE(start(Program::Xfer));
  ASSERT_TRUE(e2e::answer(*run_, Program::Xfer, "3", "got.bmp"));
  ASSERT_TRUE(run_->waitForOutput("Receiving lines...\r\n"));
  ASSERT_TRUE(peer_->startSendPicture(graphtest::asBytes(graphtest::distinctRows())));
  ASSERT_TRUE(run_->waitForOutput("Line 5 Ok.\r"));
  ASSERT_TRUE(run_->sendSignal(SIGHUP));
  ASSERT_NO_FATAL_FAILURE(expectEndedByHangUp());

  EXPECT_EQ(peer_->itemsDone(), 5);
  EXPECT_TRUE(e2e::readWholeFile(folder_.path() / "got.bmp") == oldPicture)
      << "the picture that was there must keep its bytes";
  EXPECT_EQ(folder_.names(), std::vector<std::string>{"got.bmp"});
}

// ------------------------------------------- a signal during a receive

// The new picture is a file of its own until it is whole. However the run
// ends (SIGKILL included, where the file system makes files without a
// name), nothing of it may stay in the folder: an old picture keeps its
// bytes, a new name stays absent. On a file system that makes no unnamed
// files (the preloaded library plays one) the new file has a name while it
// grows, and every signal but SIGKILL must still remove it.
enum class SignalMoment {
  K3Wait,      // the alert shown, the HP-86B silent
  MidReceive,  // rows coming in at 9600 baud, a few already stored
};

struct SignalCase {
  const char* name;
  int signalNumber;
  SignalMoment moment;
  bool oldPicture;    // a picture of that name is there before the run
  bool unnamedFiles;  // the file system makes files without a name
};

void PrintTo(const SignalCase& each, std::ostream* out) { *out << each.name; }

class SignalDuringAReceive : public FaultRun, public testing::WithParamInterface<SignalCase> {};

TEST_P(SignalDuringAReceive, LeavesNoNewFileInTheFolder) {
  const SignalCase& each = GetParam();
  const std::string oldPicture =
      graphtest::screenFile(graphtest::writtenHeader(), std::string(graphtest::kAllRowBytes, 'o'));
  if (each.oldPicture) folder_.writeFile("got.bmp", oldPicture);
  PeerBehaviour paced;
  paced.paceAt9600 = true;
  ASSERT_NO_FATAL_FAILURE(makePeer(paced));
  e2e::ProgramOptions options = e2e::optionsFor(Program::Xfer, folder_.path(), peer_->slavePath());
  // No core file of SIGQUIT or SIGABRT in the folder looked at.
  options.program = "/bin/sh";
  options.arguments = {"-c", "ulimit -c 0; exec \"$0\"", HP86XFER_PATH};
  if (!each.unnamedFiles) e2e::preloadInto(options, HP86_NO_UNNAMED_FILES_PATH);
  run_ = e2e::startRun(options);
  ASSERT_TRUE(run_);
  ASSERT_TRUE(e2e::answer(*run_, Program::Xfer, "3", "got.bmp"));
  ASSERT_TRUE(run_->waitForOutput("Receiving lines...\r\n"));
  if (each.moment == SignalMoment::MidReceive) {
    ASSERT_TRUE(peer_->startSendPicture(graphtest::asBytes(graphtest::distinctRows())));
    ASSERT_TRUE(run_->waitForOutput("Line 5 Ok.\r"));
  }

  // The new file is made before the alert: without a name, or with one.
  const std::vector<std::string> before = folder_.names();
  const std::vector<std::string> targetOnly =
      each.oldPicture ? std::vector<std::string>{"got.bmp"} : std::vector<std::string>{};
  if (each.unnamedFiles) {
    EXPECT_EQ(before, targetOnly) << "the new file has a name while it is incomplete";
  } else {
    EXPECT_EQ(before.size(), targetOnly.size() + 1) << "no named new file beside the target";
  }

  ASSERT_TRUE(run_->sendSignal(each.signalNumber));
  ASSERT_TRUE(e2e::endsBySignal(*run_, each.signalNumber));
  EXPECT_EQ(folder_.names(), targetOnly);
  if (each.oldPicture) {
    EXPECT_TRUE(e2e::readWholeFile(folder_.path() / "got.bmp") == oldPicture)
        << "the picture that was there must keep its bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignalDuringAReceive,
    testing::Values(
        SignalCase{"CtrlCAtTheK3Wait", SIGINT, SignalMoment::K3Wait, true, true},
        SignalCase{"TermMidReceive", SIGTERM, SignalMoment::MidReceive, true, true},
        SignalCase{"QuitAtTheK3WaitForANewName", SIGQUIT, SignalMoment::K3Wait, false, true},
        SignalCase{"KillMidReceive", SIGKILL, SignalMoment::MidReceive, true, true},
        SignalCase{"KillAtTheK3WaitForANewName", SIGKILL, SignalMoment::K3Wait, false, true},
        SignalCase{"NamedCtrlCMidReceive", SIGINT, SignalMoment::MidReceive, true, false},
        SignalCase{"NamedTermAtTheK3WaitForANewName", SIGTERM, SignalMoment::K3Wait, false, false},
        SignalCase{"NamedQuitMidReceive", SIGQUIT, SignalMoment::MidReceive, true, false},
        SignalCase{"NamedAlarmAtTheK3Wait", SIGALRM, SignalMoment::K3Wait, true, false},
        SignalCase{"NamedHangUpMidReceive", SIGHUP, SignalMoment::MidReceive, false, false}),
    [](const testing::TestParamInfo<SignalCase>& each) { return std::string(each.param.name); });

// ------------------------------------------------- two runs, one port

struct TwoRunsCase {
  const char* name;
  Program first;
  Program second;
};

void PrintTo(const TwoRunsCase& c, std::ostream* out) { *out << c.name; }

class TwoRunsAtOnce : public FaultRun, public testing::WithParamInterface<TwoRunsCase> {};

// Both are started and answered together; whichever opens the port first
// keeps it, the other gets the port's error line, and both end with code 0.
TEST_P(TwoRunsAtOnce, OneGetsThePortTheOtherItsErrorLineAndBothEndCleanly) {
  const auto lines = textLines();
  folder_.writeFile("notes.txt", joinedWithLf(lines));
  ASSERT_NO_FATAL_FAILURE(makePeer());
  const Program programs[2] = {GetParam().first, GetParam().second};
  std::unique_ptr<ProgramRun> runs[2];
  for (int i = 0; i < 2; ++i) {
    runs[i] = startProgram(programs[i], peer_->slavePath());
    ASSERT_TRUE(runs[i]);
  }
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(e2e::answer(*runs[i], programs[i], "1", "notes.txt"));

  // The port's lines come before the notice for the chosen file.
  const std::string opened = "SerialPort COM1 opened with success\r\nSpeed is set to 9600\r\n";
  const std::string refused = e2e::portRefused(peer_->slavePath(), "in use by another program");
  int owner = -1;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(runs[i]->waitForOutput("Parsing notes.txt")) << "run " << i;
    const std::string& shown = runs[i]->output();
    const bool got = shown.find(opened) != std::string::npos;
    const bool lost = shown.find(refused) != std::string::npos;
    ASSERT_NE(got, lost) << "run " << i << " shows: " << visible(shown);
    if (got) {
      ASSERT_EQ(owner, -1) << "both runs opened the port";
      owner = i;
    }
  }
  ASSERT_NE(owner, -1) << "neither run opened the port";
  const int other = 1 - owner;

  // The run without the port says so and ends; the owner's send is
  // untouched by it.
  ASSERT_TRUE(runs[other]->waitForOutput("Serial port not open, nothing sent!\r\n" + kEndPrompt));
  ASSERT_NO_FATAL_FAILURE(quit(*runs[other]));

  ASSERT_TRUE(runs[owner]->waitForOutput(programs[owner] == Program::Xfer ? kXferNamePrompt
                                                                          : kTextSendNamePrompt));
  ASSERT_TRUE(peer_->start(PeerPlay::ReceiveText));
  ASSERT_TRUE(runs[owner]->write("NOTES\n"));
  ASSERT_TRUE(runs[owner]->waitForOutput("File sent!\r\n" + kEndPrompt));
  ASSERT_NO_FATAL_FAILURE(quit(*runs[owner]));
  ASSERT_TRUE(peer_->waitPlayDone(e2e::kDefaultDeadline)) << "waiting for the K1 play to end";
  EXPECT_EQ(visible(peer_->bytesFromPc()),
            visible(textHeader(runs[owner]->output(), "NOTES") + joinedWithLf(lines)));
  EXPECT_TRUE(peer_->waitPcClosed(e2e::kDefaultDeadline))
      << "waiting for the port to be closed at the end";
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, TwoRunsAtOnce,
    testing::Values(TwoRunsCase{"TwoXfer", Program::Xfer, Program::Xfer},
                    TwoRunsCase{"TwoTextSend", Program::TextSend, Program::TextSend},
                    TwoRunsCase{"XferAndTextSend", Program::Xfer, Program::TextSend}),
    [](const testing::TestParamInfo<TwoRunsCase>& each) { return std::string(each.param.name); });

// ------------------------------------- the file changes under the program

struct ChangingFileCase {
  const char* name;
  Program program;
  std::string surveyed;  // the file while it is surveyed
  std::string sent;      // the file once the HP file name is typed
  std::string figures;   // the block count and the line count of the survey
  std::vector<std::string> linesSent;
  std::string closing;  // the line that ends the send
};

// What the two ways a changed file ends are closed with.
const std::string kChangedCut =
    "File changed while it was sent, transfer stopped! The HP-86B waits for the rest of it: stop "
    "its program there.";
const std::string kChangedComplete =
    "File changed while it was sent! The HP-86B has the lines announced, which are not the file "
    "as it is now.";

void PrintTo(const ChangingFileCase& c, std::ostream* out) { *out << c.name; }

class FileChangesBeforeTheSend : public FaultRun,
                                 public testing::WithParamInterface<ChangingFileCase> {};

// The HP-86B is played by hand here: it answers every line that comes.
// The figures sent are the survey's, and no line goes past them: not past
// the line count, nor past the line bytes it made room for.
TEST_P(FileChangesBeforeTheSend, TheFiguresStayAndNoLineGoesPastThem) {
  const ChangingFileCase& c = GetParam();
  const auto file = folder_.writeFile("notes.txt", c.surveyed);
  ASSERT_NO_FATAL_FAILURE(makePeer());
  ASSERT_NO_FATAL_FAILURE(start(c.program));
  ASSERT_TRUE(e2e::answer(*run_, c.program, "1", "notes.txt"));
  ASSERT_TRUE(
      run_->waitForOutput(c.program == Program::Xfer ? kXferNamePrompt : kTextSendNamePrompt));

  // Rewritten in place, as an editor that saves over the file does.
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << c.sent;
  }
  ASSERT_TRUE(run_->write("NOTES\n"));

  std::string expected = "NOTES\n" + c.figures;
  for (const auto& line : c.linesSent) expected += line + "\n";
  const auto lineEnds =
      static_cast<std::size_t>(std::count(expected.begin(), expected.end(), '\n'));
  for (std::size_t answered = 0; answered < lineEnds; ++answered) {
    const auto deadline = std::chrono::steady_clock::now() + e2e::kDefaultDeadline;
    for (;;) {
      const std::string got = peer_->bytesFromPc();
      if (static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n')) > answered) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "waiting for line " << answered + 1 << " of " << lineEnds << "; the stand-in got "
          << visible(got);
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(peer_->writeToPc("\r"));
  }

  const std::string done = (c.program == Program::Xfer ? "\r\n\r\n" : "\r\n") + c.closing + "\r\n";
  ASSERT_TRUE(run_->waitForOutput(done + kEndPrompt));
  ASSERT_NO_FATAL_FAILURE(quit(*run_));
  EXPECT_EQ(visible(peer_->bytesFromPc()), visible(expected));
  if (c.program == Program::Xfer) {
    const std::string progress = e2e::progressLines(static_cast<int>(c.linesSent.size()));
    EXPECT_NE(run_->output().find("Sending lines...\r\n" + progress + done), std::string::npos)
        << visible(run_->output());
  }
}

INSTANTIATE_TEST_SUITE_P(
    GrowsOrShrinks, FileChangesBeforeTheSend,
    testing::Values(
        // 2 lines of 1 byte: 2 + 12 bytes, one block. The two lines go,
        // and no more.
        ChangingFileCase{"Grows",
                         Program::Xfer,
                         "a\nb\n",
                         "a\nb\nthird, a longer line\r\nd",
                         "1\n2\n",
                         {"a", "b"},
                         kChangedComplete},
        // 300 bytes in 3 lines: 318 bytes, two blocks. The line of 5000
        // would pass the bytes announced: it never goes.
        ChangingFileCase{
            "GrowsOnTextSend",
            Program::TextSend,
            std::string(100, 'x') + "\n" + std::string(100, 'y') + "\n" + std::string(100, 'z'),
            std::string(100, 'x') + "\n" + std::string(5000, 'w') + "\n" + std::string(100, 'z') +
                "\nmore\n",
            "2\n3\n",
            {std::string(100, 'x')},
            kChangedCut},
        // 14 bytes in 4 lines: 38 bytes, one block.
        ChangingFileCase{"Shrinks",
                         Program::Xfer,
                         "one\ntwo\nthree\nfour\n",
                         "one\n",
                         "1\n4\n",
                         {"one"},
                         kChangedCut},
        ChangingFileCase{
            "Emptied", Program::Xfer, "one\ntwo\nthree\nfour\n", "", "1\n4\n", {}, kChangedCut},
        ChangingFileCase{"EmptiedOnTextSend",
                         Program::TextSend,
                         "one\ntwo\nthree\nfour\n",
                         "",
                         "1\n4\n",
                         {},
                         kChangedCut}),
    [](const testing::TestParamInfo<ChangingFileCase>& each) {
      return std::string(each.param.name);
    });

}  // namespace
