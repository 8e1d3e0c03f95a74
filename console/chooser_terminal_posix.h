// The terminal as the POSIX file chooser needs it: raw key input on the
// alternate screen for as long as the chooser is up, the signals that end
// or stop the program meanwhile, and the keys decoded from the bytes typed.
#pragma once

#include <signal.h>

#include <array>
#include <cstddef>
#include <string>

#include "console/chooser_keys.h"

// Raw key input and the alternate screen for as long as it lives; the
// destructor puts back the screen, the modes and the signal actions found,
// on every way out, a stop request's included (it ends the key wait as
// Key::InputGone); a stop of the process (SIGTSTP) gives the terminal back while the
// program is stopped, and the continue takes it again and asks for a
// redraw.
class ChooserTerminal {
 public:
  ChooserTerminal();
  ChooserTerminal(const ChooserTerminal&) = delete;
  ChooserTerminal& operator=(const ChooserTerminal&) = delete;
  ~ChooserTerminal() { restore(); }

  // Readable when the chooser must be drawn again (the window was resized,
  // the program continued after a stop); -1 if there is no such pipe.
  int redrawSignal() const { return redrawPipe_[0]; }

  void restore();

 private:
  static constexpr std::size_t kHandledSignals = 2;
  std::array<int, 2> redrawPipe_{-1, -1};
  std::array<struct sigaction, kHandledSignals> previousActions_{};
  bool restored_ = false;
};

// The keys typed at the terminal, decoded from their bytes; a redraw
// request comes as Key::Redraw between two keys.
class KeyReader {
 public:
  explicit KeyReader(int redrawSignal) : redrawSignal_(redrawSignal) {}

  // The next key; for Key::Typed the bytes typed are in text.
  Key next(std::string& text);

 private:
  enum class Input { Bytes, Redraw, Gone };
  Input awaitInput();
  bool fill();
  bool moreWithin(int milliseconds);
  char take() { return bytes_[start_++]; }
  Key escapeKey();

  int redrawSignal_;
  std::string bytes_;
  std::size_t start_ = 0;
};
