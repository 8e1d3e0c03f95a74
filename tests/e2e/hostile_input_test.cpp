// Input meant to break a run, against the commands and the stand-in: HP
// file names that would end their line early, a text that changes while it
// is sent, bytes the HP-86B sends between two files, a picture target that
// cannot be made, a line log that is refused, a device given as a file, and
// ports that are terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/graph_fixture.h"
#include "e2e/support/command_run.h"
#include "e2e/support/program_run.h"
#include "e2e/support/program_test.h"

namespace {

using namespace std::chrono_literals;
using e2e::Program;
using e2e::ProgramEnd;
using e2e::visible;

class Hostile : public e2e::ProgramTest {
 protected:
  void startCommand(Program program, const std::vector<std::string>& arguments,
                    const std::string& port, bool terminal = false) {
    e2e::ProgramOptions options = e2e::optionsFor(program, folder_.path(), port);
    options.arguments = arguments;
    if (terminal) e2e::onTerminal(options);
    run_ = e2e::startRun(options);
    ASSERT_TRUE(run_ != nullptr);
  }

  void expectExit(int code) {
    ProgramEnd end;
    ASSERT_TRUE(run_->waitForEnd(end)) << lineSoFar();
    ASSERT_TRUE(run_->waitForOutputEnd());
    EXPECT_TRUE(end.exited && end.code == code) << "the run " << end.describe() << "\n"
                                                << visible(run_->output());
  }

  // The stand-in's acknowledgement, by hand, once the PC has sent this
  // many bytes in all.
  void ackAfter(std::size_t bytesFromPc) {
    ASSERT_TRUE(peer_->waitBytesFromPc(bytesFromPc, 10s))
        << "waiting for " << bytesFromPc << " bytes from the PC\n"
        << lineSoFar();
    ASSERT_TRUE(peer_->writeToPc("\r"));
  }
};

std::vector<std::string> sendText(Program program, std::vector<std::string> words) {
  if (program == Program::Xfer) words.insert(words.begin(), "send-text");
  return words;
}

class HostileText : public Hostile, public testing::WithParamInterface<Program> {};

// A file whose name (and so its HP file name) holds a line feed: refused
// before the port opens, the files beside it still go, exit code 1.
TEST_P(HostileText, NameWithALineFeedIsRefusedAndTheOthersGo) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  folder_.writeFile("a.txt", "A\n");
  folder_.writeFile("EVIL\n7.txt", "E1\nE2\n");
  folder_.writeFile("b.txt", "B\n");
  ASSERT_NO_FATAL_FAILURE(startCommand(
      GetParam(), sendText(GetParam(), {"a.txt", "EVIL\n7.txt", "b.txt"}), peer_->slavePath()));
  // The refusal comes first, before any key line.
  ASSERT_TRUE(run_->waitForOutput(
      "EVIL\n7.txt: HP file name refused: it holds a line feed (0x0A), which would end it early "
      "on the HP-86B. Nothing sent.\nPress K1 to start receiving on the HP! (a.txt as a)\n"))
      << visible(run_->output());
  ASSERT_TRUE(peer_->start(PeerPlay::ReceiveText));
  ASSERT_TRUE(peer_->waitPlayDone(30s)) << lineSoFar();
  ASSERT_TRUE(run_->waitForOutput("Press K1 to start receiving on the HP! (b.txt as b)\n"));
  ASSERT_TRUE(peer_->start(PeerPlay::ReceiveText));
  ASSERT_TRUE(peer_->waitPlayDone(30s)) << lineSoFar();
  ASSERT_TRUE(run_->waitForOutput("Not sent: EVIL\n7.txt\n"));
  ASSERT_NO_FATAL_FAILURE(expectExit(1));
  EXPECT_EQ(visible(peer_->bytesFromPc()), visible("a\n1\n1\nA\nb\n1\n1\nB\n"));
}

struct NameCase {
  const char* name;
  std::string hpName;
  std::string problem;
};
void PrintTo(const NameCase& row, std::ostream* out) { *out << row.name; }

class RefusedName : public Hostile, public testing::WithParamInterface<NameCase> {};

