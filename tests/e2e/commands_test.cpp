// The commands of both programs against the HP-86B stand-in: several files
// in one run under their names, pictures both ways, each exit code, the
// --wait limit, a closed input, and the counting line that only a terminal
// gets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/graph_fixture.h"
#include "e2e/support/command_run.h"
#include "e2e/support/program_run.h"
#include "e2e/support/program_test.h"
#include "e2e/text_run.h"

namespace {

using namespace std::chrono_literals;
using e2e::Program;
using e2e::ProgramEnd;
using graphtest::distinctRows;
using graphtest::screenFile;
using graphtest::writtenHeader;

// The words before the files: hp86xfer's command name, none for
// hp86textsend.
std::vector<std::string> sendText(Program program, std::vector<std::string> files) {
  if (program == Program::Xfer) files.insert(files.begin(), "send-text");
  return files;
}

class Commands : public e2e::ProgramTest {
 protected:
  // A run of the program with these arguments, COM1 on the stand-in (or
  // on port when one is given), the console on pipes or a terminal.
  void startCommand(Program program, const std::vector<std::string>& arguments,
                    bool terminal = false, const std::string& port = {}) {
    e2e::ProgramOptions options =
        e2e::optionsFor(program, folder_.path(), port.empty() ? peer_->slavePath() : port);
    options.arguments = arguments;
    if (terminal) e2e::onTerminal(options);
    run_ = e2e::startRun(options);
    ASSERT_TRUE(run_ != nullptr);
  }

  // The key pressed once its line shows; then the play runs to its end.
  void pressAfter(const std::string& keyLine, PeerPlay play) {
    ASSERT_TRUE(run_->waitForOutput(keyLine)) << lineSoFar();
    ASSERT_TRUE(peer_->start(play));
    ASSERT_TRUE(peer_->waitPlayDone(30s)) << "waiting for the stand-in's play to end\n"
                                          << lineSoFar();
  }

  // The run ends by exit() with this code; everything it wrote is in.
  void expectExit(int code, std::chrono::milliseconds deadline = e2e::kDefaultDeadline) {
    ProgramEnd end;
    ASSERT_TRUE(run_->waitForEnd(end, deadline)) << lineSoFar();
    ASSERT_TRUE(run_->waitForOutputEnd());
    EXPECT_TRUE(end.exited && end.code == code) << "the run " << end.describe() << "\n"
                                                << e2e::visible(run_->output());
  }
};

class SendTextCommand : public Commands, public testing::WithParamInterface<Program> {};

TEST_P(SendTextCommand, SendsEachFileInTurnUnderItsNameWithoutAQuestion) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  folder_.writeFile("fan.bas", "10 A\r\n20 B\n");
  folder_.writeFile("two.lst.txt", "X");
  ASSERT_NO_FATAL_FAILURE(
      startCommand(GetParam(), sendText(GetParam(), {"fan.bas", "two.lst.txt"})));
  // Nothing is ever read: the input at its end from the start changes
  // nothing.
  ASSERT_TRUE(run_->endInput());

  ASSERT_NO_FATAL_FAILURE(pressAfter("Press K1 to start receiving on the HP! (fan.bas as fan)\n",
                                     PeerPlay::ReceiveText));
  PeerReceivedText first = peer_->receivedText();
  EXPECT_EQ(first.hpName, "fan");
  EXPECT_EQ(first.blockCount, "1");
  EXPECT_EQ(first.lineCount, "2");
  EXPECT_EQ(first.lines, (std::vector<std::string>{"10 A", "20 B"}));
  // 4 + 4 bytes: the line ends are not counted, as the menu's "Total size"
  // counts none.
  ASSERT_TRUE(run_->waitForOutput("fan.bas: sent as fan, 2 lines, 8 B in 0:0"));

  ASSERT_NO_FATAL_FAILURE(pressAfter(
      "Press K1 to start receiving on the HP! (two.lst.txt as two.lst)\n", PeerPlay::ReceiveText));
  EXPECT_EQ(peer_->receivedText().hpName, "two.lst");
  EXPECT_EQ(peer_->receivedText().lines, (std::vector<std::string>{"X"}));
  ASSERT_TRUE(run_->waitForOutput("two.lst.txt: sent as two.lst, 1 line, 1 B in 0:0"));
  ASSERT_NO_FATAL_FAILURE(expectExit(0));

