// Link benchmarks against the HP-86B stand-in on a pseudo-terminal, the
// link in this process (side_by_side_bench measures whole programs):
//  (a) processor time of a process over the 5 s it waits for its first
//      acknowledgement (target: under 0.5 ms): the run time of its threads
//      (/proc/PID/task/*/schedstat, nanoseconds) from when its line has
//      come until the acknowledgement is written, so its start and its
//      open are not counted;
//  (b) reaction time from an acknowledgement's arrival to the first byte of
//      the next line, median over 1000 lines;
//  (c) a 1000-line text paced at 9600 baud, as a ratio to the time its
//      bytes need on the wire.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "link/serial_link.h"
#include "peer/standin.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 1000;

// Opens the link on the stand-in (the link prints nothing of its own).
bool openQuietly(const StandIn& peer) {
  ::setenv("HP86_COM1", peer.slavePath().c_str(), 1);
  return openSerialLink().opened;
}

// The run time so far of a process's living threads, in nanoseconds.
long long runNanoseconds(pid_t pid) {
  long long total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = ::opendir(tasks.c_str());
  if (folder == nullptr) return 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
    long long ran = 0;
    if (schedstat >> ran) total += ran;
  }
  ::closedir(folder);
  return total;
}

// (a) A child opens the link, sends one line and waits for its ack, which
// the stand-in holds back for 5 s; what the child's threads ran meanwhile is
// the cost of the wait.
bool waitingProcessorTime() {
  auto peer = StandIn::create();
  if (!peer) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    std::array<std::uint8_t, 16> buffer{};
    const bool ok = openQuietly(*peer) && sendLineAwaitAck("FIRST", buffer);
    ::_exit(ok ? 0 : 1);
  }
  const bool lineCame = peer->waitBytesFromPc(6, 10s);
  // A moment for the child to settle into its wait after its write.
  std::this_thread::sleep_for(50ms);
  const auto heldFrom = Clock::now();
  const long long ranBefore = runNanoseconds(child);
  std::this_thread::sleep_until(heldFrom + 5s);  // the user walking to the HP-86B
  const long long ranAfter = runNanoseconds(child);
  const double held = std::chrono::duration<double>(Clock::now() - heldFrom).count();
  peer->writeToPc("\r");
  int status = 0;
  ::waitpid(child, &status, 0);
  std::printf(
      "(a) processor time over %.2f s of waiting for an ack: %.3f ms (target < 0.5 ms; %.2f ms "
      "before the wait)%s\n",
      held, static_cast<double>(ranAfter - ranBefore) / 1e6, static_cast<double>(ranBefore) / 1e6,
      lineCame && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  [run failed]");
  return lineCame;
}

std::vector<std::string> benchLines() {
  std::vector<std::string> lines;
  for (int i = 1; i <= kLines; ++i)
    lines.push_back(std::to_string(i * 10) + " PRINT \"LINE NUMBER " + std::to_string(i) + "\"");
  return lines;
}

// Sends the K1 sequence of benchLines() to the stand-in; its byte log is left
// for the measurements.
bool sendLines(StandIn& peer) {
  if (!openQuietly(peer) || !peer.start(PeerPlay::ReceiveText)) return false;
  std::array<std::uint8_t, 16> buffer{};
  bool ok = sendLineAwaitAck("BENCH", buffer) && sendLineAwaitAck("1", buffer) &&
            sendLineAwaitAck(std::to_string(kLines), buffer);
  for (const auto& line : benchLines()) ok = ok && sendLineAwaitAck(line, buffer);
  ok = ok && peer.waitPlayDone(10s);
  closeSerialLink();
  return ok;
}

// (b) For each ack, the time until the PC's next byte reached the stand-in.
bool reactionTime() {
  auto peer = StandIn::create();
  if (!peer || !sendLines(*peer)) return false;
  std::vector<double> reactions;
  std::optional<Clock::time_point> ackAt;
  for (const auto& b : peer->byteLog()) {
    if (b.direction == PeerDirection::ToPc) {
      ackAt = b.at;
    } else if (ackAt) {
      reactions.push_back(std::chrono::duration<double, std::micro>(b.at - *ackAt).count());
      ackAt.reset();
    }
  }
  std::sort(reactions.begin(), reactions.end());
  const double median = reactions[reactions.size() / 2];
  const double p99 = reactions[reactions.size() * 99 / 100];
  std::printf("(b) reaction from ack to next line, median over %zu lines: %.1f us (p99 %.0f us)\n",
              reactions.size(), median, p99);
  return true;
}

// (c) Every byte in both directions takes one byte time on the line; the
// ratio is the whole exchange over that.
bool pacedRatio() {
  PeerBehaviour paced;
  paced.paceAt9600 = true;
  auto peer = StandIn::create(paced);
  if (!peer || !sendLines(*peer)) return false;
  const auto log = peer->byteLog();
  const auto wire = std::chrono::duration<double>(kPeerByteTime) * static_cast<double>(log.size());
  // The first byte is logged as it leaves the PC, the last ack as it has
  // fully arrived at the PC.
  const auto elapsed = std::chrono::duration<double>(log.back().at - log.front().at);
  std::printf("(c) %d lines paced at 9600 baud: %.3f s for %.3f s on the wire, ratio %.4f\n",
              kLines, elapsed.count(), wire.count(), elapsed / wire);
  return true;
}

}  // namespace

int main() {
  const bool ok = waitingProcessorTime() & reactionTime() & pacedRatio();
  if (!ok) std::printf("a measurement could not be made\n");
  return ok ? 0 : 1;
}
