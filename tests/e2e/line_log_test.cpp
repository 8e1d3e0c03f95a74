// The line log (--log FILE) of both programs, read back as a user reads it:
// for a whole text send, a picture sent and a picture received, the log
// holds exactly the bytes the HP-86B stand-in saw, in the same order, one
// record per read or write, with times that run from the port's open; the
// run with the log shows the same console and line as the run without it.
// A run killed in its wait leaves what it sent in the log. A path that is
// no regular file is refused before any port is touched. The README's
// example log is the bytes of a real send.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/graph_fixture.h"
#include "e2e/support/line_log_reader.h"
#include "e2e/support/program_test.h"

namespace {

using namespace std::chrono_literals;
using namespace graphtest;
using e2e::burstsOf;
using e2e::exchangeOf;
using e2e::LineLog;
using e2e::LogRecord;
using e2e::Program;
using e2e::readLineLog;
using e2e::visible;

// ------------------------------------------------------- whole transfers

struct LogCase {
  const char* name;
  Program program;
  std::string menuAnswer;  // hp86xfer only
  std::string fileName;
  std::string hpName;  // a text's; empty for a picture
  std::string cue;     // what the program shows when the HP-86B's key is due
  PeerPlay play;
  std::string closing;
  // How the bursts fall: every write of the PC is one line (with its one
  // LF at the end) or one 50-byte row; every read of a request or an
  // acknowledgement is one byte.
  std::size_t sentBurst;      // 0: a line
  std::size_t receivedBurst;  // 0: not fixed (a row may come in two reads)
  std::size_t sentBursts;
};

void PrintTo(const LogCase& c, std::ostream* out) { *out << c.name; }

const std::string kProgText = "10 PRINT 1\r\n20 GOTO 10\r\n\r\n30 END\r\n";

struct TransferSeen {
  std::string console;
  std::string exchange;  // the stand-in's record, as e2e::exchangeLog shows it
  std::string slavePath;
};

class LineLogRun : public testing::TestWithParam<LogCase> {
 protected:
  // The transfer of the case, with a log at logPath when it is given.
  void runTransfer(const std::optional<std::filesystem::path>& logPath, TransferSeen& seen) {
    const LogCase& c = GetParam();
    auto peer = StandIn::create();
    ASSERT_TRUE(peer) << "no pseudo-terminal for the stand-in";
    e2e::ProgramOptions options = e2e::optionsFor(c.program, folder_.path(), peer->slavePath());
    if (logPath) options.arguments = {"--log", logPath->string()};
    auto run = e2e::startRun(options);
    ASSERT_TRUE(run);
    if (c.program == Program::Xfer) {
      ASSERT_TRUE(run->waitForOutput("Your choice : "));
      ASSERT_TRUE(run->write(c.menuAnswer + "\n"));
    }
    ASSERT_TRUE(run->write(c.fileName + "\n"));
    ASSERT_TRUE(run->waitForOutput(c.cue)) << visible(run->output());
    if (c.play == PeerPlay::SendPicture) {
      ASSERT_TRUE(peer->startSendPicture(asBytes(distinctRows())));
    } else {
      ASSERT_TRUE(peer->start(c.play));
    }
    if (!c.hpName.empty()) {
      ASSERT_TRUE(run->write(c.hpName + "\n"));
    }
    ASSERT_TRUE(run->waitForOutput(c.closing, kPictureDeadline))
        << e2e::exchangeLog(peer->byteLog());
    ASSERT_TRUE(run->waitForOutput("ENTER to quit..."));
    ASSERT_TRUE(e2e::quitWithCodeZero(*run));
    ASSERT_TRUE(peer->waitPlayDone(e2e::kDefaultDeadline)) << peer->playProblem();
    seen.console = run->output();
    seen.exchange = e2e::exchangeLog(peer->byteLog());
    seen.slavePath = peer->slavePath();
  }

  void SetUp() override {
    folder_.writeFile("prog.txt", kProgText);
    folder_.writeFile("pic.bmp", screenFile(writtenHeader(), distinctRows()));
  }