  // The same bytes on the line as a send through the menu: name, blocks,
  // lines, each line, each answered.
  EXPECT_EQ(e2e::visible(peer_->bytesFromPc()),
            e2e::visible("fan\n1\n2\n10 A\n20 B\ntwo.lst\n1\n1\nX\n"));
  // On a pipe: no line written over, no menu, no end prompt, POSIX line
  // ends.
  const std::string& output = run_->output();
  EXPECT_EQ(output.find('\r'), std::string::npos) << e2e::visible(output);
  EXPECT_EQ(output.find("ENTER to quit"), std::string::npos);
  EXPECT_EQ(output.find("Line "), std::string::npos);
  EXPECT_EQ(output.find("Not sent"), std::string::npos);
}

TEST_P(SendTextCommand, NameGivesTheHpNameOfTheOneFile) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  folder_.writeFile("fan.bas", "10 A\n");
  std::vector<std::string> arguments = sendText(GetParam(), {"fan.bas"});
  arguments.insert(arguments.end(), {"--name", "FAN2", "--wait", "60"});
  ASSERT_NO_FATAL_FAILURE(startCommand(GetParam(), arguments));
  // The key is pressed well inside the limit: the limit does not end it.
  ASSERT_NO_FATAL_FAILURE(pressAfter("Press K1 to start receiving on the HP! (fan.bas as FAN2)\n",
                                     PeerPlay::ReceiveText));
  EXPECT_EQ(peer_->receivedText().hpName, "FAN2");
  ASSERT_NO_FATAL_FAILURE(expectExit(0));
}

// A text the HP-86B never answers, with --wait 1: one line names the key,
// the rest is not sent, exit code 1.
TEST_P(SendTextCommand, WaitLimitSaysWhichKeyWasNotPressedAndStopsTheRest) {
  PeerBehaviour silent;
  silent.silent = true;
  ASSERT_NO_FATAL_FAILURE(makePeer(silent));
  folder_.writeFile("a.bas", "10 A\n");
  folder_.writeFile("b.bas", "10 B\n");
  std::vector<std::string> arguments = sendText(GetParam(), {"a.bas", "b.bas"});
  arguments.insert(arguments.end(), {"--wait", "1"});
  ASSERT_NO_FATAL_FAILURE(startCommand(GetParam(), arguments));
  ASSERT_TRUE(run_->waitForOutput("Press K1 to start receiving on the HP! (a.bas as a)\n"));
  ASSERT_TRUE(run_->waitForOutput(
      "a.bas: no answer from the HP-86B within 1 s: K1 was not pressed there\n"));
  ASSERT_TRUE(run_->waitForOutput("Not sent: a.bas b.bas\n"));
  ASSERT_NO_FATAL_FAILURE(expectExit(1));
  // Only the first file's name went out, once.
  EXPECT_EQ(e2e::visible(peer_->bytesFromPc()), "a\\n");
}

// The link goes during the first file: its line, the rest not sent.
TEST_P(SendTextCommand, LostLinkStopsTheRest) {
  PeerBehaviour behaviour;
  behaviour.hangUpAfterItems = 4;  // name, blocks, lines, one line
  ASSERT_NO_FATAL_FAILURE(makePeer(behaviour));
  folder_.writeFile("a.bas", "10 A\n20 B\n30 C\n");
  folder_.writeFile("b.bas", "10 B\n");
  ASSERT_NO_FATAL_FAILURE(startCommand(GetParam(), sendText(GetParam(), {"a.bas", "b.bas"})));
  ASSERT_NO_FATAL_FAILURE(
      pressAfter("Press K1 to start receiving on the HP! (a.bas as a)\n", PeerPlay::ReceiveText));
  ASSERT_TRUE(run_->waitForOutput("a.bas: Serial link lost, transfer stopped!\n"));
  ASSERT_TRUE(run_->waitForOutput("Not sent: a.bas b.bas\n"));
  ASSERT_NO_FATAL_FAILURE(expectExit(1));
}

// A file that is not there stops the run before the port is opened.
TEST_P(SendTextCommand, MissingFileIsRefusedBeforeThePortOpens) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  folder_.writeFile("a.bas", "10 A\n");
  // COM1 a path where nothing is: an open tried would add its error lines.
  ASSERT_NO_FATAL_FAILURE(
      startCommand(GetParam(), sendText(GetParam(), {"a.bas", "missing.bas", "my prog.bas"}), false,
                   folder_.missingPath().string()));
  ASSERT_NO_FATAL_FAILURE(expectExit(1));
  // Each named with the program and the system's reason.
  const std::string program = e2e::programName(GetParam());
  EXPECT_EQ(e2e::visible(run_->output()),
            e2e::visible(program + ": missing.bas: No such file or directory\n" + program +
                         ": my prog.bas: No such file or directory\n"
                         "Not sent: a.bas missing.bas 'my prog.bas'\n"));
}

