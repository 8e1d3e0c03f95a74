// Runs in broken surroundings, end to end: standard descriptors closed at
// start, a console reader that goes away mid-run. The transfer must still
// do all its work, nothing may reach the serial line but the HP-86B's
// bytes, and the run must end with exit code 0.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/graph_fixture.h"
#include "e2e/support/program_run.h"
#include "e2e/support/program_test.h"
#include "peer/standin.h"

namespace {

using namespace std::chrono_literals;
using e2e::Program;
using e2e::ProgramOptions;
using e2e::ProgramRun;
using e2e::TempFolder;
using e2e::visible;

// The program run by a shell script that ends by running "$0".
std::unique_ptr<ProgramRun> startWrapped(const std::string& shell, const std::string& script,
                                         Program program, const std::string& port,
                                         const TempFolder& folder) {
  ProgramOptions options = e2e::optionsFor(program, folder.path(), port);
  options.arguments = {"-c", script, options.program};
  options.program = shell;
  return e2e::startRun(options);
}

// The descriptor numbers under which the process holds the file at path.
std::vector<int> descriptorsOf(pid_t pid, const std::string& path) {
  std::vector<int> found;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable).string() == path) {
      found.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  return found;
}

// Polls until the process holds path open, or the deadline passes.
std::vector<int> awaitDescriptorsOf(pid_t pid, const std::string& path,
                                    std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    std::vector<int> found = descriptorsOf(pid, path);
    if (!found.empty() || std::chrono::steady_clock::now() >= end) return found;
    std::this_thread::sleep_for(5ms);
  }
}

// Whatever the master of a quiet port holds now, without waiting.
std::string bytesOnMaster(int master) {
  std::string bytes;
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) return bytes;
    char chunk[512];
    const ssize_t count = ::read(master, chunk, sizeof chunk);
    if (count <= 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
}

// --- Standard descriptors closed at start ---------------------------------

struct ClosedDescriptor {
  const char* name;
  const char* script;  // runs "$0" with the descriptor closed
  bool inputOpen;      // the test can answer the prompts
};

void PrintTo(const ClosedDescriptor& row, std::ostream* out) { *out << row.name; }

class ClosedDescriptors : public testing::TestWithParam<ClosedDescriptor> {};

// A closed descriptor would be the next one handed out, so the port would
// take its place: console lines would go down the line to the HP-86B, or
// the chooser would read from the port. The port must come at 3 or above,
// the HP-86B must get nothing, and the run must end normally.
TEST_P(ClosedDescriptors, NeverBecomeThePort) {
  const ClosedDescriptor& row = GetParam();
  TempFolder folder;
  e2e::PseudoTerminal port;
  ASSERT_TRUE(port.ok());
  auto run = startWrapped("/bin/sh", row.script, Program::Xfer, port.slavePath(), folder);
  ASSERT_TRUE(run);

  if (row.inputOpen) {
    // An answer that opens the plain chooser, whose answer comes later.
    ASSERT_TRUE(run->write("9\n"));
    const std::vector<int> held = awaitDescriptorsOf(run->pid(), port.slavePath(), 10s);
    ASSERT_FALSE(held.empty()) << "waiting for hp86xfer to open its port";
    for (const int fd : held) EXPECT_GE(fd, 3) << "the port took a standard descriptor";
    ASSERT_TRUE(run->write("\n\n"));
  }
  EXPECT_TRUE(e2e::endsWithCodeZero(*run));
  EXPECT_EQ(visible(bytesOnMaster(port.master())), "") << "console bytes reached the HP-86B";
}

INSTANTIATE_TEST_SUITE_P(
    Start, ClosedDescriptors,
    testing::Values(ClosedDescriptor{"Input", "exec \"$0\" <&-", false},
                    ClosedDescriptor{"Output", "exec \"$0\" >&-", true},
                    ClosedDescriptor{"ErrorOutput", "exec \"$0\" 2>&-", true},
                    ClosedDescriptor{"All", "exec \"$0\" <&- >&- 2>&-", false}),
    [](const testing::TestParamInfo<ClosedDescriptor>& row) { return row.param.name; });

// --- A console reader that goes away --------------------------------------

