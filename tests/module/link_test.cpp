// The serial link module against the HP-86B stand-in on a pseudo-terminal:
// the report lines, the exchanges byte for byte, and the not-open and
// lost rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/stop_request.h"
#include "e2e/support/program_run.h"
#include "link/first_wait.h"
#include "link/serial_link.h"
#include "peer/standin.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = 5s;

// All the descriptor yields until its writers have closed it.
std::string readToEnd(int fd) {
  std::string bytes;
  char chunk[256];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Runs the call with fd 1 on a pipe and yields what it wrote there.
std::string capturedStdout(const std::function<void()>& call) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "<no pipe>";
  std::fflush(stdout);
  const int saved = ::dup(1);
  ::dup2(pipeFds[1], 1);
  call();
  ::dup2(saved, 1);
  ::close(saved);
  ::close(pipeFds[1]);
  std::string out = readToEnd(pipeFds[0]);
  ::close(pipeFds[0]);
  return out;
}

// What the descriptor yields until its writers have closed it or the
// deadline passes.
std::string readToEndBefore(int fd, Clock::time_point deadline) {
  std::string bytes;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return bytes;
    char chunk[256];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

// The child's wait status once it has ended; nothing when the deadline
// passes first, and the child is then killed and reaped.
std::optional<int> reapBefore(pid_t child, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return status;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(1ms);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return std::nullopt;
}

// The opening's report in one line, to compare whole.
std::string reportText(const PortReport& report) {
  if (!report.opened) return report.name + " not opened: " + report.device + ": " + report.problem;
  return report.name + " opened on " + report.device + " at " + std::to_string(report.speed);
}

// Opens COM1 on the device and yields its report; the link itself prints
// nothing (its callers say what they make of it).
std::string openWithDevice(const std::string& device) {
  ::setenv("HP86_COM1", device.c_str(), 1);
  PortReport report;
  EXPECT_EQ(capturedStdout([&report] { report = openSerialLink(); }), "");
  return reportText(report);
}

// Polls a condition until it holds or the deadline passes.
bool eventually(const std::function<bool()>& holds,
                std::chrono::milliseconds deadline = kDeadline) {
  const auto end = Clock::now() + deadline;
  while (!holds()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::vector<std::uint8_t> patternRows() {
  std::vector<std::uint8_t> rows(kPeerRowSize * kPeerPictureRows);
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i] = static_cast<std::uint8_t>((i * 7 + i / kPeerRowSize) & 0xFF);
  return rows;
}

std::string successReport(const std::string& device) {
  return "COM1 opened on " + device + " at 9600";
}
std::string errorReport(const std::string& device, const std::string& reason) {
  return "COM1 not opened: " + device + ": " + reason;
}

class LinkTest : public ::testing::Test {
 protected:
  void TearDown() override { closeSerialLink(); }

  // A stand-in with the link open on it.
  std::unique_ptr<StandIn> openOn(PeerBehaviour behaviour = {}) {
    auto peer = StandIn::create(std::move(behaviour));
    if (!peer) {
      ADD_FAILURE() << "the stand-in could not make a pseudo-terminal";
      return peer;
    }
    EXPECT_EQ(openWithDevice(peer->slavePath()), successReport(peer->slavePath()));
    EXPECT_EQ(linkState(), LinkState::Open);
    return peer;
  }
};

// --- opening and closing ---

TEST_F(LinkTest, OpenReportsItsDeviceAndCloseIsSeenByThePeer) {
  auto peer = openOn();
  ASSERT_TRUE(peer);
  EXPECT_TRUE(peer->waitPcOpened(kDeadline)) << "waiting for the PC to open the slave";
  closeSerialLink();
  EXPECT_EQ(linkState(), LinkState::NotOpen);
  EXPECT_TRUE(peer->waitPcClosed(kDeadline))
      << "waiting for the stand-in to see the PC close its end";
}

TEST_F(LinkTest, FailedOpensReportTheDeviceAndTheReason) {
  auto peer = StandIn::create();
  ASSERT_TRUE(peer);
  const e2e::TempFolder temp;
  const std::filesystem::path& folder = temp.path();
  const auto regularFile = temp.writeFile("not_a_terminal", "plain file");

  struct Case {
    const char* what;
    std::string device;
    bool lockFirst;  // another holder has the port's lock
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"missing device", (folder / "no_such_device").string(), false, "no such device"},
      {"not a terminal", regularFile.string(), false, "not a serial port"},
      {"a folder", folder.string(), false, "not a serial port"},
      {"held by another program", peer->slavePath(), true, "in use by another program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int holder = -1;
    if (c.lockFirst) {
      holder = ::open(c.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(holder, 0);
      ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    EXPECT_EQ(openWithDevice(c.device), errorReport(c.device, c.reason));
    EXPECT_EQ(linkState(), LinkState::NotOpen);
    if (holder >= 0) ::close(holder);
  }
}

TEST_F(LinkTest, ASecondRunFindsThePortTaken) {
  auto peer = openOn();
  ASSERT_TRUE(peer);
  // A second process opening the same device, as a second run would.
  int toParent[2];
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(toParent[0]);
    // The child has its own copy of the module state: start it over.
    closeSerialLink();
    const std::string said = reportText(openSerialLink());
    const bool written =
        ::write(toParent[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    ::_exit(linkState() == LinkState::Open || !written ? 1 : 0);
  }
  ::close(toParent[1]);
  const std::string childOut = readToEndBefore(toParent[0], Clock::now() + kDeadline);
  ::close(toParent[0]);
  const auto status = reapBefore(child, Clock::now() + kDeadline);
  ASSERT_TRUE(status) << "waiting for the second run to end";
  EXPECT_EQ(childOut, errorReport(peer->slavePath(), "in use by another program"));
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << "the second open must not succeed";
  EXPECT_EQ(linkState(), LinkState::Open) << "the first run keeps its link";
}

// --- the exchanges, byte for byte ---

// What waited in the input before the open is gone with the open; what
// comes after it is the flush's to throw away, one byte at a time.
TEST_F(LinkTest, OpenClearsTheStaleBytesAndFlushConsumesLaterOnesOneAtATime) {
  PeerBehaviour stale;
  stale.staleBytes = "abc";
  auto peer = openOn(stale);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->writeToPc("xy"));
  ASSERT_TRUE(eventually([] { return bytesQueuedIn() >= 2; }))
      << "waiting for the 2 bytes sent after the open";
  std::array<std::uint8_t, 2> first{};
  ASSERT_EQ(readLinkBytes(first), 2u);
  EXPECT_EQ(std::string(first.begin(), first.end()), "xy")
      << "a byte from before the open was kept";
  ASSERT_TRUE(peer->writeToPc("xyz"));
  ASSERT_TRUE(eventually([] { return bytesQueuedIn() == 3; }))
      << "waiting for the 3 bytes to be queued";

  std::array<std::uint8_t, 16> buffer{};
  buffer.fill(0xEE);
  EXPECT_TRUE(flushLinkInput(buffer));
  EXPECT_EQ(bytesQueuedIn(), 0u);
  EXPECT_EQ(buffer[0], 'z') << "each byte goes through buffer[0]; the last one stays";
  EXPECT_EQ(buffer[1], 0xEE) << "one-byte reads never touch buffer[1]";

  // What comes after the flush is kept.
  ASSERT_TRUE(peer->writeToPc("K"));
  ASSERT_TRUE(eventually([] { return bytesQueuedIn() == 1; }))
      << "waiting for the byte sent after the flush";
  std::array<std::uint8_t, 1> got{};
  EXPECT_EQ(readLinkBytes(got), 1u);
  EXPECT_EQ(got[0], 'K');
}

TEST_F(LinkTest, FlushWithNothingQueuedReadsNothing) {
  auto peer = openOn();
  ASSERT_TRUE(peer);
  std::array<std::uint8_t, 16> buffer{};
  buffer.fill(0xEE);
  EXPECT_TRUE(flushLinkInput(buffer));
  EXPECT_EQ(buffer[0], 0xEE);
}

TEST_F(LinkTest, TextLinesGoOutLockStepWithOneAckEach) {
  PeerBehaviour behaviour;
  behaviour.ackByte = 0x5A;
  auto peer = openOn(behaviour);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->start(PeerPlay::ReceiveText));

  const std::string high = "\x80\xA9\xFF abc";
  const std::vector<std::string> lines = {"", "1", "2", high, ""};
  std::array<std::uint8_t, 16> buffer{};
  for (const auto& line : lines) {
    buffer[0] = 0;
    ASSERT_TRUE(sendLineAwaitAck(line, buffer)) << "line '" << line << "'";
    EXPECT_EQ(buffer[0], 0x5A);
  }
  ASSERT_TRUE(peer->waitPlayDone(kDeadline))
      << "waiting for the stand-in's K1 play to end: " << peer->playProblem();
  EXPECT_EQ(peer->playProblem(), "");
  EXPECT_EQ(peer->bytesFromPc(), std::string("\n1\n2\n\x80\xA9\xFF abc\n\n"));
  const auto text = peer->receivedText();
  EXPECT_EQ(text.hpName, "");
  EXPECT_EQ(text.lines, (std::vector<std::string>{high, ""}));

  // Lock-step on the line: after each LF from the PC, exactly one ack
  // before the PC's next byte.
  std::string order;
  for (const auto& b : peer->byteLog()) {
    if (b.direction == PeerDirection::ToPc)
      order += 'A';
    else if (b.value == 0x0A)
      order += 'L';
  }
  EXPECT_EQ(order, "LALALALALA");
}

TEST_F(LinkTest, ASecondAckAnswersTheNextLine) {
  PeerBehaviour behaviour;
  behaviour.doubleAckLines = {0};
  auto peer = openOn(behaviour);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->start(PeerPlay::ReceiveText));
  std::array<std::uint8_t, 16> buffer{};
  ASSERT_TRUE(sendLineAwaitAck("NAME", buffer));
  ASSERT_TRUE(eventually([] { return bytesQueuedIn() == 1; }))
      << "waiting for the second ack of the name line";
  for (const std::string line : {"1", "1", "only line"})
    ASSERT_TRUE(sendLineAwaitAck(line, buffer));
  ASSERT_TRUE(peer->waitPlayDone(kDeadline))
      << "waiting for the K1 play to end: " << peer->playProblem();
  // Five acks went out for four lines; each line took the one before it, so
  // the last line's own ack is still queued.
  EXPECT_EQ(peer->bytesToPc().size(), 5u);
  EXPECT_TRUE(eventually([] { return bytesQueuedIn() == 1; }))
      << "waiting for the last ack to be left queued";
  EXPECT_EQ(peer->bytesFromPc(), "NAME\n1\n1\nonly line\n");
}

TEST_F(LinkTest, RowsGoOutOnlyOnRequestAndTheRequestNeverOverwritesTheRow) {
  auto peer = openOn();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->start(PeerPlay::ReceivePicture));
  const auto rows = patternRows();
  std::vector<std::uint8_t> buffer(64, 0);
  std::vector<std::uint8_t> requests;
  for (int row = 0; row < kPeerPictureRows; ++row) {
    const auto first = rows.begin() + row * static_cast<std::ptrdiff_t>(kPeerRowSize);
    std::copy(first, first + static_cast<std::ptrdiff_t>(kPeerRowSize), buffer.begin());
    buffer[50] = 0;
    ASSERT_TRUE(awaitRequestSendRow(buffer)) << "row " << row;
    ASSERT_TRUE(
        std::equal(first, first + static_cast<std::ptrdiff_t>(kPeerRowSize), buffer.begin()))
        << "row " << row;
    requests.push_back(buffer[50]);
  }
  ASSERT_TRUE(peer->waitPlayDone(kDeadline))
      << "waiting for the K2 play to end: " << peer->playProblem();
  EXPECT_EQ(peer->bytesToPc(), std::string(requests.begin(), requests.end()))
      << "buffer[50] holds each request";
  EXPECT_EQ(peer->bytesFromPc(), std::string(rows.begin(), rows.end()));

  // Row k's 50 bytes all come after the k-th request and before the next.
  std::vector<Clock::time_point> requestAt;
  std::vector<Clock::time_point> rowByteAt;
  for (const auto& b : peer->byteLog())
    (b.direction == PeerDirection::ToPc ? requestAt : rowByteAt).push_back(b.at);
  ASSERT_EQ(requestAt.size(), static_cast<std::size_t>(kPeerPictureRows));
  ASSERT_EQ(rowByteAt.size(), rows.size());
  for (std::size_t i = 0; i < rowByteAt.size(); ++i) {
    const std::size_t row = i / kPeerRowSize;
    ASSERT_GE(rowByteAt[i], requestAt[row]) << "row byte " << i << " came before its request";
    if (row + 1 < requestAt.size()) {
      ASSERT_LE(rowByteAt[i], requestAt[row + 1]) << "row byte " << i;
    }
  }
}

// The row's last 20 bytes are held back until the first receive has given
// up on them, whatever the pace of either side.
TEST_F(LinkTest, AShortRowLeavesTheRestOfTheBufferAndStartsTheNextRow) {
  auto peer = openOn();
  ASSERT_TRUE(peer);
  const auto rows = patternRows();
  ASSERT_TRUE(peer->writeToPc(std::string(rows.begin(), rows.begin() + 30)));

  std::vector<std::uint8_t> row(50, 0xEE);
  ASSERT_TRUE(awaitReceiveRow(row));
  EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + 30, row.begin()));
  EXPECT_EQ(std::vector<std::uint8_t>(row.begin() + 30, row.end()),
            std::vector<std::uint8_t>(20, 0xEE));
  // The late 20 bytes of row 0 are the start of the next read.
  ASSERT_TRUE(peer->writeToPc(std::string(rows.begin() + 30, rows.begin() + 80)));
  ASSERT_TRUE(awaitReceiveRow(row));
  EXPECT_TRUE(std::equal(rows.begin() + 30, rows.begin() + 80, row.begin()));
}