TEST_P(SendTextCommand, PortThatDoesNotOpenIsExitCodeOne) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  folder_.writeFile("a.bas", "10 A\n");
  const std::string nowhere = folder_.missingPath().string();
  ASSERT_NO_FATAL_FAILURE(
      startCommand(GetParam(), sendText(GetParam(), {"a.bas"}), false, nowhere));
  ASSERT_NO_FATAL_FAILURE(expectExit(1));
  EXPECT_EQ(e2e::visible(run_->output()),
            e2e::visible("Error, can't open the serial port: COM1\n   " + nowhere +
                         ": no such device\nNot sent: a.bas\n"));
}

TEST_P(SendTextCommand, WrongUseIsExitCodeTwoAndOpensNothing) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  folder_.writeFile("a.bas", "10 A\n");
  folder_.writeFile("b.bas", "10 B\n");
  std::vector<std::string> arguments = sendText(GetParam(), {"a.bas", "b.bas"});
  arguments.insert(arguments.end(), {"--name", "X"});
  ASSERT_NO_FATAL_FAILURE(
      startCommand(GetParam(), arguments, false, folder_.missingPath().string()));
  ASSERT_NO_FATAL_FAILURE(expectExit(2));
  const std::string program = e2e::programName(GetParam());
  EXPECT_EQ(e2e::visible(run_->output()),
            e2e::visible(program + ": option --name names one file, not 2\nTry '" + program +
                         " --help'.\n"));
}

// Ctrl+C while the second file waits for its key: the file not sent
// named, and the process ended by SIGINT, as a shell expects of it.
TEST_P(SendTextCommand, CtrlCBetweenTransfersEndsBySigint) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  folder_.writeFile("a.bas", "10 A\n");
  folder_.writeFile("b.bas", "10 B\n");
  ASSERT_NO_FATAL_FAILURE(startCommand(GetParam(), sendText(GetParam(), {"a.bas", "b.bas"})));
  ASSERT_NO_FATAL_FAILURE(
      pressAfter("Press K1 to start receiving on the HP! (a.bas as a)\n", PeerPlay::ReceiveText));
  // The second file's name waits for an answer no play gives.
  ASSERT_TRUE(run_->waitForOutput("Press K1 to start receiving on the HP! (b.bas as b)\n"));
  ASSERT_TRUE(peer_->waitBytesFromPc(std::string("a\n1\n1\n10 A\nb\n").size(), 10s));
  ASSERT_TRUE(run_->sendSignal(SIGINT));
  ASSERT_TRUE(e2e::endsBySignal(*run_, SIGINT));
  EXPECT_NE(run_->output().find("Stopped by Ctrl+C.\nNot sent: b.bas\n"), std::string::npos)
      << e2e::visible(run_->output());
}

INSTANTIATE_TEST_SUITE_P(Programs, SendTextCommand,
                         testing::Values(Program::Xfer, Program::TextSend));

// Ctrl+C once the HP-86B has begun to take a text: the line says it is
// left in the middle of it.
TEST_F(Commands, CtrlCDuringATransferSaysTheHpIsLeftInTheMiddle) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  folder_.writeFile("a.bas", "10 A\n20 B\n30 C\n");
  ASSERT_NO_FATAL_FAILURE(startCommand(Program::Xfer, {"send-text", "a.bas"}));
  ASSERT_TRUE(run_->waitForOutput("Press K1 to start receiving on the HP! (a.bas as a)\n"));
  // The test answers by hand: the name and the two counts, then the first
  // line is left unanswered.
  ASSERT_TRUE(peer_->waitBytesFromPc(2, 10s));
  ASSERT_TRUE(peer_->writeToPc("\r"));
  ASSERT_TRUE(peer_->waitBytesFromPc(4, 10s));
  ASSERT_TRUE(peer_->writeToPc("\r"));
  ASSERT_TRUE(peer_->waitBytesFromPc(6, 10s));
  ASSERT_TRUE(peer_->writeToPc("\r"));
  ASSERT_TRUE(peer_->waitBytesFromPc(11, 10s)) << "waiting for the first line";
  ASSERT_TRUE(run_->sendSignal(SIGINT));
  ASSERT_TRUE(e2e::endsBySignal(*run_, SIGINT));
  EXPECT_NE(run_->output().find("Stopped by Ctrl+C: the HP-86B is left in the middle of the "
                                "transfer of a.bas. Stop its program there"),
            std::string::npos)
      << e2e::visible(run_->output());
  EXPECT_NE(run_->output().find("Not sent: a.bas\n"), std::string::npos);
}

