// Console services on a POSIX terminal: the program uses the terminal (or
// the pipes) it was started with, fd 0 for input and fd 1 for output.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "console/console.h"
#include "console/line_input.h"
#include "console/terminal_posix.h"

namespace {

// Code page 437, upper half, as Unicode: what the banner's box and shade
// bytes (and any other byte above 0x7F) look like on the console the
// program was drawn for.
constexpr std::array<char16_t, 128> kCodePage437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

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
    const auto lower = [&](std::size_t at) {
      const char c = locale[at];
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(i) != 'u' || lower(i + 1) != 't' || lower(i + 2) != 'f') continue;
    const std::size_t digit = locale[i + 3] == '-' ? i + 4 : i + 3;
    if (digit < locale.size() && locale[digit] == '8') return true;
  }
  return false;
}

// The terminal's encoding follows the locale the user set, looked up the way
// the C library does: LC_ALL, then LC_CTYPE, then LANG, first one set wins.
bool terminalIsUtf8() {
  static const bool isUtf8 = [] {
    if (!outputIsTerminal()) return false;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(name);
      if (value != nullptr && *value != '\0') return mentionsUtf8(value);
    }
    return false;
  }();
  return isUtf8;
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t least = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, least = 0x80, code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, least = 0x800, code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, least = 0x10000, code = lead & 0x07u;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

void appendUtf8(std::string& out, char16_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

std::string codePage437ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      appendUtf8(out, kCodePage437High[byte - 0x80u]);
    }
  }
  return out;
}

// Texts end at their first NUL.
std::string_view upToNul(std::string_view text) {
  const std::size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// The program's texts are bytes for a code page 437 console. A UTF-8
// terminal would show its box bytes as garbage, so there they are turned
// into the characters they stand for; text that already is UTF-8 (a path
// the user typed, a file name) passes as it is.
void writeText(std::string_view text) {
  if (terminalIsUtf8() && !isValidUtf8(text)) {
    writeConsoleBytes(codePage437ToUtf8(text));
  } else {
    writeConsoleBytes(text);
  }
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

constexpr char kEndOfInput = '\x04';

// A hung-up terminal reads as the end of input, like Ctrl+D; poll tells the
// two apart.
bool terminalHungUp() {
  if (errno == EIO) return true;
  pollfd input{kConsoleInput, POLLIN, 0};
  return ::poll(&input, 1, 0) > 0 && (input.revents & POLLHUP) != 0;
}

// The terminal went away under a prompt: that is the close event, whose
// clean-up runs on the hang-up thread. The run must not go on meanwhile,
// so this thread makes sure the hang-up is seen and waits for the end.
[[noreturn]] void awaitEndAfterHangUp() {
  ::kill(::getpid(), SIGHUP);
  for (;;) ::pause();
}

std::string readTerminalLine() {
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
    errno = 0;
    const ssize_t count = ::read(kConsoleInput, chunk.data(), chunk.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      if (terminalHungUp()) awaitEndAfterHangUp();
      // Ctrl+D: on an empty line the end of input, after some typing the
      // line so far.
      if (line.empty()) return std::string(1, kEndOfInput);
      break;
    }
    line.append(chunk.data(), static_cast<std::size_t>(count));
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
      const ssize_t count = ::read(kConsoleInput, into.data(), into.size());
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno == EINTR) continue;
      failed = true;
      return 0;
    }
  });
  return input;
}

CloseAction closeAction = nullptr;

// The terminal's modes as the program found them, put back on a hang-up
// that comes while the chooser has the terminal in raw mode.
termios startModes{};
bool startModesSaved = false;

// The terminal hung up (its window was closed): clean up as the close action
// says, then end the way a hang-up ends a process.
void awaitHangUp() {
  sigset_t hangUp;
  sigemptyset(&hangUp);
  sigaddset(&hangUp, SIGHUP);
  int signalNumber = 0;
  while (sigwait(&hangUp, &signalNumber) != 0) {
  }
  if (closeAction != nullptr) closeAction();
  // Only the terminal's foreground may change its modes; anything else
  // would be stopped by SIGTTOU here.
  if (startModesSaved && ::tcgetpgrp(kConsoleInput) == ::getpgrp()) {
    ::tcsetattr(kConsoleInput, TCSANOW, &startModes);
  }
  ::signal(SIGHUP, SIG_DFL);
  ::pthread_sigmask(SIG_UNBLOCK, &hangUp, nullptr);
  ::raise(SIGHUP);
  // Not reached: the default action of SIGHUP ends the process.
  std::_Exit(128 + SIGHUP);
}

}  // namespace

void writeConsoleBytes(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(kConsoleOutput, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void openConsole(CloseAction onClose) {
  closeAction = onClose;
  startModesSaved = inputIsTerminal() && ::tcgetattr(kConsoleInput, &startModes) == 0;
  // SIGHUP is blocked here, before any other thread exists, so every thread
  // inherits the block and only the waiting thread ever takes it.
  sigset_t hangUp;
  sigemptyset(&hangUp);
  sigaddset(&hangUp, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &hangUp, nullptr);
  std::thread(awaitHangUp).detach();
}

void setConsoleTitle(std::string_view title) {
  if (!outputIsTerminal()) return;
  std::string sequence = "\x1b]0;";
  sequence.append(upToNul(title));
  sequence.push_back('\x07');
  writeConsoleBytes(sequence);
}

void setConsoleColour(int foreground, int background) {
  constexpr int kMaxColour = 15;
  constexpr int kBright = 8;
  if (foreground < 0 || foreground > kMaxColour || background < 0 || background > kMaxColour)
    return;
  if (!outputIsTerminal()) return;
  const int foregroundCode = ((foreground & kBright) != 0 ? 90 : 30) + ansiColour(foreground);
  const int backgroundCode = ((background & kBright) != 0 ? 100 : 40) + ansiColour(background);
  const std::string sequence =
      "\x1b[" + std::to_string(foregroundCode) + ";" + std::to_string(backgroundCode) + "m";
  writeConsoleBytes(sequence);
}

void printText(std::string_view text) { writeText(upToNul(text)); }

void printLine(std::string_view text) {
  std::string block(upToNul(text));
  block.append("\r\n");
  writeText(block);
}

std::string readLine() {
  if (inputIsTerminal()) return readTerminalLine();
  return pipeInput().readLine();
}