TEST_F(LinkTest, AReceiveTakesFiftyOfTheQueuedBytes) {
  auto peer = openOn();
  ASSERT_TRUE(peer);
  std::string burst;
  for (int i = 0; i < 120; ++i) burst.push_back(static_cast<char>(i + 1));
  ASSERT_TRUE(peer->writeToPc(burst));
  ASSERT_TRUE(eventually([] { return bytesQueuedIn() == 120; }))
      << "waiting for 120 bytes to be queued";
  std::vector<std::uint8_t> row(50, 0);
  ASSERT_TRUE(awaitReceiveRow(row));
  EXPECT_EQ(std::string(row.begin(), row.end()), burst.substr(0, 50));
  EXPECT_EQ(bytesQueuedIn(), 70u);
}

// --- a link that cannot be used ---

TEST_F(LinkTest, NotOpenEverythingReturnsAtOnce) {
  for (const bool afterFailedOpen : {false, true}) {
    SCOPED_TRACE(afterFailedOpen ? "after a failed open" : "never opened");
    if (afterFailedOpen) {
      EXPECT_EQ(openWithDevice("/nonexistent/serial"),
                errorReport("/nonexistent/serial", "no such device"));
    }
    ASSERT_EQ(linkState(), LinkState::NotOpen);
    std::vector<std::uint8_t> buffer(64, 0xEE);
    // Nothing can ever answer a link that is not open: a call that waited
    // would wait for good, so the deadline tells "at once" from "waits".
    auto calls = std::async(std::launch::async, [&buffer] {
      EXPECT_EQ(bytesQueuedIn(), 0u);
      EXPECT_EQ(bytesQueuedOut(), 0u);
      EXPECT_EQ(readLinkBytes(buffer), 0u);
      EXPECT_EQ(writeLinkBytes(buffer), 0u);
      EXPECT_FALSE(flushLinkInput(buffer));
      EXPECT_FALSE(sendLineAwaitAck("line", buffer));
      EXPECT_FALSE(awaitRequestSendRow(buffer));
      EXPECT_FALSE(awaitReceiveRow(buffer));
    });
    ASSERT_EQ(calls.wait_for(kDeadline), std::future_status::ready)
        << "waiting for the calls on a link that is not open to return";
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(64, 0xEE));
  }
}