// On a terminal one line counts up in place, with the total; the closing
// line takes its place.
TEST_F(Commands, TerminalGetsTheCountingLineWithTheTotal) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  folder_.writeFile("fan.bas", "10 A\n20 B\n30 C\n");
  ASSERT_NO_FATAL_FAILURE(startCommand(Program::TextSend, {"fan.bas"}, true));
  ASSERT_NO_FATAL_FAILURE(
      pressAfter("Press K1 to start receiving on the HP! (fan.bas as fan)", PeerPlay::ReceiveText));
  ASSERT_NO_FATAL_FAILURE(expectExit(0));
  const std::string& output = run_->output();
  // The first line and the last are always drawn; those between may be
  // skipped on a fast line.
  EXPECT_NE(output.find("\rLine 1 of 3 (33 %), 4 B of 12 B, "), std::string::npos)
      << e2e::visible(output);
  const std::string last = "\rLine 3 of 3 (100 %), 12 B of 12 B, 0:00 left";
  const std::size_t at = output.find(last);
  ASSERT_NE(at, std::string::npos) << e2e::visible(output);
  // Blanked, then the closing line from the line's start.
  const std::string blank = "\r" + std::string(last.size() - 1, ' ') + "\r";
  EXPECT_EQ(output.substr(at + last.size(), blank.size() + 29),
            blank + "fan.bas: sent as fan, 3 lines")
      << e2e::visible(output);
}

// With the output in a file (send-text fan.bas > out) the person still
// sees the key to press and the count on the terminal, through the errors,
// and the file gets the results alone; with the errors in a file nothing
// moves.
TEST_F(Commands, WhatThePersonMustSeeStaysOnTheTerminal) {
  for (const std::string redirect : {"> results.txt", "2> results.txt"}) {
    SCOPED_TRACE(redirect);
    ASSERT_NO_FATAL_FAILURE(makePeer());
    folder_.writeFile("fan.bas", "10 A\n20 B\n30 C\n");
    e2e::ProgramOptions options =
        e2e::optionsFor(Program::Xfer, folder_.path(), peer_->slavePath());
    options.arguments = {"-c", "exec \"$0\" \"$@\" " + redirect, options.program, "send-text",
                         "fan.bas"};
    options.program = "/bin/sh";
    e2e::onTerminal(options);
    run_ = e2e::startRun(options);
    ASSERT_TRUE(run_ != nullptr);
    const std::string keyLine = "Press K1 to start receiving on the HP! (fan.bas as fan)";
    ASSERT_NO_FATAL_FAILURE(
        pressAfter("\x1b[96;42m" + keyLine + "\x1b[37;40m", PeerPlay::ReceiveText));
    ASSERT_NO_FATAL_FAILURE(expectExit(0));
    const std::string& terminal = run_->output();
    const std::string inFile = e2e::readWholeFile(folder_.path() / "results.txt");
    const std::string closing = "fan.bas: sent as fan, 3 lines";
    EXPECT_NE(terminal.find("\rLine 3 of 3 (100 %)"), std::string::npos) << e2e::visible(terminal);
    if (redirect[0] == '>') {
      // The closing line alone (its time taken is the machine's).
      EXPECT_EQ(inFile.rfind(closing + ", 12 B in ", 0), 0u) << inFile;
      EXPECT_EQ(inFile.find('\n'), inFile.size() - 1) << inFile;
      EXPECT_EQ(terminal.find(closing), std::string::npos) << e2e::visible(terminal);
    } else {
      EXPECT_EQ(inFile, "");
      EXPECT_NE(terminal.find(closing), std::string::npos) << e2e::visible(terminal);
    }
  }
}

// The key line is coloured; after it the terminal gets its own colours
// back (a light theme stays light), at the end of the run and when Ctrl+C
// stops it: the last colour the run sets is the reset.
TEST_F(Commands, TerminalGetsItsOwnColoursBackAtTheEndAndOnCtrlC) {
  const std::string keyColours = "\x1b[96;42m";
  const std::string reset = "\x1b[0m";
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped by Ctrl+C" : "to its end");
    ASSERT_NO_FATAL_FAILURE(makePeer());
    folder_.writeFile("fan.bas", "10 A\n");
    ASSERT_NO_FATAL_FAILURE(startCommand(Program::Xfer, {"send-text", "fan.bas"}, true));
    const std::string keyLine = "Press K1 to start receiving on the HP! (fan.bas as fan)";
    if (stopped) {
      ASSERT_TRUE(run_->waitForOutput(keyLine)) << lineSoFar();
      ASSERT_TRUE(run_->sendSignal(SIGINT));
    } else {
      ASSERT_NO_FATAL_FAILURE(pressAfter(keyLine, PeerPlay::ReceiveText));
    }
    ProgramEnd end;
    ASSERT_TRUE(run_->waitForEnd(end, e2e::kDefaultDeadline)) << lineSoFar();
    ASSERT_TRUE(run_->waitForOutputEnd());
    const std::string& output = run_->output();
    ASSERT_NE(output.find(keyColours), std::string::npos) << e2e::visible(output);
    const std::size_t resetAt = output.rfind(reset);
    ASSERT_NE(resetAt, std::string::npos) << e2e::visible(output);
    EXPECT_EQ(output.rfind("\x1b["), resetAt) << e2e::visible(output);
    if (stopped) {
      EXPECT_LT(output.find("Stopped by Ctrl+C."), resetAt) << e2e::visible(output);
    }
  }
}