  e2e::TempFolder folder_;
};

TEST_P(LineLogRun, HoldsEveryByteOfTheLineInTheStandInsOrderAndChangesNothingElse) {
  const LogCase& c = GetParam();
  const auto logPath = folder_.path() / "line.log";
  // An old file of that name is emptied first.
  folder_.writeFile("line.log", std::string(20000, 'x'));
  TransferSeen logged;
  ASSERT_NO_FATAL_FAILURE(runTransfer(logPath, logged));
  TransferSeen plain;
  ASSERT_NO_FATAL_FAILURE(runTransfer(std::nullopt, plain));

  // The log changes nothing else.
  EXPECT_EQ(visible(logged.console), visible(plain.console));
  EXPECT_EQ(logged.exchange, plain.exchange);

  const LineLog log = readLineLog(e2e::readWholeFile(logPath));
  ASSERT_EQ(log.problem, "");
  EXPECT_EQ(log.heading, e2e::programName(c.program) + " " + HP86_PROJECT_VERSION + " line log");
  ASSERT_GE(log.records.size(), 2u);
  EXPECT_EQ(log.records.front().event, "COM1 opened (" + logged.slavePath + "), 9600 baud 8N1");
  EXPECT_EQ(log.records.front().ms, 0);
  EXPECT_EQ(log.records.back().event, "port closed");

  // The same bytes both ways as the stand-in's record, in its order.
  EXPECT_EQ(exchangeOf(log), logged.exchange);

  // Times run forward from the open.
  for (std::size_t i = 1; i < log.records.size(); ++i)
    EXPECT_LE(log.records[i - 1].ms, log.records[i].ms) << "record " << i;

  // One record per read or write.
  const auto sent = burstsOf(log, true);
  const auto received = burstsOf(log, false);
  EXPECT_EQ(sent.size(), c.sentBursts);
  for (const LogRecord& burst : sent) {
    if (c.sentBurst == 0) {
      EXPECT_EQ(burst.bytes.find('\n'), burst.bytes.size() - 1) << visible(burst.bytes);
    } else {
      EXPECT_EQ(burst.bytes.size(), c.sentBurst);
    }
  }
  if (c.receivedBurst != 0) {
    for (const LogRecord& burst : received) EXPECT_EQ(burst.bytes.size(), c.receivedBurst);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, LineLogRun,
    testing::Values(
        // The name, the block and line counts, then the four lines.
        LogCase{"XferText", Program::Xfer, "1", "prog.txt", "PROG", "HP86 file name",
                PeerPlay::ReceiveText, "File sent!", 0, 1, 7},
        LogCase{"TextsendText", Program::TextSend, "", "prog.txt", "PROG", "HP86 file name",
                PeerPlay::ReceiveText, "File sent!", 0, 1, 7},
        LogCase{"XferPictureToTheHp", Program::Xfer, "2", "pic.bmp", "", "Press K2",
                PeerPlay::ReceivePicture, "Image sent!", 50, 1, 240},
        LogCase{"XferPictureFromTheHp", Program::Xfer, "3", "got.bmp", "", "Press K3",
                PeerPlay::SendPicture, "Image received!", 0, 0, 0}),
    [](const testing::TestParamInfo<LogCase>& param) { return std::string(param.param.name); });

// The cable check's bytes go in the log as well: the 256 values out in one
// write, and back.
TEST(LineLog, HoldsTheCableCheck) {
  e2e::TempFolder folder;
  PeerBehaviour plug;
  plug.loopback = true;
  auto peer = StandIn::create(plug);
  ASSERT_TRUE(peer);
  const auto logPath = folder.path() / "check.log";
  e2e::ProgramOptions options =
      e2e::optionsFor(Program::TextSend, folder.path(), peer->slavePath());
  options.arguments = {"--check-port", "--log", logPath.string()};
  auto run = e2e::startRun(options);
  ASSERT_TRUE(run);
  e2e::ProgramEnd end;
  ASSERT_TRUE(run->waitForEnd(end));
  EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
  const LineLog log = readLineLog(e2e::readWholeFile(logPath));
  ASSERT_EQ(log.problem, "");
  const auto sent = burstsOf(log, true);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, peer->bytesFromPc());
  std::string back;
  for (const LogRecord& burst : burstsOf(log, false)) back += burst.bytes;
  EXPECT_EQ(visible(back), visible(peer->bytesToPc()));
  EXPECT_EQ(back.size(), 256u);
  EXPECT_EQ(log.records.back().event, "port closed");
}

// The README's example log is a real one: read as a log, it holds the
// bytes, both ways and in their order, that hp86textsend and the stand-in
// exchange for the same program sent under the same name.
TEST(LineLog, TheReadmeExampleIsWhatASendGives) {
  const std::string readme =
      e2e::readWholeFile(std::filesystem::path(HP86_SOURCE_DIR) / "README.md");
  const std::string marker = "<!-- line log example -->\n```text\n";
  const std::size_t from = readme.find(marker);
  ASSERT_NE(from, std::string::npos) << "no line log example in the README";
  const std::size_t start = from + marker.size();
  const std::size_t end = readme.find("```\n", start);
  ASSERT_NE(end, std::string::npos);
  // The example leaves the heading out.
  const LineLog example = readLineLog("heading\n\n" + readme.substr(start, end - start));
  ASSERT_EQ(example.problem, "");
  ASSERT_GE(example.records.size(), 2u);
  EXPECT_EQ(example.records.front().event.rfind("COM1 opened (", 0), 0u);
  EXPECT_EQ(example.records.back().event, "port closed");

  e2e::TempFolder folder;
  folder.writeFile("hello.bas", "10 PRINT \"HELLO\"\r\n20 GOTO 10\r\n");
  auto peer = StandIn::create();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->start(PeerPlay::ReceiveText));
  auto run = e2e::startRun(e2e::optionsFor(Program::TextSend, folder.path(), peer->slavePath()));
  ASSERT_TRUE(run);
  ASSERT_TRUE(run->write("hello.bas\nHELLO\n"));
  ASSERT_TRUE(e2e::quitWithCodeZero(*run));
  ASSERT_TRUE(peer->waitPlayDone(e2e::kDefaultDeadline)) << peer->playProblem();
  EXPECT_EQ(exchangeOf(example), e2e::exchangeLog(peer->byteLog()));
}

