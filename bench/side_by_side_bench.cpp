// hp86textsend side by side with C-Kermit's TRANSMIT and with a bare
// blocking sender (the floor), each a whole process sending the same
// 1,000-line text to the same HP-86B stand-in on a pseudo-terminal paced at
// 9600 baud. The runs alternate, round after round; each figure is printed
// as the median over the rounds, and each comparison as the median of the
// ratios within a round. Then, with the stand-in unpaced, the system calls
// per line of each sender (strace -c: a run of 1,000 lines less one of 100,
// over the 900 lines between), and the processor time and wire ratio of a
// picture received and sent by hp86xfer, its bytes paced one at a time.
//
//   side_by_side_bench [ROUNDS] [LINES] [text|calls|pictures]
//
// (5 rounds of 1,000 lines, all three parts, unless told otherwise; the
// paced sends take about 100 s a round, the pictures 25 s.)
//
// C-Kermit comes from the ckermit package (sudo apt-get install ckermit),
// strace from the strace package; a figure whose tool is missing is left out.
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/text_senders.h"
#include "peer/standin.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using bench::commandOf;
using bench::haveProgram;
using bench::kHpName;
using bench::makeTexts;
using bench::Sender;
using bench::senderName;
using bench::systemCalls;
using bench::Texts;

struct SendFigures {
  bool ok = false;
  double processor = 0.0;
  double wireRatio = 0.0;
  double reactionUs = 0.0;  // median, ack to the next line's first byte
};

SendFigures sendOnce(Sender sender, const Texts& texts, const fs::path& folder, bool paced) {
  SendFigures figures;
  PeerBehaviour behaviour;
  behaviour.paceAt9600 = paced;
  // C-Kermit ends each line with CR; the others with LF.
  if (sender == Sender::Kermit) behaviour.lineEndByte = 0x0D;
  auto peer = StandIn::create(behaviour);
  if (!peer || !peer->start(PeerPlay::ReceiveText)) return figures;
  const fs::path answers = folder / "answers.txt";
  bench::writeFile(answers, texts.lines.string() + "\n" + kHpName + "\n\n");
  const bench::ProcessRun run =
      bench::runProcess(commandOf(sender, peer->slavePath(), texts, folder), answers.string(),
                        {"HP86_COM1=" + peer->slavePath()});
  const bool done = peer->waitPlayDone(10s);
  const PeerReceivedText got = peer->receivedText();
  figures.ok = run.ok && done && got.hpName == kHpName && got.lines == texts.expected;
  figures.processor = run.processor;

  const auto log = peer->byteLog();
  if (log.empty()) return figures;
  const auto wire = std::chrono::duration<double>(kPeerByteTime) * static_cast<double>(log.size());
  figures.wireRatio = std::chrono::duration<double>(log.back().at - log.front().at) / wire;
  std::vector<double> reactions;
  std::optional<PeerClock::time_point> ackAt;
  for (const auto& b : log) {
    if (b.direction == PeerDirection::ToPc) {
      ackAt = b.at;
    } else if (ackAt) {
      reactions.push_back(std::chrono::duration<double, std::micro>(b.at - *ackAt).count());
      ackAt.reset();
    }
  }
  figures.reactionUs = bench::median(reactions);
  return figures;
}

struct PictureFigures {
  bool ok = false;
  double processor = 0.0;
  double wireRatio = 0.0;
};