// --name with a byte that ends a line: nothing is opened, one line says
// why, exit code 1.
TEST_P(RefusedName, NameOptionIsRefusedBeforeThePortOpens) {
  const NameCase& row = GetParam();
  folder_.writeFile("prog.txt", "10 A\n");
  // COM1 a path where nothing is: an open tried would add its lines.
  ASSERT_NO_FATAL_FAILURE(startCommand(Program::Xfer,
                                       {"send-text", "prog.txt", "--name", row.hpName},
                                       folder_.missingPath().string()));
  ASSERT_NO_FATAL_FAILURE(expectExit(1));
  EXPECT_EQ(visible(run_->output()), visible("prog.txt: HP file name refused: " + row.problem +
                                             ". Nothing sent.\nNot sent: prog.txt\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, RefusedName,
    testing::Values(
        NameCase{"LineFeed", "EVIL\n7",
                 "it holds a line feed (0x0A), which would end it early on "
                 "the HP-86B"},
        NameCase{"CarriageReturn", "A\rB",
                 "it holds a carriage return (0x0D), which no line to the HP-86B may hold"},
        NameCase{"CrLfAtTheEnd", "NAME\r\n",
                 "it holds a line feed (0x0A), which would end it early on the HP-86B"}));

// A text that changes while the PC waits for K1: the lines that go are
// never more than announced, and the run says the file changed.
struct ChangeCase {
  const char* name;
  std::string before;     // surveyed
  std::string after;      // what the file holds once the name has gone
  std::string lineBytes;  // what goes on the line after the name
  std::string closing;    // the line after "a.txt: "
};
void PrintTo(const ChangeCase& row, std::ostream* out) { *out << row.name; }

class ChangedText : public Hostile, public testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedText, NeverSendsPastWhatWasAnnounced) {
  const ChangeCase& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(makePeer());
  const auto path = folder_.writeFile("a.txt", row.before);
  ASSERT_NO_FATAL_FAILURE(startCommand(Program::Xfer, {"send-text", "a.txt"}, peer_->slavePath()));
  // The name is out and waits for its answer: now the file changes.
  ASSERT_TRUE(peer_->waitBytesFromPc(2, 10s)) << lineSoFar();
  {
    std::ofstream rewrite(path, std::ios::binary | std::ios::trunc);
    rewrite << row.after;
  }
  ASSERT_TRUE(peer_->writeToPc("\r"));
  // Every further line the PC sends is answered, by hand, as it comes.
  std::size_t sent = 2;
  for (std::size_t at = 0; at < row.lineBytes.size(); ++at) {
    if (row.lineBytes[at] != '\n') continue;
    sent = 2 + at + 1;
    ASSERT_NO_FATAL_FAILURE(ackAfter(sent));
  }
  ASSERT_TRUE(run_->waitForOutput("a.txt: " + row.closing)) << visible(run_->output());
  ASSERT_NO_FATAL_FAILURE(expectExit(1));
  EXPECT_EQ(visible(peer_->bytesFromPc()), visible("a\n" + row.lineBytes));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedText,
    testing::Values(
        ChangeCase{"CutShort", "1\n2\n3\n4\n5\n6\n7\n8\n9\n0\n", "1\n2\n3\n4\n",
                   "1\n10\n1\n2\n3\n4\n",
                   "changed while it was sent: 10 lines were announced and 4 went. The HP-86B is "
                   "left waiting for the rest: stop its program there (PAUSE, or RESET) before "
                   "the next transfer.\n"},
        ChangeCase{"Grown", "1\n2\n", "1\n2\n3\n4\n5\n", "1\n2\n1\n2\n",
                   "changed while it was sent: the HP-86B has the 2 lines announced, which are "
                   "not the file as it is now.\n"},
        // Two bytes of line announced, then a line of six: it never goes.
        ChangeCase{"LineGrown", "1\n2\n", "1\nLONGER\n", "1\n2\n1\n",
                   "changed while it was sent: 2 lines were announced and 1 went. The HP-86B is "
                   "left waiting for the rest: stop its program there (PAUSE, or RESET) before "
                   "the next transfer.\n"},
        ChangeCase{"SameLinesOtherBytes", "12\n34\n", "1\n3\n", "1\n2\n1\n3\n",
                   "changed while it was sent: the HP-86B has the 2 lines announced, which are "
                   "not the file as it is now.\n"}));

// A second answer to the last line of one file must not answer the next
// file's name before its key is pressed.
TEST_P(HostileText, ByteLeftFromOneFileIsNotTakenForTheNext) {
  PeerBehaviour behaviour;
  behaviour.doubleAckLines = {3};  // the name is 0: the one line of a.txt
  ASSERT_NO_FATAL_FAILURE(makePeer(behaviour));
  folder_.writeFile("a.txt", "A\n");
  folder_.writeFile("b.txt", "B\n");
  ASSERT_NO_FATAL_FAILURE(
      startCommand(GetParam(), sendText(GetParam(), {"a.txt", "b.txt"}), peer_->slavePath()));
  ASSERT_TRUE(run_->waitForOutput("Press K1 to start receiving on the HP! (a.txt as a)\n"));
  ASSERT_TRUE(peer_->start(PeerPlay::ReceiveText));
  ASSERT_TRUE(peer_->waitPlayDone(30s)) << lineSoFar();
  ASSERT_TRUE(run_->waitForOutput("Press K1 to start receiving on the HP! (b.txt as b)\n"));
  // Only b's name is out, waiting for the key.
  ASSERT_TRUE(peer_->waitBytesFromPc(std::string("a\n1\n1\nA\nb\n").size(), 10s)) << lineSoFar();
  ASSERT_TRUE(peer_->start(PeerPlay::ReceiveText));
  ASSERT_TRUE(peer_->waitPlayDone(30s)) << lineSoFar();
  ASSERT_NO_FATAL_FAILURE(expectExit(0));
  // Every line of b went after the HP-86B's answer to the one before.
  const std::string log = e2e::exchangeLog(peer_->byteLog());
  EXPECT_NE(log.find("A\\n[0D][0D]b\\n[0D]1\\n[0D]1\\n[0D]B\\n[0D]"), std::string::npos) << log;
}

// At the name prompt of a terminal a CR can be typed as itself (Ctrl+V,
// then Enter): the name is refused there too, and nothing is sent.
TEST_P(HostileText, TypedNameWithACarriageReturnIsRefused) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  const auto text = folder_.writeFile("prog.txt", "10 A\n");
  e2e::ProgramOptions options = e2e::optionsFor(GetParam(), folder_.path(), peer_->slavePath());
  e2e::onTerminal(options);
  run_ = e2e::startRun(options);
  ASSERT_TRUE(run_ != nullptr);
  if (GetParam() == Program::Xfer) {
    ASSERT_TRUE(run_->waitForOutput("Your choice : "));
    ASSERT_TRUE(run_->write("1\r"));
  }
  ASSERT_TRUE(run_->waitForOutput("File name"));
  ASSERT_TRUE(run_->write(text.string() + "\r"));
  ASSERT_TRUE(run_->waitForOutput("HP86 file name"));
  ASSERT_TRUE(run_->write("A\x16\rB\r"));
  ASSERT_TRUE(run_->waitForOutput(
      "HP file name refused: it holds a carriage return (0x0D), which no line to the HP-86B may "
      "hold. Nothing sent."))
      << visible(run_->output());
  ASSERT_TRUE(run_->waitForOutput("ENTER to quit..."));
  ASSERT_TRUE(run_->write("\r"));
  ASSERT_TRUE(e2e::endsWithCodeZero(*run_));
  EXPECT_EQ(peer_->bytesFromPc(), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, HostileText, testing::Values(Program::Xfer, Program::TextSend));

// A request too many during one picture (the last row asked for twice)
// must not take the next picture's first row before its key is pressed:
// with the key never pressed for it, the --wait limit ends the run and not
// one byte of the second picture went.
TEST_F(Hostile, RequestLeftFromOnePictureIsNotTakenForTheNext) {
  PeerBehaviour behaviour;
  behaviour.doubleRequestRows = {239};
  ASSERT_NO_FATAL_FAILURE(makePeer(behaviour));
  const std::string rows = graphtest::distinctRows();
  const std::string picture = graphtest::screenFile(graphtest::writtenHeader(), rows);
  folder_.writeFile("one.bmp", picture);
  folder_.writeFile("two.bmp", picture);
  ASSERT_NO_FATAL_FAILURE(startCommand(
      Program::Xfer, {"send-picture", "one.bmp", "two.bmp", "--wait", "1"}, peer_->slavePath()));
  ASSERT_TRUE(run_->waitForOutput("Press K2 to start receiving on the HP! (one.bmp)\n"));
  ASSERT_TRUE(peer_->start(PeerPlay::ReceivePicture));
  ASSERT_TRUE(peer_->waitPlayDone(30s)) << lineSoFar();
  ASSERT_TRUE(run_->waitForOutput(
      "two.bmp: no answer from the HP-86B within 1 s: K2 was not pressed there since the PC "
      "asked for it (what the HP-86B sent before is thrown away): press it there again\n"))
      << visible(run_->output());
  ASSERT_NO_FATAL_FAILURE(expectExit(1));
  EXPECT_EQ(peer_->bytesFromPc(), rows);
}

// get-picture into a name no file can have: refused before the port opens,
// so that the HP-86B's screen is never sent for nothing.
TEST_F(Hostile, PictureTargetThatCannotBeMadeIsRefusedBeforeThePort) {
  std::filesystem::create_directory(folder_.path() / "shots");
  for (const std::string target : {"", "shots/", "shots"}) {
    SCOPED_TRACE("target '" + target + "'");
    ASSERT_NO_FATAL_FAILURE(
        startCommand(Program::Xfer, {"get-picture", target}, folder_.missingPath().string()));
    ASSERT_NO_FATAL_FAILURE(expectExit(1));
    const std::string shown = target.empty() ? "''" : target;
    const std::string why = target == "shots" ? "Is a folder" : "Not a name of a file";
    EXPECT_EQ(visible(run_->output()),
              visible("hp86xfer: " + shown + ": " + why + "\nNot received: " + shown + "\n"));
  }
  EXPECT_EQ(folder_.names(), (std::vector<std::string>{"shots"}));
}

// A file system with no room for a picture: refused before the port opens.
TEST_F(Hostile, PictureTargetWithoutRoomIsRefusedBeforeThePort) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small file system needs a mount of its own (root)";
  const std::filesystem::path small = folder_.path() / "small";
  std::filesystem::create_directory(small);
  const std::string command =
      "unshare -m sh -c " +
      e2e::shellQuoted("mount -t tmpfs -o size=8k tmpfs " + e2e::shellQuoted(small.string()) +
                       " && cd " + e2e::shellQuoted(small.string()) +
                       " && HP86_COM1=" + e2e::shellQuoted(folder_.missingPath().string()) + " " +
                       e2e::shellQuoted(HP86XFER_PATH) + " get-picture shot.bmp; echo \"exit $?\"");
  const e2e::CommandResult result = e2e::runShell(command, 30s);
  ASSERT_TRUE(result.finished) << result.output;
  EXPECT_EQ(result.output.substr(result.output.find("\nNot received")),
            "\nNot received: shot.bmp\nexit 1\n");
  EXPECT_EQ(result.output.rfind("hp86xfer: shot.bmp: ", 0), 0u) << result.output;
}

