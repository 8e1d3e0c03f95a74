// Transfers beyond what one ReadFile or WriteFile may ask for, by the
// Windows build's own calls under Wine. On the serial link:
// long_transfer_probe.exe on COM1, and on the other end of COM1 this test,
// which counts what comes without keeping it and answers as the HP-86B
// does; the link runs at the pseudo-terminal's own speed, with no 9600 baud
// pace (4 GiB took about 40 s on the test machine). In files:
// long_file_probe.exe reads a sparse file of 4 GiB + 9 bytes in one read and
// writes it to a new file in one write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "e2e/support/program_run.h"
#include "wine/long_transfer.h"
#include "wine/wine_session.h"

namespace {

using namespace std::chrono_literals;
using namespace long_transfer;
using Clock = std::chrono::steady_clock;

constexpr auto kRunDeadline = 200s;
// The line moves at some 100 MB/s: a pause this long means it has stopped.
constexpr auto kStall = 20s;

// The line's far end as the test sees it; every wait ends at one deadline.
class FarEnd {
 public:
  FarEnd(int master, Clock::time_point deadline) : master_(master), deadline_(deadline) {}

  // The next bytes from the PC, at most size; empty when the deadline passed
  // or nothing came for kStall.
  std::optional<std::size_t> read(std::uint8_t* into, std::size_t size) {
    const auto stalled = Clock::now() + kStall;
    for (;;) {
      if (Clock::now() >= stalled) return std::nullopt;
      const ssize_t n = ::read(master_, into, size);
      if (n > 0) return static_cast<std::size_t>(n);
      // EIO while the program does not hold COM1 open (not yet, or no more).
      if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) return std::nullopt;
      if (!waitFor(n < 0 && errno == EIO ? 0 : POLLIN)) return std::nullopt;
    }
  }