// The waits a hang-up and a stop request must end: each of the three
// exchanges, and the first wait of a transfer, which watches the time for
// its hint.
struct WaitCase {
  const char* what;
  std::function<bool(std::span<std::uint8_t>)> call;
};
std::vector<WaitCase> waitCases() {
  return {
      {"waiting for an ack", [](std::span<std::uint8_t> b) { return sendLineAwaitAck("line", b); }},
      {"waiting for an ack, the hint armed",
       [](std::span<std::uint8_t> b) {
         armFirstWait({[] {}, std::nullopt});
         return sendLineAwaitAck("line", b);
       }},
      {"waiting for a row request",
       [](std::span<std::uint8_t> b) { return awaitRequestSendRow(b); }},
      {"waiting for a row", [](std::span<std::uint8_t> b) { return awaitReceiveRow(b); }},
  };
}

TEST_F(LinkTest, AHangUpDuringAWaitEndsItAndTheLinkIsLost) {
  for (const auto& c : waitCases()) {
    SCOPED_TRACE(c.what);
    auto peer = openOn();
    ASSERT_TRUE(peer);
    std::vector<std::uint8_t> buffer(64, 0);
    auto waiting = std::async(std::launch::async, [&] { return c.call(buffer); });
    ASSERT_EQ(waiting.wait_for(200ms), std::future_status::timeout)
        << "the call must wait for the HP-86B";
    // The call has no time limit of its own: only the hang-up can end it.
    peer->hangUp();
    ASSERT_EQ(waiting.wait_for(kDeadline), std::future_status::ready)
        << "waiting for the call to see the hang-up";
    EXPECT_FALSE(waiting.get());
    EXPECT_EQ(linkState(), LinkState::Lost);
    // A lost link stays unusable until it is closed.
    EXPECT_FALSE(flushLinkInput(buffer));
    EXPECT_FALSE(sendLineAwaitAck("more", buffer));
    EXPECT_EQ(bytesQueuedIn(), 0u);
    closeSerialLink();
    EXPECT_EQ(linkState(), LinkState::NotOpen);
  }
}