// A line log that is refused leaves no file behind.
TEST_F(Hostile, RefusedLineLogLeavesNoFile) {
  ASSERT_NO_FATAL_FAILURE(startCommand(Program::Xfer,
                                       {"--log", "new.bmp", "get-picture", "new.bmp"},
                                       folder_.missingPath().string()));
  ASSERT_NO_FATAL_FAILURE(expectExit(1));
  EXPECT_EQ(visible(run_->output()),
            visible("hp86xfer: can't write the line log new.bmp: it is new.bmp, a file of the "
                    "command\n"));
  EXPECT_TRUE(folder_.names().empty());
}

// A terminal device given as a text to send is refused without being
// opened: an open alone would raise a serial port's DTR, and without
// O_NOCTTY could make it the run's controlling terminal.
TEST_P(HostileText, DeviceGivenAsAFileIsNeverOpened) {
  e2e::PseudoTerminal device;
  ASSERT_TRUE(device.ok());
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, device.slavePath().c_str(), IN_OPEN), 0);
  ASSERT_NO_FATAL_FAILURE(startCommand(GetParam(), sendText(GetParam(), {device.slavePath()}),
                                       folder_.missingPath().string()));
  ASSERT_NO_FATAL_FAILURE(expectExit(1));
  EXPECT_EQ(
      visible(run_->output()),
      visible(e2e::programName(GetParam()) + ": " + device.slavePath() +
              ": Not a regular file (a device or a pipe)\nNot sent: " + device.slavePath() + "\n"));
  char events[4096];
  const ssize_t got = ::read(watch, events, sizeof events);
  ::close(watch);
  EXPECT_LE(got, 0) << "the device was opened";
}