// hp86xfer receives (K3) or sends (K2) the test picture, paced.
PictureFigures pictureOnce(bool receive, const fs::path& folder) {
  PictureFigures figures;
  PeerBehaviour behaviour;
  behaviour.paceAt9600 = true;
  auto peer = StandIn::create(behaviour);
  if (!peer) return figures;
  const std::vector<std::uint8_t> rows = peerTestPictureRows();
  const fs::path picture = folder / (receive ? "got.bmp" : "send.bmp");
  if (receive) {
    fs::remove(picture);
  } else {
    const auto bmp = peerBmpFromRows(rows);
    bench::writeFile(picture, std::string(bmp.begin(), bmp.end()));
  }
  const fs::path answers = folder / "answers.txt";
  bench::writeFile(answers, std::string(receive ? "3\n" : "2\n") + picture.string() + "\n\n");
  auto running = std::async(std::launch::async, [&] {
    return bench::runProcess({bench::program(HP86XFER_PATH)}, answers.string(),
                             {"HP86_COM1=" + peer->slavePath()});
  });
  // The key on the HP-86B is pressed once the PC has opened the port and
  // thrown away what was queued before.
  const bool opened = peer->waitPcOpened(10s);
  std::this_thread::sleep_for(300ms);
  const bool started =
      opened && (receive ? peer->startSendPicture(rows) : peer->start(PeerPlay::ReceivePicture));
  if (!started) peer->hangUp();
  const bench::ProcessRun run = running.get();
  const bool done = peer->waitPlayDone(10s);
  figures.processor = run.processor;
  std::ifstream in(picture, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto expected = peerBmpFromRows(rows);
  figures.ok = run.ok && done &&
               (receive ? file == std::string(expected.begin(), expected.end())
                        : peer->receivedPicture() == expected);
  const auto log = peer->byteLog();
  if (log.empty()) return figures;
  const auto wire = std::chrono::duration<double>(kPeerByteTime) * static_cast<double>(log.size());
  figures.wireRatio = std::chrono::duration<double>(log.back().at - log.front().at) / wire;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  // The stand-in's threads inherit this: its paced bytes leave on time
  // instead of up to 50 us late each.
  ::prctl(PR_SET_TIMERSLACK, 1UL);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int lineCount = argc > 2 ? std::atoi(argv[2]) : 1000;
  const std::string part = argc > 3 ? argv[3] : "";
  const bool textPart = part.empty() || part == "text";
  const bool callsPart = part.empty() || part == "calls";
  const bool picturesPart = part.empty() || part == "pictures";
  const fs::path folder =
      fs::temp_directory_path() / ("hp86_side_by_side_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const Texts texts = makeTexts(folder, lineCount, "");

  std::vector<Sender> senders = {Sender::Ours, Sender::Floor};
  if (haveProgram("kermit")) {
    senders.push_back(Sender::Kermit);
  } else {
    std::printf("kermit not found (apt-get install ckermit): C-Kermit left out\n");
  }

  // Paced sends, alternating.
  std::vector<std::vector<SendFigures>> all(3);
  for (int round = 0; textPart && round < rounds; ++round) {
    for (const Sender s : senders) {
      const SendFigures f = sendOnce(s, texts, folder, true);
      if (!f.ok) std::printf("round %d: %s failed\n", round + 1, senderName(s));
      all[static_cast<std::size_t>(s)].push_back(f);
    }
  }
  if (textPart) {
    std::printf("%d-line text paced at 9600 baud, %d rounds (medians):\n", lineCount, rounds);
    std::printf("  %-13s %12s %12s %14s\n", "sender", "processor", "wire ratio", "reaction");
    for (const Sender s : senders) {
      std::vector<double> cpu, wire, react;
      for (const auto& f : all[static_cast<std::size_t>(s)]) {
        cpu.push_back(f.processor);
        wire.push_back(f.wireRatio);
        react.push_back(f.reactionUs);
      }
      std::printf("  %-13s %10.1f ms %12.4f %11.1f us\n", senderName(s), bench::median(cpu) * 1e3,
                  bench::median(wire), bench::median(react));
    }
    auto pairedRatio = [&](Sender a, Sender b, auto figure) {
      std::vector<double> ratios;
      for (int r = 0; r < rounds; ++r)
        ratios.push_back(figure(all[static_cast<std::size_t>(a)][static_cast<std::size_t>(r)]) /
                         figure(all[static_cast<std::size_t>(b)][static_cast<std::size_t>(r)]));
      return bench::median(ratios);
    };
    const auto cpuOf = [](const SendFigures& f) { return f.processor; };
    const auto reactionOf = [](const SendFigures& f) { return f.reactionUs; };
    if (senders.size() == 3)
      std::printf("  processor, hp86textsend / C-Kermit: %.2f (target <= 1.0)\n",
                  pairedRatio(Sender::Ours, Sender::Kermit, cpuOf));
    std::printf("  processor, hp86textsend / floor:    %.2f\n",
                pairedRatio(Sender::Ours, Sender::Floor, cpuOf));
    std::printf("  reaction, hp86textsend / floor:     %.3f (target <= 1.05)\n",
                pairedRatio(Sender::Ours, Sender::Floor, reactionOf));
    if (senders.size() == 3)
      std::printf("  reaction, C-Kermit / floor:         %.3f\n",
                  pairedRatio(Sender::Kermit, Sender::Floor, reactionOf));
  }

  // System calls per line, unpaced.
  if (!callsPart) {
  } else if (haveProgram("strace")) {
    const int few = lineCount / 10;
    const Texts small = makeTexts(folder, few, "-few");
    std::printf("system calls per line, unpaced ((%d-line run - %d-line run) / %d):\n", lineCount,
                few, lineCount - few);
    for (const Sender s : senders) {
      const auto many = systemCalls(s, texts, folder);
      const auto fewer = systemCalls(s, small, folder);
      if (!many || !fewer) {
        std::printf("  %-13s could not be counted\n", senderName(s));
        continue;
      }
      const auto perLine = [&](const std::string& name) {
        const auto more = many->find(name);
        const auto less = fewer->find(name);
        return ((more == many->end() ? 0.0 : more->second) -
                (less == fewer->end() ? 0.0 : less->second)) /
               (lineCount - few);
      };
      std::printf("  %-13s %.2f%s:", senderName(s), perLine("total"),
                  s == Sender::Ours ? " (target <= 3)" : "");
      for (const auto& entry : *many)
        if (entry.first != "total" && perLine(entry.first) >= 0.005)
          std::printf(" %s %.2f", entry.first.c_str(), perLine(entry.first));
      std::printf("\n");
    }
  } else {
    std::printf("strace not found (apt-get install strace): system calls left out\n");
  }

  // Pictures through hp86xfer, paced.
  std::vector<double> receiveCpu, receiveWire, sendWire, sendCpu;
  for (int round = 0; picturesPart && round < rounds; ++round) {
    const PictureFigures got = pictureOnce(true, folder);
    const PictureFigures sent = pictureOnce(false, folder);
    if (!got.ok || !sent.ok) std::printf("round %d: a picture transfer failed\n", round + 1);
    receiveCpu.push_back(got.processor);
    receiveWire.push_back(got.wireRatio);
    sendCpu.push_back(sent.processor);
    sendWire.push_back(sent.wireRatio);
  }
  if (picturesPart) {
    std::printf("pictures through hp86xfer, paced at 9600 baud, %d rounds (medians):\n", rounds);
    std::printf("  receive: processor %.1f ms (target < 30 ms), wire ratio %.4f\n",
                bench::median(receiveCpu) * 1e3, bench::median(receiveWire));
    std::printf("  send:    processor %.1f ms, wire ratio %.4f\n", bench::median(sendCpu) * 1e3,
                bench::median(sendWire));
  }
  fs::remove_all(folder);
  return 0;
}