// Polls the log at path until it holds the wanted count of records or
// more, or the deadline passes; then yields what it holds.
LineLog awaitLogRecords(const std::filesystem::path& path, std::size_t wanted,
                        std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    LineLog log = readLineLog(e2e::readWholeFile(path));
    if ((log.problem.empty() && log.records.size() >= wanted) ||
        std::chrono::steady_clock::now() >= end) {
      return log;
    }
    std::this_thread::sleep_for(5ms);
  }
}

// Killed while it waits for the HP-86B's first answer: what it sent is in
// the log already. The kill comes once the log shows the name line's
// record: the stand-in has the bytes a moment before the program has
// written their record, and a kill in that moment tests nothing.
TEST(LineLog, SurvivesAKilledRun) {
  for (const Program program : {Program::Xfer, Program::TextSend}) {
    SCOPED_TRACE(e2e::programName(program));
    e2e::TempFolder folder;
    folder.writeFile("prog.txt", kProgText);
    auto peer = StandIn::create();  // it never answers
    ASSERT_TRUE(peer);
    const auto logPath = folder.path() / "killed.log";
    e2e::ProgramOptions options = e2e::optionsFor(program, folder.path(), peer->slavePath());
    options.arguments = {"--log", logPath.string()};
    auto run = e2e::startRun(options);
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->write((program == Program::Xfer ? "1\n" : "") + std::string("prog.txt\n") +
                           "KILLED\n"));
    ASSERT_TRUE(peer->waitBytesFromPc(7, e2e::kDefaultDeadline)) << "the name line";
    const LineLog before = awaitLogRecords(logPath, 2, e2e::kDefaultDeadline);
    ASSERT_EQ(before.records.size(), 2u) << "waiting for the name line's record in the log: "
                                         << visible(e2e::readWholeFile(logPath));
    ASSERT_TRUE(run->sendSignal(SIGKILL));
    e2e::ProgramEnd end;
    ASSERT_TRUE(run->waitForEnd(end));
    EXPECT_EQ(end.signal, SIGKILL) << end.describe();

    const LineLog log = readLineLog(e2e::readWholeFile(logPath));
    ASSERT_EQ(log.problem, "");
    ASSERT_EQ(log.records.size(), 2u);
    EXPECT_EQ(log.records[0].event, "COM1 opened (" + peer->slavePath() + "), 9600 baud 8N1");
    EXPECT_TRUE(log.records[1].sent);
    EXPECT_EQ(log.records[1].bytes, peer->bytesFromPc());
    EXPECT_EQ(log.records[1].bytes, "KILLED\n");
  }
}

