// Runs that push on size and on repetition, end to end: one text line of
// 100 MiB, and a long series of transfers one after another against an
// HP-86B that answers at its own uneven pace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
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
using e2e::TempFolder;
using e2e::visible;

using e2e::kEndPrompt;

std::unique_ptr<ProgramRun> startXfer(const TempFolder& folder, const std::string& port) {
  return e2e::startRun(e2e::optionsFor(e2e::Program::Xfer, folder.path(), port));
}

// A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS"); nothing when
// the process or the field is not there.
std::optional<std::uint64_t> statusKiB(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(std::string(field) + ":", 0) == 0)
      return std::stoull(line.substr(field.size() + 1));
  }
  return std::nullopt;
}

// ---------------------------------------------------- a 100 MiB line

constexpr std::size_t kHugeLine = 100u << 20;

char hugeLineByte(std::size_t at) { return static_cast<char>('A' + at % 26); }

// The HP-86B's side of one text send, kept to counts: the stand-in logs
// every byte with its time, far too much for 100 MiB. Its own
// pseudo-terminal pair; every LF is answered with one byte, and the bytes
// of the fourth line (the text's only one) are checked as they come.
class CountingReceiver {
 public:
  bool open() {
    if (!terminal_.ok()) return false;
    // A plain byte pipe before the program comes, as a serial line is.
    const int slave = ::open(terminal_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return false;
    termios raw{};
    const bool ok = ::tcgetattr(slave, &raw) == 0 &&
                    (::cfmakeraw(&raw), ::tcsetattr(slave, TCSANOW, &raw) == 0);
    ::close(slave);
    return ok;
  }
  const std::string& port() const { return terminal_.slavePath(); }

  void start() {
    thread_ = std::thread([this] { receive(); });
  }
  ~CountingReceiver() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Waits until the four lines are in (or the deadline passes), then stops.
  testing::AssertionResult waitForText(std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (lineEnds_ < 4 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(10ms);
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (lineEnds_ >= 4) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "waiting for the four lines of the text, got " << lineEnds_ << " line ends and "
           << lineBytes_ << " bytes of the long line";
  }

  std::string header;  // the three header lines, LFs included
  std::size_t lineBytes() const { return lineBytes_; }
  std::size_t lineEnds() const { return lineEnds_; }
  std::size_t afterText() const { return afterText_; }
  // The first place where the long line differs from what the file holds.
  std::optional<std::size_t> firstWrongByte() const { return firstWrong_; }

 private:
  void receive() {
    std::vector<char> chunk(1u << 20);
    while (!stop_) {
      pollfd p{terminal_.master(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(terminal_.master(), chunk.data(), chunk.size());
      if (n <= 0) continue;
      for (ssize_t i = 0; i < n; ++i) take(chunk[static_cast<std::size_t>(i)]);
    }
  }

  void take(char byte) {
    if (lineEnds_ >= 4) {
      ++afterText_;
      return;
    }
    if (byte == '\n') {
      ++lineEnds_;
      if (lineEnds_ < 4) header.push_back(byte);
      const char ack = '\r';
      [[maybe_unused]] const ssize_t w = ::write(terminal_.master(), &ack, 1);
      return;
    }
    if (lineEnds_ < 3) {
      header.push_back(byte);
      return;
    }
    if (!firstWrong_ && byte != hugeLineByte(lineBytes_)) firstWrong_ = lineBytes_;
    ++lineBytes_;
  }

  e2e::PseudoTerminal terminal_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> lineEnds_{0};
  std::atomic<std::size_t> lineBytes_{0};
  std::size_t afterText_ = 0;
  std::optional<std::size_t> firstWrong_;
};

// A long line is sent in pieces as it is read, so memory does not grow with
// it: the peak stays far below the length of the one line.
TEST(FaultLoad, AHundredMebibyteLineIsSentWholeWithoutBeingHeld) {
  TempFolder folder;
  {
    std::ofstream out(folder.path() / "huge.txt", std::ios::binary);
    std::string block(1u << 20, '\0');
    for (std::size_t at = 0; at < kHugeLine; at += block.size()) {
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = hugeLineByte(at + i);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  CountingReceiver hp;
  ASSERT_TRUE(hp.open()) << "no pseudo-terminal for the receiving side";
  auto run = startXfer(folder, hp.port());
  ASSERT_TRUE(run);
  ASSERT_TRUE(e2e::answer(*run, e2e::Program::Xfer, "1", "huge.txt"));
  // Reading 100 MiB (twice) takes a moment on a slow machine.
  ASSERT_TRUE(run->waitForOutput("HP86 file name               : ", 60s));
  hp.start();
  ASSERT_TRUE(run->write("HUGE\n"));
  ASSERT_TRUE(run->waitForOutput("Line 1 Ok.\r\r\n\r\nFile sent!\r\n" + kEndPrompt, 90s));

  // Still running at its end prompt, so its peak is there to read.
  const auto peakKiB = statusKiB(run->pid(), "VmHWM");
  ASSERT_TRUE(hp.waitForText(10s));
  ASSERT_TRUE(e2e::quitWithCodeZero(*run));

  const std::string survey =
      "   Total size                : 104857600\r\n"
      "   Number of lines           : 1\r\n"
      "   Number of 256 bytes blocs : 409601\r\n";
  EXPECT_NE(run->output().find(survey), std::string::npos) << visible(run->output());
  EXPECT_EQ(visible(hp.header), visible("HUGE\n409601\n1\n"));
  EXPECT_EQ(hp.lineBytes(), kHugeLine);
  EXPECT_EQ(hp.lineEnds(), 4u);
  EXPECT_FALSE(hp.firstWrongByte())
      << "the line differs from the file at byte " << *hp.firstWrongByte();
  EXPECT_EQ(hp.afterText(), 0u) << "nothing may follow the last line";

  ASSERT_TRUE(peakKiB) << "no VmHWM for the program";
  const std::uint64_t lineKiB = kHugeLine / 1024;
  EXPECT_LT(*peakKiB, lineKiB / 2) << "peak resident memory " << *peakKiB / 1024 << " MiB for a "
                                   << lineKiB / 1024 << " MiB line";
}

// ------------------------------------------- not enough memory

// A PC that cannot give the send the memory its lines pass through: the
// address space is capped just above what the run already uses while it
// waits for the HP file name. The send stops with a line of its own
// before anything reaches the HP-86B, and the run goes on to its end.
TEST(FaultLoad, NoMemoryForTheLinesStopsTheSendBeforeAnythingIsSent) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves far more address space than any cap allows";
#endif
  if (HP86_PROGRAMS_EMULATED)
    GTEST_SKIP() << "under qemu-user the cap would be the emulator's, which maps the program's "
                    "memory in space it reserved beforehand";
  TempFolder folder;
  // A line longer than the memory left: held whole, it could never fit.
  folder.writeFile("long.txt", std::string(4u << 20, 'L') + "\r\n20 END\r\n");
  auto peer = StandIn::create();
  ASSERT_TRUE(peer) << "no pseudo-terminal for the stand-in";
  ASSERT_TRUE(peer->start(PeerPlay::ReceiveText));
  auto run = startXfer(folder, peer->slavePath());
  ASSERT_TRUE(run);
  ASSERT_TRUE(e2e::answer(*run, e2e::Program::Xfer, "1", "long.txt"));
  ASSERT_TRUE(run->waitForOutput("HP86 file name               : "));

  const auto sizeKiB = statusKiB(run->pid(), "VmSize");
  ASSERT_TRUE(sizeKiB) << "no VmSize for the program";
  const rlim_t cap = (*sizeKiB + 256) * 1024;
  const rlimit limit{cap, cap};
  ASSERT_EQ(::prlimit(run->pid(), RLIMIT_AS, &limit, nullptr), 0) << "cannot cap the program";

  ASSERT_TRUE(run->write("LONG\n"));
  ASSERT_TRUE(run->waitForOutput("\r\n\r\nNot enough memory, transfer stopped!\r\n" + kEndPrompt))
      << visible(run->output());
  ASSERT_TRUE(e2e::quitWithCodeZero(*run));
  EXPECT_EQ(visible(peer->bytesFromPc()), "") << "nothing may reach the HP-86B";
  EXPECT_EQ(run->output().find("Name sent OK..."), std::string::npos) << visible(run->output());
}

// ------------------------------------------ many transfers in a row

// A text of one to four lines of 0 to 40 bytes (any byte but the four line
// ends), each ended by LF, CR LF or a lone CR, the last one maybe by none.
struct RandomText {
  std::string file;
  std::vector<std::string> lines;
};

RandomText randomText(std::mt19937& random) {
  RandomText text;
  std::uniform_int_distribution<int> lineCount(1, 4);
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<int> byte(0x01, 0xFF);
  std::uniform_int_distribution<int> ending(0, 3);
  const int count = lineCount(random);
  for (int i = 0; i < count; ++i) {
    std::string line;
    for (int n = length(random); static_cast<int>(line.size()) < n;) {
      const char c = static_cast<char>(byte(random));
      if (c != '\n' && c != '\r') line.push_back(c);
    }
    std::string end;
    switch (ending(random)) {
      case 0:
        end = "\n";
        break;
      case 1:
        end = "\r\n";
        break;
      case 2:
        end = "\r";
        break;
      default:
        // Only a last line with bytes in it can do without its end.
        if (i + 1 < count || line.empty()) end = "\n";
        break;
    }
    // After a lone CR, an empty line ended by LF would make a CR LF pair.
    if (line.empty() && end == "\n" && !text.file.empty() && text.file.back() == '\r') end = "\r\n";
    text.file += line + end;
    text.lines.push_back(std::move(line));
  }
  return text;
}

std::string randomRows(std::mt19937& random) {
  std::uniform_int_distribution<int> byte(0x00, 0xFF);
  std::string rows(graphtest::kAllRowBytes, '\0');
  for (char& c : rows) c = static_cast<char>(byte(random));
  return rows;
}

// 200 runs of hp86xfer one after another, each one transfer, four texts to
// every picture. The texts go to a stand-in paced at 9600 baud that waits a
// random time before each answer. Paced, a picture takes some 13 seconds,
// and forty of them would make this one test take nine minutes: the first
// picture sent and the first received go to a paced stand-in, the other 38
// to one at full speed. Every file must arrive whole, and a received picture
// replaces the one received before it each time.
TEST(FaultLoad, TwoHundredTransfersInARowAllArriveIntact) {
  constexpr int kTransfers = 200;
  // 12,000 row bytes at 9600 baud and 240 requests: 12.8 s on the line.
  constexpr auto kPicture = 40s;
  TempFolder folder;
  PeerBehaviour textPace;
  textPace.paceAt9600 = true;
  textPace.maxAckDelay = 5ms;
  textPace.randomStart = 1986;
  auto textPeer = StandIn::create(textPace);
  PeerBehaviour picturePace;
  picturePace.paceAt9600 = true;
  auto pacedPicturePeer = StandIn::create(picturePace);
  auto picturePeer = StandIn::create();
  ASSERT_TRUE(textPeer && pacedPicturePeer && picturePeer)
      << "no pseudo-terminal for the stand-ins";
  std::mt19937 random(86);

  for (int transfer = 1; transfer <= kTransfers; ++transfer) {
    SCOPED_TRACE("transfer " + std::to_string(transfer));
    const bool text = transfer % 5 != 0;
    const bool send = transfer % 10 == 5;
    StandIn& peer = text ? *textPeer : transfer <= 10 ? *pacedPicturePeer : *picturePeer;
    auto run = startXfer(folder, peer.slavePath());
    ASSERT_TRUE(run);

    if (text) {
      const RandomText content = randomText(random);
      folder.writeFile("text.txt", content.file);
      const std::string name = "T" + std::to_string(transfer);
      ASSERT_TRUE(e2e::answer(*run, e2e::Program::Xfer, "1", "text.txt"));
      ASSERT_TRUE(run->waitForOutput("HP86 file name               : "));
      ASSERT_TRUE(peer.start(PeerPlay::ReceiveText));
      ASSERT_TRUE(run->write(name + "\n"));
      ASSERT_TRUE(run->waitForOutput("File sent!\r\n" + kEndPrompt));
      ASSERT_TRUE(e2e::quitWithCodeZero(*run));
      ASSERT_TRUE(peer.waitPlayDone(e2e::kDefaultDeadline)) << "waiting for the K1 play to end";
      const PeerReceivedText got = peer.receivedText();
      EXPECT_EQ(peer.playProblem(), "");
      EXPECT_EQ(got.hpName, name);
      EXPECT_EQ(got.lineCount, std::to_string(content.lines.size()));
      ASSERT_EQ(got.lines, content.lines) << "the file was " << visible(content.file);
      continue;
    }

    const std::string rows = randomRows(random);
    if (send) {
      folder.writeFile("send.bmp", graphtest::screenFile(graphtest::writtenHeader(), rows));
      ASSERT_TRUE(e2e::answer(*run, e2e::Program::Xfer, "2", "send.bmp"));
      ASSERT_TRUE(run->waitForOutput("Press K2 to start receiving on the HP!\r\n"));
      ASSERT_TRUE(peer.start(PeerPlay::ReceivePicture));
      ASSERT_TRUE(run->waitForOutput("Image sent!\r\n" + kEndPrompt, kPicture));
    } else {
      ASSERT_TRUE(e2e::answer(*run, e2e::Program::Xfer, "3", "got.bmp"));
      ASSERT_TRUE(run->waitForOutput("Press K3 to start sending from the HP!\r\n"));
      ASSERT_TRUE(peer.startSendPicture(graphtest::asBytes(rows)));
      ASSERT_TRUE(run->waitForOutput("Image received!\r\n" + kEndPrompt, kPicture));
    }
    ASSERT_TRUE(e2e::quitWithCodeZero(*run));
    ASSERT_TRUE(peer.waitPlayDone(e2e::kDefaultDeadline)) << "waiting for the picture play to end";
    EXPECT_EQ(peer.playProblem(), "");
    if (send) {
      const auto picture = peer.receivedPicture();
      ASSERT_TRUE(graphtest::rowsInFile(std::string(picture.begin(), picture.end())) == rows)
          << "the rows the stand-in got differ from the file's";
    } else {
      ASSERT_TRUE(e2e::readWholeFile(folder.path() / "got.bmp") ==
                  graphtest::screenFile(graphtest::writtenHeader(), rows, '\0', '\0'))
          << "the received picture differs from the rows sent";
    }
  }
}

}  // namespace
