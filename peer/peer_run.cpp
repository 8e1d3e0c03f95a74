// A program of this project run against the stand-in: the program gets the
// stand-in's pseudo-terminal as COM1 (HP86_COM1), its output is watched for
// the prompts that ask the user to press K1, K2 or K3 on the HP-86B, and the
// stand-in presses that key itself.
//
// On a terminal the program runs on a relay pseudo-terminal of its own, so
// that it keeps its colours and its terminal chooser; every key goes to it
// as it is typed. With the input not a terminal (a pipe, a file) the program
// reads that input itself, so that it sees its end as it would without
// hp86peer, and only its output goes through here.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"
#include "peer/hp86peer.h"

namespace {

namespace fs = std::filesystem;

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
    if (::tcgetattr(STDIN_FILENO, &saved_) == 0) {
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

void copyWindowSize(int to) {
  winsize size{};
  if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0) ::ioctl(to, TIOCSWINSZ, &size);
}

// Strings kept with the null-terminated pointer array execve takes.
class ExecList {
 public:
  explicit ExecList(std::vector<std::string> entries) : entries_(std::move(entries)) {
    for (auto& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  ExecList(const ExecList&) = delete;
  ExecList& operator=(const ExecList&) = delete;
  char* const* pointers() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// This process's environment with HP86_COM1 naming the stand-in's port.
std::vector<std::string> childEnvironment(const std::string& port) {
  constexpr std::string_view kPortVariable = "HP86_COM1=";
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with(kPortVariable)) continue;
    entries.emplace_back(*entry);
  }
  entries.push_back(std::string(kPortVariable) + port);
  return entries;
}

// The program's command line: its path, --check-port for a plug, and the
// arguments passed on after --.
std::vector<std::string> childArguments(const std::string& program, bool checkPort,
                                        const std::vector<std::string>& passOn) {
  std::vector<std::string> entries{program};
  if (checkPort) entries.emplace_back("--check-port");
  entries.insert(entries.end(), passOn.begin(), passOn.end());
  return entries;
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Watches the program's output for the key prompts and plays each key.
class CueWatch {
 public:
  CueWatch(StandIn& peer, bool textsend) : peer_(peer) {
    // hp86textsend's chooser run asks for no key: the HP-86B is receiving
    // from the start. Its commands do ask: the first ask is that play's.
    if (textsend) {
      peer_.startNext(PeerPlay::ReceiveText);
      pressed_ = PeerPlay::ReceiveText;
      startedUnasked_ = true;
    }
  }
  void see(const char* output, std::size_t size) {
    recent_.append(output, size);
    // Every prompt in the output, in order: one key each.
    for (;;) {
      const KeyCue* first = nullptr;
      std::size_t at = std::string::npos;
      for (const KeyCue& cue : kKeyCues) {
        const std::size_t found = recent_.find(cue.prompt);
        if (found < at) {
          at = found;
          first = &cue;
        }
      }
      if (first == nullptr) break;
      recent_.erase(0, at + first->prompt.size());
      if (startedUnasked_ && first->play == PeerPlay::ReceiveText) {
        startedUnasked_ = false;
        continue;
      }
      startedUnasked_ = false;
      // The program may ask for the next key before the stand-in has
      // finished the last transfer's last step: it then follows that one.
      peer_.startNext(first->play);
      pressed_ = first->play;
    }
    // The tail of the output, where a prompt may be split over reads.
    if (recent_.size() > 256) recent_.erase(0, recent_.size() - 256);
  }
  PeerPlay pressed() const { return pressed_; }

 private:
  StandIn& peer_;
  PeerPlay pressed_ = PeerPlay::None;
  bool startedUnasked_ = false;
  std::string recent_;
};

// On a terminal: copies keys in and output out until the program ends.
void relayTerminal(int programTerminal, CueWatch& cues) {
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
      cues.see(output, static_cast<std::size_t>(n));
    }
  }
}

// Input not a terminal: the program's output alone, until it is closed.
void relayOutput(int programOutput, CueWatch& cues) {
  for (;;) {
    char output[4096];
    const ssize_t n = ::read(programOutput, output, sizeof output);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    writeAll(STDOUT_FILENO, output, static_cast<std::size_t>(n));
    cues.see(output, static_cast<std::size_t>(n));
  }
}

// Starts the program with its console on a new pseudo-terminal (on a
// terminal) or with this process's input and its output on a pipe; the
// child's id and the descriptor to read it from, or -1.
struct Child {
  pid_t pid = -1;
  int console = -1;
};

Child startChild(const ExecList& arguments, const ExecList& environment, bool onTerminal) {
  Child child;
  int output[2] = {-1, -1};
  if (onTerminal) {
    winsize size{};
    const bool haveSize = ::ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0;
    child.pid = ::forkpty(&child.console, nullptr, nullptr, haveSize ? &size : nullptr);
  } else {
    if (::pipe2(output, O_CLOEXEC) != 0) return child;
    child.pid = ::fork();
    child.console = output[0];
  }
  if (child.pid == 0) {
    // Only calls that are safe beside the stand-in's running thread.
    if (!onTerminal) ::dup2(output[1], STDOUT_FILENO);
    ::execve(arguments.pointers()[0], arguments.pointers(), environment.pointers());
    constexpr std::string_view kFailed = "hp86peer: cannot run the program\r\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kFailed.data(), kFailed.size());
    ::_exit(127);
  }
  if (!onTerminal) ::close(output[1]);
  if (child.pid < 0 && child.console >= 0) {
    ::close(child.console);
    child.console = -1;
  }
  return child;
}

}  // namespace