  // False when the deadline passed or the PC took nothing for kStall.
  bool write(const std::uint8_t* from, std::size_t size) {
    auto stalled = Clock::now() + kStall;
    while (size > 0) {
      if (Clock::now() >= stalled) return false;
      const ssize_t n = ::write(master_, from, size);
      if (n > 0) {
        from += n;
        size -= static_cast<std::size_t>(n);
        stalled = Clock::now() + kStall;
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (!waitFor(POLLOUT)) return false;
    }
    return true;
  }

 private:
  // A short sleep when there is nothing to poll for (the slave is closed).
  bool waitFor(short events) {
    const auto now = Clock::now();
    if (now >= deadline_) return false;
    if (events == 0) {
      ::usleep(10'000);
      return true;
    }
    pollfd p{master_, events, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now);
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    // A hang-up (the PC closed COM1) is reported at once, again and again.
    if (p.revents & POLLHUP) ::usleep(10'000);
    return true;
  }

  int master_;
  Clock::time_point deadline_;
};

// What came of the long line: bytes before the LF, any of them not zero,
// and bytes that followed the LF before the acknowledgement went out.
struct LongLine {
  std::uint64_t size = 0;
  bool ended = false;
  std::optional<std::uint64_t> firstNonZero;
  std::size_t beforeAck = 0;
};

TEST(WineLongTransfers, LineOfFourGiBGoesOutWholeAndTheExchangeGoesOnAndALongReadTakesItAll) {
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  const int master = session.comPortMaster();
  ASSERT_GE(master, 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(master, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(master, TCSANOW, &raw), 0);
  ASSERT_EQ(::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK), 0);

  const auto started = Clock::now();
  wine::ProgramStart probe("long_transfer_probe.exe");
  probe.folder = std::string(HP86_WINDOWS_BUILD_DIR) + "/tests";
  ASSERT_TRUE(session.startProgram(probe)) << session.lastError();
  FarEnd pc(master, started + kRunDeadline);
  const std::string probeLog = session.workFolder() + "/long_transfer_probe.exe.log";
  std::vector<std::uint8_t> chunk(1 << 20);
  const std::vector<std::uint8_t> zeros(chunk.size(), 0);

  // The long line, counted up to its LF.
  LongLine got;
  while (!got.ended) {
    const auto n = pc.read(chunk.data(), chunk.size());
    ASSERT_TRUE(n) << "the long line stopped after " << got.size
                   << " bytes; the probe said: " << e2e::readWholeFile(probeLog);
    // memchr and memcmp: a byte loop of the debug build would take minutes.
    const auto* lf = static_cast<const std::uint8_t*>(std::memchr(chunk.data(), 0x0A, *n));
    const std::size_t lineBytes = lf ? static_cast<std::size_t>(lf - chunk.data()) : *n;
    if (!got.firstNonZero && std::memcmp(chunk.data(), zeros.data(), lineBytes) != 0) {
      const auto nonZero = std::find_if(chunk.begin(), chunk.end(), [](auto b) { return b != 0; });
      got.firstNonZero = got.size + static_cast<std::uint64_t>(nonZero - chunk.begin());
    }
    got.size += lineBytes;
    if (lf) {
      got.ended = true;
      got.beforeAck = *n - lineBytes - 1;
    }
  }
  const auto lineTime = Clock::now() - started;
  EXPECT_EQ(got.size, kLongLineSize) << "bytes before the LF";
  EXPECT_FALSE(got.firstNonZero) << "a byte that is not in the line, at " << *got.firstNonZero;
  EXPECT_EQ(got.beforeAck, 0u) << "bytes sent before the acknowledgement";
  ASSERT_TRUE(pc.write(&kAck, 1));

  // The next line waits for that acknowledgement and comes whole.
  std::string shortLine;
  while (shortLine.empty() || shortLine.back() != '\n') {
    const auto n = pc.read(chunk.data(), chunk.size());
    ASSERT_TRUE(n) << "the short line so far: \"" << e2e::visible(shortLine)
                   << "\"; the probe said: " << e2e::readWholeFile(probeLog);
    shortLine.append(reinterpret_cast<const char*>(chunk.data()), *n);
  }
  EXPECT_EQ(e2e::visible(shortLine), e2e::visible(std::string(kShortLine) + "\n"));
  ASSERT_TRUE(pc.write(&kAck, 1));

  // One read of more than one ReadFile may ask for.
  for (std::size_t at = 0; at < kLongReadSize;) {
    const std::size_t size = std::min(chunk.size(), kLongReadSize - at);
    for (std::size_t i = 0; i < size; ++i) chunk[i] = readByteAt(at + i);  // 256 MiB: seconds
    ASSERT_TRUE(pc.write(chunk.data(), size))
        << "the block stopped after " << at
        << " bytes; the probe said: " << e2e::readWholeFile(probeLog);
    at += size;
  }

  const auto code = session.waitForExit(60s);
  ASSERT_TRUE(code) << session.lastError() << "; the probe said: " << e2e::readWholeFile(probeLog);
  EXPECT_EQ(*code, kAllArrived) << "the probe said: " << e2e::readWholeFile(probeLog);
  RecordProperty(
      "long_line_seconds",
      static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(lineTime).count()));
}

// The byte at offset, or nothing when the file cannot be read there.
std::optional<std::uint8_t> byteAt(int fd, std::uint64_t offset) {
  std::uint8_t byte = 0;
  if (::pread(fd, &byte, 1, static_cast<off_t>(offset)) != 1) return std::nullopt;
  return byte;
}

TEST(WineLongTransfers, FileOfFourGiBIsReadInOneReadAndWrittenInOneWrite) {
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  const std::string longPath = session.workFolder() + "/" + kLongFileName;
  const std::string copyPath = session.workFolder() + "/" + kCopyName;
  {
    const int fd = ::open(longPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << "making " << longPath;
    bool marked = ::ftruncate(fd, static_cast<off_t>(kLongFileSize)) == 0;
    for (const Mark& mark : kMarks)
      marked = marked && ::pwrite(fd, &mark.value, 1, static_cast<off_t>(mark.offset)) == 1;
    ::close(fd);
    ASSERT_TRUE(marked) << "marking " << longPath;
  }

  wine::ProgramStart probe("long_file_probe.exe");
  probe.folder = std::string(HP86_WINDOWS_BUILD_DIR) + "/tests";
  ASSERT_TRUE(session.startProgram(probe)) << session.lastError();
  const std::string probeLog = session.workFolder() + "/long_file_probe.exe.log";
  const auto code = session.waitForExit(150s);
  ASSERT_TRUE(code) << session.lastError() << "; the probe said: " << e2e::readWholeFile(probeLog);
  EXPECT_EQ(*code, kAllArrived) << "the probe said: " << e2e::readWholeFile(probeLog);

  // The copy: the same size, the marked bytes where they were. It is not
  // sparse, so it goes at once.
  struct stat copied {};
  const int fd = ::open(copyPath.c_str(), O_RDONLY | O_CLOEXEC);
  const bool opened = fd >= 0 && ::fstat(fd, &copied) == 0;
  std::vector<std::pair<std::uint64_t, std::optional<std::uint8_t>>> marks;
  if (opened) {
    for (const Mark& mark : kMarks) marks.emplace_back(mark.offset, byteAt(fd, mark.offset));
  }
  if (fd >= 0) ::close(fd);
  ::unlink(copyPath.c_str());
  ASSERT_TRUE(opened) << "no copy was made";
  EXPECT_EQ(static_cast<std::uint64_t>(copied.st_size), kLongFileSize);
  for (std::size_t i = 0; i < marks.size(); ++i) {
    EXPECT_EQ(marks[i].second, kMarks[i].value) << "the copy's byte at " << marks[i].first;
  }
}

}  // namespace