// ------------------------------------------------------- the log's path

struct PathCase {
  const char* name;
  // Makes what lies at the path; yields the path to give --log.
  std::string (*make)(const std::filesystem::path& folder);
  std::string problem;  // the reason named; empty: the log is written
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class LineLogPath : public testing::TestWithParam<PathCase> {};

TEST_P(LineLogPath, IsARegularFileOrTheRunDoesNotStart) {
  const PathCase& c = GetParam();
  e2e::TempFolder folder;
  auto peer = StandIn::create();
  ASSERT_TRUE(peer);
  const std::string path = c.make(folder.path());
  // Another run writing the log holds its lock; the test takes it here for
  // the case that needs one.
  int holder = -1;
  if (c.problem == "in use by another program") {
    holder = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  }
  e2e::ProgramOptions options = e2e::optionsFor(Program::Xfer, folder.path(), peer->slavePath());
  options.arguments = {"--log", path, "--check-port"};
  auto run = e2e::startRun(options);
  ASSERT_TRUE(run);
  e2e::ProgramEnd end;
  ASSERT_TRUE(run->waitForEnd(end)) << "a pipe or a device must not hold the run";
  if (holder >= 0) ::close(holder);
  if (c.problem.empty()) {
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
    EXPECT_EQ(readLineLog(e2e::readWholeFile(path)).heading,
              "hp86xfer " + std::string(HP86_PROJECT_VERSION) + " line log");
    return;
  }
  EXPECT_TRUE(end.exited && end.code == 1) << end.describe();
  EXPECT_EQ(run->output(), "hp86xfer: can't write the line log " + path + ": " + c.problem + "\n");
  EXPECT_FALSE(peer->waitPcOpened(300ms)) << "the port was opened all the same";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LineLogPath,
    testing::Values(
        PathCase{"NewFile", [](const std::filesystem::path& f) { return (f / "new.log").string(); },
                 ""},
        PathCase{"LinkToAFile",
                 [](const std::filesystem::path& f) {
                   std::filesystem::create_symlink(f / "target.log", f / "link.log");
                   return (f / "link.log").string();
                 },
                 ""},
        PathCase{"Folder", [](const std::filesystem::path& f) { return f.string(); },
                 "it is a folder"},
        PathCase{"Device", [](const std::filesystem::path&) { return std::string("/dev/null"); },
                 "it is not a regular file (a device or a pipe)"},
        PathCase{"Pipe",
                 [](const std::filesystem::path& f) {
                   const auto pipe = f / "fifo";
                   ::mkfifo(pipe.c_str(), 0600);
                   return pipe.string();
                 },
                 "it is not a regular file (a device or a pipe)"},
        PathCase{"MissingFolder",
                 [](const std::filesystem::path& f) { return (f / "no" / "line.log").string(); },
                 "no such folder"},
        PathCase{"FileAnotherRunWrites",
                 [](const std::filesystem::path& f) {
                   const auto held = f / "held.log";
                   std::FILE* made = std::fopen(held.c_str(), "w");
                   if (made != nullptr) std::fclose(made);
                   return held.string();
                 },
                 "in use by another program"}),
    [](const testing::TestParamInfo<PathCase>& param) { return std::string(param.param.name); });

// ---------------------------------------- the log and the run's own files

// The log may be no file the run reads or writes. Named the same as the
// text to send or the picture to receive into (or reached by a link to it),
// the log is refused once that file is chosen: one line, Enter, exit code
// 1, the file byte for byte as it was, nothing on the line but the port's
// open.
struct OwnFileCase {
  const char* name;
  Program program;
  std::string menuAnswer;  // hp86xfer only
  std::string chosen;      // the name typed into the chooser
  std::string logName;     // what --log is given: the same file
};

void PrintTo(const OwnFileCase& c, std::ostream* out) { *out << c.name; }

class LogIsTheTransfersFile : public testing::TestWithParam<OwnFileCase> {};

TEST_P(LogIsTheTransfersFile, IsRefusedAndTheFileKeepsItsBytes) {
  const OwnFileCase& c = GetParam();
  e2e::TempFolder folder;
  const std::string picture = screenFile(writtenHeader(), distinctRows());
  folder.writeFile("prog.txt", kProgText);
  folder.writeFile("pic.bmp", picture);
  std::filesystem::create_symlink("prog.txt", folder.path() / "link.txt");
  auto peer = StandIn::create();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->start(c.chosen == "pic.bmp" ? PeerPlay::SendPicture : PeerPlay::ReceiveText));
  e2e::ProgramOptions options = e2e::optionsFor(c.program, folder.path(), peer->slavePath());
  options.arguments = {"--log", c.logName};
  auto run = e2e::startRun(options);
  ASSERT_TRUE(run);
  const std::string answer = c.program == Program::Xfer ? c.menuAnswer + "\n" : "";
  ASSERT_TRUE(run->write(answer + c.chosen + "\nNAME\n"));
  ASSERT_TRUE(run->waitForOutput("Can't use " + c.chosen +
                                 ": it is the line log (--log). Nothing sent or received.\r\n" +
                                 e2e::kEndPrompt));
  e2e::ProgramEnd end;
  ASSERT_TRUE(run->waitForEnd(end));
  EXPECT_TRUE(end.exited && end.code == 1) << end.describe();
  EXPECT_TRUE(e2e::readWholeFile(folder.path() / "prog.txt") == kProgText);
  EXPECT_TRUE(e2e::readWholeFile(folder.path() / "pic.bmp") == picture);
  EXPECT_EQ(visible(peer->bytesFromPc()), "") << "something was sent";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogIsTheTransfersFile,
    testing::Values(
        OwnFileCase{"XferTextToSend", Program::Xfer, "1", "prog.txt", "prog.txt"},
        OwnFileCase{"TextSendTextToSend", Program::TextSend, "", "prog.txt", "prog.txt"},
        OwnFileCase{"TextSendLinkToTheText", Program::TextSend, "", "prog.txt", "link.txt"},
        OwnFileCase{"XferPictureToReceiveInto", Program::Xfer, "3", "pic.bmp", "pic.bmp"}),
    [](const testing::TestParamInfo<OwnFileCase>& param) { return std::string(param.param.name); });

