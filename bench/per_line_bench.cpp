// What one more line costs: hp86textsend, the floor and C-Kermit, each a
// whole process sending to a stand-in that answers every line at once, as
// the difference between a send of LINES lines and one of FEW lines over
// the LINES - FEW lines between, so that start-up and the end drop out.
// Processor time (wait4, user + system) per extra line, round after round,
// the order of the senders turned by one each round and the two sizes of
// one sender run back to back (their order swapped every other round).
// Each comparison is the median of the ratios within a round, with the
// spread of those ratios. Then the system calls per extra line (strace -f
// -c), by name.
//
//   per_line_bench [ROUNDS] [LINES] [FEW]
//
// (9 rounds of 10,000 and 100 lines unless told otherwise: about a minute.)
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/text_senders.h"

namespace {

using bench::Sender;
using bench::Texts;
namespace fs = std::filesystem;

// One unpaced send, checked line by line on the stand-in; its processor
// time, or a negative figure when it failed.
double processorOfSend(Sender sender, const Texts& texts, const fs::path& folder) {
  PeerBehaviour behaviour;
  // C-Kermit ends each line with CR; the others with LF.
  if (sender == Sender::Kermit) behaviour.lineEndByte = 0x0D;
  auto peer = StandIn::create(behaviour);
  if (!peer || !peer->start(PeerPlay::ReceiveText)) return -1.0;
  const fs::path answers = folder / "answers.txt";
  bench::writeFile(answers, texts.lines.string() + "\n" + bench::kHpName + "\n\n");
  const bench::ProcessRun run =
      bench::runProcess(bench::commandOf(sender, peer->slavePath(), texts, folder),
                        answers.string(), {"HP86_COM1=" + peer->slavePath()});
  const bool done = peer->waitPlayDone(std::chrono::seconds{10});
  const PeerReceivedText got = peer->receivedText();
  const bool ok = run.ok && done && got.hpName == bench::kHpName && got.lines == texts.expected;
  return ok ? run.processor : -1.0;
}

// The processors' busy time so far, over all of them, and the time that
// has passed, both in clock ticks (/proc/stat's first line).
struct BusyTicks {
  double busy = 0.0;
  double all = 0.0;
};
BusyTicks busyTicks() {
  std::ifstream in("/proc/stat");
  std::string name;
  in >> name;
  BusyTicks ticks;
  std::vector<double> fields;
  for (double v = 0; fields.size() < 8 && in >> v;) fields.push_back(v);
  if (fields.size() < 5) return ticks;
  for (double v : fields) ticks.all += v;
  ticks.busy = ticks.all - fields[3] - fields[4];  // less idle and iowait
  return ticks;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// "median (middle half a to b, all c to d)" of the values, scaled.
std::string spreadText(std::vector<double> values, double scale, const char* format) {
  if (values.empty()) return "no figures";
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    return values[static_cast<std::size_t>(
               std::lround(q * static_cast<double>(values.size() - 1)))] *
           scale;
  };
  char text[200];
  const std::string f = std::string(format) + " (middle half " + format + " to " + format +
                        ", all " + format + " to " + format + ")";
  std::snprintf(text, sizeof text, f.c_str(), bench::median(values) * scale, at(0.25), at(0.75),
                values.front() * scale, values.back() * scale);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  ::prctl(PR_SET_TIMERSLACK, 1UL);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  const int lineCount = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int few = argc > 3 ? std::atoi(argv[3]) : 100;
  if (rounds < 1 || few < 1 || lineCount <= few) {
    std::fprintf(stderr, "usage: per_line_bench [ROUNDS] [LINES] [FEW], LINES > FEW >= 1\n");
    return 2;
  }
  const double extra = lineCount - few;
  const fs::path folder =
      fs::temp_directory_path() / ("hp86_per_line_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const Texts many = bench::makeTexts(folder, lineCount, "-many");
  const Texts small = bench::makeTexts(folder, few, "-few");

  std::vector<Sender> senders = {Sender::Ours, Sender::Floor};
  if (bench::haveProgram("kermit")) {
    senders.push_back(Sender::Kermit);
  } else {
    std::printf("kermit not found (apt-get install ckermit): C-Kermit left out\n");
  }

  std::printf("load average before: %s, %ld processors\n", loadAverage().c_str(),
              ::sysconf(_SC_NPROCESSORS_ONLN));
  const BusyTicks busyBefore = busyTicks();
  // perLine[sender][round]: negative when a send of that round failed.
  std::vector<std::vector<double>> perLine(3,
                                           std::vector<double>(static_cast<std::size_t>(rounds)));
  for (int round = 0; round < rounds; ++round) {
    std::vector<Sender> order = senders;
    std::rotate(order.begin(), order.begin() + round % static_cast<int>(order.size()), order.end());
    for (const Sender s : order) {
      const bool fewFirst = round % 2 == 0;
      const double first = processorOfSend(s, fewFirst ? small : many, folder);
      const double second = processorOfSend(s, fewFirst ? many : small, folder);
      const double fewCpu = fewFirst ? first : second;
      const double manyCpu = fewFirst ? second : first;
      if (fewCpu < 0 || manyCpu < 0)
        std::printf("round %d: %s failed\n", round + 1, bench::senderName(s));
      perLine[static_cast<std::size_t>(s)][static_cast<std::size_t>(round)] =
          fewCpu < 0 || manyCpu < 0 ? -1.0 : (manyCpu - fewCpu) / extra;
    }
  }
  const BusyTicks busyAfter = busyTicks();
  const double busyShare = busyAfter.all > busyBefore.all ? (busyAfter.busy - busyBefore.busy) /
                                                                (busyAfter.all - busyBefore.all)
                                                          : 0.0;
  std::printf(
      "load average after: %s; processors busy during the rounds: %.0f%% (this run included)\n",
      loadAverage().c_str(), busyShare * 100.0);

  std::printf("processor per extra line, ((%d-line send) - (%d-line send)) / %d, %d rounds:\n",
              lineCount, few, lineCount - few, rounds);
  for (const Sender s : senders) {
    std::vector<double> ok;
    for (double v : perLine[static_cast<std::size_t>(s)])
      if (v >= 0) ok.push_back(v);
    std::printf("  %-13s %s\n", bench::senderName(s), spreadText(ok, 1e6, "%.2f us").c_str());
  }
  const auto ratios = [&](Sender a, Sender b) {
    std::vector<double> within;
    for (int r = 0; r < rounds; ++r) {
      const double x = perLine[static_cast<std::size_t>(a)][static_cast<std::size_t>(r)];
      const double y = perLine[static_cast<std::size_t>(b)][static_cast<std::size_t>(r)];
      if (x >= 0 && y > 0) within.push_back(x / y);
    }
    return within;
  };
  std::printf("paired ratios within a round, median:\n");
  if (senders.size() == 3) {
    std::printf("  hp86textsend / C-Kermit: %s (target <= 0.95)\n",
                spreadText(ratios(Sender::Ours, Sender::Kermit), 1.0, "%.3f").c_str());
    std::printf("  floor / C-Kermit:        %s\n",
                spreadText(ratios(Sender::Floor, Sender::Kermit), 1.0, "%.3f").c_str());
  }
  std::printf("  hp86textsend / floor:    %s\n",
              spreadText(ratios(Sender::Ours, Sender::Floor), 1.0, "%.3f").c_str());

  if (!bench::haveProgram("strace")) {
    std::printf("strace not found (apt-get install strace): system calls left out\n");
  } else {
    std::printf("system calls per extra line (strace -f -c, the same difference):\n");
    for (const Sender s : senders) {
      const auto more = bench::systemCalls(s, many, folder);
      const auto fewer = bench::systemCalls(s, small, folder);
      if (!more || !fewer) {
        std::printf("  %-13s could not be counted\n", bench::senderName(s));
        continue;
      }
      const auto callsPerLine = [&](const std::string& name) {
        const auto m = more->find(name);
        const auto f = fewer->find(name);
        return ((m == more->end() ? 0.0 : m->second) - (f == fewer->end() ? 0.0 : f->second)) /
               extra;
      };
      std::printf("  %-13s %.3f%s:", bench::senderName(s), callsPerLine("total"),
                  s == Sender::Ours ? " (target <= 2.1)" : "");
      for (const auto& entry : *more)
        if (entry.first != "total" && callsPerLine(entry.first) >= 0.0005)
          std::printf(" %s %.3f", entry.first.c_str(), callsPerLine(entry.first));
      std::printf("\n");
    }
  }
  fs::remove_all(folder);
  return 0;
}
