// What the text-send benchmarks share: the three senders (hp86textsend,
// the floor and C-Kermit), the texts they send, their command lines, and
// the system calls of one unpaced run counted by strace.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "peer/standin.h"

namespace bench {

namespace fs = std::filesystem;

inline const std::string kHpName = "BENCH";

enum class Sender { Ours, Floor, Kermit };
inline const char* senderName(Sender s) {
  return s == Sender::Ours ? "hp86textsend" : s == Sender::Floor ? "floor" : "C-Kermit";
}

struct Texts {
  fs::path lines;       // what hp86textsend is given: the lines
  fs::path withHeader;  // what the floor and C-Kermit send: name, counts, lines
  std::vector<std::string> expected;
};

inline Texts makeTexts(const fs::path& folder, int count, const std::string& tag) {
  Texts texts;
  std::string body;
  std::size_t total = 0;
  for (int i = 1; i <= count; ++i) {
    std::string line = std::to_string(i * 10) + " PRINT \"LINE NUMBER " + std::to_string(i) + "\"";
    total += line.size();
    body += line + "\n";
    texts.expected.push_back(line);
  }
  const std::size_t blocks = (total + 6 * static_cast<std::size_t>(count) + 255) / 256;
  texts.lines = folder / ("lines" + tag + ".txt");
  texts.withHeader = folder / ("header" + tag + ".txt");
  writeFile(texts.lines, body);
  writeFile(texts.withHeader,
            kHpName + "\n" + std::to_string(blocks) + "\n" + std::to_string(count) + "\n" + body);
  return texts;
}

inline bool haveProgram(const std::string& name) {
  return runProcess({"sh", "-c", "command -v " + name}).ok;
}

// The command line of one sender on the port; answers go to its stdin.
inline std::vector<std::string> commandOf(Sender sender, const std::string& port,
                                          const Texts& texts, const fs::path& folder) {
  switch (sender) {
    case Sender::Ours:
      return {program(HP86TEXTSEND_PATH)};
    case Sender::Floor:
      return {FLOOR_SENDER_PATH, port, texts.withHeader.string()};
    case Sender::Kermit:
      break;
  }
  const fs::path script = folder / "transmit.ksc";
  writeFile(script, "set line " + port +
                        "\nset speed 9600\nset flow none\nset carrier-watch off\n"
                        "set transmit prompt 13\nset transmit echo off\n"
                        "transmit /transparent " +
                        texts.withHeader.string() + "\nexit\n");
  return {"kermit", "-Y", "-q", "-C", "take " + script.string()};
}

// The calls strace -f -c counted for one unpaced run, by name, with the
// total under "total"; nothing without strace.
inline std::optional<std::map<std::string, double>> systemCalls(Sender sender, const Texts& texts,
                                                                const fs::path& folder) {
  PeerBehaviour behaviour;
  if (sender == Sender::Kermit) behaviour.lineEndByte = 0x0D;
  auto peer = StandIn::create(behaviour);
  if (!peer || !peer->start(PeerPlay::ReceiveText)) return std::nullopt;
  const fs::path answers = folder / "answers.txt";
  const fs::path counts = folder / "strace.txt";
  writeFile(answers, texts.lines.string() + "\n" + kHpName + "\n\n");
  std::vector<std::string> command = {"strace", "-f", "-c", "-o", counts.string()};
  for (auto& part : commandOf(sender, peer->slavePath(), texts, folder)) command.push_back(part);
  const ProcessRun run = runProcess(command, answers.string(), {"HP86_COM1=" + peer->slavePath()});
  if (!run.ok || !peer->waitPlayDone(std::chrono::seconds{10})) return std::nullopt;
  // Rows: % time, seconds, usecs/call, calls, [errors,] name.
  std::map<std::string, double> calls;
  std::ifstream in(counts);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    if (words.size() < 4 || words[0].find_first_not_of("0123456789.") != std::string::npos)
      continue;
    const std::string& name = words.back();
    calls[name] = std::stod(words[3]);
  }
  if (calls.count("total") == 0) return std::nullopt;
  return calls;
}

}  // namespace bench