TEST_F(Commands, SendsEachPictureAndGoesOnAfterOneThatCannotBeSent) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  const std::string rows = distinctRows();
  folder_.writeFile("one.bmp", screenFile(writtenHeader(), rows));
  // Not a ready screen picture (401 wide), so converted; but its rows are
  // cut off after the header.
  std::string wide = writtenHeader();
  wide[18] = '\x91';
  wide[19] = '\x01';
  folder_.writeFile("wide.bmp", wide);
  folder_.writeFile("two.bmp", screenFile(writtenHeader(), rows));
  ASSERT_NO_FATAL_FAILURE(
      startCommand(Program::Xfer, {"send-picture", "one.bmp", "wide.bmp", "two.bmp"}));
  ASSERT_NO_FATAL_FAILURE(
      pressAfter("Press K2 to start receiving on the HP! (one.bmp)\n", PeerPlay::ReceivePicture));
  EXPECT_EQ(peer_->bytesFromPc(), rows);
  ASSERT_TRUE(run_->waitForOutput("one.bmp: sent, 240 rows, 12 kB in 0:"));
  ASSERT_TRUE(run_->waitForOutput(
      "Can't convert wide.bmp: the picture is damaged or cut short (its rows end early)\n"));
  ASSERT_NO_FATAL_FAILURE(
      pressAfter("Press K2 to start receiving on the HP! (two.bmp)\n", PeerPlay::ReceivePicture));
  ASSERT_TRUE(run_->waitForOutput("two.bmp: sent, 240 rows, 12 kB in 0:"));
  ASSERT_TRUE(run_->waitForOutput("Not sent: wide.bmp\n"));
  ASSERT_NO_FATAL_FAILURE(expectExit(1));
  EXPECT_EQ(peer_->bytesFromPc(), rows + rows);
}

TEST_F(Commands, GetsAPictureIntoTheFile) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  const std::string rows = distinctRows();
  ASSERT_NO_FATAL_FAILURE(startCommand(Program::Xfer, {"get-picture", "shot.bmp"}));
  ASSERT_TRUE(run_->waitForOutput("Press K3 to start sending from the HP! (into shot.bmp)\n"));
  ASSERT_TRUE(peer_->startSendPicture(graphtest::asBytes(rows)));
  ASSERT_TRUE(peer_->waitPlayDone(30s));
  ASSERT_TRUE(run_->waitForOutput("shot.bmp: received, 240 rows, 12 kB in 0:"));
  ASSERT_NO_FATAL_FAILURE(expectExit(0));
  const std::string file = e2e::readWholeFile(folder_.path() / "shot.bmp");
  ASSERT_EQ(file.size(), graphtest::kFileSize);
  EXPECT_EQ(file.substr(0, graphtest::kHeaderSize), writtenHeader());
  EXPECT_EQ(graphtest::rowsInFile(file), rows);
}

TEST_F(Commands, PictureIntoAFolderThatIsNotThereIsRefusedBeforeThePort) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  ASSERT_NO_FATAL_FAILURE(startCommand(Program::Xfer, {"get-picture", "no/such/shot.bmp"}, false,
                                       folder_.missingPath().string()));
  ASSERT_NO_FATAL_FAILURE(expectExit(1));
  EXPECT_EQ(run_->output(),
            "hp86xfer: no/such/shot.bmp: No such file or directory\n"
            "Not received: no/such/shot.bmp\n");
}

