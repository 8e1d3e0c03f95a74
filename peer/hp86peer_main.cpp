// hp86peer: the whole program working with no HP-86B at hand. It runs
// hp86xfer (or hp86textsend) on this terminal through a relay
// pseudo-terminal, gives it the stand-in's pseudo-terminal as COM1, and
// presses K1, K2 or K3 on the stand-in when the program asks the user to.
//
//   hp86peer [--textsend] [--program PATH] [--store FOLDER] [--pace]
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
  std::string program;
  std::string store;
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
    } else if ((arg == "--program" || arg == "--store") && i + 1 < argc) {
      (arg == "--program" ? options.program : options.store) = argv[++i];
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
// HP-86B's keys when the output asks for them.
void relay(int programTerminal, StandIn& peer, bool textsend) {
  std::string recent;  // the tail of the output, where a cue may be split over reads
  if (textsend) {
    // hp86textsend asks for no key: the HP-86B is receiving from the start.
    peer.start(PeerPlay::ReceiveText);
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
      return;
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
      if (n <= 0) return;  // EIO: the program and its terminal are gone
      writeAll(STDOUT_FILENO, output, static_cast<std::size_t>(n));
      recent.append(output, static_cast<std::size_t>(n));
      for (const KeyCue& cue : kKeyCues) {
        if (recent.find(cue.prompt) == std::string::npos) continue;
        if (cue.play == PeerPlay::SendPicture) {
          peer.startSendPicture(peerTestPictureRows());
        } else {
          peer.start(cue.play);
        }
        recent.clear();
      }
      if (recent.size() > 256) recent.erase(0, recent.size() - 256);
    }
  }
}

void reportWhatCameIn(const StandIn& peer, const std::string& folder) {
  std::vector<std::string> stored;
  const fs::path text = peer.receivedText().storedAt;
  if (!text.empty()) stored.push_back(text.string());
  const fs::path picture = peer.storedPicturePath();
  if (!picture.empty()) stored.push_back(picture.string());
  if (stored.empty()) {
    say("the stand-in stored nothing (folder " + folder + ")");
    return;
  }
  for (const auto& path : stored) say("the stand-in stored " + path);
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parseOptions(argc, argv);
  if (!options) {
    say("usage: hp86peer [--textsend] [--program PATH] [--store FOLDER] [--pace]");
    return 2;
  }
  const std::string program =
      options->program.empty() ? defaultProgram(options->textsend) : options->program;
  const std::string folder = makeStoreFolder(options->store);

  PeerBehaviour behaviour;
  behaviour.paceAt9600 = options->pace;
  auto peer = StandIn::create(behaviour, folder);
  if (!peer) {
    say("cannot make the stand-in's pseudo-terminal");
    return 1;
  }

  // Everything the child needs is made here: after the fork only calls
  // that are safe beside the stand-in's running thread are made.
  const ChildEnvironment environment(peer->slavePath());
  char* const childArguments[] = {const_cast<char*>(program.c_str()), nullptr};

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
  {
    RawTerminal raw;
    relay(programTerminal, *peer, options->textsend);
  }
  ::close(programTerminal);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  peer->waitPlayDone(std::chrono::milliseconds(500));
  reportWhatCameIn(*peer, folder);
  return exitCodeOf(status);
}
