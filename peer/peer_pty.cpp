// The stand-in as a tool: a pseudo-terminal of its own, whose path goes
// alone on the first line of the output, and the HP-86B played on it for
// whatever program opens it (the Windows programs under Wine with COM1
// mapped to it, C-Kermit, a program for the HP-86B side's far end), one
// transfer after another, until the end of the input or Ctrl+C.
//
// It cannot see the program's console, so it cannot tell when the user is
// asked for a key. K1 needs no telling: the HP-86B only listens until the
// name comes. K2 and K3 start with the HP-86B's first byte, which the PC
// would throw away if it came before the PC were ready for it. The PC's
// last discard before a transfer comes just before its key line, and the
// stand-in sees discards on its side: with --keys that discard is the key
// press; with --key, a line on the input (Enter), played once the discard
// has come.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "peer/hp86peer.h"

namespace {

using namespace std::chrono_literals;

volatile std::sig_atomic_t stopRequested = 0;
void onStop(int) { stopRequested = 1; }

// How often the wait for a play's end looks at the input and Ctrl+C.
constexpr int kInputLookMs = 50;

enum class InputSays { Nothing, Line, Ended };

// The input, read without blocking longer than kInputLookMs: a whole line
// (Enter), its end, or nothing yet. Partial lines are kept for the next
// look.
class Input {
 public:
  InputSays look() {
    if (const auto said = fromPending()) return *said;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, kInputLookMs) <= 0) return InputSays::Nothing;
    char bytes[256];
    const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return InputSays::Nothing;
    if (n <= 0) return InputSays::Ended;
    pending_.append(bytes, static_cast<std::size_t>(n));
    return fromPending().value_or(InputSays::Nothing);
  }

 private:
  std::optional<InputSays> fromPending() {
    const std::size_t end = pending_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    pending_.erase(0, end + 1);
    return InputSays::Line;
  }
  std::string pending_;
};

void sayOut(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string_view keyName(PeerPlay key) {
  switch (key) {
    case PeerPlay::ReceivePicture:
      return "K2";
    case PeerPlay::SendPicture:
      return "K3";
    case PeerPlay::None:
    case PeerPlay::ReceiveText:
      break;
  }
  return "K1";
}

std::string_view keyJob(PeerPlay key) {
  switch (key) {
    case PeerPlay::ReceivePicture:
      return "receives a picture";
    case PeerPlay::SendPicture:
      return "sends its test picture";
    case PeerPlay::None:
    case PeerPlay::ReceiveText:
      break;
  }
  return "receives a text";
}

// Waits until the PC is ready for a K2 or K3 (the port open and its input
// flushed), or Ctrl+C; false on Ctrl+C. Input ends seen meanwhile are
// noted in inputEnded, not acted on: the key has been pressed.
bool awaitPcReady(StandIn& peer, Input* input, bool& inputEnded) {
  for (;;) {
    if (stopRequested) return false;
    if (peer.waitPcReady(std::chrono::milliseconds(kInputLookMs))) return true;
    if (input != nullptr && !inputEnded && input->look() == InputSays::Ended) inputEnded = true;
  }
}

}  // namespace

int servePseudoTerminal(const PeerOptions& options) {
  const std::string folder = peerStoreFolder(options.store);
  PeerBehaviour behaviour;
  behaviour.paceAt9600 = options.pace;
  behaviour.lineEndByte = options.lineEnd;
  behaviour.endPlayWhenPcCloses = true;
  behaviour.holdAtMost = kPeerToolHolds;
  auto peer = StandIn::create(behaviour, folder);
  if (!peer) {
    peerSay("cannot make the stand-in's pseudo-terminal");
    return 1;
  }
  // No SA_RESTART: Ctrl+C must cut the wait for the input short.
  struct sigaction stop {};
  stop.sa_handler = onStop;
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGTERM, &stop, nullptr);

  // The path alone on the first line, for a script to read.
  sayOut(peer->slavePath());
  const bool listed = !options.keys.empty();
  if (listed) {
    std::string names;
    for (const PeerPlay key : options.keys) {
      if (!names.empty()) names.push_back(',');
      names.append(keyName(key));
    }
    peerSay("the HP-86B is on " + peer->slavePath() + ": it plays " + names +
            " in turn, each once the program is ready for it; what it receives goes to " +
            peerShownPath(folder) + ".");
    peerSay("Ctrl+C ends it, or the last key's transfer.");
  } else {
    const std::string key(keyName(options.key));
    peerSay("the HP-86B is on " + peer->slavePath() + ": each " + key + " " +
            std::string(keyJob(options.key)) + "; what it receives goes to " +
            peerShownPath(folder) + ".");
    if (options.key == PeerPlay::ReceiveText) {
      peerSay("Ctrl+C or the end of the input (Ctrl+D) ends it.");
    } else {
      peerSay("press Enter here when the program asks for " + key +
              " (it starts once the program has opened the port); Ctrl+C or the end of the input "
              "(Ctrl+D) ends it.");
    }
  }

  Input input;
  bool inputEnded = false;
  for (std::size_t next = 0;;) {
    if (listed && next == options.keys.size()) {
      // What the last play wrote may still wait in the port's input, and
      // the pseudo-terminal's end would throw it away: it goes once the
      // program has closed the port.
      while (!stopRequested && !peer->waitPcClosed(std::chrono::milliseconds(kInputLookMs))) {
      }
      return 0;
    }
    const PeerPlay key = listed ? options.keys[next] : options.key;
    // K1 at once: the HP-86B only listens until the name comes. K2 and K3
    // begin with the HP-86B's first byte, which the PC would throw away
    // before its port is open and flushed: they wait for that, and without
    // --keys for Enter on the input first.
    if (key != PeerPlay::ReceiveText) {
      if (!listed) {
        InputSays said = InputSays::Nothing;
        while (said == InputSays::Nothing && !stopRequested && !inputEnded) said = input.look();
        if (said != InputSays::Line) return 0;
      }
      if (!awaitPcReady(*peer, listed ? nullptr : &input, inputEnded)) return 0;
    }
    const bool started = key == PeerPlay::SendPicture
                             ? peer->startSendPicture(peerTestPictureRows())
                             : peer->start(key);
    if (!started) {
      peerSay("the stand-in would not start its play");
      return 1;
    }
    for (;;) {
      if (stopRequested) return 0;
      if (peer->waitPlayDone(listed ? std::chrono::milliseconds(kInputLookMs) : 0ms)) break;
      if (listed || inputEnded) continue;
      // K1's input is only watched for its end; lines on it are not keys.
      if (input.look() == InputSays::Ended) {
        if (key == PeerPlay::ReceiveText) return 0;
        inputEnded = true;
      }
    }
    const std::string report = peerPlayReport(*peer, key, ConsoleStream::Output);
    if (!report.empty()) {
      sayOut(report);
    } else if (key != PeerPlay::ReceiveText) {
      sayOut("The program closed the port before the first row.");
    }
    // A program that went before the transfer began gets the same key again.
    if (peer->itemsDone() > 0) ++next;
    if (inputEnded) return 0;
  }
}