// The standard input or output the program was started with, a file: the
// log is refused before anything is opened, and the file keeps its bytes.
TEST(LineLog, IsNeverTheProgramsOwnInputOrOutput) {
  for (const std::string redirect : {"<", ">>"}) {
    SCOPED_TRACE(redirect);
    e2e::TempFolder folder;
    const std::string kept = "3\n\n";
    const std::string path = folder.writeFile("own.txt", kept).string();
    auto peer = StandIn::create();
    ASSERT_TRUE(peer);
    e2e::ProgramOptions options = e2e::optionsFor(Program::Xfer, folder.path(), peer->slavePath());
    options.program = "/bin/sh";
    options.arguments = {"-c", "exec \"$0\" --log \"$1\" " + redirect + "\"$1\" 2>&1",
                         HP86XFER_PATH, path};
    if (redirect == ">>") {
      // Its errors must still reach the test: only the output is the file.
      options.arguments[1] = "exec \"$0\" --log \"$1\" >>\"$1\"";
    }
    auto run = e2e::startRun(options);
    ASSERT_TRUE(run);
    e2e::ProgramEnd end;
    ASSERT_TRUE(run->waitForEnd(end));
    EXPECT_TRUE(end.exited && end.code == 1) << end.describe();
    EXPECT_EQ(run->output(), "hp86xfer: can't write the line log " + path +
                                 ": it is the program's own input or output\n");
    EXPECT_TRUE(e2e::readWholeFile(path) == kept) << "the file was written";
    EXPECT_FALSE(peer->waitPcOpened(300ms)) << "the port was opened all the same";
  }
}

