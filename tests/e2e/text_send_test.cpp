// The text send of both programs against the HP-86B stand-in: each one's
// whole transcript for one file, the bytes on the line for a table of
// files and names, the flush before the chooser, a doubled
// acknowledgement, a file another program is writing, no port at all and a
// line that goes away in the middle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/text_run.h"

namespace {

using namespace std::chrono_literals;
using e2e::exchangeLog;
using e2e::Program;
using e2e::programName;
using e2e::visible;
using text_e2e::answerLine;
using text_e2e::kEndPrompt;
using text_e2e::kPortError;
using text_e2e::kPortOpened;
using text_e2e::kProgText;
using text_e2e::lineBytes;
using text_e2e::lockStepLog;
using text_e2e::screenAfterLinesSent;
using text_e2e::screenBeforePort;
using text_e2e::typedBeforePort;
using text_e2e::typedForSend;
using text_e2e::waitUntilReadingConsole;

// ------------------------------------------------------------ transcript

struct TranscriptCase {
  Program program;
  std::string expected;
};

void PrintTo(const TranscriptCase& row, std::ostream* out) { *out << programName(row.program); }

class TextSendTranscript : public text_e2e::TextRunTest,
                           public testing::WithParamInterface<TranscriptCase> {};

// Each program's whole console for one file, and the lines it put on the
// line one exchange at a time.
TEST_P(TextSendTranscript, WholeRunAndLineForProgTxt) {
  const TranscriptCase& row = GetParam();
  folder_.writeFile("prog.txt", kProgText);
  ASSERT_NO_FATAL_FAILURE(makeStandIn());
  ASSERT_NO_FATAL_FAILURE(startOnPeer(row.program));
  ASSERT_TRUE(run_->write(typedForSend(row.program, "prog.txt", "PROG")));
  ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*run_));

  EXPECT_EQ(visible(run_->output()), visible(row.expected));
  EXPECT_EQ(visible(peer_->bytesFromPc()), visible("PROG\n1\n2\nabc\ndef\n"));
  EXPECT_EQ(exchangeLog(peer_->byteLog()), lockStepLog({"PROG", "1", "2", "abc", "def"}));
  EXPECT_EQ(peer_->playProblem(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Programs, TextSendTranscript,
    testing::Values(TranscriptCase{Program::Xfer, screenBeforePort(Program::Xfer) +
                                                      "SerialPort COM1 opened with success\r\n"
                                                      "Speed is set to 9600\r\n"
                                                      "\r\n"
                                                      "Parsing prog.txt\r\n"
                                                      "\r\n"
                                                      "   Total size                : 6\r\n"
                                                      "   Number of lines           : 2\r\n"
                                                      "   Number of 256 bytes blocs : 1\r\n"
                                                      "\r\n"
                                                      "Press K1 to start receiving on the HP!\r\n"
                                                      "\r\n"
                                                      "HP86 file name               : "
                                                      "Name sent OK...\r\n"
                                                      "Number of blocs sent OK...\r\n"
                                                      "Number of lines sent OK...\r\n"
                                                      "\r\n"
                                                      "Sending lines...\r\n"
                                                      "Line 1 Ok.\rLine 2 Ok.\r"
                                                      "\r\n"
                                                      "\r\n"
                                                      "File sent!\r\n"
                                                      "\r\n"
                                                      "ENTER to quit...\r\n"},
                    TranscriptCase{
                        Program::TextSend,
                        "--------------------------------\r\n"
                        "| Send TEXT files to the HP86B |\r\n"
                        "--------------------------------\r\n"
                        "\r\n"
                        "HP86 file transfer 1.0.0 - text and GRAPH pictures over RS-232\r\n"
                        "\r\n"
                        "SerialPort COM1 opened with success\r\n"
                        "Speed is set to 9600\r\n"
                        "\r\n"
                        "Parsing prog.txt\r\n"
                        "\r\n"
                        "Total size                : 6\r\n"
                        "Number of lines           : 2\r\n"
                        "Number of 256 bytes blocs : 1\r\n"
                        "\r\n"
                        "HP86 file name             : "
                        "Name sent OK...\r\n"
                        "Number of blocs sent OK...\r\n"
                        "Number of lines sent OK...\r\n"
                        "\r\n"
                        "Sending lines...\r\n"
                        "\r\n"
                        "File sent!\r\n"
                        "\r\n"
                        "ENTER to quit...\r\n"}),
    [](const testing::TestParamInfo<TranscriptCase>& row) {
      return programName(row.param.program);
    });

// ------------------------------------------------------------ link cases

struct LinkCase {
  const char* name;
  std::string file;
  std::string hpName;
  // Everything the HP-86B must receive, one line at a time: the name, the
  // block count, the line count, then the file's lines.
  std::vector<std::string> received;
};

void PrintTo(const LinkCase& linkCase, std::ostream* out) { *out << linkCase.name; }

class TextSendLink : public text_e2e::TextRunTest,
                     public testing::WithParamInterface<std::tuple<Program, LinkCase>> {};

// Both programs put the same sequence on the line, one exchange at a time,
// and end with the same lines on the console whatever the file holds.
TEST_P(TextSendLink, LineCarriesTheFileLineByLine) {
  const auto& [program, linkCase] = GetParam();
  folder_.writeFile("prog.txt", linkCase.file);
  ASSERT_NO_FATAL_FAILURE(makeStandIn());
  ASSERT_NO_FATAL_FAILURE(startOnPeer(program));
  ASSERT_TRUE(run_->write(typedForSend(program, "prog.txt", linkCase.hpName)));
  ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*run_));

  EXPECT_EQ(visible(peer_->bytesFromPc()), visible(lineBytes(linkCase.received)));
  EXPECT_EQ(exchangeLog(peer_->byteLog()), lockStepLog(linkCase.received))
      << "each line must come whole and be acknowledged before the next";
  EXPECT_EQ(peer_->playProblem(), "");

  ASSERT_TRUE(run_->waitForOutput("Sending lines...\r\n"));
  const int fileLines = static_cast<int>(linkCase.received.size()) - 3;
  EXPECT_EQ(visible(run_->outputAfterLastMatch()),
            visible(screenAfterLinesSent(program, fileLines)));
}