TEST_F(LinkTest, AHangUpAfterSomeLinesStopsTheNextOne) {
  PeerBehaviour behaviour;
  behaviour.hangUpAfterItems = 3;
  auto peer = openOn(behaviour);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->start(PeerPlay::ReceiveText));
  std::array<std::uint8_t, 16> buffer{};
  EXPECT_TRUE(sendLineAwaitAck("PROG", buffer));
  EXPECT_TRUE(sendLineAwaitAck("1", buffer));
  // The third ack may already be followed by the hang-up when it is read.
  sendLineAwaitAck("2", buffer);
  EXPECT_FALSE(sendLineAwaitAck("abc", buffer));
  EXPECT_EQ(linkState(), LinkState::Lost);
}

// In a child of its own, since a stop, once asked for, lasts for the rest
// of the process: the link opened on the stand-in, the stop signals
// watched, the call made while SIGINT comes afterUs microseconds after
// the call was started. The child's exit status says what it saw: 0 the
// call came back false with the stop noted, 1 it came back true, 2 the
// stop was not noted.
int callStoppedInAChild(StandIn& peer, const WaitCase& c, int afterUs) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("HP86_COM1", peer.slavePath().c_str(), 1);
    (void)capturedStdout([] { openSerialLink(); });
    watchStopRequests();
    std::vector<std::uint8_t> buffer(64, 0);
    // The signal comes from another thread, which lets none in itself, so
    // that it lands in the main thread's call wherever the call has got to.
    std::thread sender([afterUs] {
      sigset_t stops;
      sigfillset(&stops);
      ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
      std::this_thread::sleep_for(std::chrono::microseconds(afterUs));
      ::kill(::getpid(), SIGINT);
    });
    const bool answered = c.call(buffer);
    sender.join();
    // Given back, so that the next child can take the port.
    closeSerialLink();
    std::_Exit(answered ? 1 : stopRequested() == StopReason::Interrupt ? 0 : 2);
  }
  const auto status = reapBefore(child, Clock::now() + kDeadline);
  if (!status) return -1;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

