// The file chooser on a POSIX terminal: a full-screen list on the
// terminal's alternate screen when the user sits at a terminal, one typed
// line otherwise.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "console/console.h"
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

struct PatternEntry {
  std::string label;
  std::vector<std::string> globs;
};

struct FolderEntry {
  std::string name;
  bool isFolder = false;
};

enum class Key {
  Up,
  Down,
  PageUp,
  PageDown,
  Home,
  End,
  Enter,
  Tab,
  Escape,
  Backspace,
  ClearName,
  Interrupt,
  Typed,
  Ignored,
  InputGone,
};

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "label|pattern|label|pattern": a pattern field may hold several globs
// split by ';'. A label with no pattern after it is no entry.
std::vector<PatternEntry> patternEntries(std::optional<std::string_view> pattern) {
  std::vector<PatternEntry> entries;
  if (!pattern) return entries;
  std::vector<std::string_view> fields;
  std::string_view rest = *pattern;
  rest = rest.substr(0, rest.find('\0'));
  while (!rest.empty()) {
    const std::size_t bar = rest.find('|');
    fields.push_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    PatternEntry entry{std::string(fields[i]), {}};
    std::string_view globs = fields[i + 1];
    while (true) {
      const std::size_t semicolon = globs.find(';');
      const std::string_view glob = globs.substr(0, semicolon);
      if (!glob.empty()) entry.globs.emplace_back(glob);
      if (semicolon == std::string_view::npos) break;
      globs.remove_prefix(semicolon + 1);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// '*' any run of bytes, '?' any one byte, letters in either case.
bool globMatches(std::string_view glob, std::string_view name) {
  std::size_t g = 0;
  std::size_t n = 0;
  std::size_t starAt = std::string_view::npos;
  std::size_t resumeAt = 0;
  while (n < name.size()) {
    if (g < glob.size() && glob[g] == '*') {
      starAt = g++;
      resumeAt = n;
    } else if (g < glob.size() && (glob[g] == '?' || lowerAscii(glob[g]) == lowerAscii(name[n]))) {
      ++g;
      ++n;
    } else if (starAt != std::string_view::npos) {
      g = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

// A glob ending in ".*" also takes a name with no dot at all, so that
// "All files (*.*)" lists every file, as users of the pattern expect.
bool entryMatches(const PatternEntry& entry, const std::string& name) {
  for (const std::string& glob : entry.globs) {
    if (globMatches(glob, name)) return true;
    if (glob.size() >= 2 && glob.compare(glob.size() - 2, 2, ".*") == 0 &&
        name.find('.') == std::string::npos && globMatches(glob, name + ".")) {
      return true;
    }
  }
  return false;
}

bool nameBefore(const FolderEntry& a, const FolderEntry& b) {
  // Bytes compare unsigned, so that names in UTF-8 sort after plain ASCII.
  const auto byLower = [](char x, char y) {
    return static_cast<unsigned char>(lowerAscii(x)) < static_cast<unsigned char>(lowerAscii(y));
  };
  if (std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                   byLower)) {
    return true;
  }
  if (std::lexicographical_compare(b.name.begin(), b.name.end(), a.name.begin(), a.name.end(),
                                   byLower)) {
    return false;
  }
  return std::lexicographical_compare(
      a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
      [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

// The folder's subfolders (with ".." first, except at the root), then its
// files that the selected pattern takes, each group sorted by name. No
// pattern entries at all means every file.
bool listFolder(const fs::path& folder, const PatternEntry* filter,
                std::vector<FolderEntry>& listing) {
  std::error_code error;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) return false;
  std::vector<FolderEntry> folders;
  std::vector<FolderEntry> files;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code statusError;
    FolderEntry entry{it->path().filename().string(), it->is_directory(statusError)};
    if (entry.isFolder) {
      folders.push_back(std::move(entry));
    } else if (filter == nullptr || entryMatches(*filter, entry.name)) {
      files.push_back(std::move(entry));
    }
  }
  std::sort(folders.begin(), folders.end(), nameBefore);
  std::sort(files.begin(), files.end(), nameBefore);
  listing.clear();
  if (folder != folder.root_path()) listing.push_back({"..", true});
  listing.insert(listing.end(), folders.begin(), folders.end());
  listing.insert(listing.end(), files.begin(), files.end());
  return true;
}

std::string fullPath(const fs::path& folder, std::string_view typed) {
  const fs::path name{std::string(typed)};
  const fs::path joined = name.is_absolute() ? name : folder / name;
  return joined.lexically_normal().string();
}

// What the list shows of a name: control bytes would move the cursor, and
// a name wider than the screen is cut (counting UTF-8 characters, not bytes).
std::string shownText(std::string_view text, std::size_t columns) {
  std::string shown;
  std::size_t used = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool continuation = (byte & 0xC0u) == 0x80u;
    if (!continuation) {
      if (used == columns) break;
      ++used;
    }
    shown.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
  }
  return shown;
}

// Raw key input and the alternate screen for as long as the chooser is up;
// the destructor puts back the screen and the modes found, on every way out.
class ChooserTerminal {
 public:
  ChooserTerminal() : saved_(::tcgetattr(kConsoleInput, &original_) == 0) {
    if (saved_) {
      termios raw = original_;
      // Ctrl+C arrives as a byte so that the terminal can be put back before
      // the process ends the way SIGINT ends it.
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
      raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      ::tcsetattr(kConsoleInput, TCSANOW, &raw);
    }
    writeConsoleBytes("\x1b[?1049h");
  }
  ChooserTerminal(const ChooserTerminal&) = delete;
  ChooserTerminal& operator=(const ChooserTerminal&) = delete;
  ~ChooserTerminal() { restore(); }

  void restore() {
    if (restored_) return;
    restored_ = true;
    writeConsoleBytes("\x1b[?25h\x1b[?1049l");
    if (saved_) ::tcsetattr(kConsoleInput, TCSANOW, &original_);
  }

 private:
  termios original_{};
  bool saved_;
  bool restored_ = false;
};

class KeyReader {
 public:
  // The next key; for Key::Typed the bytes typed are in text.
  Key next(std::string& text) {
    if (!fill()) return Key::InputGone;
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
  bool fill() {
    if (start_ < bytes_.size()) return true;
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
      case 'H':
        return Key::Home;
      case 'F':
        return Key::End;
      case '~':
        if (parameters == "5") return Key::PageUp;
        if (parameters == "6") return Key::PageDown;
        if (parameters == "1" || parameters == "7") return Key::Home;
        if (parameters == "4" || parameters == "8") return Key::End;
        return Key::Ignored;
      default:
        return Key::Ignored;
    }
  }

  std::string bytes_;
  std::size_t start_ = 0;
};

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
  std::vector<PatternEntry> patterns;
  std::size_t patternIndex = 0;
  fs::path folder;
  std::vector<FolderEntry> listing;
  std::size_t selected = 0;
  std::size_t top = 0;
  std::string typedName;
  std::string notice;
};

// Rows above and below the list: caption, folder, types, blank; blank,
// name field, notice, key help.
constexpr std::size_t kRowsAbove = 4;
constexpr std::size_t kRowsBelow = 4;

std::size_t listRows(const ScreenSize& size) {
  return size.rows > kRowsAbove + kRowsBelow ? size.rows - kRowsAbove - kRowsBelow : 1;
}

void showRow(std::size_t row, std::string_view text) {
  printText("\x1b[" + std::to_string(row) + ";1H" + std::string(text) + "\x1b[0m\x1b[K");
}

void drawChooser(Chooser& chooser) {
  const ScreenSize size = screenSize();
  const std::size_t rows = listRows(size);
  const std::size_t width = size.columns > 1 ? size.columns - 1 : 1;

  // The cursor hides while the rows are redrawn and comes back at the end
  // of the name field.
  writeConsoleBytes("\x1b[?25l");

  // Keep the selected entry on the screen.
  if (chooser.selected < chooser.top) chooser.top = chooser.selected;
  if (chooser.selected >= chooser.top + rows) chooser.top = chooser.selected - rows + 1;

  showRow(1, "\x1b[1m" + shownText(chooser.caption, width));
  showRow(2, shownText("Folder: " + chooser.folder.string(), width));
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
  showRow(3, shownText(types, width));
  showRow(4, "");

  for (std::size_t line = 0; line < rows; ++line) {
    const std::size_t index = chooser.top + line;
    std::string text;
    if (index < chooser.listing.size()) {
      const FolderEntry& entry = chooser.listing[index];
      const bool current = index == chooser.selected;
      text = current ? "\x1b[7m> " : "  ";
      text += shownText(entry.isFolder ? entry.name + "/" : entry.name, width - 2);
    }
    showRow(kRowsAbove + 1 + line, text);
  }

  const std::size_t below = kRowsAbove + rows + 1;
  showRow(below, "");
  showRow(below + 2, shownText(chooser.notice, width));
  showRow(below + 3, shownText("Enter: open or choose  Tab: type  Esc: cancel  "
                               "(Enter takes the typed name when there is one)",
                               width));
  // The name field last, so that the cursor stays at its end.
  showRow(below + 1, "File name: " + chooser.typedName);
  writeConsoleBytes("\x1b[?25h");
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

void moveSelection(Chooser& chooser, long by) {
  if (chooser.listing.empty()) return;
  const long last = static_cast<long>(chooser.listing.size()) - 1;
  const long target = std::clamp(static_cast<long>(chooser.selected) + by, 0L, last);
  chooser.selected = static_cast<std::size_t>(target);
}

// Removes the last character typed, all of its UTF-8 bytes.
void eraseLastCharacter(std::string& text) {
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((byte & 0xC0u) != 0x80u) break;
  }
}

enum class Outcome { Stay, Chosen, Cancelled };

// Enter on the typed name: an existing folder is opened; anything else is
// the choice as long as its folder exists (a new file name is welcome).
Outcome takeTypedName(Chooser& chooser, std::string& result) {
  const std::string path = fullPath(chooser.folder, chooser.typedName);
  std::error_code error;
  if (fs::is_directory(path, error)) {
    if (openFolder(chooser, fs::path(path).lexically_normal())) chooser.typedName.clear();
    return Outcome::Stay;
  }
  fs::path parent = fs::path(path).parent_path();
  if (parent.empty()) parent = chooser.folder;
  if (!fs::is_directory(parent, error)) {
    chooser.notice = "Folder not found: " + parent.string();
    return Outcome::Stay;
  }
  result = path;
  return Outcome::Chosen;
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
  result = path.string();
  return Outcome::Chosen;
}

std::string chooseOnTerminal(std::optional<std::string_view> title,
                             std::optional<std::string_view> pattern) {
  Chooser chooser;
  chooser.caption =
      title ? std::string(title->substr(0, title->find('\0'))) : std::string(kDefaultCaption);
  chooser.patterns = patternEntries(pattern);
  std::error_code error;
  fs::path start = fs::current_path(error);
  if (error) start = "/";

  ChooserTerminal terminal;
  if (!openFolder(chooser, start)) chooser.folder = start;
  KeyReader keys;
  std::string result;
  for (;;) {
    drawChooser(chooser);
    std::string typed;
    const Key key = keys.next(typed);
    const std::size_t page = listRows(screenSize());
    chooser.notice.clear();
    Outcome outcome = Outcome::Stay;
    switch (key) {
      case Key::Up:
        moveSelection(chooser, -1);
        break;
      case Key::Down:
        moveSelection(chooser, 1);
        break;
      case Key::PageUp:
        moveSelection(chooser, -static_cast<long>(page));
        break;
      case Key::PageDown:
        moveSelection(chooser, static_cast<long>(page));
        break;
      case Key::Home:
        moveSelection(chooser, -static_cast<long>(chooser.listing.size()));
        break;
      case Key::End:
        moveSelection(chooser, static_cast<long>(chooser.listing.size()));
        break;
      case Key::Tab:
        if (!chooser.patterns.empty()) {
          chooser.patternIndex = (chooser.patternIndex + 1) % chooser.patterns.size();
          openFolder(chooser, chooser.folder);
        }
        break;
      case Key::Backspace:
        eraseLastCharacter(chooser.typedName);
        break;
      case Key::ClearName:
        chooser.typedName.clear();
        break;
      case Key::Typed:
        chooser.typedName += typed;
        break;
      case Key::Enter:
        outcome = chooser.typedName.empty() ? takeSelection(chooser, result)
                                            : takeTypedName(chooser, result);
        break;
      case Key::Escape:
      case Key::InputGone:
        outcome = Outcome::Cancelled;
        break;
      case Key::Interrupt:
        // Put the terminal back first, then end as Ctrl+C ends the program
        // everywhere else.
        terminal.restore();
        ::raise(SIGINT);
        outcome = Outcome::Cancelled;
        break;
      case Key::Ignored:
        break;
    }
    if (outcome == Outcome::Cancelled) return {};
    if (outcome == Outcome::Chosen) return result.size() <= kMaxPathBytes ? result : std::string();
  }
}

// Without a terminal to draw on, the choice is one line of input: a path,
// relative to the current folder or absolute.
std::string chooseByLine() {
  const std::string line = readLine();
  if (line.empty() || line == "\x04") return {};
  std::error_code error;
  const fs::path folder = fs::current_path(error);
  if (error) return {};
  const std::string path = fullPath(folder, line);
  return path.size() <= kMaxPathBytes ? path : std::string();
}

}  // namespace

std::string chooseFile(std::optional<std::string_view> title,
                       std::optional<std::string_view> pattern) {
  if (::isatty(kConsoleInput) == 1 && ::isatty(kConsoleOutput) == 1)
    return chooseOnTerminal(title, pattern);
  return chooseByLine();
}