const std::string kLongLine(5000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Files, TextSendLink,
    testing::Combine(
        testing::Values(Program::Xfer, Program::TextSend),
        testing::Values(
            LinkCase{"EmptyFile", "", "PROG", {"PROG", "0", "0"}},
            LinkCase{"EmptyHpName", "abc\r\ndef", "", {"", "1", "2", "abc", "def"}},
            LinkCase{"NameWithSpacesAndLowerCase",
                     "abc\r\ndef",
                     " my Prog 2 ",
                     {" my Prog 2 ", "1", "2", "abc", "def"}},
            LinkCase{"CrLfLineEnds", "abc\r\ndef\r\n", "PROG", {"PROG", "1", "2", "abc", "def"}},
            LinkCase{"LoneCrLineEnds", "abc\rdef\r", "PROG", {"PROG", "1", "2", "abc", "def"}},
            LinkCase{"NulLineEnds",
                     std::string("abc\0def\0", 8),
                     "PROG",
                     {"PROG", "1", "2", "abc", "def"}},
            LinkCase{"LfThenCrMakesAnEmptyLine",
                     "abc\n\rdef",
                     "PROG",
                     {"PROG", "1", "3", "abc", "", "def"}},
            LinkCase{"EndsInCr", "abc\r", "PROG", {"PROG", "1", "1", "abc"}},
            LinkCase{"LineOf5000Bytes", kLongLine, "PROG", {"PROG", "20", "1", kLongLine}})),
    [](const testing::TestParamInfo<std::tuple<Program, LinkCase>>& row) {
      return programName(std::get<0>(row.param)) + "_" + std::get<1>(row.param).name;
    });

// ------------------------------------------------------- before the name

class TextSendProgram : public text_e2e::TextRunTest,
                        public testing::WithParamInterface<Program> {};