// The HP-86B's K2 request sent before the PC asked for the key is thrown
// away with whatever came before: the --wait line says that the key must come
// after, not only that it was not pressed.
TEST_F(Commands, WaitLimitForAKeyPressedTooEarlySaysToPressItAgain) {
  PeerBehaviour early;
  early.staleBytes = "?";
  ASSERT_NO_FATAL_FAILURE(makePeer(early));
  folder_.writeFile("one.bmp", screenFile(writtenHeader(), distinctRows()));
  ASSERT_NO_FATAL_FAILURE(startCommand(Program::Xfer, {"send-picture", "one.bmp", "--wait", "1"}));
  ASSERT_TRUE(run_->waitForOutput(
      "one.bmp: no answer from the HP-86B within 1 s: K2 was not pressed there since the PC "
      "asked for it (what the HP-86B sent before is thrown away): press it there again\n"));
  ASSERT_NO_FATAL_FAILURE(expectExit(1));
  EXPECT_EQ(peer_->bytesFromPc(), "") << "a row went for the request sent before";
}

// A file of a command that cannot be used is named with the program and the
// system's reason, before any port is opened, whatever kind of thing it is.
TEST_F(Commands, FileThatCannotBeUsedIsNamedWithTheReason) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  std::filesystem::create_directory(folder_.path() / "folder.bas");
  ASSERT_EQ(::mkfifo((folder_.path() / "pipe.bas").c_str(), 0600), 0);
  const auto closed = folder_.writeFile("closed.bas", "10 A\n");
  std::filesystem::permissions(closed, std::filesystem::perms::none);
  struct ReasonCase {
    std::vector<std::string> arguments;
    std::string line;
  };
  std::vector<ReasonCase> cases = {
      {{"send-text", "folder.bas"}, "hp86xfer: folder.bas: Is a folder\n"},
      {{"send-picture", "pipe.bas"},
       "hp86xfer: pipe.bas: Not a regular file (a device or a pipe)\n"},
      {{"get-picture", "folder.bas"}, "hp86xfer: folder.bas: Is a folder\n"},
      {{"send-text", "gone/x.bas"}, "hp86xfer: gone/x.bas: No such file or directory\n"},
  };
  // root reads whatever the permissions say.
  if (::geteuid() != 0)
    cases.push_back({{"send-text", "closed.bas"}, "hp86xfer: closed.bas: Permission denied\n"});
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    ASSERT_NO_FATAL_FAILURE(
        startCommand(Program::Xfer, c.arguments, false, folder_.missingPath().string()));
    ASSERT_NO_FATAL_FAILURE(expectExit(1));
    const std::string verb = c.arguments[0] == "get-picture" ? "received" : "sent";
    EXPECT_EQ(e2e::visible(run_->output()),
              e2e::visible(c.line + "Not " + verb + ": " + c.arguments[1] + "\n"));
  }
  EXPECT_EQ(peer_->bytesFromPc(), "");
}

// An empty text goes all the same: its name and no line, said so.
TEST_F(Commands, EmptyTextIsSentAndSaidToBeEmpty) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  folder_.writeFile("blank.bas", "");
  ASSERT_NO_FATAL_FAILURE(startCommand(Program::Xfer, {"send-text", "blank.bas"}));
  ASSERT_TRUE(
      run_->waitForOutput("blank.bas is empty: the HP-86B gets the name and no line.\n"
                          "Press K1 to start receiving on the HP! (blank.bas as blank)\n"));
  ASSERT_TRUE(peer_->start(PeerPlay::ReceiveText));
  ASSERT_TRUE(peer_->waitPlayDone(30s)) << "waiting for the stand-in's play to end";
  ASSERT_TRUE(run_->waitForOutput("blank.bas: sent as blank, 0 lines, 0 B in 0:0"));
  ASSERT_NO_FATAL_FAILURE(expectExit(0));
  EXPECT_EQ(e2e::visible(peer_->bytesFromPc()), e2e::visible("blank\n0\n0\n"));
}

// Files given with no command word (dropped on the program): each in turn,
// a picture by its first bytes, whatever its name says, anything else as a
// text. A first word that is no file stays an unknown command.
TEST_F(Commands, FilesGivenAloneAreSentAsTheirContentSays) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  const std::string rows = distinctRows();
  folder_.writeFile("prog.txt", "10 A\n20 B\n");
  folder_.writeFile("picture.dat", screenFile(writtenHeader(), rows));
  folder_.writeFile("notes.bmp", "BASIC, not a picture\n");
  ASSERT_NO_FATAL_FAILURE(startCommand(Program::Xfer, {"prog.txt", "picture.dat", "notes.bmp"}));
  ASSERT_NO_FATAL_FAILURE(pressAfter("Press K1 to start receiving on the HP! (prog.txt as prog)\n",
                                     PeerPlay::ReceiveText));
  EXPECT_EQ(peer_->receivedText().lines, (std::vector<std::string>{"10 A", "20 B"}));
  ASSERT_NO_FATAL_FAILURE(pressAfter("Press K2 to start receiving on the HP! (picture.dat)\n",
                                     PeerPlay::ReceivePicture));
  ASSERT_NO_FATAL_FAILURE(pressAfter(
      "Press K1 to start receiving on the HP! (notes.bmp as notes)\n", PeerPlay::ReceiveText));
  EXPECT_EQ(peer_->receivedText().lines, (std::vector<std::string>{"BASIC, not a picture"}));
  ASSERT_NO_FATAL_FAILURE(expectExit(0));
  EXPECT_EQ(peer_->bytesFromPc(),
            "prog\n1\n2\n10 A\n20 B\n" + rows + "notes\n1\n1\nBASIC, not a picture\n");

  ASSERT_NO_FATAL_FAILURE(
      startCommand(Program::Xfer, {"prog.tx", "prog.txt"}, false, folder_.missingPath().string()));
  ASSERT_NO_FATAL_FAILURE(expectExit(2));
  EXPECT_EQ(e2e::visible(run_->output()),
            e2e::visible("hp86xfer: unknown command prog.tx\nTry 'hp86xfer --help'.\n"));
}

