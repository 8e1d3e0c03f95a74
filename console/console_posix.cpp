// Console services on a POSIX terminal: the program uses the terminal (or
// the pipes) it was started with, fd 0 for input and fd 1 for output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/code_page.h"
#include "console/console.h"
#include "console/console_backend.h"
#include "console/line_input.h"
#include "console/stop_posix.h"
#include "console/stop_request.h"
#include "console/terminal_posix.h"

namespace {

bool outputIsTerminal() {
  static const bool isTerminal = ::isatty(kConsoleOutput) == 1;
  return isTerminal;
}

bool inputIsTerminal() {
  static const bool isTerminal = ::isatty(kConsoleInput) == 1;
  return isTerminal;
}

bool mentionsUtf8(std::string_view locale) {
  for (std::size_t i = 0; i + 4 <= locale.size(); ++i) {
    if (!startsWithIgnoringAsciiCase(locale.substr(i), "utf")) continue;
    const std::size_t digit = locale[i + 3] == '-' ? i + 4 : i + 3;
    if (digit < locale.size() && locale[digit] == '8') return true;
  }
  return false;
}

bool errorsAreATerminal() {
  constexpr int kErrorOutput = 2;
  static const bool isTerminal = ::isatty(kErrorOutput) == 1;
  return isTerminal;
}

// The terminal's encoding follows the locale the user set, looked up the way
// the C library does: LC_ALL, then LC_CTYPE, then LANG, first one set wins.
bool localeIsUtf8() {
  static const bool isUtf8 = [] {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(name);
      if (value != nullptr && *value != '\0') return mentionsUtf8(value);
    }
    return false;
  }();
  return isUtf8;
}

// A terminal that calls itself dumb, or names no type at all, would show
// escape sequences as text: it gets neither colours nor a title.
bool terminalTakesSequences() {
  static const bool takes = [] {
    const char* type = std::getenv("TERM");
    return type != nullptr && *type != '\0' && std::string_view(type) != "dumb";
  }();
  return takes;
}

// The console numbers colours blue=1, green=2, red=4; ANSI numbers them
// red=1, green=2, blue=4.
int ansiColour(int consoleColour) {
  const int blue = consoleColour & 1;
  const int green = consoleColour & 2;
  const int red = (consoleColour >> 2) & 1;
  return (blue << 2) | green | red;
}

// Keeps the terminal's line discipline as it was found, whatever readLine
// had to switch on.
class TerminalModeGuard {
 public:
  explicit TerminalModeGuard(int fd) : fd_(fd), saved_(::tcgetattr(fd, &original_) == 0) {}
  TerminalModeGuard(const TerminalModeGuard&) = delete;
  TerminalModeGuard& operator=(const TerminalModeGuard&) = delete;
  ~TerminalModeGuard() {
    if (saved_) ::tcsetattr(fd_, TCSANOW, &original_);
  }
  bool saved() const { return saved_; }
  const termios& original() const { return original_; }

 private:
  int fd_;
  termios original_{};
  bool saved_;
};

// A hung-up terminal reads as the end of input, like Ctrl+D; poll tells the
// two apart.
bool terminalHungUp() {
  if (errno == EIO) return true;
  pollfd input{kConsoleInput, POLLIN, 0};
  return ::poll(&input, 1, 0) > 0 && (input.revents & POLLHUP) != 0;
}

// Waits until the console input has bytes (or its end); false when a stop
// was asked for first.
bool awaitConsoleInput() {
  pollfd input{kConsoleInput, POLLIN, 0};
  for (;;) {
    if (pollUnlessStopped(&input, 1, -1) >= 0) return true;
    if (errno != EINTR) return true;  // the read that follows finds the fault
    if (stopRequested() != StopReason::None) return false;
  }
}

bool terminalEndedAtLongLine = false;

