// The file chooser on a POSIX terminal: a full-screen list on the
// terminal's alternate screen when the user sits at a terminal, one typed
// line otherwise. This file draws the list and runs the loop; the keys'
// work is chooser_keys.cpp's, the terminal's modes, signals and key bytes
// chooser_terminal_posix.cpp's.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "console/chooser_keys.h"
#include "console/chooser_rules.h"
#include "console/chooser_terminal_posix.h"
#include "console/console.h"
#include "console/console_backend.h"
#include "console/stop_request.h"
#include "console/terminal_posix.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultCaption = "Open";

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
  KeyReader keys(terminal.redrawSignal());
  std::string result;
  Outcome outcome = Outcome::Stay;
  while (outcome == Outcome::Stay) {
    drawChooser(chooser);
    std::string typed;
    const Key key = keys.next(typed);
    outcome = applyKey(chooser, key, typed, listRows(screenSize()), result);
    if (key == Key::Interrupt) {
      // Ctrl+C typed in raw mode: the run stops as the signal stops it,
      // the terminal put back on the way out.
      requestStop(StopReason::Interrupt);
    } else if (key == Key::Suspend) {
      // Stops as Ctrl+Z stops a program; the handler gives the terminal
      // back meanwhile and asks for the redraw that follows.
      ::raise(SIGTSTP);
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
    if (line.empty() || line == std::string(1, kEndOfInput) || error) return {};
    std::string path = fullPath(folder, line);
    if (path.size() <= kMaxPathBytes) return path;
    if (!terminal) return {};
    terminal->write(tooLongNotice(path) + "\r\n");
  }
}

}  // namespace

std::string chooseFile(std::optional<std::string_view> title,
                       std::optional<std::string_view> pattern, ChosenFile chosenFile) {
  const std::string_view caption = title ? title->substr(0, title->find('\0')) : kDefaultCaption;
  if (::isatty(kConsoleInput) == 1 && ::isatty(kConsoleOutput) == 1)
    return chooseOnTerminal(caption, pattern, chosenFile);
  return chooseByLine(caption);
}