// Bytes the HP-86B sent before the program started are thrown away: were
// one of them kept, it would answer the name and the program would run one
// line ahead of the stand-in.
TEST_P(TextSendProgram, StaleBytesAreDiscarded) {
  folder_.writeFile("prog.txt", kProgText);
  PeerBehaviour behaviour;
  behaviour.staleBytes = "xyz";
  ASSERT_NO_FATAL_FAILURE(makeStandIn(behaviour));
  ASSERT_NO_FATAL_FAILURE(startOnPeer(GetParam()));
  ASSERT_TRUE(run_->write(typedForSend(GetParam(), "prog.txt", "PROG")));
  ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*run_));

  EXPECT_EQ(visible(peer_->bytesFromPc()), visible("PROG\n1\n2\nabc\ndef\n"));
  EXPECT_EQ(exchangeLog(peer_->byteLog()),
            "[78][79][7A]" + lockStepLog({"PROG", "1", "2", "abc", "def"}));
  EXPECT_TRUE(run_->waitForOutput("File sent!\r\n"));
}

// A byte that comes after the flush, while the chooser waits for its line,
// stays queued: it answers the name, so the block count follows the name
// without waiting.
TEST_P(TextSendProgram, ByteAfterTheFlushAnswersTheName) {
  folder_.writeFile("prog.txt", kProgText);
  ASSERT_NO_FATAL_FAILURE(makeStandIn({}, false));
  ASSERT_NO_FATAL_FAILURE(startOnPeer(GetParam()));
  ASSERT_TRUE(run_->write(typedBeforePort(GetParam())));
  ASSERT_TRUE(run_->waitForOutput(kPortOpened));
  ASSERT_TRUE(waitUntilReadingConsole(run_->pid(), e2e::kDefaultDeadline));
  ASSERT_TRUE(peer_->writeToPc("\r"));
  ASSERT_TRUE(run_->write("prog.txt\nPROG\n\n"));

  std::size_t seen = 0;
  ASSERT_TRUE(answerLine(*peer_, seen, "PROG\n1", "\r"));
  ASSERT_TRUE(answerLine(*peer_, seen, "2", "\r"));
  ASSERT_TRUE(answerLine(*peer_, seen, "abc", "\r"));
  ASSERT_TRUE(answerLine(*peer_, seen, "def", "\r"));
  ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*run_));

  EXPECT_EQ(exchangeLog(peer_->byteLog()),
            "[0D]" + visible("PROG\n1\n") + "[0D]" + lockStepLog({"2", "abc", "def"}));
  EXPECT_TRUE(run_->waitForOutput("File sent!\r\n"));
}

// The HP-86B answers "abc" twice: the second byte is taken as the answer to
// "def", so the program finishes although nothing answers "def" itself.
TEST_P(TextSendProgram, SecondAckOfALineAnswersTheNextLine) {
  folder_.writeFile("prog.txt", kProgText);
  ASSERT_NO_FATAL_FAILURE(makeStandIn({}, false));
  ASSERT_NO_FATAL_FAILURE(startOnPeer(GetParam()));
  ASSERT_TRUE(run_->write(typedForSend(GetParam(), "prog.txt", "PROG")));

  std::size_t seen = 0;
  ASSERT_TRUE(answerLine(*peer_, seen, "PROG", "\r"));
  ASSERT_TRUE(answerLine(*peer_, seen, "1", "\r"));
  ASSERT_TRUE(answerLine(*peer_, seen, "2", "\r"));
  ASSERT_TRUE(answerLine(*peer_, seen, "abc", "\r\r"));
  ASSERT_TRUE(peer_->waitBytesFromPc(seen + 4, e2e::kDefaultDeadline))
      << "waited for \"def\\n\"; the PC sent \"" << visible(peer_->bytesFromPc()) << "\"";
  ASSERT_TRUE(run_->waitForOutput("Sending lines...\r\n"));
  ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*run_));

  EXPECT_EQ(visible(peer_->bytesFromPc()), visible("PROG\n1\n2\nabc\ndef\n"));
  EXPECT_EQ(exchangeLog(peer_->byteLog()),
            lockStepLog({"PROG", "1", "2", "abc"}) + "[0D]" + visible("def\n"));
  EXPECT_EQ(visible(run_->outputAfterLastMatch()), visible(screenAfterLinesSent(GetParam(), 2)));
}

// ---------------------------------------------------------------- failures

