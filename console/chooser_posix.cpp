// The file chooser on a POSIX terminal: a full-screen list on the
// terminal's alternate screen when the user sits at a terminal, one typed
// line otherwise.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "console/chooser_rules.h"
#include "console/console.h"
#include "console/console_backend.h"
#include "console/terminal_posix.h"

namespace fs = std::filesystem;

namespace {

// The chosen path must fit the 260-byte path buffer the programs were made
// for, its NUL included.
constexpr std::size_t kMaxPathBytes = 259;

constexpr std::string_view kDefaultCaption = "Open";

// How long a lone Esc byte waits for the rest of an arrow key's sequence
// before it counts as the Esc key. Terminals send a sequence in one go.
constexpr int kEscapeSequenceWaitMs = 100;

constexpr std::string_view kEnterChooserScreen = "\x1b[?1049h";
constexpr std::string_view kLeaveChooserScreen = "\x1b[?25h\x1b[?1049l";

enum class Key {
  Up,
  Down,
  Left,
  Right,
  PageUp,
  PageDown,
  Home,
  End,
  Enter,
  Tab,
  Escape,
  Backspace,
  Delete,
  ClearName,
  Interrupt,
  Typed,
  Resized,
  Ignored,
  InputGone,
};

// ------------------------------------------------------------ the terminal

// What a signal handler needs to give the terminal back: only plain data
// that is set before the handlers are in place.
termios chooserModes{};
bool chooserModesSaved = false;
std::atomic<bool> chooserScreenUp{false};
std::atomic<int> resizeWakeUp{-1};

// Async-signal-safe: a write, a mode change, nothing else.
void putTerminalBack() {
  leaveChooserScreen();
  if (chooserModesSaved) ::tcsetattr(kConsoleInput, TCSANOW, &chooserModes);
}

// A signal that ends the program while the chooser is up: the terminal as
// it was first, then the signal's own way out.
void endAfterPuttingTerminalBack(int signalNumber) {
  putTerminalBack();
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);  // delivered when this handler returns
}

void noteResize(int /*signalNumber*/) {
  const int savedErrno = errno;
  const int wakeUp = resizeWakeUp.load();
  if (wakeUp >= 0) (void)!::write(wakeUp, "r", 1);
  errno = savedErrno;
}

constexpr std::array<int, 2> kEndingSignals = {SIGTERM, SIGINT};

// Raw key input and the alternate screen for as long as the chooser is up;
// the destructor puts back the screen, the modes and the signal actions
// found, on every way out. A signal that ends the program meanwhile puts the
// terminal back as well.
class ChooserTerminal {
 public:
  ChooserTerminal() {
    chooserModesSaved = ::tcgetattr(kConsoleInput, &chooserModes) == 0;
    if (::pipe2(resizePipe_.data(), O_CLOEXEC | O_NONBLOCK) == 0) {
      resizeWakeUp.store(resizePipe_[1]);
    } else {
      resizePipe_ = {-1, -1};
    }
    installHandler(SIGWINCH, noteResize, resizeAction_);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      installHandler(kEndingSignals[i], endAfterPuttingTerminalBack, endingActions_[i]);
    }
    if (chooserModesSaved) {
      termios raw = chooserModes;
      // Ctrl+C arrives as a byte so that the terminal can be put back before
      // the process ends the way SIGINT ends it.
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
      raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      ::tcsetattr(kConsoleInput, TCSANOW, &raw);
    }
    chooserScreenUp.store(true);
    writeConsoleBytes(kEnterChooserScreen);
  }
  ChooserTerminal(const ChooserTerminal&) = delete;
  ChooserTerminal& operator=(const ChooserTerminal&) = delete;
  ~ChooserTerminal() { restore(); }

  // The read end of the pipe that a window resize writes to; -1 if none.
  int resizeSignal() const { return resizePipe_[0]; }

  void restore() {
    if (restored_) return;
    restored_ = true;
    putTerminalBack();
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      ::sigaction(kEndingSignals[i], &endingActions_[i], nullptr);
    }
    ::sigaction(SIGWINCH, &resizeAction_, nullptr);
    resizeWakeUp.store(-1);
    for (const int fd : resizePipe_) {
      if (fd >= 0) ::close(fd);
    }
  }

 private:
  static void installHandler(int signalNumber, void (*handler)(int), struct sigaction& previous) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, &previous);
  }

  std::array<int, 2> resizePipe_{-1, -1};
  struct sigaction resizeAction_ {};
  std::array<struct sigaction, kEndingSignals.size()> endingActions_{};
  bool restored_ = false;
};

// ---------------------------------------------------------------- the keys

