// hp86peer: the whole program working with no HP-86B at hand. It runs
// hp86xfer (or hp86textsend) on this terminal through a relay
// pseudo-terminal, gives it the stand-in's pseudo-terminal as COM1, and
// presses K1, K2 or K3 on the stand-in when the program asks the user to.
//
//   hp86peer [--textsend] [--program PATH] [--store FOLDER] [--pace]
//   hp86peer --loopback [--textsend] [--program PATH] [--pace]
//                               (a loopback plug; the program's --check-port)
//   hp86peer --samples FOLDER   (writes the demo's sample text and picture)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peer/standin.h"

namespace {

namespace fs = std::filesystem;

struct Options {
  bool textsend = false;
  bool pace = false;
  bool loopback = false;
  std::string program;
  std::string store;
  std::string samples;
};

struct KeyCue {
  std::string_view prompt;
  PeerPlay play;
};
// What the program prints when the user is to press a key on the HP-86B.
constexpr KeyCue kKeyCues[] = {
    {"Press K1 to start receiving on the HP!", PeerPlay::ReceiveText},
    {"Press K2 to start receiving on the HP!", PeerPlay::ReceivePicture},
    {"Press K3 to start sending from the HP!", PeerPlay::SendPicture},
};

volatile std::sig_atomic_t windowChanged = 0;
void onWindowChange(int) { windowChanged = 1; }

void say(std::string_view text) {
  const std::string line = "hp86peer: " + std::string(text) + "\r\n";
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The user's terminal in raw mode while the program runs, so that every
// key goes to the program as it is typed; restored on every way out.
class RawTerminal {
 public:
  RawTerminal() {
    if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios raw = saved_;
      ::cfmakeraw(&raw);
      active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
  }
  ~RawTerminal() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--textsend") {
      options.textsend = true;
    } else if (arg == "--pace") {
      options.pace = true;
    } else if (arg == "--loopback") {
      options.loopback = true;
    } else if ((arg == "--program" || arg == "--store") && i + 1 < argc) {
      (arg == "--program" ? options.program : options.store) = argv[++i];
    } else if (arg == "--samples" && i + 1 < argc) {
      options.samples = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// The program beside this one in the build tree (peer/../hp86xfer), or in
// the same folder once installed.
std::string defaultProgram(bool textsend) {
  std::string name = textsend ? "hp86textsend" : "hp86xfer";
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return name;
  const fs::path folder = self.parent_path();
  for (const fs::path& candidate : {folder.parent_path() / name, folder / name}) {
    if (fs::exists(candidate, error)) return candidate.string();
  }
  return (folder.parent_path() / name).string();
}

// A house under the sun in a frame, as 240 rows of 50 bytes, top row
// first: something to send that shows at a glance whether it arrived whole,
// the right way up and not mirrored.
std::vector<std::uint8_t> houseRows() {
  constexpr int kWidth = static_cast<int>(kPeerRowSize) * 8;
  std::vector<std::uint8_t> rows(kPeerRowSize * kPeerPictureRows, 0);
  auto set = [&rows](int x, int y) {
    if (x < 0 || x >= kWidth || y < 0 || y >= kPeerPictureRows) return;
    rows[static_cast<std::size_t>(y) * kPeerRowSize + static_cast<std::size_t>(x / 8)] |=
        static_cast<std::uint8_t>(0x80 >> (x % 8));
  };
  auto box = [&set](int left, int top, int right, int bottom) {
    for (int y = top; y <= bottom; ++y)
      for (int x = left; x <= right; ++x) set(x, y);
  };
  auto frame = [&box](int left, int top, int right, int bottom, int thick) {
    box(left, top, right, top + thick - 1);
    box(left, bottom - thick + 1, right, bottom);
    box(left, top, left + thick - 1, bottom);
    box(right - thick + 1, top, right, bottom);
  };
  frame(3, 3, kWidth - 4, kPeerPictureRows - 4, 3);  // the frame
  box(3, 214, kWidth - 4, 216);                      // the ground
  frame(110, 120, 250, 214, 3);                      // the walls
  box(165, 160, 195, 214);                           // the door
  frame(125, 135, 155, 160, 2);                      // the window
  box(139, 135, 141, 160);
  for (int x = 90; x <= 270; ++x) {  // the roof: two slopes, three pixels thick
    const int y = 120 - (x <= 180 ? x - 90 : 270 - x) * 70 / 90;
    box(x, y - 1, x, y + 1);
  }
  for (int y = 30; y <= 90; ++y) {  // the sun
    for (int x = 300; x <= 360; ++x) {
      if ((x - 330) * (x - 330) + (y - 60) * (y - 60) <= 30 * 30) set(x, y);
    }
  }
  return rows;
}

// The demo's samples: a BASIC program of the HP-86B's that draws a fan of
// lines, and the house picture as a screen BMP.
bool writeSamples(const fs::path& folder) {
  static constexpr std::string_view kProgram =
      "10 ! A fan of lines, sent from the PC by hp86xfer\n"
      "20 GCLEAR\n"
      "30 SCALE 0,400,0,240\n"
      "40 FOR X=0 TO 400 STEP 25\n"
      "50 MOVE 200,0\n"
      "60 DRAW X,240\n"
      "70 NEXT X\n"
      "80 MOVE 0,0\n"
      "90 DRAW 400,0\n"
      "100 DRAW 400,240\n"
      "110 DRAW 0,240\n"
      "120 DRAW 0,0\n"
      "130 END\n";
  std::error_code error;
  fs::create_directories(folder, error);
  std::ofstream text(folder / "fan.bas", std::ios::binary | std::ios::trunc);
  text << kProgram;
  const auto picture = peerBmpFromRows(houseRows());
  std::ofstream bmp(folder / "house.bmp", std::ios::binary | std::ios::trunc);
  bmp.write(reinterpret_cast<const char*>(picture.data()),
            static_cast<std::streamsize>(picture.size()));
  text.close();
  bmp.close();
  return text && bmp;
}

std::string makeStoreFolder(const std::string& chosen) {
  if (!chosen.empty()) {
    std::error_code error;
    fs::create_directories(chosen, error);
    return chosen;
  }
  std::string pattern = (fs::temp_directory_path() / "hp86peer.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return ".";
  return pattern;
}

void copyWindowSize(int to) {
  winsize size{};
  if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0) ::ioctl(to, TIOCSWINSZ, &size);
}

// This process's environment with HP86_COM1 naming the stand-in's port,
// as the array execve takes.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(const std::string& port) {
    constexpr std::string_view kPortVariable = "HP86_COM1=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string_view(*entry).starts_with(kPortVariable)) continue;
      entries_.emplace_back(*entry);
    }
    entries_.push_back(std::string(kPortVariable) + port);
    for (auto& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  char* const* pointers() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Copies keys in and output out until the program ends, and presses the
// HP-86B's keys when the output asks for them. Yields the last key pressed.
PeerPlay relay(int programTerminal, StandIn& peer, bool textsend) {
  PeerPlay pressed = PeerPlay::None;
  std::string recent;  // the tail of the output, where a cue may be split over reads
  if (textsend) {
    // hp86textsend asks for no key: the HP-86B is receiving from the start.
    peer.start(PeerPlay::ReceiveText);
    pressed = PeerPlay::ReceiveText;
  }
  bool keysOpen = true;
  for (;;) {
    if (windowChanged) {
      windowChanged = 0;
      copyWindowSize(programTerminal);
    }
    pollfd fds[2] = {{programTerminal, POLLIN, 0}, {keysOpen ? STDIN_FILENO : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return pressed;
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char keys[256];
      const ssize_t n = ::read(STDIN_FILENO, keys, sizeof keys);
      if (n > 0) {
        writeAll(programTerminal, keys, static_cast<std::size_t>(n));
      } else {
        keysOpen = false;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char output[4096];
      const ssize_t n = ::read(programTerminal, output, sizeof output);
      if (n <= 0) return pressed;  // EIO: the program and its terminal are gone
      writeAll(STDOUT_FILENO, output, static_cast<std::size_t>(n));
      recent.append(output, static_cast<std::size_t>(n));
      for (const KeyCue& cue : kKeyCues) {
        if (recent.find(cue.prompt) == std::string::npos) continue;
        if (cue.play == PeerPlay::SendPicture) {
          peer.startSendPicture(peerTestPictureRows());
        } else {
          peer.start(cue.play);
        }
        pressed = cue.play;
        recent.clear();
      }
      if (recent.size() > 256) recent.erase(0, recent.size() - 256);
    }
  }
}

// What the stand-in took in or gave out, in plain words, and where it is.
void reportWhatCameIn(const StandIn& peer, PeerPlay pressed, const std::string& folder) {
  const int rows = peer.itemsDone();
  switch (pressed) {
    case PeerPlay::ReceiveText: {
      const PeerReceivedText text = peer.receivedText();
      if (text.storedAt.empty()) break;
      say("The HP-86B stand-in received " + text.hpName + " (" + std::to_string(text.lines.size()) +
          " lines), stored as " + text.storedAt.string());
      return;
    }
    case PeerPlay::ReceivePicture:
      if (peer.storedPicturePath().empty()) break;
      say("The HP-86B stand-in received a picture (" + std::to_string(rows) + " rows), stored as " +
          peer.storedPicturePath().string());
      return;
    case PeerPlay::SendPicture:
      say("The HP-86B stand-in sent its test picture (" + std::to_string(rows) +
          " rows), a border and some shapes");
      return;
    case PeerPlay::None:
      break;
  }
  say("The HP-86B stand-in received nothing (its folder: " + folder + ")");
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parseOptions(argc, argv);
  if (!options) {
    say("usage: hp86peer [--textsend] [--program PATH] [--store FOLDER] [--pace]");
    say("       hp86peer --loopback [--textsend] [--program PATH] [--pace]");
    say("       hp86peer --samples FOLDER");
    return 2;
  }
  if (!options->samples.empty()) {
    if (writeSamples(options->samples)) return 0;
    say("cannot write the samples into " + options->samples);
    return 1;
  }
  const std::string program =
      options->program.empty() ? defaultProgram(options->textsend) : options->program;
  const std::string folder = options->loopback ? std::string() : makeStoreFolder(options->store);

  PeerBehaviour behaviour;
  behaviour.paceAt9600 = options->pace;
  behaviour.loopback = options->loopback;
  auto peer = StandIn::create(behaviour, folder);
  if (!peer) {
    say("cannot make the stand-in's pseudo-terminal");
    return 1;
  }

  // Everything the child needs is made here: after the fork only calls
  // that are safe beside the stand-in's running thread are made.
  const ChildEnvironment environment(peer->slavePath());
  // As a plug the stand-in answers only the cable check.
  std::string checkPort = "--check-port";
  char* const childArguments[] = {const_cast<char*>(program.c_str()),
                                  options->loopback ? checkPort.data() : nullptr, nullptr};

  winsize size{};
  const bool haveSize = ::ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0;
  int programTerminal = -1;
  const pid_t child = ::forkpty(&programTerminal, nullptr, nullptr, haveSize ? &size : nullptr);
  if (child < 0) {
    say("cannot start " + program);
    return 1;
  }
  if (child == 0) {
    ::execve(program.c_str(), childArguments, environment.pointers());
    constexpr std::string_view kFailed = "hp86peer: cannot run the program\r\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kFailed.data(), kFailed.size());
    ::_exit(127);
  }

  std::signal(SIGWINCH, onWindowChange);
  PeerPlay pressed = PeerPlay::None;
  {
    RawTerminal raw;
    pressed = relay(programTerminal, *peer, options->textsend && !options->loopback);
  }
  ::close(programTerminal);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (options->loopback) {
    say("The HP-86B stand-in was a loopback plug: " + std::to_string(peer->bytesFromPc().size()) +
        " bytes came in and went back unchanged");
    return exitCodeOf(status);
  }
  peer->waitPlayDone(std::chrono::milliseconds(500));
  reportWhatCameIn(*peer, pressed, folder);
  return exitCodeOf(status);
}