struct TerminalPortCase {
  const char* name;
  std::string port;
  std::string reason;
};
void PrintTo(const TerminalPortCase& row, std::ostream* out) { *out << row.name; }

class TerminalPort : public Hostile, public testing::WithParamInterface<TerminalPortCase> {};

// The program's own terminal (by any name) as the port: refused before it
// is opened, and the terminal keeps its modes.
TEST_P(TerminalPort, OwnTerminalIsRefusedAndKeepsItsModes) {
  const TerminalPortCase& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(
      startCommand(Program::Xfer, {"--check-port", "--port", row.port}, "unused", true));
  termios before{};
  ASSERT_EQ(::tcgetattr(run_->terminalMaster(), &before), 0);
  ProgramEnd end;
  ASSERT_TRUE(run_->waitForEnd(end));
  ASSERT_TRUE(run_->waitForOutputEnd());
  EXPECT_TRUE(end.exited && end.code == 1) << end.describe() << "\n" << visible(run_->output());
  const std::string& output = run_->output();
  EXPECT_NE(output.find("Error, can't open the serial port: " + row.port), std::string::npos)
      << visible(output);
  EXPECT_NE(output.find(row.reason), std::string::npos) << visible(output);
  // Not one of the 256 byte values reached the terminal.
  EXPECT_EQ(output.find("Sent the 256"), std::string::npos) << visible(output);
  EXPECT_EQ(output.find(std::string("\x01\x02\x03", 3)), std::string::npos) << visible(output);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, TerminalPort,
    testing::Values(
        TerminalPortCase{"DevTty", "/dev/tty",
                         "/dev/tty: stands for a terminal (the program's own, or the system "
                         "console), not a serial port"},
        TerminalPortCase{"StandardInput", "/dev/stdin",
                         ": the terminal this program runs in (its input, output or error); "
                         "name the port the HP-86B is on"},
        TerminalPortCase{"StandardError", "/dev/fd/2",
                         ": the terminal this program runs in (its input, output or error); "
                         "name the port the HP-86B is on"}));