class KeyReader {
 public:
  explicit KeyReader(int resizeSignal) : resizeSignal_(resizeSignal) {}

  // The next key; for Key::Typed the bytes typed are in text.
  Key next(std::string& text) {
    if (start_ >= bytes_.size()) {
      const Input input = awaitInput();
      if (input == Input::Resized) return Key::Resized;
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

 private:
  enum class Input { Bytes, Resized, Gone };

  // Waits for key bytes or a window resize, whichever comes first.
  Input awaitInput() {
    for (;;) {
      std::array<pollfd, 2> waits{pollfd{kConsoleInput, POLLIN, 0},
                                  pollfd{resizeSignal_, POLLIN, 0}};
      const nfds_t count = resizeSignal_ >= 0 ? 2 : 1;
      if (::poll(waits.data(), count, -1) < 0) {
        if (errno == EINTR) continue;
        return Input::Gone;
      }
      if (count == 2 && (waits[1].revents & POLLIN) != 0) {
        std::array<char, 64> drained;
        while (::read(resizeSignal_, drained.data(), drained.size()) > 0) {
        }
        return Input::Resized;
      }
      if (waits[0].revents != 0) return fill() ? Input::Bytes : Input::Gone;
    }
  }

  bool fill() {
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

  bool moreWithin(int milliseconds) {
    if (start_ < bytes_.size()) return true;
    pollfd input{kConsoleInput, POLLIN, 0};
    if (::poll(&input, 1, milliseconds) <= 0) return false;
    return fill();
  }

  char take() { return bytes_[start_++]; }

  // CSI and SS3 sequences of the keys the chooser knows; the rest of any
  // other sequence is swallowed so that it does not turn into typing.
  Key escapeKey() {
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

  static Key sequenceKey(const std::string& parameters, char final) {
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

  int resizeSignal_;
  std::string bytes_;
  std::size_t start_ = 0;
};

// ------------------------------------------------------------- the screen

struct ScreenSize {
  std::size_t rows = 24;
  std::size_t columns = 80;
};

ScreenSize screenSize() {
  ScreenSize size;
  winsize window{};
  if (::ioctl(kConsoleOutput, TIOCGWINSZ, &window) == 0 && window.ws_row > 0 && window.ws_col > 0) {
    size.rows = window.ws_row;
    size.columns = window.ws_col;
  }
  return size;
}

// Everything the chooser shows and works on.
struct Chooser {
  std::string caption;
  ChosenFile chosenFile = ChosenFile::MayBeNew;
  std::vector<PatternEntry> patterns;
  std::size_t patternIndex = 0;
  fs::path folder;
  std::vector<FolderEntry> listing;
  std::size_t selected = 0;
  std::size_t top = 0;
  NameField typedName;
  std::string notice;
};

// Rows above and below the list: caption, folder, types, blank; position,
// name field, notice, key help. A window with no room for one row of list
// between them gets the chooser on one line.
constexpr std::size_t kRowsAbove = 4;
constexpr std::size_t kRowsBelow = 4;
constexpr std::size_t kFieldLabelColumns = 11;  // "File name: "

bool fitsFullScreen(const ScreenSize& size) { return size.rows > kRowsAbove + kRowsBelow; }

std::size_t listRows(const ScreenSize& size) {
  return fitsFullScreen(size) ? size.rows - kRowsAbove - kRowsBelow : 1;
}

// One screen row as one text: the chooser's own bytes (positions,
// attributes) as they are, and texts from outside (names, paths) with the
// bytes that would steer the terminal shown as harmless marks.
class Row {
 public:
  explicit Row(std::size_t row) : text_("\x1b[" + std::to_string(row) + ";1H") {}

  Row& own(std::string_view bytes) {
    text_.append(bytes);
    return *this;
  }

  // A text cut to columns characters, with a mark where it was cut.
  Row& text(std::string_view text, std::size_t columns) {
    const std::string shown = outsideText(text, TextSource::FileName);
    bool cut = false;
    text_.append(widthPart(shown, columns, cut));
    if (cut) text_.append(consoleShows() == ConsoleShows::Utf8Terminal ? "\u2026" : "~");
    return *this;
  }

  void show() {
    text_.append("\x1b[0m\x1b[K");
    printText(text_);
  }

 private:
  std::string text_;
};

void moveCursorTo(std::size_t row, std::size_t column) {
  writeConsoleBytes("\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H");
}

void drawFullScreen(Chooser& chooser, const ScreenSize& size) {
  const std::size_t rows = listRows(size);
  const std::size_t width = size.columns > 1 ? size.columns - 1 : 1;

  // Keep the selected entry on the screen.
  if (chooser.selected < chooser.top) chooser.top = chooser.selected;
  if (chooser.selected >= chooser.top + rows) chooser.top = chooser.selected - rows + 1;
  if (chooser.top + rows > chooser.listing.size()) {
    chooser.top = chooser.listing.size() > rows ? chooser.listing.size() - rows : 0;
  }

  Row(1).own("\x1b[1m").text(chooser.caption, width).show();
  Row(2).text("Folder: " + chooser.folder.string(), width).show();
  std::string types;
  if (!chooser.patterns.empty()) {
    types = "Type:";
    for (std::size_t i = 0; i < chooser.patterns.size(); ++i) {
      const bool current = i == chooser.patternIndex;
      types += current ? " [" : "  ";
      types += chooser.patterns[i].label;
      types += current ? "]" : " ";
    }
  }
  Row(3).text(types, width).show();
  Row(4).show();

  for (std::size_t line = 0; line < rows; ++line) {
    const std::size_t index = chooser.top + line;
    Row row(kRowsAbove + 1 + line);
    if (index < chooser.listing.size()) {
      const bool current = index == chooser.selected;
      row.own(current ? "\x1b[7m> " : "  ").text(listedName(chooser.listing[index]), width - 2);
    }
    row.show();
  }

  const std::size_t below = kRowsAbove + rows + 1;
  Row position(below);
  if (chooser.listing.size() > rows) {
    position.text("  " + positionText(chooser.top, rows, chooser.listing.size()), width);
  }
  position.show();
  Row(below + 2).text(chooser.notice, width).show();
  Row(below + 3)
      .text("Enter: open or choose (the typed name first)  Tab: file type  Esc: cancel", width)
      .show();
  const std::size_t fieldColumns = width > kFieldLabelColumns ? width - kFieldLabelColumns : 1;
  const FieldView field = fieldView(chooser.typedName, fieldColumns);
  Row(below + 1).own("File name: ").text(field.shown, fieldColumns).show();
  moveCursorTo(below + 1, kFieldLabelColumns + field.cursor + 1);
}

// A window too small for the list: the name field, and the selected entry
// or the notice after it, on the top row.
void drawOneLine(const Chooser& chooser, const ScreenSize& size) {
  const std::size_t width = size.columns > 1 ? size.columns - 1 : 1;
  const std::size_t fieldColumns =
      width > kFieldLabelColumns + 1 ? (width - kFieldLabelColumns) / 2 : 1;
  const FieldView field = fieldView(chooser.typedName, fieldColumns);
  const std::size_t used = kFieldLabelColumns + characterCount(field.shown) + 2;
  const std::size_t rest = width > used ? width - used : 0;
  Row row(1);
  row.own("File name: ").text(field.shown, fieldColumns).own("  ");
  if (!chooser.notice.empty()) {
    row.text(chooser.notice, rest);
  } else if (!chooser.listing.empty()) {
    row.own("> ").text(listedName(chooser.listing[chooser.selected]), rest > 2 ? rest - 2 : 0);
  }
  row.show();
  for (std::size_t line = 2; line <= size.rows; ++line) Row(line).show();
  moveCursorTo(1, kFieldLabelColumns + field.cursor + 1);
}

void drawChooser(Chooser& chooser) {
  const ScreenSize size = screenSize();
  // The cursor hides while the rows are redrawn and comes back in the name
  // field.
  writeConsoleBytes("\x1b[?25l");
  if (fitsFullScreen(size)) {
    drawFullScreen(chooser, size);
  } else {
    drawOneLine(chooser, size);
  }
  writeConsoleBytes("\x1b[?25h");
}

// ------------------------------------------------------------- the folder

// The folder's subfolders (with ".." first, except at the root), then its
// files that the selected pattern takes, in natural order. No pattern
// entries at all means every file. A folder that cannot be read is no
// listing at all, not an empty one.
bool listFolder(const fs::path& folder, const PatternEntry* filter,
                std::vector<FolderEntry>& listing) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return false;
  std::vector<FolderEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return false;
    std::error_code statusError;
    FolderEntry entry{it->path().filename().string(), it->is_directory(statusError)};
    if (entry.isFolder || filter == nullptr || entryMatches(*filter, entry.name)) {
      entries.push_back(std::move(entry));
    }
  }
  std::sort(entries.begin(), entries.end(), entryBefore);
  listing.clear();
  if (folder != folder.root_path()) listing.push_back({"..", true});
  listing.insert(listing.end(), entries.begin(), entries.end());
  return true;
}

std::string fullPath(const fs::path& folder, std::string_view typed) {
  const fs::path name{std::string(typed)};
  const fs::path joined = name.is_absolute() ? name : folder / name;
  return joined.lexically_normal().string();
}

std::string tooLongNotice(const std::string& path) {
  return "Path too long: " + std::to_string(path.size()) + " bytes, at most " +
         std::to_string(kMaxPathBytes);
}

const PatternEntry* selectedPattern(const Chooser& chooser) {
  return chooser.patterns.empty() ? nullptr : &chooser.patterns[chooser.patternIndex];
}

bool openFolder(Chooser& chooser, const fs::path& folder) {
  std::vector<FolderEntry> listing;
  if (!listFolder(folder, selectedPattern(chooser), listing)) {
    chooser.notice = "Can't read the folder " + folder.string();
    return false;
  }
  chooser.folder = folder;
  chooser.listing = std::move(listing);
  chooser.selected = 0;
  chooser.top = 0;
  return true;
}

// ------------------------------------------------------------- the keys' work

void moveSelection(Chooser& chooser, long by) {
  if (chooser.listing.empty()) return;
  const long last = static_cast<long>(chooser.listing.size()) - 1;
  const long target = std::clamp(static_cast<long>(chooser.selected) + by, 0L, last);
  chooser.selected = static_cast<std::size_t>(target);
}

// After an edit of the name, the list goes to the first entry that starts
// with it, as in any list one types into.
void followTypedName(Chooser& chooser) {
  const std::optional<std::size_t> match =
      firstEntryStartingWith(chooser.listing, chooser.typedName.text);
  if (match) chooser.selected = *match;
}

enum class Outcome { Stay, Chosen, Cancelled };

// A full path is the choice only when it fits the path buffer.
Outcome choose(Chooser& chooser, const std::string& path, std::string& result) {
  if (path.size() > kMaxPathBytes) {
    chooser.notice = tooLongNotice(path);
    return Outcome::Stay;
  }
  result = path;
  return Outcome::Chosen;
}

// Enter on the typed name: an existing folder is opened; anything else is
// the choice as long as its folder exists, and, for a file to send, the
// file itself.
Outcome takeTypedName(Chooser& chooser, std::string& result) {
  const std::string path = fullPath(chooser.folder, chooser.typedName.text);
  std::error_code error;
  if (fs::is_directory(path, error)) {
    if (openFolder(chooser, fs::path(path).lexically_normal())) clearField(chooser.typedName);
    return Outcome::Stay;
  }
  fs::path parent = fs::path(path).parent_path();
  if (parent.empty()) parent = chooser.folder;
  if (!fs::is_directory(parent, error)) {
    chooser.notice = "Folder not found: " + parent.string();
    return Outcome::Stay;
  }
  if (chooser.chosenFile == ChosenFile::MustExist && !fs::exists(path, error)) {
    chooser.notice = "No such file: " + chooser.typedName.text;
    return Outcome::Stay;
  }
  return choose(chooser, path, result);
}

Outcome takeSelection(Chooser& chooser, std::string& result) {
  if (chooser.listing.empty()) return Outcome::Stay;
  const FolderEntry& entry = chooser.listing[chooser.selected];
  if (entry.name == "..") {
    openFolder(chooser, chooser.folder.parent_path());
    return Outcome::Stay;
  }
  const fs::path path = chooser.folder / entry.name;
  if (entry.isFolder) {
    openFolder(chooser, path);
    return Outcome::Stay;
  }
  return choose(chooser, path.string(), result);
}

// Home and End edit the name while there is one, and move the list
// otherwise.
void goToEnd(Chooser& chooser, bool last) {
  NameField& field = chooser.typedName;
  if (field.text.empty()) {
    const auto all = static_cast<long>(chooser.listing.size());
    moveSelection(chooser, last ? all : -all);
  } else {
    field.cursor = last ? field.text.size() : 0;
  }
}

// One key's work on the chooser.
Outcome applyKey(Chooser& chooser, Key key, const std::string& typed, std::string& result) {
  const auto page = static_cast<long>(listRows(screenSize()));
  chooser.notice.clear();
  switch (key) {
    case Key::Up:
      moveSelection(chooser, -1);
      return Outcome::Stay;
    case Key::Down:
      moveSelection(chooser, 1);
      return Outcome::Stay;
    case Key::PageUp:
      moveSelection(chooser, -page);
      return Outcome::Stay;
    case Key::PageDown:
      moveSelection(chooser, page);
      return Outcome::Stay;
    case Key::Home:
    case Key::End:
      goToEnd(chooser, key == Key::End);
      return Outcome::Stay;
    case Key::Left:
      moveCursorLeft(chooser.typedName);
      return Outcome::Stay;
    case Key::Right:
      moveCursorRight(chooser.typedName);
      return Outcome::Stay;
    case Key::Tab:
      if (!chooser.patterns.empty()) {
        chooser.patternIndex = (chooser.patternIndex + 1) % chooser.patterns.size();
        openFolder(chooser, chooser.folder);
      }
      return Outcome::Stay;
    case Key::Backspace:
      eraseBeforeCursor(chooser.typedName);
      followTypedName(chooser);
      return Outcome::Stay;
    case Key::Delete:
      eraseAtCursor(chooser.typedName);
      followTypedName(chooser);
      return Outcome::Stay;
    case Key::ClearName:
      clearField(chooser.typedName);
      return Outcome::Stay;
    case Key::Typed:
      insertAtCursor(chooser.typedName, typed);
      followTypedName(chooser);
      return Outcome::Stay;
    case Key::Enter:
      return chooser.typedName.text.empty() ? takeSelection(chooser, result)
                                            : takeTypedName(chooser, result);
    case Key::Escape:
    case Key::InputGone:
    case Key::Interrupt:
      return Outcome::Cancelled;
    case Key::Resized:
    case Key::Ignored:
      return Outcome::Stay;
  }
  return Outcome::Stay;
}

std::string chooseOnTerminal(std::string_view caption, std::optional<std::string_view> pattern,
                             ChosenFile chosenFile) {
  Chooser chooser;
  chooser.caption = caption;
  chooser.chosenFile = chosenFile;
  chooser.patterns = patternEntries(pattern);
  std::error_code error;
  fs::path start = fs::current_path(error);
  if (error) start = "/";

  ChooserTerminal terminal;
  if (!openFolder(chooser, start)) {
    chooser.folder = start;
    if (start != start.root_path()) chooser.listing.push_back({"..", true});
  }
  KeyReader keys(terminal.resizeSignal());
  std::string result;
  Outcome outcome = Outcome::Stay;
  while (outcome == Outcome::Stay) {
    drawChooser(chooser);
    std::string typed;
    const Key key = keys.next(typed);
    outcome = applyKey(chooser, key, typed, result);
    if (key == Key::Interrupt) {
      // Put the terminal back first, then end as Ctrl+C ends the program
      // everywhere else.
      terminal.restore();
      ::raise(SIGINT);
    }
  }
  return outcome == Outcome::Chosen ? result : std::string();
}

// ---------------------------------------------------------- one typed line

// Writes to the user's terminal when the console output goes elsewhere;
// closed at the end of the choice. Without a terminal nothing is written.
class PromptTerminal {
 public:
  PromptTerminal() : fd_(::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC)) {}
  PromptTerminal(const PromptTerminal&) = delete;
  PromptTerminal& operator=(const PromptTerminal&) = delete;
  ~PromptTerminal() {
    if (fd_ >= 0) ::close(fd_);
  }

  void write(std::string_view bytes) const {
    while (fd_ >= 0 && !bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

 private:
  int fd_;
};

// Without a terminal to draw on, the choice is one line of input: a path,
// relative to the current folder or absolute. Typed at a terminal whose
// output goes elsewhere, the prompt goes to the terminal, and a path too
// long is asked for again.
std::string chooseByLine(std::string_view caption) {
  std::optional<PromptTerminal> terminal;
  if (::isatty(kConsoleInput) == 1) terminal.emplace();
  std::error_code error;
  const fs::path folder = fs::current_path(error);
  for (;;) {
    if (terminal) terminal->write(std::string(caption) + " - file name: ");
    const std::string line = readLine();
    if (line.empty() || line == "\x04" || error) return {};
    const std::string path = fullPath(folder, line);
    if (path.size() <= kMaxPathBytes) return path;
    if (!terminal) return {};
    terminal->write(tooLongNotice(path) + "\r\n");
  }
}

}  // namespace

void leaveChooserScreen() {
  if (chooserScreenUp.exchange(false)) {
    (void)!::write(kConsoleOutput, kLeaveChooserScreen.data(), kLeaveChooserScreen.size());
  }
}

std::string chooseFile(std::optional<std::string_view> title,
                       std::optional<std::string_view> pattern, ChosenFile chosenFile) {
  const std::string_view caption = title ? title->substr(0, title->find('\0')) : kDefaultCaption;
  if (::isatty(kConsoleInput) == 1 && ::isatty(kConsoleOutput) == 1)
    return chooseOnTerminal(caption, pattern, chosenFile);
  return chooseByLine(caption);
}