std::string readTerminalLine() {
  if (terminalEndedAtLongLine) return std::string(1, kEndOfInput);
  const TerminalModeGuard guard(kConsoleInput);
  if (guard.saved()) {
    // Line editing and echo by the terminal, Enter as a line end, and
    // Ctrl+C still a signal, whatever mode an earlier program left behind.
    termios mode = guard.original();
    mode.c_lflag |= ICANON | ECHO | ECHOE | ISIG;
    mode.c_iflag |= ICRNL;
    mode.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR);
    ::tcsetattr(kConsoleInput, TCSANOW, &mode);
  }

  std::string line;
  std::array<char, 4096> chunk;
  for (;;) {
    // A stop under the prompt ends it as the end of input does; the run
    // looks at the stop before it takes the line for an answer.
    if (!awaitConsoleInput()) return std::string(1, kEndOfInput);
    errno = 0;
    const ssize_t count = ::read(kConsoleInput, chunk.data(), chunk.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      // The terminal went away under a prompt: the run stops as the
      // hang-up signal stops it.
      if (terminalHungUp()) {
        requestStop(StopReason::HangUp);
        return std::string(1, kEndOfInput);
      }
      // Ctrl+D: on an empty line the end of input, after some typing the
      // line so far.
      if (line.empty()) return std::string(1, kEndOfInput);
      break;
    }
    line.append(chunk.data(), static_cast<std::size_t>(count));
    // Only Ctrl+D hands over a part of a line, so a line this long is
    // pushed in on purpose; it ends the input as on a pipe.
    if (line.size() > kLongestInputLine) {
      terminalEndedAtLongLine = true;
      printLine({});
      printLine(kLongLineNotice);
      return std::string(1, kEndOfInput);
    }
    // A canonical read hands over at most one line, the LF last; Ctrl+D in
    // the middle of a line hands over the part typed so far.
    if (line.back() == '\n') {
      line.pop_back();
      break;
    }
  }
  return cutAtNul(std::move(line));
}

LineInput& pipeInput() {
  static LineInput input([](std::span<char> into, bool& failed) -> std::size_t {
    for (;;) {
      if (!awaitConsoleInput()) {
        failed = true;
        return 0;
      }
      const ssize_t count = ::read(kConsoleInput, into.data(), into.size());
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno == EINTR) continue;
      failed = true;
      return 0;
    }
  });
  return input;
}

// A command's lines end as POSIX text does; the menu's keep CR LF.
bool plainLineEnds = false;

// A write that a stop signal interrupts is given up, and so is every later
// write to that stream, when the stream takes nothing now: a reader that
// takes nothing (a full pipe) must not hold the run's stop beyond the
// signal that ends its write. One that has room goes on (an emulator such
// as qemu-user ends a call with EINTR whenever a signal is pending, even
// one that would not have waited).
bool givenUp[3] = {false, false, false};

bool hasRoomNow(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0;
}

void writeAllBytes(int fd, std::string_view bytes) {
  if (fd >= 0 && fd <= 2 && givenUp[fd]) return;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno != EINTR) return;
      if (stopRequested() == StopReason::None || hasRoomNow(fd)) continue;
      if (fd >= 0 && fd <= 2) givenUp[fd] = true;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void writeConsoleBytes(std::string_view bytes) { writeAllBytes(kConsoleOutput, bytes); }

namespace {

// Whether the alternate screen is up: a hang-up, a signal or a stop may
// come at any moment, and only one of them may leave it.
std::atomic<bool> alternateScreenUp{false};

constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
// The cursor the chooser may have hidden comes back with the main screen.
constexpr std::string_view kLeaveAlternateScreen = "\x1b[?25h\x1b[?1049l";

}  // namespace

void enterAlternateScreen() {
  if (!alternateScreenUp.exchange(true)) {
    (void)!::write(kConsoleOutput, kEnterAlternateScreen.data(), kEnterAlternateScreen.size());
  }
}

void leaveAlternateScreen() {
  if (alternateScreenUp.exchange(false)) {
    (void)!::write(kConsoleOutput, kLeaveAlternateScreen.data(), kLeaveAlternateScreen.size());
  }
}

void writeConsoleErrorText(std::string_view text) {
  constexpr int kErrorOutput = 2;
  writeAllBytes(kErrorOutput, programTextShown(text, consoleShows(ConsoleStream::Errors)));
}

bool errorsAreTerminal() {
  constexpr int kErrorOutput = 2;
  return ::isatty(kErrorOutput) == 1;
}

std::string_view consoleLineEnd() { return plainLineEnds ? "\n" : "\r\n"; }

