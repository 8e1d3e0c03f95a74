// The POSIX file chooser's terminal: raw modes, the signals that come while
// it is up, and the keys decoded from the bytes typed.
#include "console/chooser_terminal_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "console/stop_posix.h"
#include "console/stop_request.h"
#include "console/terminal_posix.h"

namespace {

// How long a lone Esc byte waits for the rest of an arrow key's sequence
// before it counts as the Esc key. Terminals send a sequence in one go.
constexpr int kEscapeSequenceWaitMs = 100;

// What a signal handler needs to give the terminal back and take it again:
// only plain data that is set before the handlers are in place.
termios foundModes{};
termios rawModes{};
bool modesSaved = false;
std::atomic<int> redrawWakeUp{-1};

// The handlers below are async-signal-safe: writes, mode changes, signal
// actions and masks, nothing else.
void putTerminalBack() {
  leaveAlternateScreen();
  if (modesSaved) ::tcsetattr(kConsoleInput, TCSANOW, &foundModes);
}

void takeTerminal() {
  if (modesSaved) ::tcsetattr(kConsoleInput, TCSANOW, &rawModes);
  enterAlternateScreen();
}

void requestRedraw() {
  const int wakeUp = redrawWakeUp.load();
  if (wakeUp >= 0) (void)!::write(wakeUp, "r", 1);
}

void noteResize(int /*signalNumber*/) {
  const int savedErrno = errno;
  requestRedraw();
  errno = savedErrno;
}

void installHandler(int signalNumber, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signalNumber, &action, previous);
}

// A stop (kill -TSTP, or Ctrl+Z in the chooser): the shell gets the
// terminal back as it gave it, cooked and on the main screen, and the
// process stops the default way. It goes on from here when continued: the
// terminal is taken again and the chooser drawn afresh, since the shell
// or whatever ran meanwhile has drawn over it. (A process group that no
// shell watches is not stopped at all; it goes on at once the same way.)
void stopWithTerminalGivenBack(int signalNumber) {
  const int savedErrno = errno;
  putTerminalBack();
  ::signal(signalNumber, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signalNumber);
  ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(signalNumber);
  installHandler(signalNumber, stopWithTerminalGivenBack, nullptr);
  takeTerminal();
  requestRedraw();
  errno = savedErrno;
}

struct HandledSignal {
  int number;
  void (*handler)(int);
};

// The signals that stop the run are the stop watch's: they end the key
// wait, and the chooser's terminal is put back on the way out.
constexpr std::array<HandledSignal, 2> kChooserSignals = {{
    {SIGWINCH, noteResize},
    {SIGTSTP, stopWithTerminalGivenBack},
}};

Key sequenceKey(const std::string& parameters, char final) {
  switch (final) {
    case 'A':
      return Key::Up;
    case 'B':
      return Key::Down;
    case 'C':
      return Key::Right;
    case 'D':
      return Key::Left;
    case 'H':
      return Key::Home;
    case 'F':
      return Key::End;
    case '~':
      if (parameters == "3") return Key::Delete;
      if (parameters == "5") return Key::PageUp;
      if (parameters == "6") return Key::PageDown;
      if (parameters == "1" || parameters == "7") return Key::Home;
      if (parameters == "4" || parameters == "8") return Key::End;
      return Key::Ignored;
    default:
      return Key::Ignored;
  }
}

}  // namespace

// ------------------------------------------------------------ the terminal

