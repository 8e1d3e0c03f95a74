// Peak memory of hp86textsend sending a text that is one long line (100 MiB
// and 1 GiB), above its base: the peak of the same run with a one-line text
// of 20 bytes. The peaks are the child's ru_maxrss from wait4 (getrusage).
// The HP-86B here only counts: it takes the bytes from its pseudo-terminal,
// answers every LF with one byte and keeps none of them.
//
//   memory_bench
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"

namespace {

namespace fs = std::filesystem;

class CountingPeer {
 public:
  bool open() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0)
      return false;
    path_ = name;
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    const bool ok = slave >= 0 && ::tcgetattr(slave, &raw) == 0 &&
                    (::cfmakeraw(&raw), ::tcsetattr(slave, TCSANOW, &raw) == 0);
    if (slave >= 0) ::close(slave);
    if (ok) thread_ = std::thread([this] { pump(); });
    return ok;
  }
  ~CountingPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
  }
  const std::string& path() const { return path_; }
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t lineEnds() const { return lineEnds_; }

 private:
  void pump() {
    std::vector<char> chunk(1u << 20);
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0) {
        if (p.revents != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      const ssize_t n = ::read(master_, chunk.data(), chunk.size());
      if (n <= 0) continue;
      bytes_ += static_cast<std::uint64_t>(n);
      for (ssize_t i = 0; i < n; ++i) {
        if (chunk[static_cast<std::size_t>(i)] != '\n') continue;
        ++lineEnds_;
        const char ack = '\r';
        [[maybe_unused]] const ssize_t w = ::write(master_, &ack, 1);
      }
    }
  }
  int master_ = -1;
  std::string path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> lineEnds_{0};
};

bool writeOneLine(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block(1u << 20, 'A');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('A' + i % 26);
  for (std::uint64_t at = 0; at < size; at += block.size())
    out.write(block.data(),
              static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - at)));
  return out.good();
}

// One send of the file; its peak in KiB, or -1 when it did not arrive whole.
long peakOfSend(const fs::path& text, std::uint64_t lineBytes, const fs::path& folder) {
  CountingPeer peer;
  if (!peer.open()) return -1;
  const fs::path answers = folder / "answers.txt";
  bench::writeFile(answers, text.string() + "\nBIG\n\n");
  const bench::ProcessRun run = bench::runProcess({bench::program(HP86TEXTSEND_PATH)},
                                                  answers.string(), {"HP86_COM1=" + peer.path()});
  // The name, the two counts and the line, each with its LF.
  const std::uint64_t header = 4 + 8 + 2;
  const bool whole = run.ok && peer.lineEnds() == 4 && peer.bytes() >= lineBytes + 1;
  if (!whole)
    std::printf("  send of %s failed: %llu bytes, %llu line ends (header about %llu)\n",
                text.filename().c_str(), static_cast<unsigned long long>(peer.bytes()),
                static_cast<unsigned long long>(peer.lineEnds()),
                static_cast<unsigned long long>(header));
  return whole ? run.peakKiB : -1;
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / ("hp86_memory_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path small = folder / "small.txt";
  writeOneLine(small, 20);
  const long base = peakOfSend(small, 20, folder);
  std::printf("hp86textsend peak memory, one-line text of 20 bytes (base): %ld KiB\n", base);
  for (const std::uint64_t size : {100ull << 20, 1ull << 30}) {
    const fs::path big = folder / "big.txt";
    if (!writeOneLine(big, size)) {
      std::printf("cannot write %llu bytes in %s\n", static_cast<unsigned long long>(size),
                  folder.c_str());
      break;
    }
    const long peak = peakOfSend(big, size, folder);
    std::printf("one line of %4llu MiB: peak %ld KiB, %.1f MiB above base (target < 16 MiB)\n",
                static_cast<unsigned long long>(size >> 20), peak,
                static_cast<double>(peak - base) / 1024.0);
    fs::remove(big);
  }
  fs::remove_all(folder);
  return 0;
}
