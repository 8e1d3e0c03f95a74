// Link benchmarks against the HP-86B stand-in on a pseudo-terminal:
//  (a) processor time of a process that waits 5 s for an acknowledgement
//      (target: under 50 ms);
//  (b) reaction time from an acknowledgement's arrival to the first byte of
//      the next line, median over 1000 lines (target: under 1 ms);
//  (c) a 1000-line text paced at 9600 baud, as a ratio to the time its
//      bytes need on the wire (target: at most 1.02).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "link/serial_link.h"
#include "peer/standin.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 1000;

// Opens the link on the stand-in with the report lines out of the way.
bool openQuietly(const StandIn& peer) {
  ::setenv("HP86_COM1", peer.slavePath().c_str(), 1);
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int devNull = ::open("/dev/null", O_WRONLY);
  ::dup2(devNull, 1);
  openSerialLink();
  ::dup2(saved, 1);
  ::close(devNull);
  ::close(saved);
  return linkState() == LinkState::Open;
}

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// (a) A child opens the link, sends one line and waits for its ack, which
// the stand-in holds back for 5 s; the child's rusage is the cost of the wait.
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
  const auto heldFrom = Clock::now();
  std::this_thread::sleep_until(heldFrom + 5s);  // the user walking to the HP-86B
  peer->writeToPc("\r");
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  const double used = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  std::printf("(a) processor time while waiting 5 s for an ack: %.1f ms (target < 50 ms)%s\n",
              used * 1e3,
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
  std::printf(
      "(b) reaction from ack to next line, median over %zu lines: %.0f us (p99 %.0f us; target < "
      "1000 us)\n",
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
  std::printf(
      "(c) %d lines paced at 9600 baud: %.3f s for %.3f s on the wire, ratio %.4f (target <= "
      "1.02)\n",
      kLines, elapsed.count(), wire.count(), elapsed / wire);
  return true;
}

}  // namespace

int main() {
  const bool ok = waitingProcessorTime() & reactionTime() & pacedRatio();
  if (!ok) std::printf("a measurement could not be made\n");
  return ok ? 0 : 1;
}