// A stop signal ends every wait for the HP-86B, which never answers here:
// one that comes well into the wait (the call blocked in its read or its
// poll), and one that comes as the wait begins, before or after its call
// has started, at many points of the start.
TEST_F(LinkTest, AStopSignalEndsAWaitWhereverItLands) {
  if (HP86_PROGRAMS_EMULATED)
    GTEST_SKIP() << "under qemu-user a thread started in a forked child ends the emulator "
                    "(its own assertion in qemu_plugin_vcpu_init_hook)";
  auto peer = StandIn::create();
  ASSERT_TRUE(peer);
  for (const auto& c : waitCases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(callStoppedInAChild(*peer, c, 200'000), 0)
        << "0: ended and stopped; 1: answered; 2: the stop not noted; -1: still waiting after "
        << kDeadline.count() << " s";
  }
  const std::vector<WaitCase> cases = waitCases();
  const WaitCase& ack = cases.front();
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("SIGINT " + std::to_string(round * 5) + " us after the call began");
    ASSERT_EQ(callStoppedInAChild(*peer, ack, round * 5), 0)
        << "0: ended and stopped; 1: answered; 2: the stop not noted; -1: still waiting after "
        << kDeadline.count() << " s";
  }
}

// Closed and opened again, the link waits for its answers as before.
TEST_F(LinkTest, ALinkOpenedAgainWaitsForItsAnswer) {
  std::vector<std::uint8_t> buffer(64, 0);
  auto first = openOn();
  ASSERT_TRUE(first);
  closeSerialLink();
  EXPECT_TRUE(first->waitPcClosed(kDeadline)) << "waiting for the stand-in to see the close";
  auto next = openOn();
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->start(PeerPlay::ReceiveText));
  EXPECT_TRUE(sendLineAwaitAck("NEXT", buffer)) << "the next link's ack must be awaited";
}

}  // namespace