void printCommandAnswer(std::string_view text, AnswerStream where, const UnicodeDrawing& drawing) {
  constexpr int kErrorOutput = 2;
  writeAllBytes(where == AnswerStream::Errors ? kErrorOutput : kConsoleOutput, text);
  if (!drawing) return;
  const std::optional<std::size_t> columns = unicodeColumns();
  if (columns) printUnicodeLines(drawing(*columns));
}

void prepareProcess() {
  // A descriptor left closed by whoever started the program would be the
  // next one handed out: the serial port could become the console output.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int placeholder = ::open("/dev/null", O_RDWR);
    if (placeholder > fd) {
      ::dup2(placeholder, fd);
      ::close(placeholder);
    }
  }
  // A console reader that went away (hp86xfer | head) or a file size limit
  // must not end a transfer half way: the write fails and the run goes on.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

void openConsole() { watchStopRequests(); }

void openCommandConsole() {
  plainLineEnds = true;
  openConsole();
}

// A command always runs on the terminal, pipe or file it was started with.
void endCommandConsole() {}

void applyConsoleTitle(std::string_view title) {
  if (!outputIsTerminal() || !terminalTakesSequences()) return;
  std::string sequence = "\x1b]0;";
  sequence.append(title);
  sequence.push_back('\x07');
  writeConsoleBytes(sequence);
}

namespace {

int descriptorOf(ConsoleStream stream) {
  constexpr int kErrorOutput = 2;
  return stream == ConsoleStream::Output ? kConsoleOutput : kErrorOutput;
}

bool takesColours(ConsoleStream stream) {
  const bool terminal = stream == ConsoleStream::Output ? outputIsTerminal() : errorsAreATerminal();
  return terminal && terminalTakesSequences();
}

}  // namespace

void applyConsoleColour(int foreground, int background, ConsoleStream stream) {
  constexpr int kBright = 8;
  if (!takesColours(stream)) return;
  const int foregroundCode = ((foreground & kBright) != 0 ? 90 : 30) + ansiColour(foreground);
  const int backgroundCode = ((background & kBright) != 0 ? 100 : 40) + ansiColour(background);
  const std::string sequence =
      "\x1b[" + std::to_string(foregroundCode) + ";" + std::to_string(backgroundCode) + "m";
  writeAllBytes(descriptorOf(stream), sequence);
}

// The terminal's own colours (a light theme's too) come back with the
// attributes' reset, whatever the program set.
void restoreStartColours(ConsoleStream stream) {
  if (!takesColours(stream)) return;
  writeAllBytes(descriptorOf(stream), "\x1b[0m");
}

// The program's texts are bytes for a code page 437 console; a UTF-8
// terminal gets the characters they stand for.
void writeConsoleText(std::string_view text) {
  writeConsoleBytes(programTextShown(text, consoleShows()));
}

bool consoleIsTerminal(ConsoleStream stream) {
  return stream == ConsoleStream::Output ? outputIsTerminal() : errorsAreATerminal();
}

std::optional<std::size_t> consoleColumns(ConsoleStream stream) {
  if (!consoleIsTerminal(stream)) return std::nullopt;
  winsize window{};
  if (::ioctl(descriptorOf(stream), TIOCGWINSZ, &window) != 0 || window.ws_col == 0)
    return std::nullopt;
  return window.ws_col;
}

std::optional<std::size_t> unicodeColumns() {
  constexpr std::size_t kUnsaidColumns = 80;
  if (!outputIsTerminal() || !terminalTakesSequences() || !localeIsUtf8()) return std::nullopt;
  return consoleColumns().value_or(kUnsaidColumns);
}

void printUnicodeLines(std::span<const std::string> lines) {
  std::string block;
  for (const std::string& line : lines) {
    block.append(line);
    block.append(consoleLineEnd());
  }
  writeConsoleBytes(block);
}

ConsoleShows consoleShows(ConsoleStream stream) {
  const bool terminal = stream == ConsoleStream::Output ? outputIsTerminal() : errorsAreATerminal();
  if (!terminal) return ConsoleShows::Bytes;
  return localeIsUtf8() ? ConsoleShows::Utf8Terminal : ConsoleShows::EightBitTerminal;
}

std::string readLine() {
  if (inputIsTerminal()) return readTerminalLine();
  return readLineNotingLongLine(pipeInput());
}