struct ReaderGone {
  const char* name;
  Program program;
  const char* answers;  // up to the file choice
  const char* marker;   // the reader stops after the console line holding it
  PeerPlay play;
  const char* later;  // typed after the play started
};

void PrintTo(const ReaderGone& row, std::ostream* out) { *out << row.name; }

class ConsoleReaderGone : public testing::TestWithParam<ReaderGone> {};

// The console goes to a reader that quits after the line with the marker
// (like `hp86xfer | head`), before the transfer proper. Every later console
// write fails; the transfer must still run to its end, and the run must end
// with exit code 0, not with SIGPIPE.
TEST_P(ConsoleReaderGone, TransferStillRunsToItsEnd) {
  const ReaderGone& row = GetParam();
  TempFolder folder;
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + " of the notes\n";
  folder.writeFile("notes.txt", text);
  auto peer = StandIn::create();
  ASSERT_TRUE(peer);

  // The reader's end is closed before GONE is written, so that the program
  // meets no reader from then on.
  const std::string script = std::string("\"$0\" | { sed '/") + row.marker +
                             "/q'; exec 0<&-; echo GONE; }; exit \"${PIPESTATUS[0]}\"";
  auto run = startWrapped("/bin/bash", script, row.program, peer->slavePath(), folder);
  ASSERT_TRUE(run);
  ASSERT_TRUE(run->write(row.answers));
  ASSERT_TRUE(run->waitForOutput(std::string(row.marker)));
  ASSERT_TRUE(run->waitForOutput("GONE"));

  const std::string rows = graphtest::distinctRows();
  if (row.play == PeerPlay::SendPicture) {
    ASSERT_TRUE(peer->startSendPicture(graphtest::asBytes(rows)));
  } else {
    ASSERT_TRUE(peer->start(row.play));
  }
  ASSERT_TRUE(run->write(row.later));
  ASSERT_TRUE(e2e::endsWithCodeZero(*run, graphtest::kPictureDeadline));
  ASSERT_TRUE(peer->waitPlayDone(e2e::kDefaultDeadline)) << "waiting for the play to end";

  if (row.play == PeerPlay::SendPicture) {
    const std::string file = e2e::readWholeFile(folder.path() / "pic.bmp");
    EXPECT_TRUE(file == graphtest::screenFile(graphtest::writtenHeader(), rows, '\0', '\0'))
        << "the received picture is not the one sent: " << file.size() << " bytes";
  } else {
    const PeerReceivedText received = peer->receivedText();
    EXPECT_EQ(received.hpName, "PROG");
    ASSERT_EQ(received.lines.size(), 30u);
    EXPECT_EQ(received.lines.back(), "line 30 of the notes");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Console, ConsoleReaderGone,
    testing::Values(ReaderGone{"XferText", Program::Xfer, "1\nnotes.txt\n", "Press K1",
                               PeerPlay::ReceiveText, "PROG\n\n"},
                    ReaderGone{"TextSend", Program::TextSend, "notes.txt\n", "Number of 256",
                               PeerPlay::ReceiveText, "PROG\n\n"},
                    ReaderGone{"XferPicture", Program::Xfer, "3\npic.bmp\n", "Press K3",
                               PeerPlay::SendPicture, "\n"}),
    [](const testing::TestParamInfo<ReaderGone>& row) { return row.param.name; });

// --- A text too big for the HP-86B's counts ------------------------------

class TooBigText : public e2e::ProgramTest, public testing::WithParamInterface<Program> {};

// 2 GiB of NUL bytes (a sparse file) are 2^31 empty lines, one more than a
// signed 32-bit count holds. The file is refused after its name, before
// any figure, and nothing reaches the HP-86B.
TEST_P(TooBigText, IsRefusedAfterItsName) {
  const std::filesystem::path big = folder_.path() / "big.txt";
  folder_.writeFile("big.txt", "");
  std::filesystem::resize_file(big, std::uintmax_t{1} << 31);
  ASSERT_NO_FATAL_FAILURE(makePeer());
  ASSERT_NO_FATAL_FAILURE(startOnPeer(GetParam()));
  ASSERT_TRUE(e2e::answer(*run_, GetParam(), "1", "big.txt"));
  // The survey reads all 2 GiB.
  ASSERT_TRUE(run_->waitForOutput("ENTER to quit...\r\n", 120s));
  ASSERT_NO_FATAL_FAILURE(quit(*run_));

  const std::string end =
      "\r\nParsing big.txt\r\n\r\nFile too big for the HP-86B!\r\n\r\nENTER to quit...\r\n";
  const std::string& seen = run_->output();
  ASSERT_GE(seen.size(), end.size()) << visible(seen);
  EXPECT_EQ(visible(seen.substr(seen.size() - end.size())), visible(end));
  EXPECT_EQ(visible(peer_->bytesFromPc()), "") << "something was sent to the HP-86B";
}

INSTANTIATE_TEST_SUITE_P(Programs, TooBigText, testing::Values(Program::Xfer, Program::TextSend),
                         [](const testing::TestParamInfo<Program>& row) {
                           return e2e::programName(row.param);
                         });

// --- Files that are not files ---------------------------------------------

struct NotAFile {
  const char* name;
  Program program;
  const char* menuAnswer;
  const char* fileName;  // a FIFO made in the folder, or a device
  const char* verdict;   // the one line the transfer prints
};

void PrintTo(const NotAFile& row, std::ostream* out) { *out << row.name; }

class NotAFileTest : public e2e::ProgramTest, public testing::WithParamInterface<NotAFile> {};

// A FIFO would block the open until a writer came; /dev/zero would keep the
// survey reading forever. Neither is a file to send or to replace: the
// transfer says so at once and the run ends normally; a FIFO stays a FIFO.
TEST_P(NotAFileTest, IsRefusedAtOnce) {
  const NotAFile& row = GetParam();
  const std::filesystem::path fifo = folder_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_NO_FATAL_FAILURE(makePeer());
  ASSERT_NO_FATAL_FAILURE(startOnPeer(row.program));
  ASSERT_TRUE(e2e::answer(*run_, row.program, row.menuAnswer, row.fileName));
  ASSERT_TRUE(run_->waitForOutput(std::string(row.verdict) + "\r\n\r\nENTER to quit...\r\n"))
      << "waiting for the verdict on " << row.fileName;
  ASSERT_NO_FATAL_FAILURE(quit(*run_));
  EXPECT_EQ(visible(peer_->bytesFromPc()), "");
  EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "the FIFO was replaced";
  EXPECT_EQ(folder_.names(), std::vector<std::string>{"fifo"});
}

INSTANTIATE_TEST_SUITE_P(
    Files, NotAFileTest,
    testing::Values(
        NotAFile{"TextFromAFifo", Program::Xfer, "1", "fifo", "Can't open file!"},
        NotAFile{"TextFromDevZero", Program::Xfer, "1", "/dev/zero", "Can't open file!"},
        NotAFile{"TextSendFromAFifo", Program::TextSend, "", "fifo", "Selection cancelled"},
        NotAFile{"TextSendFromDevUrandom", Program::TextSend, "", "/dev/urandom",
                 "Selection cancelled"},
        NotAFile{"PictureFromAFifo", Program::Xfer, "2", "fifo", "Can't open file!"},
        NotAFile{"PictureIntoAFifo", Program::Xfer, "3", "fifo", "Can't create file!"},
        NotAFile{"PictureIntoAFolder", Program::Xfer, "3", ".", "Can't create file!"}),
    [](const testing::TestParamInfo<NotAFile>& row) { return std::string(row.param.name); });

// --- A picture write that fails ---------------------------------------------

struct FailedWrite {
  const char* name;
  bool oldPicture;      // a picture of that name is there before the run
  const char* script;   // runs "$0" in $DISK, the folder the picture goes to
  bool mounts = false;  // the script mounts a small disk, which only root may
};

void PrintTo(const FailedWrite& row, std::ostream* out) { *out << row.name; }

class FailedPictureWrite : public graphtest::GraphRun,
                           public testing::WithParamInterface<FailedWrite> {};

// A size limit or a full disk cuts the write of a received picture short:
// the console says so, and the folder is as it was before the run, an old
// picture byte for byte, a new name absent, no new file left beside it.
// A full disk is a small tmpfs in a mount namespace of the run's own; what
// it holds at the end is copied out to "after".
TEST_P(FailedPictureWrite, LeavesTheFolderAsItWas) {
  const FailedWrite& row = GetParam();
  if (row.mounts && ::geteuid() != 0) GTEST_SKIP() << "needs root: the run mounts a small disk";
  const std::string old =
      graphtest::screenFile(graphtest::writtenHeader(), graphtest::distinctRows());
  const std::filesystem::path disk = folder_.path() / "disk";
  const std::filesystem::path after = folder_.path() / "after";
  std::filesystem::create_directory(disk);
  std::filesystem::create_directory(after);
  if (row.oldPicture) folder_.writeFile("old.bmp", old);
  std::string rows = graphtest::distinctRows();
  for (char& byte : rows) byte = static_cast<char>(~byte);

  ASSERT_NO_FATAL_FAILURE(makePeer());
  ASSERT_NO_FATAL_FAILURE(
      startOnPeer("DISK='" + disk.string() + "'; AFTER='" + after.string() + "'; " + row.script));
  ASSERT_NO_FATAL_FAILURE(choose("3", "disk/pic.bmp"));
  ASSERT_NO_FATAL_FAILURE(
      pressKeyAfter("Press K3 to start sending from the HP!", PeerPlay::SendPicture, rows));
  ASSERT_NO_FATAL_FAILURE(waitForEndPrompt());
  ASSERT_NO_FATAL_FAILURE(finish());

  EXPECT_EQ(visible(transcript()),
            visible(e2e::kPortOpened + "\r\nPress K3 to start sending from the HP!\r\n\r\n" +
                    "Receiving lines...\r\n" + e2e::progressLines(240) +
                    "\r\n\r\nCan't write file!\r\n" + e2e::kEndPrompt));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(after)) {
    names.push_back(entry.path().filename().string());
  }
  if (row.oldPicture) {
    EXPECT_EQ(names, std::vector<std::string>{"pic.bmp"});
    EXPECT_TRUE(e2e::readWholeFile(after / "pic.bmp") == old) << "the old picture was touched";
  } else {
    EXPECT_EQ(names, std::vector<std::string>{}) << "a new name must stay absent";
  }
}