// A command run from a script with its input closed (<&-) or on /dev/null,
// the way cron and shell loops start it; the stand-in's key pressed ahead.
TEST_F(Commands, RunsWithItsInputClosedOrEmpty) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  folder_.writeFile("fan.bas", "10 A\n");
  for (const std::string input : {"<&-", "</dev/null"}) {
    SCOPED_TRACE(input);
    ASSERT_TRUE(peer_->start(PeerPlay::ReceiveText));
    const auto result =
        e2e::runShell("cd '" + folder_.path().string() + "' && HP86_COM1='" + peer_->slavePath() +
                          "' '" + HP86XFER_PATH + "' send-text fan.bas " + input + " 2>&1",
                      30s);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("fan.bas: sent as fan, 1 line, 4 B in"), std::string::npos)
        << result.output;
    ASSERT_TRUE(peer_->waitPlayDone(10s));
    EXPECT_EQ(peer_->receivedText().lines, (std::vector<std::string>{"10 A"}));
  }
}

}  // namespace

// ---------------------------------------------------------------- stops

// Waits until the process is blocked in a write to the descriptor, as
// /proc/PID/syscall names the call it is in and its first argument.
testing::AssertionResult waitUntilWritingTo(pid_t pid, int fd, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::ostringstream descriptor;
  descriptor << "0x" << std::hex << fd;
  std::string last;
  for (;;) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string call;
    std::string firstArgument;
    in >> call >> firstArgument;
    last = call + " " + firstArgument;
    if (call == text_e2e::kernelCallNumber(text_e2e::KernelCall::Write) &&
        firstArgument == descriptor.str())
      return testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= until)
      return testing::AssertionFailure()
             << "waited " << deadline.count() << " ms for process " << pid
             << " to block writing to fd " << fd << "; /proc said \"" << last << "\"";
    std::this_thread::sleep_for(1ms);
  }
}

// A shell loop over the files, one SIGINT to its process group (Ctrl+C at
// the terminal) while the first file waits for its key: the program ends
// by the signal, so the shell stops the loop too and ends by it, and the
// second file is never started.
TEST_P(SendTextCommand, OneCtrlCStopsAShellLoopOverTheFiles) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  folder_.writeFile("a.bas", "10 A\n");
  folder_.writeFile("b.bas", "10 B\n");
  e2e::ProgramOptions options = e2e::optionsFor(GetParam(), folder_.path(), peer_->slavePath());
  const std::string command = GetParam() == Program::Xfer ? "\"$0\" send-text" : "\"$0\"";
  options.arguments = {"-c",
                       "for f in a.bas b.bas; do " + command + " \"$f\"; done; echo loop went on",
                       options.program};
  options.program = "/bin/bash";
  run_ = e2e::startRun(options);
  ASSERT_TRUE(run_ != nullptr);
  ASSERT_TRUE(run_->waitForOutput("Press K1 to start receiving on the HP! (a.bas as a)\n"));
  // The shell leads the group; the program is in it.
  ASSERT_EQ(::kill(-run_->pid(), SIGINT), 0);
  ASSERT_TRUE(e2e::endsBySignal(*run_, SIGINT)) << e2e::visible(run_->output());
  EXPECT_NE(run_->output().find("Stopped by Ctrl+C.\nNot sent: a.bas\n"), std::string::npos)
      << e2e::visible(run_->output());
  EXPECT_EQ(run_->output().find("b.bas"), std::string::npos) << e2e::visible(run_->output());
  EXPECT_EQ(run_->output().find("loop went on"), std::string::npos);
}