struct EscapeCase {
  const char* name;
  std::vector<std::string> arguments;  // after the program's name
  std::string shown;                   // a part of the error line, as shown
  std::string program = HP86XFER_PATH;
};
void PrintTo(const EscapeCase& row, std::ostream* out) { *out << row.name; }

class EscapedErrors : public Hostile, public testing::WithParamInterface<EscapeCase> {};

// Whatever the output is (here thrown away), a name or value from outside
// reaches a terminal on the error stream shown, never obeyed: no title
// change, no cleared screen.
TEST_P(EscapedErrors, OutsideTextOnTheErrorStreamIsShownNotObeyed) {
  const EscapeCase& row = GetParam();
  std::string command = "exec " + e2e::shellQuoted(row.program);
  for (const std::string& word : row.arguments) command += " " + e2e::shellQuoted(word);
  command += " >/dev/null";
  e2e::ProgramOptions options =
      e2e::optionsFor("/bin/sh", folder_.path(), folder_.missingPath().string());
  options.arguments = {"-c", command};
  e2e::onTerminal(options);
  run_ = e2e::startRun(options);
  ASSERT_TRUE(run_ != nullptr);
  ProgramEnd end;
  ASSERT_TRUE(run_->waitForEnd(end));
  ASSERT_TRUE(run_->waitForOutputEnd());
  const std::string& output = run_->output();
  EXPECT_NE(output.find(row.shown), std::string::npos) << visible(output);
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << visible(output);
  EXPECT_EQ(output.find('\x07'), std::string::npos) << visible(output);
}