// A command's files are known from the start: a log that is one of them is
// refused before anything is opened, and the file keeps its bytes.
TEST(LineLog, IsNeverAFileOfACommand) {
  struct CommandCase {
    const char* what;
    const char* program;
    std::vector<std::string> arguments;  // after --log LOG
    std::string log;
    std::string named;  // the file the refusal names
  };
  const std::vector<CommandCase> cases = {
      {"send-text", HP86XFER_PATH, {"send-text", "other.txt", "prog.txt"}, "prog.txt", "prog.txt"},
      {"hp86textsend through a link", HP86TEXTSEND_PATH, {"prog.txt"}, "link.txt", "prog.txt"},
      {"get-picture", HP86XFER_PATH, {"get-picture", "pic.bmp"}, "pic.bmp", "pic.bmp"},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempFolder folder;
    folder.writeFile("prog.txt", kProgText);
    folder.writeFile("other.txt", kProgText);
    const std::string picture = screenFile(writtenHeader(), distinctRows());
    folder.writeFile("pic.bmp", picture);
    std::filesystem::create_symlink("prog.txt", folder.path() / "link.txt");
    auto peer = StandIn::create();
    ASSERT_TRUE(peer);
    e2e::ProgramOptions options = e2e::optionsFor(c.program, folder.path(), peer->slavePath());
    options.arguments = {"--log", c.log};
    options.arguments.insert(options.arguments.end(), c.arguments.begin(), c.arguments.end());
    auto run = e2e::startRun(options);
    ASSERT_TRUE(run);
    e2e::ProgramEnd end;
    ASSERT_TRUE(run->waitForEnd(end));
    EXPECT_TRUE(end.exited && end.code == 1) << end.describe();
    const std::string name = std::filesystem::path(c.program).filename().string();
    EXPECT_EQ(run->output(), name + ": can't write the line log " + c.log + ": it is " + c.named +
                                 ", a file of the command\n");
    EXPECT_TRUE(e2e::readWholeFile(folder.path() / "prog.txt") == kProgText);
    EXPECT_TRUE(e2e::readWholeFile(folder.path() / "pic.bmp") == picture);
    EXPECT_FALSE(peer->waitPcOpened(300ms)) << "the port was opened all the same";
  }
}

// A log the disk stops taking (here a file size limit of 1024 bytes, its
// signal ignored, as a full disk fails a write): said once on the console,
// the transfer goes on to its end, and the log holds whole records only,
// the first of what crossed the line.
TEST(LineLog, ThatCannotBeWrittenIsSaidOnceAndTheSendGoesOn) {
  for (const Program program : {Program::Xfer, Program::TextSend}) {
    SCOPED_TRACE(e2e::programName(program));
    e2e::TempFolder folder;
    folder.writeFile("prog.txt", kProgText);
    auto peer = StandIn::create();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->start(PeerPlay::ReceiveText));
    const auto logPath = folder.path() / "line.log";
    e2e::ProgramOptions options = e2e::optionsFor(program, folder.path(), peer->slavePath());
    options.program = "/bin/sh";
    options.arguments = {"-c", "trap '' XFSZ; ulimit -f 2 && exec \"$0\" --log \"$1\"",
                         e2e::programPath(program), logPath.string()};
    auto run = e2e::startRun(options);
    ASSERT_TRUE(run);
    ASSERT_TRUE(
        run->write((program == Program::Xfer ? "1\n" : "") + std::string("prog.txt\n") + "PROG\n"));
    ASSERT_TRUE(run->waitForOutput("File sent!\r\n")) << visible(run->output());
    ASSERT_TRUE(e2e::quitWithCodeZero(*run));
    ASSERT_TRUE(peer->waitPlayDone(e2e::kDefaultDeadline)) << peer->playProblem();

    const std::string notice =
        "Line log incomplete: File too large; it ends at the record before.\r\n";
    const std::string& console = run->output();
    const std::size_t first = console.find(notice);
    EXPECT_NE(first, std::string::npos) << visible(console);
    EXPECT_EQ(console.find(notice, first + 1), std::string::npos) << "said more than once";
    EXPECT_EQ(visible(peer->bytesFromPc()),
              visible("PROG\n1\n4\n10 PRINT 1\n20 GOTO 10\n\n30 END\n"));

    const std::string text = e2e::readWholeFile(logPath);
    EXPECT_LE(text.size(), 1024u);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const LineLog log = readLineLog(text);
    EXPECT_EQ(log.problem, "");
    ASSERT_GE(log.records.size(), 1u);
    const std::string logged = exchangeOf(log);
    const std::string crossed = e2e::exchangeLog(peer->byteLog());
    EXPECT_LT(logged.size(), crossed.size()) << "the limit came too late to show anything";
    EXPECT_EQ(visible(crossed.substr(0, logged.size())), visible(logged))
        << "the log is not the start of what crossed the line";
  }
}

}  // namespace