// Another program writing the file holds an exclusive lock on it: the file
// cannot be opened, nothing is asked and nothing is sent.
TEST_P(TextSendProgram, FileLockedForWritingIsNotSent) {
  const auto path = folder_.writeFile("prog.txt", kProgText);
  const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
  ASSERT_NO_FATAL_FAILURE(makeStandIn());
  ASSERT_NO_FATAL_FAILURE(startOnPeer(GetParam()));
  ASSERT_TRUE(run_->write(typedForSend(GetParam(), "prog.txt", "PROG")));
  ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*run_));
  ::close(writer);

  const std::string refusal =
      GetParam() == Program::Xfer ? "Can't open file!\r\n" : "Selection cancelled\r\n";
  EXPECT_EQ(visible(run_->output()),
            visible(screenBeforePort(GetParam()) + kPortOpened + refusal + kEndPrompt));
  EXPECT_EQ(visible(peer_->bytesFromPc()), "");
  EXPECT_EQ(e2e::readWholeFile(path), kProgText);
}

// Without a port the file is still surveyed, then the program says that
// nothing goes and is at its end prompt at once.
TEST_P(TextSendProgram, NoPortSurveysThenSendsNothing) {
  folder_.writeFile("prog.txt", kProgText);
  ASSERT_NO_FATAL_FAILURE(start(GetParam(), e2e::kMissingPort));
  ASSERT_TRUE(run_->write(typedBeforePort(GetParam()) + "prog.txt\n\n"));
  ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*run_, 3s));

  const std::string survey = GetParam() == Program::Xfer ? "\r\n"
                                                           "Parsing prog.txt\r\n"
                                                           "\r\n"
                                                           "   Total size                : 6\r\n"
                                                           "   Number of lines           : 2\r\n"
                                                           "   Number of 256 bytes blocs : 1\r\n"
                                                         : "\r\n"
                                                           "Parsing prog.txt\r\n"
                                                           "\r\n"
                                                           "Total size                : 6\r\n"
                                                           "Number of lines           : 2\r\n"
                                                           "Number of 256 bytes blocs : 1\r\n"
                                                           "\r\n";
  EXPECT_EQ(visible(run_->output()),
            visible(screenBeforePort(GetParam()) + kPortError + survey +
                    "Serial port not open, nothing sent!\r\n" + kEndPrompt));
}

// The HP-86B goes away while the program waits for the answer to the third
// line: the program says so instead of "File sent!", sends nothing more and
// still reaches its end. The stand-in is played by hand so that the hang-up
// comes after line 3 has arrived, with no answer on its way.
TEST_P(TextSendProgram, HangUpAtLineThreeStopsTheTransfer) {
  folder_.writeFile("prog.txt", "l1\r\nl2\r\nl3\r\nl4\r\nl5\r\n");
  ASSERT_NO_FATAL_FAILURE(makeStandIn({}, false));
  ASSERT_NO_FATAL_FAILURE(startOnPeer(GetParam()));
  ASSERT_TRUE(run_->write(typedForSend(GetParam(), "prog.txt", "PROG")));

  std::size_t seen = 0;
  for (const char* line : {"PROG", "1", "5", "l1", "l2"}) {
    ASSERT_TRUE(answerLine(*peer_, seen, line, "\r"));
  }
  ASSERT_TRUE(peer_->waitBytesFromPc(seen + 3, e2e::kDefaultDeadline))
      << "waited for \"l3\\n\"; the PC sent \"" << visible(peer_->bytesFromPc()) << "\"";
  peer_->hangUp();
  ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*run_));

  EXPECT_EQ(visible(peer_->bytesFromPc()), visible("PROG\n1\n5\nl1\nl2\nl3\n"));
  ASSERT_TRUE(run_->waitForOutput("Sending lines...\r\n"));
  const std::string stopped =
      GetParam() == Program::Xfer
          ? "Line 1 Ok.\rLine 2 Ok.\r\r\n\r\nSerial link lost, transfer stopped!\r\n"
          : "\r\nSerial link lost, transfer stopped!\r\n";
  EXPECT_EQ(visible(run_->outputAfterLastMatch()), visible(stopped + kEndPrompt));
}

INSTANTIATE_TEST_SUITE_P(Programs, TextSendProgram,
                         testing::Values(Program::Xfer, Program::TextSend),
                         [](const testing::TestParamInfo<Program>& row) {
                           return programName(row.param);
                         });

}  // namespace