// ESC shows as the arrow and BEL as the bullet code page 437 gives them.
const std::string kEscShown = "\u2190";
const std::string kBelShown = "\u2022";
const std::string kHostile = "\x1b]0;PWNED\x07\x1b[2Jx";
const std::string kHostileShown = kEscShown + "]0;PWNED" + kBelShown + kEscShown + "[2Jx";

INSTANTIATE_TEST_SUITE_P(
    Lines, EscapedErrors,
    testing::Values(
        EscapeCase{
            "FileName", {"send-text", kHostile}, kHostileShown + ": No such file or directory"},
        EscapeCase{"NotSentLine", {"send-text", kHostile}, "Not sent: " + kHostileShown},
        EscapeCase{"UnknownCommand", {kHostile}, "unknown command " + kHostileShown},
        EscapeCase{"UnexpectedArgument",
                   {"get-picture", "a.bmp", kHostile},
                   "unexpected argument " + kHostileShown},
        EscapeCase{"WaitValue", {"send-text", "a", "--wait", kHostile}, "not " + kHostileShown},
        EscapeCase{"LogPath",
                   {"--log", "no/" + kHostile, "--check-port"},
                   "can't write the line log no/" + kHostileShown},
        EscapeCase{"PortName",
                   {"--check-port", "--port", kHostile},
                   "Error, can't open the serial port: " + kHostileShown},
        // hp86peer reads its options with the same parser.
        EscapeCase{"PeerUnknownOption",
                   {"--" + kHostile},
                   "unknown option --" + kHostileShown,
                   HP86PEER_PATH},
        EscapeCase{
            "PeerKeyValue", {"--pty", "--key", kHostile}, "not " + kHostileShown, HP86PEER_PATH},
        EscapeCase{
            "PeerStrayWord", {kHostile}, "unexpected argument " + kHostileShown, HP86PEER_PATH},
        // No folder can be made under /proc.
        EscapeCase{"PeerSamplesFolder",
                   {"--samples", "/proc/" + kHostile},
                   "cannot write the samples into /proc/" + kHostileShown,
                   HP86PEER_PATH}));

struct PermissionCase {
  const char* name;
  unsigned mode;  // of a device owned by root
  std::string advice;
};
void PrintTo(const PermissionCase& row, std::ostream* out) { *out << row.name; }

class DeniedPort : public Hostile, public testing::WithParamInterface<PermissionCase> {};