ChooserTerminal::ChooserTerminal() {
  static_assert(kChooserSignals.size() == kHandledSignals);
  modesSaved = ::tcgetattr(kConsoleInput, &foundModes) == 0;
  if (modesSaved) {
    rawModes = foundModes;
    // Ctrl+C and Ctrl+Z arrive as bytes, so that the terminal can be put
    // back before the run stops as Ctrl+C stops it, or the process stops
    // the way SIGTSTP stops it.
    rawModes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    rawModes.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    rawModes.c_cc[VMIN] = 1;
    rawModes.c_cc[VTIME] = 0;
  }
  if (::pipe2(redrawPipe_.data(), O_CLOEXEC | O_NONBLOCK) == 0) {
    redrawWakeUp.store(redrawPipe_[1]);
  } else {
    redrawPipe_ = {-1, -1};
  }
  for (std::size_t i = 0; i < kChooserSignals.size(); ++i) {
    installHandler(kChooserSignals[i].number, kChooserSignals[i].handler, &previousActions_[i]);
  }
  takeTerminal();
}

void ChooserTerminal::restore() {
  if (restored_) return;
  restored_ = true;
  putTerminalBack();
  for (std::size_t i = 0; i < kChooserSignals.size(); ++i) {
    ::sigaction(kChooserSignals[i].number, &previousActions_[i], nullptr);
  }
  redrawWakeUp.store(-1);
  for (const int fd : redrawPipe_) {
    if (fd >= 0) ::close(fd);
  }
}

// ---------------------------------------------------------------- the keys

Key KeyReader::next(std::string& text) {
  if (start_ >= bytes_.size()) {
    const Input input = awaitInput();
    if (input == Input::Redraw) return Key::Redraw;
    if (input == Input::Gone) return Key::InputGone;
  }
  const char first = take();
  switch (first) {
    case '\r':
    case '\n':
      return Key::Enter;
    case '\t':
      return Key::Tab;
    case '\x7f':
    case '\b':
      return Key::Backspace;
    case '\x03':
      return Key::Interrupt;
    case '\x1a':
      return Key::Suspend;
    case '\x15':
      return Key::ClearName;
    case '\x1b':
      return escapeKey();
    default:
      break;
  }
  if (static_cast<unsigned char>(first) < 0x20) return Key::Ignored;
  text.assign(1, first);
  return Key::Typed;
}

// Waits for key bytes or a redraw request, whichever comes first.
KeyReader::Input KeyReader::awaitInput() {
  for (;;) {
    std::array<pollfd, 2> waits{pollfd{kConsoleInput, POLLIN, 0}, pollfd{redrawSignal_, POLLIN, 0}};
    const nfds_t count = redrawSignal_ >= 0 ? 2 : 1;
    if (pollUnlessStopped(waits.data(), count, -1) < 0) {
      if (errno == EINTR && stopRequested() == StopReason::None) continue;
      return Input::Gone;
    }
    if (count == 2 && (waits[1].revents & POLLIN) != 0) {
      std::array<char, 64> drained;
      while (::read(redrawSignal_, drained.data(), drained.size()) > 0) {
      }
      return Input::Redraw;
    }
    if (waits[0].revents != 0) return fill() ? Input::Bytes : Input::Gone;
  }
}

bool KeyReader::fill() {
  bytes_.clear();
  start_ = 0;
  std::array<char, 256> chunk;
  for (;;) {
    const ssize_t count = ::read(kConsoleInput, chunk.data(), chunk.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes_.assign(chunk.data(), static_cast<std::size_t>(count));
    return true;
  }
}

bool KeyReader::moreWithin(int milliseconds) {
  if (start_ < bytes_.size()) return true;
  pollfd input{kConsoleInput, POLLIN, 0};
  if (::poll(&input, 1, milliseconds) <= 0) return false;
  return fill();
}

// CSI and SS3 sequences of the keys the chooser knows; the rest of any
// other sequence is swallowed so that it does not turn into typing.
Key KeyReader::escapeKey() {
  if (!moreWithin(kEscapeSequenceWaitMs)) return Key::Escape;
  const char introducer = take();
  if (introducer != '[' && introducer != 'O') return Key::Escape;
  std::string parameters;
  while (moreWithin(kEscapeSequenceWaitMs)) {
    const char c = take();
    if (c >= 0x40 && c <= 0x7E) return sequenceKey(parameters, c);
    parameters.push_back(c);
  }
  return Key::Ignored;
}