void peerSay(std::string_view text, std::string_view lineEnd) {
  const std::string line = "hp86peer: " + std::string(text) + std::string(lineEnd);
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

std::string peerShownPath(std::string_view path) {
  return outsideText(path, TextSource::FileName, ConsoleStream::Errors);
}

std::string peerStoreFolder(const std::string& chosen) {
  if (!chosen.empty()) {
    std::error_code error;
    fs::create_directories(chosen, error);
    return chosen;
  }
  std::string pattern = (fs::temp_directory_path() / "hp86peer.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return ".";
  return pattern;
}

std::string peerPlayReport(const StandIn& peer, PeerPlay played, ConsoleStream stream) {
  const int items = peer.itemsDone();
  const std::string problem = peer.playProblem();
  const std::string cut = problem.empty() ? "" : " (" + problem + ")";
  switch (played) {
    case PeerPlay::ReceiveText: {
      const PeerReceivedText text = peer.receivedText();
      if (text.storedAt.empty()) return {};
      // The name is the client's bytes: shown, never obeyed, on the
      // stream it goes to.
      constexpr std::size_t kLongestNameShown = 64;
      const std::string name = text.hpName.size() <= kLongestNameShown
                                   ? text.hpName
                                   : text.hpName.substr(0, kLongestNameShown) + "... (a name of " +
                                         std::to_string(text.hpName.size()) + " bytes or more)";
      return "The HP-86B stand-in received " + outsideText(name, TextSource::FileName, stream) +
             " (" + std::to_string(text.linesTaken) + " lines" +
             (problem.empty() ? "" : ", then " + problem) + "), stored as " +
             outsideText(text.storedAt.string(), TextSource::FileName, stream);
    }
    case PeerPlay::ReceivePicture:
      if (peer.storedPicturePath().empty()) return {};
      return "The HP-86B stand-in received a picture (" + std::to_string(items) + " rows" +
             (problem.empty() ? "" : ", then " + problem) + "), stored as " +
             outsideText(peer.storedPicturePath().string(), TextSource::FileName, stream);
    case PeerPlay::SendPicture:
      return "The HP-86B stand-in sent its test picture (" + std::to_string(items) +
             " rows), a border and some shapes" + cut;
    case PeerPlay::None:
      break;
  }
  return {};
}

int runProgramAgainstPeer(const PeerOptions& options) {
  const std::string program =
      options.program.empty() ? defaultProgram(options.textsend) : options.program;
  const std::string folder = options.loopback ? std::string() : peerStoreFolder(options.store);

  PeerBehaviour behaviour;
  behaviour.paceAt9600 = options.pace;
  behaviour.lineEndByte = options.lineEnd;
  behaviour.loopback = options.loopback;
  // A plug's report counts every byte it echoed; the HP-86B's plays keep
  // the stand-in's memory bounded.
  if (!options.loopback) behaviour.holdAtMost = kPeerToolHolds;
  auto peer = StandIn::create(behaviour, folder);
  if (!peer) {
    peerSay("cannot make the stand-in's pseudo-terminal");
    return 1;
  }

  // Everything the child needs is made here, before the fork.
  const ExecList environment(childEnvironment(peer->slavePath()));
  const ExecList arguments(childArguments(program, options.loopback, options.passOn));
  const bool onTerminal = ::isatty(STDIN_FILENO) == 1;
  const Child child = startChild(arguments, environment, onTerminal);
  if (child.pid < 0) {
    peerSay("cannot start " + peerShownPath(program));
    return 1;
  }

  CueWatch cues(*peer, options.textsend && !options.loopback);
  const std::string_view lineEnd = onTerminal ? "\r\n" : "\n";
  if (onTerminal) {
    std::signal(SIGWINCH, onWindowChange);
    RawTerminal raw;
    relayTerminal(child.console, cues);
  } else {
    relayOutput(child.console, cues);
  }
  ::close(child.console);
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (options.loopback) {
    peerSay(
        "The HP-86B stand-in was a loopback plug: " + std::to_string(peer->bytesFromPc().size()) +
            " bytes came in and went back unchanged",
        lineEnd);
    return exitCodeOf(status);
  }
  peer->waitPlayDone(std::chrono::milliseconds(500));
  std::string report = peerPlayReport(*peer, cues.pressed(), ConsoleStream::Errors);
  if (report.empty())
    report = "The HP-86B stand-in received nothing (its folder: " + peerShownPath(folder) + ")";
  peerSay(report, lineEnd);
  return exitCodeOf(status);
}