// The program's standard error is a pipe that nobody reads, already full:
// Ctrl+C must still end the run, at the latest at a second Ctrl+C once the
// first has left it blocked writing its stop line there.
TEST_F(Commands, CtrlCEndsTheRunWhileStandardErrorIsAFullPipe) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  folder_.writeFile("a.bas", "10 A\n");
  int full[2];
  ASSERT_EQ(::pipe(full), 0);
  ASSERT_EQ(::fcntl(full[1], F_SETFL, O_NONBLOCK), 0);
  const std::string filler(4096, 'x');
  while (::write(full[1], filler.data(), filler.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN) << "filling the pipe";
  e2e::ProgramOptions options = e2e::optionsFor(Program::Xfer, folder_.path(), peer_->slavePath());
  const std::string pipePath =
      "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(full[1]);
  options.arguments = {"-c", "exec \"$0\" send-text a.bas 2>" + pipePath, options.program};
  options.program = "/bin/sh";
  run_ = e2e::startRun(options);
  ASSERT_TRUE(run_ != nullptr);
  ASSERT_TRUE(run_->waitForOutput("Press K1 to start receiving on the HP! (a.bas as a)\n"));
  ASSERT_TRUE(run_->sendSignal(SIGINT));
  // Either the run ends at once, or it is left in its write to the full
  // pipe, where the second Ctrl+C must end it.
  ProgramEnd end;
  if (!run_->waitForEnd(end, 2s)) {
    ASSERT_TRUE(waitUntilWritingTo(run_->pid(), 2, e2e::kDefaultDeadline));
    ASSERT_TRUE(run_->sendSignal(SIGINT));
  }
  EXPECT_TRUE(e2e::endsBySignal(*run_, SIGINT)) << e2e::visible(run_->output());
  EXPECT_TRUE(peer_->waitPcClosed(e2e::kDefaultDeadline)) << "waiting for the port to be closed";
  ::close(full[0]);
  ::close(full[1]);
}

// A picture that fails its conversion, then Ctrl+C at the next one's K2
// wait: the line names every file not sent, the one that failed first.
TEST_F(Commands, CtrlCAfterAFailedPictureNamesBothAsNotSent) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  folder_.writeFile("bad.png", std::string("\x89PNG\r\n\x1a\n", 8) + "cut short");
  folder_.writeFile("good.bmp", screenFile(writtenHeader(), distinctRows()));
  ASSERT_NO_FATAL_FAILURE(startCommand(Program::Xfer, {"send-picture", "bad.png", "good.bmp"}));
  ASSERT_TRUE(run_->waitForOutput("Press K2 to start receiving on the HP! (good.bmp)\n"));
  ASSERT_TRUE(run_->sendSignal(SIGINT));
  ASSERT_TRUE(e2e::endsBySignal(*run_, SIGINT));
  EXPECT_NE(run_->output().find("Stopped by Ctrl+C.\nNot sent: bad.png good.bmp\n"),
            std::string::npos)
      << e2e::visible(run_->output());
}

// The terminal hangs up (SIGHUP) once the HP-86B has begun to take a text:
// the stop line says so and that it is left in the middle, the file is
// named as not sent, and the run ends by SIGHUP with the port closed.
TEST_F(Commands, HangUpDuringATransferSaysSoAndNamesTheFileNotSent) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  folder_.writeFile("a.bas", "10 A\n20 B\n30 C\n");
  ASSERT_NO_FATAL_FAILURE(startCommand(Program::Xfer, {"send-text", "a.bas"}));
  ASSERT_TRUE(run_->waitForOutput("Press K1 to start receiving on the HP! (a.bas as a)\n"));
  // The name and the two counts answered, the first line left unanswered.
  for (const std::size_t upTo : {2u, 4u, 6u}) {
    ASSERT_TRUE(peer_->waitBytesFromPc(upTo, 10s));
    ASSERT_TRUE(peer_->writeToPc("\r"));
  }
  ASSERT_TRUE(peer_->waitBytesFromPc(11, 10s)) << "waiting for the first line";
  ASSERT_TRUE(run_->sendSignal(SIGHUP));
  ASSERT_TRUE(e2e::endsBySignal(*run_, SIGHUP));
  EXPECT_NE(run_->output().find("Stopped by the terminal hanging up: the HP-86B is left in the "
                                "middle of the transfer of a.bas. Stop its program there "
                                "(PAUSE, or RESET) before the next transfer.\nNot sent: a.bas\n"),
            std::string::npos)
      << e2e::visible(run_->output());
  EXPECT_EQ(run_->output().find("Serial link lost"), std::string::npos);
  EXPECT_TRUE(peer_->waitPcClosed(e2e::kDefaultDeadline)) << "waiting for the port to be closed";
}
