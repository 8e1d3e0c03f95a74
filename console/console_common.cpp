// The console services that are the same on every platform.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "console/code_page.h"
#include "console/console.h"
#include "console/console_backend.h"

namespace {

// Turns the program's texts into single backend writes, cutting each at its first NUL on the way,
// and refuses colour numbers out of range before the backend sees them. Colour changes go through
// one function, which records the stream it touched in shared flags; the restore step reads those
// flags and puts back only the streams that were coloured. Notices, alerts and progress lines are
// built from these printing and colour calls. The rest are pure text helpers: decimal numbers,
// ASCII case folding and help layout.
constexpr int kLastColour = 15;
constexpr int kAlertForeground = kBrightCyan;
constexpr int kAlertBackground = kGreen;

// The common convention: NO_COLOR set to any text but the empty one asks
// for no colours, on every system.
bool colourRefused() {
  // The environment is read once, at the first call, so a later change to NO_COLOR has no effect.
  // Only emptiness counts: NO_COLOR=0 also refuses colours.
  static const bool refused = [] {
    const char* value = std::getenv("NO_COLOR");
    return value != nullptr && *value != '\0';
  }();
  return refused;
}

// Whether the program has set a colour on each stream (output, errors)
// since it started or last put the console's own back.
bool coloursChanged[2] = {false, false};

// The order must match the flags in coloursChanged.
std::size_t indexOf(ConsoleStream stream) { return stream == ConsoleStream::Output ? 0 : 1; }

// The result is a view into the caller's bytes, valid only as long as they are.
std::string_view upToNul(std::string_view text) {
  const std::size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

void showColouredLine(std::string_view text, int foreground, int background) {
  printLine({});
  setConsoleColour(foreground, background);
  // The line end goes out in the same write, still in the given colours; printAlertLine goes back
  // to grey first.
  printLine(text);
  setConsoleColour(kGrey, kBlack);
  printLine({});
}

}  // namespace

void setConsoleTitle(std::string_view title) { applyConsoleTitle(upToNul(title)); }

void setConsoleColour(int foreground, int background, ConsoleStream stream) {
  if (foreground < 0 || foreground > kLastColour || background < 0 || background > kLastColour)
    return;
  // Returning before the flag is set leaves restoreConsoleColours nothing to undo on this stream.
  if (colourRefused()) return;
  applyConsoleColour(foreground, background, stream);
  coloursChanged[indexOf(stream)] = true;
}

void restoreConsoleColours() {
  for (const ConsoleStream stream : {ConsoleStream::Output, ConsoleStream::Errors}) {
    if (!coloursChanged[indexOf(stream)]) continue;
    // Cleared here, so a second call does nothing until a colour is set again.
    coloursChanged[indexOf(stream)] = false;
    restoreStartColours(stream);
  }
}

void printPersonLine(std::string_view text) {
  const ConsoleStream person = personStream();
  // personStream falls back to the output even when neither stream is a terminal, so the answer
  // must be tested again.
  if (consoleIsTerminal(person)) printLine(text, person);
}

ConsoleStream personStream() {
  if (consoleIsTerminal(ConsoleStream::Output) || !consoleIsTerminal(ConsoleStream::Errors))
    return ConsoleStream::Output;
  return ConsoleStream::Errors;
}

void printText(std::string_view text, ConsoleStream stream) {
  const std::string_view shown = upToNul(text);
  // An empty text, or one that starts with NUL, causes no write at all; printLine would still
  // write its line end.
  if (shown.empty()) return;
  if (stream == ConsoleStream::Errors) {
    writeConsoleErrorText(shown);
  } else {
    writeConsoleText(shown);
  }
}

void printLine(std::string_view text, ConsoleStream stream) {
  // One block, one write: the line and its end reach the screen together.
  std::string block(upToNul(text));
  // Added after the cut, so a NUL in the text cannot take the line end with it.
  block.append(consoleLineEnd());
  if (stream == ConsoleStream::Errors) {
    writeConsoleErrorText(block);
  } else {
    writeConsoleText(block);
  }
}

void printErrorLine(std::string_view text) {
  std::string block(upToNul(text));
  block.append(consoleLineEnd());
  writeConsoleErrorText(block);
}

std::string outsideText(std::string_view bytes, TextSource source, ConsoleStream stream) {
  return outsideTextShown(bytes, source, consoleShows(stream));
}

void showNotice(std::string_view text) { showColouredLine(text, kBrightWhite, kBlack); }

void showAlert(std::string_view text) {
  showColouredLine(text, kAlertForeground, kAlertBackground);
}

void printAlertLine(std::string_view text, ConsoleStream stream) {
  setConsoleColour(kAlertForeground, kAlertBackground, stream);
  printText(text, stream);
  setConsoleColour(kGrey, kBlack, stream);
  printLine({}, stream);
}

void printProgress(std::int64_t item) { printText("Line " + decimalText(item) + " Ok.\r"); }

void endProgress(std::string_view closingLine) {
  printLine({});
  printLine({});
  printLine(closingLine);
}

std::string decimalText(std::int64_t value) {
  // Work on the magnitude as unsigned so that the most negative value needs
  // no special case.
  auto magnitude = static_cast<std::uint64_t>(value);
  // Unsigned negation wraps: -5 becomes 2^64 - 5, and 0 minus that gives 5. The most negative
  // value gives 2^63, which an int64_t could not hold.
  if (value < 0) magnitude = 0u - magnitude;
  // Enough for any 64-bit magnitude; the sign never enters this buffer.
  char digits[20];
  std::size_t count = 0;
  // Runs at least once, so zero gives "0". Digits come lowest first, 120 as 0, 2, 1, and are read
  // back in reverse below.
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10u);
    magnitude /= 10u;
  } while (magnitude != 0u);
  std::string text;
  if (value < 0) text.push_back('-');
  while (count > 0) text.push_back(digits[--count]);
  return text;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // With equal sizes, a matching start is a match of the whole text.
  return a.size() == b.size() && startsWithIgnoringAsciiCase(a, b);
}

bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view start) {
  // Keeps text[i] in range below; an empty start matches every text.
  if (start.size() > text.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i) {
    if (lowerAscii(text[i]) != lowerAscii(start[i])) return false;
  }
  return true;
}

void appendHelpLines(std::string& text, std::string_view left, std::string_view help,
                     LongHelpLeft longLeft) {
  std::string start = "  ";
  start.append(left);
  // A left part of 15 characters still fits (2 + 15 + 1 = 18); one of 16 gets its own line.
  if (longLeft == LongHelpLeft::OwnLine && start.size() + 1 > kHelpColumn) {
    text.append(start);
    text.push_back('\n');
    start.clear();
  }
  // The first pass runs even with an empty help, so the left part is still written. A "\n" at the
  // very end of help adds no blank line.
  for (bool first = true; first || !help.empty(); first = false) {
    const std::size_t end = help.find('\n');
    const std::string_view line = help.substr(0, end);
    help = end == std::string_view::npos ? std::string_view{} : help.substr(end + 1);
    if (!first) start.clear();
    // Pads to the column, or by one space when SameLine let the left part run past it: 20
    // characters become 21.
    start.resize(std::max(start.size() + 1, kHelpColumn), ' ');
    text.append(start);
    text.append(line);
    text.push_back('\n');
  }
}

std::string optionHelpLeft(std::string_view shortName, std::string_view name,
                           std::string_view valueName) {
  std::string left = shortName.empty() ? std::string() : std::string(shortName) + ", ";
  left.append(name);
  if (!valueName.empty()) {
    left.push_back(' ');
    left.append(valueName);
  }
  return left;
}
