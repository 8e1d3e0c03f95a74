// The HP-86B stand-in itself, driven from a plain open of its slave (no
// link module in between).
#include "peer/standin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/support/program_run.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = 5s;

// The PC's end, opened the way a terminal program that sets nothing would
// open it: whatever the stand-in set up must already hold.
class PcEnd {
 public:
  explicit PcEnd(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  // The PC's end of a socket pair.
  explicit PcEnd(int fd) : fd_(fd) {}
  ~PcEnd() { close(); }
  PcEnd(const PcEnd&) = delete;
  PcEnd& operator=(const PcEnd&) = delete;
  bool ok() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool seesHangUp(std::chrono::milliseconds deadline = kDeadline) {
    pollfd p{fd_, 0, 0};
    return ::poll(&p, 1, static_cast<int>(deadline.count())) == 1 && (p.revents & POLLHUP) != 0;
  }
  bool send(std::string_view bytes) {
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Reads exactly count bytes, or what came before the deadline.
  std::string receive(std::size_t count, std::chrono::milliseconds deadline = kDeadline) {
    std::string got;
    const auto end = Clock::now() + deadline;
    while (got.size() < count && Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) break;
      char chunk[512];
      const ssize_t n = ::read(fd_, chunk, std::min(sizeof chunk, count - got.size()));
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int fd_;
};

TEST(PeerSafeFileName, KeepsNamesInsideTheFolder) {
  struct Case {
    std::string hpName;
    std::string fileName;
  };
  const std::vector<Case> cases = {
      {"PROG", "PROG.txt"},
      {"my prog", "my_prog.txt"},
      {"../../etc/passwd", "______etc_passwd.txt"},
      {"a\\b:c", "a_b_c.txt"},
      {"", "_.txt"},
      {".", "_.txt"},
      {"x_y-Z9", "x_y-Z9.txt"},
      {"\xE9t\xE9", "_t_.txt"},
      {std::string(40, 'A'), std::string(32, 'A') + ".txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(peerSafeFileName(c.hpName), c.fileName) << "HP name '" << c.hpName << "'";
}

TEST(PeerBmp, RowsLandBottomRowFirstUnderTheFixedHeader) {
  std::vector<std::uint8_t> rows(kPeerRowSize * kPeerPictureRows, 0);
  rows[0] = 0x80;                // top-left pixel
  rows[rows.size() - 1] = 0x01;  // bottom-right pixel
  const auto bmp = peerBmpFromRows(rows);
  ASSERT_EQ(bmp.size(), 12542u);
  EXPECT_EQ(std::string(bmp.begin(), bmp.begin() + 2), "BM");
  EXPECT_EQ(bmp[2] | bmp[3] << 8, 12542);
  EXPECT_EQ(bmp[18] | bmp[19] << 8, 400);
  EXPECT_EQ(bmp[22] | bmp[23] << 8, 240);
  EXPECT_EQ(bmp[34] | bmp[35] << 8, 12480);
  EXPECT_EQ(bmp[59], 0xFF) << "a 1 bit is green";
  EXPECT_EQ(bmp[12490], 0x80) << "the top row is stored last";
  EXPECT_EQ(bmp[62 + 49], 0x01) << "the bottom row is stored first";
  EXPECT_EQ(bmp[62 + 50], 0) << "fill bytes stay 0";
}

TEST(StandIn, StaleBytesWaitRawForThePcAndNothingIsEchoed) {
  PeerBehaviour behaviour;
  behaviour.staleBytes = "ab\rc\n\x03\x11\x13";
  auto peer = StandIn::create(behaviour);
  ASSERT_TRUE(peer);
  PcEnd pc(peer->slavePath());
  ASSERT_TRUE(pc.ok());
  EXPECT_EQ(pc.receive(behaviour.staleBytes.size()), behaviour.staleBytes);
  ASSERT_TRUE(pc.send("Z\r"));
  ASSERT_TRUE(peer->waitBytesFromPc(2, kDeadline)) << "waiting for the PC's 2 bytes";
  EXPECT_EQ(peer->bytesFromPc(), "Z\r") << "no echo of the stale bytes, no CR translation";
}

TEST(StandIn, SeesThePcOpenAndClose) {
  auto peer = StandIn::create();
  ASSERT_TRUE(peer);
  EXPECT_FALSE(peer->waitPcClosed(50ms)) << "nobody opened it yet";
  {
    PcEnd pc(peer->slavePath());
    ASSERT_TRUE(pc.ok());
    EXPECT_TRUE(peer->waitPcOpened(kDeadline)) << "waiting for the stand-in to see the open";
    EXPECT_FALSE(peer->waitPcClosed(50ms)) << "the PC still holds it";
  }
  EXPECT_TRUE(peer->waitPcClosed(kDeadline)) << "waiting for the stand-in to see the close";
}

// The loopback plug, clean and garbling: every byte from the PC comes
// back as it went or changed by the plug's change, in order, from the
// first open on and again after the PC has closed and opened the port;
// a key pressed meanwhile plays nothing.
TEST(StandIn, AsALoopbackPlugEchoesEveryByteInOrderAcrossReopens) {
  for (const std::uint8_t change : {std::uint8_t{0x00}, std::uint8_t{0x5A}}) {
    SCOPED_TRACE(testing::Message() << "change " << int{change});
    PeerBehaviour behaviour;
    behaviour.loopback = true;
    behaviour.loopbackChange = change;
    auto peer = StandIn::create(behaviour);
    ASSERT_TRUE(peer);
    std::string sent;
    for (int value = 0; value < 256; ++value) sent.push_back(static_cast<char>(value));
    std::string expected = sent;
    for (char& byte : expected) byte = static_cast<char>(byte ^ static_cast<char>(change));
    EXPECT_FALSE(peer->start(PeerPlay::ReceiveText) && peer->waitPlayDone(100ms))
        << "a plug plays no key";
    for (int open = 0; open < 2; ++open) {
      PcEnd pc(peer->slavePath());
      ASSERT_TRUE(pc.ok());
      ASSERT_TRUE(pc.send(sent));
      EXPECT_EQ(e2e::visible(pc.receive(sent.size())), e2e::visible(expected)) << "open " << open;
    }
    EXPECT_EQ(peer->bytesFromPc(), sent + sent);
    EXPECT_EQ(peer->bytesToPc(), expected + expected);
  }
}

TEST(StandIn, ReceivesAndStoresAText) {
  e2e::TempFolder folder;
  PeerBehaviour behaviour;
  behaviour.ackByte = '!';
  auto peer = StandIn::create(behaviour, folder.path());
  ASSERT_TRUE(peer);
  PcEnd pc(peer->slavePath());
  ASSERT_TRUE(pc.ok());
  ASSERT_TRUE(peer->start(PeerPlay::ReceiveText));
  for (const std::string line : {"../my prog", "1", "2", "10 REM", "20 END"}) {
    ASSERT_TRUE(pc.send(line + "\n"));
    EXPECT_EQ(pc.receive(1), "!") << "the ack of '" << line << "'";
  }
  ASSERT_TRUE(peer->waitPlayDone(kDeadline)) << "waiting for the K1 play: " << peer->playProblem();
  const auto text = peer->receivedText();
  EXPECT_EQ(text.hpName, "../my prog");
  EXPECT_EQ(text.blockCount, "1");
  EXPECT_EQ(text.lineCount, "2");
  EXPECT_EQ(text.storedAt, folder.path() / "___my_prog.txt");
  EXPECT_EQ(e2e::readWholeFile(text.storedAt), "10 REM\n20 END\n");
  EXPECT_EQ(peer->itemsDone(), 5);
}

TEST(StandIn, PacedAt9600EachByteTakesAByteTime) {
  PeerBehaviour behaviour;
  behaviour.paceAt9600 = true;
  auto peer = StandIn::create(behaviour);
  ASSERT_TRUE(peer);
  PcEnd pc(peer->slavePath());
  ASSERT_TRUE(pc.ok());
  ASSERT_TRUE(peer->start(PeerPlay::ReceiveText));
  const std::string line(40, 'x');
  ASSERT_TRUE(pc.send(line + "\n"));
  ASSERT_EQ(pc.receive(1).size(), 1u) << "the ack of a 41-byte line";
  // K1 ends on line count "x...": stop here, the timing is what counts.
  const auto log = peer->byteLog();
  ASSERT_EQ(log.size(), 42u);
  // 41 bytes in, then the ack's own byte time.
  EXPECT_GE(log.back().at - log.front().at, 42 * kPeerByteTime - 100us);

  // K3 rows go out at the same rate: byte i of the play is written no
  // sooner than the line could carry it, i + 1 byte times after the play
  // began. A busy machine only makes a byte later, never sooner, so this
  // holds however the threads are scheduled; how close to the line's rate
  // the bytes come is bench/link_bench's to show.
  auto sender = StandIn::create(behaviour);
  ASSERT_TRUE(sender);
  PcEnd pc2(sender->slavePath());
  ASSERT_TRUE(pc2.ok());
  const auto began = PeerClock::now();
  ASSERT_TRUE(sender->start(PeerPlay::SendPicture));
  EXPECT_EQ(pc2.receive(2 * kPeerRowSize).size(), 2 * kPeerRowSize);
  const auto sent = sender->byteLog();
  ASSERT_GE(sent.size(), 2 * kPeerRowSize);
  for (std::size_t i = 0; i < 2 * kPeerRowSize; ++i) {
    ASSERT_GE(sent[i].at - began, static_cast<long>(i + 1) * kPeerByteTime) << "byte " << i;
  }
}

// Fallen quiet after the items asked for, a play answers nothing more and
// leaves the line up: the PC is left waiting in the middle of its transfer.
TEST(StandIn, FallsQuietAfterTheItemsAskedWithTheLineStillUp) {
  struct Case {
    const char* what;
    PeerPlay play;
    int quietAfter;
  };
  for (const Case& c :
       {Case{"K1", PeerPlay::ReceiveText, 4}, Case{"K2", PeerPlay::ReceivePicture, 2},
        Case{"K3", PeerPlay::SendPicture, 3}}) {
    SCOPED_TRACE(c.what);
    PeerBehaviour behaviour;
    behaviour.quietAfterItems = c.quietAfter;
    auto peer = StandIn::create(behaviour);
    ASSERT_TRUE(peer);
    PcEnd pc(peer->slavePath());
    ASSERT_TRUE(pc.ok());
    ASSERT_TRUE(peer->start(c.play));
    std::string answers;
    if (c.play == PeerPlay::ReceiveText) {
      for (const char* line : {"NAME\n", "1\n", "9\n", "line 1\n"}) {
        ASSERT_TRUE(pc.send(line));
        answers += pc.receive(1);
      }
      ASSERT_TRUE(pc.send("line 2\n"));
    } else if (c.play == PeerPlay::ReceivePicture) {
      for (int row = 0; row < c.quietAfter; ++row) {
        answers += pc.receive(1);
        ASSERT_TRUE(pc.send(std::string(kPeerRowSize, 'r')));
      }
    } else {
      answers = pc.receive(static_cast<std::size_t>(c.quietAfter) * kPeerRowSize);
    }
    ASSERT_TRUE(peer->waitPlayDone(kDeadline)) << "waiting for the play to fall quiet";
    EXPECT_EQ(peer->itemsDone(), c.quietAfter);
    EXPECT_EQ(peer->playProblem(),
              "fell quiet after " + std::to_string(c.quietAfter) + " items, as asked");
    const std::size_t answerSize =
        c.play == PeerPlay::SendPicture ? kPeerRowSize : static_cast<std::size_t>(1);
    EXPECT_EQ(answers.size(), static_cast<std::size_t>(c.quietAfter) * answerSize);
    EXPECT_EQ(pc.receive(1, 100ms), "") << "nothing after the last item";
    EXPECT_FALSE(pc.seesHangUp(0ms)) << "the line stays up";
  }
}

TEST(StandIn, SendsAPictureAndHangsUpWhenAsked) {
  PeerBehaviour behaviour;
  behaviour.hangUpAfterItems = 2;
  auto peer = StandIn::create(behaviour);
  ASSERT_TRUE(peer);
  PcEnd pc(peer->slavePath());
  ASSERT_TRUE(pc.ok());
  const auto rows = peerTestPictureRows();
  ASSERT_TRUE(peer->startSendPicture(rows));
  EXPECT_EQ(pc.receive(3 * kPeerRowSize),
            std::string(rows.begin(), rows.begin() + 2 * kPeerRowSize));
  ASSERT_TRUE(peer->waitPlayDone(kDeadline)) << "waiting for the K3 play to stop at its hang-up";
  EXPECT_EQ(peer->itemsDone(), 2);
  EXPECT_TRUE(pc.seesHangUp()) << "waiting for the PC's end to see the hang-up";
}

TEST(StandIn, ReceivesAPictureOneRequestPerRowAndExtraRequestsAfter) {
  PeerBehaviour behaviour;
  behaviour.bytesAfterLastItem = "??";
  auto peer = StandIn::create(behaviour);
  ASSERT_TRUE(peer);
  PcEnd pc(peer->slavePath());
  ASSERT_TRUE(pc.ok());
  ASSERT_TRUE(peer->start(PeerPlay::ReceivePicture));
  const auto rows = peerTestPictureRows();
  for (int row = 0; row < kPeerPictureRows; ++row) {
    ASSERT_EQ(pc.receive(1).size(), 1u) << "the request for row " << row;
    const auto first = rows.begin() + row * static_cast<std::ptrdiff_t>(kPeerRowSize);
    ASSERT_TRUE(pc.send(std::string(first, first + static_cast<std::ptrdiff_t>(kPeerRowSize))));
  }
  EXPECT_EQ(pc.receive(2), "??");
  ASSERT_TRUE(peer->waitPlayDone(kDeadline)) << "waiting for the K2 play: " << peer->playProblem();
  EXPECT_EQ(peer->receivedPicture(), peerBmpFromRows(rows));
}

// On a stream socket (as on a virtual machine's serial port) the plays are
// the same, with every acknowledgement and request byte taken in turn from
// the chosen values; the far end closing the socket ends a play.
TEST(StandIn, OnAStreamSocketTakesEachAckAndRequestFromItsValues) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  PcEnd pc(ends[0]);
  PeerBehaviour behaviour;
  behaviour.ackValues = std::string("\x11\x13\x00", 3);
  behaviour.requestValues = std::string("\x13\x11", 2);
  auto peer = StandIn::onStream(ends[1], behaviour);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->slavePath(), "");

  ASSERT_TRUE(peer->start(PeerPlay::ReceiveText));
  std::string acks;
  for (const std::string line : {"NAME", "1", "2", "a\x11", "\x13\xFF"}) {
    ASSERT_TRUE(pc.send(line + "\n"));
    acks += pc.receive(1);
  }
  EXPECT_EQ(e2e::visible(acks), e2e::visible(std::string("\x11\x13\x00\x11\x13", 5)));
  ASSERT_TRUE(peer->waitPlayDone(kDeadline)) << "waiting for the K1 play: " << peer->playProblem();
  EXPECT_EQ(peer->receivedText().lines, (std::vector<std::string>{"a\x11", "\x13\xFF"}));
  EXPECT_TRUE(peer->waitPcOpened(kDeadline)) << "bytes came, so the PC counts as there";
  EXPECT_FALSE(peer->waitPcClosed(50ms)) << "a socket cannot tell the port's close";

  ASSERT_TRUE(peer->start(PeerPlay::ReceivePicture));
  const auto rows = peerTestPictureRows();
  std::string requests;
  for (int row = 0; row < 3; ++row) {
    requests += pc.receive(1);
    const auto first = rows.begin() + row * static_cast<std::ptrdiff_t>(kPeerRowSize);
    ASSERT_TRUE(pc.send(std::string(first, first + static_cast<std::ptrdiff_t>(kPeerRowSize))));
  }
  EXPECT_EQ(e2e::visible(requests), e2e::visible("\x13\x11\x13"));
  EXPECT_EQ(pc.receive(1), "\x11") << "the request for row 3";
  pc.close();
  ASSERT_TRUE(peer->waitPlayDone(kDeadline)) << "waiting for the K2 play to end on the close";
  EXPECT_EQ(peer->playProblem(), "picture stopped at row 3");
  EXPECT_EQ(peer->itemsDone(), 3);
  EXPECT_FALSE(peer->writeToPc("x")) << "nothing can be written once the far end is gone";
}

}  // namespace

namespace {

// With a limit, what a client sends never makes the stand-in hold more:
// a name of 4 MiB with no line end is kept to its first part, a line of
// 4 MiB goes whole to the stored file and not into memory, the log keeps
// its latest part, and the next client is served as usual.
TEST(StandInMemory, HoldsAtMostItsLimitWhateverAClientSends) {
  constexpr std::size_t kHeld = 65536;
  e2e::TempFolder store;
  PeerBehaviour behaviour;
  behaviour.holdAtMost = kHeld;
  auto peer = StandIn::create(behaviour, store.path());
  ASSERT_TRUE(peer != nullptr);
  PcEnd pc(peer->slavePath());
  ASSERT_TRUE(pc.ok());
  ASSERT_TRUE(peer->start(PeerPlay::ReceiveText));
  const std::string huge(std::size_t{4} << 20, 'x');
  for (const std::string& line :
       {huge + "\n", std::string("1\n"), std::string("1\n"), huge + "\n"}) {
    ASSERT_TRUE(pc.send(line));
    ASSERT_EQ(pc.receive(1, 30s), "\r") << "waiting for the answer to a line";
  }
  ASSERT_TRUE(peer->waitPlayDone(kDeadline));
  const PeerReceivedText got = peer->receivedText();
  EXPECT_EQ(got.hpName, std::string(kHeld, 'x'));
  EXPECT_EQ(got.linesTaken, 1);
  EXPECT_TRUE(got.lines.empty());
  EXPECT_LE(peer->byteLog().size(), kHeld);
  EXPECT_EQ(peer->playProblem(), "");
  ASSERT_FALSE(got.storedAt.empty());
  EXPECT_EQ(e2e::readWholeFile(got.storedAt), huge + "\n");

  ASSERT_TRUE(peer->start(PeerPlay::ReceiveText));
  for (const std::string line : {"OK\n", "1\n", "1\n", "LINE\n"}) {
    ASSERT_TRUE(pc.send(line));
    ASSERT_EQ(pc.receive(1), "\r") << "waiting for the answer to " << line;
  }
  ASSERT_TRUE(peer->waitPlayDone(kDeadline));
  EXPECT_EQ(peer->receivedText().hpName, "OK");
  EXPECT_EQ(peer->receivedText().lines, (std::vector<std::string>{"LINE"}));
}

}  // namespace