// Each script puts the old picture (if any) in $DISK, runs the program and
// copies what $DISK holds then to $AFTER; the program must ignore SIGXFSZ
// itself. ulimit -f counts 512-byte blocks.
constexpr const char* kSizeLimit =
    "cp old.bmp \"$DISK/pic.bmp\" 2>/dev/null; (ulimit -f 4; exec \"$0\"); status=$?; "
    "cp -a \"$DISK/.\" \"$AFTER\"; exit $status";
constexpr const char* kNoFileSize =
    "(ulimit -f 0; exec \"$0\"); status=$?; cp -a \"$DISK/.\" \"$AFTER\"; exit $status";
// 16 KiB hold the old picture and nothing more; 8 KiB hold part of a new one.
constexpr const char* kFullDiskOverOld =
    "exec unshare -m sh -c 'mount -t tmpfs -o size=16k tmpfs \"$1\" && cp old.bmp \"$1/pic.bmp\" "
    "&& { \"$0\"; status=$?; cp -a \"$1/.\" \"$2\"; exit $status; }' \"$0\" \"$DISK\" \"$AFTER\"";
constexpr const char* kFullDiskNew =
    "exec unshare -m sh -c 'mount -t tmpfs -o size=8k tmpfs \"$1\" "
    "&& { \"$0\"; status=$?; cp -a \"$1/.\" \"$2\"; exit $status; }' \"$0\" \"$DISK\" \"$AFTER\"";

INSTANTIATE_TEST_SUITE_P(
    Limits, FailedPictureWrite,
    testing::Values(FailedWrite{"SizeLimitOverAnOldPicture", true, kSizeLimit},
                    FailedWrite{"NoFileSizeAtAllForANewName", false, kNoFileSize},
                    FailedWrite{"FullDiskOverAnOldPicture", true, kFullDiskOverOld, true},
                    FailedWrite{"FullDiskForANewName", false, kFullDiskNew, true}),
    [](const testing::TestParamInfo<FailedWrite>& row) { return std::string(row.param.name); });

}  // namespace