// A user who may not open the port is told to join its group only when the
// group may open it; otherwise who may.
TEST_P(DeniedPort, AdviceSaysWhoMayOpenIt) {
  const PermissionCase& row = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "a device of root's, opened as another user, needs root";
  e2e::PseudoTerminal device;
  ASSERT_TRUE(device.ok());
  ASSERT_EQ(::chown(device.slavePath().c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(device.slavePath().c_str(), row.mode), 0);
  const e2e::CommandResult result = e2e::runShell(
      "setpriv --reuid=nobody --regid=nogroup --clear-groups " + e2e::shellQuoted(HP86XFER_PATH) +
          " --check-port --port " + e2e::shellQuoted(device.slavePath()) + "; echo \"exit $?\"",
      30s);
  ASSERT_TRUE(result.finished) << result.output;
  EXPECT_EQ(result.output, "Error, can't open the serial port: " + device.slavePath() + "\n   " +
                               device.slavePath() + ": permission denied; " + row.advice +
                               "\nexit 1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DeniedPort,
    testing::Values(PermissionCase{"OwnerOnly", 0600, "only its owner root may open it"},
                    PermissionCase{"RootsGroup", 0660,
                                   "only its owner root and the group root may open it"}));

// On a narrow terminal the counting line is shortened to fit, never
// wrapped: every text written over itself stays within the width.
TEST_F(Hostile, CountingLineFitsANarrowTerminal) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  folder_.writeFile("fan.bas", "10 A\n20 B\n30 C\n");
  e2e::ProgramOptions options = e2e::optionsFor(Program::Xfer, folder_.path(), peer_->slavePath());
  options.arguments = {"send-text", "fan.bas"};
  e2e::onTerminal(options);
  options.columns = 24;
  run_ = e2e::startRun(options);
  ASSERT_TRUE(run_ != nullptr);
  ASSERT_TRUE(run_->waitForOutput("(fan.bas as fan)"));
  ASSERT_TRUE(peer_->start(PeerPlay::ReceiveText));
  ASSERT_TRUE(peer_->waitPlayDone(30s)) << lineSoFar();
  ASSERT_NO_FATAL_FAILURE(expectExit(0));
  const std::string& output = run_->output();
  // The last line is always drawn: "Line 3 of 3 (100 %)" is the form that fits.
  EXPECT_NE(output.find("\rLine 3 of 3 (100 %)"), std::string::npos) << visible(output);
  // Each text between two carriage returns with no line end in it or just
  // after it is one the meter wrote over the line (a line that ends is
  // followed by the terminal's CR LF).
  std::size_t from = output.find('\r');
  int drawn = 0;
  while (from != std::string::npos) {
    const std::size_t next = output.find('\r', from + 1);
    if (next == std::string::npos) break;
    const std::string piece = output.substr(from + 1, next - from - 1);
    const bool lineEnds =
        next + 1 < output.size() && (output[next + 1] == '\n' || output[next + 1] == '\r');
    if (piece.find('\n') == std::string::npos && !piece.empty() && !lineEnds) {
      ++drawn;
      EXPECT_LE(piece.size(), 23u) << visible(piece);
    }
    from = next;
  }
  EXPECT_GT(drawn, 0) << visible(output);
}

// hp86peer --pty on a terminal: the name a client sends is the client's
// bytes, shown and never obeyed in the line that reports it.
TEST_F(Hostile, StandInShowsAReceivedNameNotObeyed) {
  const std::filesystem::path store = folder_.path() / "store";
  std::filesystem::create_directory(store);
  e2e::ProgramOptions options =
      e2e::optionsFor(HP86PEER_PATH, folder_.path(), folder_.missingPath().string());
  options.arguments = {"--pty", "--store", store.string()};
  e2e::onTerminal(options);
  run_ = e2e::startRun(options);
  ASSERT_TRUE(run_ != nullptr);
  ASSERT_TRUE(run_->waitForOutput("\n"));
  std::string path = run_->output().substr(0, run_->output().find('\n'));
  if (!path.empty() && path.back() == '\r') path.pop_back();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << visible(path);

  // A client of its own: the name, no blocks, no lines, each answered.
  const int client = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(client, 0);
  for (const std::string& line : {kHostile + "\n", std::string("0\n"), std::string("0\n")}) {
    ASSERT_EQ(::write(client, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    pollfd answer{client, POLLIN, 0};
    ASSERT_EQ(::poll(&answer, 1, 10000), 1) << "waiting for the stand-in's answer";
    char ack = 0;
    ASSERT_EQ(::read(client, &ack, 1), 1);
  }
  ::close(client);
  ASSERT_TRUE(run_->waitForOutput("The HP-86B stand-in received " + kHostileShown + " (0 lines)"))
      << visible(run_->output());
  EXPECT_EQ(run_->output().find("\x1b]0;PWNED"), std::string::npos) << visible(run_->output());
}

// /dev/console never reaches an open, whatever device it is: here a
// pseudo-terminal mounted over it in a namespace of the test's own, so
// that a fault could reach no real console.
TEST_F(Hostile, DevConsoleIsRefusedByItsName) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting over /dev/console needs root";
  e2e::PseudoTerminal device;
  ASSERT_TRUE(device.ok());
  const std::string command =
      "unshare -m sh -c " +
      e2e::shellQuoted("mount --bind " + e2e::shellQuoted(device.slavePath()) +
                       " /dev/console && " + e2e::shellQuoted(HP86XFER_PATH) +
                       " --check-port --port /dev/console; echo \"exit $?\"");
  const e2e::CommandResult result = e2e::runShell(command, 30s);
  ASSERT_TRUE(result.finished) << result.output;
  EXPECT_EQ(result.output,
            "Error, can't open the serial port: /dev/console\n   /dev/console: stands for a "
            "terminal (the program's own, or the system console), not a serial port\nexit 1\n");
}

}  // namespace
