// Console services on Windows: the program is a windowed one, so it makes a
// console window of its own and talks to it through the standard handles.
#include <windows.h>
// After windows.h, which they build on.
#include <commctrl.h>
#include <objbase.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "console/code_page.h"
#include "console/console.h"
#include "console/console_backend.h"
#include "console/line_input.h"
#include "console/stop_request.h"

namespace {

// The console hands back at most this much of a typed line in one call.
constexpr DWORD kConsoleLineSize = 4096;

// Processed input, line input and echo: the console edits and echoes the
// line, returns it on Enter, and keeps Ctrl+C a control event.
constexpr DWORD kLineInputMode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;

constexpr char kCtrlZ = '\x1A';
HANDLE input = INVALID_HANDLE_VALUE;
HANDLE output = INVALID_HANDLE_VALUE;
HANDLE errors = INVALID_HANDLE_VALUE;

// Where the program's own code page is UTF-8 (its manifest asks for it;
// Windows 10 1903 and later grant it), the console it writes to and reads
// from is set to UTF-8 as well while the program runs, so that a name
// shows and is typed as the user sees it; the console's own code pages
// come back when the program ends, for the prompt it shares. On older
// Windows nothing is changed.
class ConsoleCodePages {
 public:
  ConsoleCodePages() {
    if (GetACP() != CP_UTF8) return;
    savedOutput_ = GetConsoleOutputCP();
    savedInput_ = GetConsoleCP();
    if (savedOutput_ == 0) return;  // no console
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    changed_ = true;
  }
  ~ConsoleCodePages() { restore(); }
  ConsoleCodePages(const ConsoleCodePages&) = delete;
  ConsoleCodePages& operator=(const ConsoleCodePages&) = delete;
  void restore() {
    if (!changed_) return;
    changed_ = false;
    SetConsoleOutputCP(savedOutput_);
    SetConsoleCP(savedInput_);
  }

 private:
  UINT savedOutput_ = 0;
  UINT savedInput_ = 0;
  bool changed_ = false;
};

// The run's own, set once its console is there; put back at exit, and
// before a Ctrl+C ends the process, which runs no exit handler.
std::optional<ConsoleCodePages>& runCodePages() {
  static std::optional<ConsoleCodePages> pages;
  return pages;
}

void restoreConsoleCodePages() {
  if (runCodePages()) runCodePages()->restore();
}

void takeConsoleCodePages() {
  if (runCodePages()) return;
  runCodePages().emplace();
  std::atexit(restoreConsoleCodePages);
}

DWORD clampedSize(std::size_t size) {
  constexpr std::size_t kLargest = std::numeric_limits<DWORD>::max();
  return static_cast<DWORD>(size < kLargest ? size : kLargest);
}

void writeBytes(HANDLE to, std::string_view bytes) {
  DWORD written = 0;
  const DWORD size = clampedSize(bytes.size());
  // Output redirected to a file or a pipe is no console; WriteFile takes it.
  if (WriteConsoleA(to, bytes.data(), size, &written, nullptr) == 0) {
    WriteFile(to, bytes.data(), size, &written, nullptr);
  }
}

// A standard handle that was redirected to a file or a pipe.
bool isRedirected(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(handle);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

// How a console takes the program's own texts: one set to UTF-8 for the
// run gets their code page 437 bytes (the banner's box) as the characters
// they stand for; any other console, and a redirected stream, the bytes.
ConsoleShows ownTextShows(HANDLE handle) {
  DWORD mode = 0;
  if (isRedirected(handle) || GetConsoleMode(handle, &mode) == 0) return ConsoleShows::Bytes;
  return GetConsoleOutputCP() == CP_UTF8 ? ConsoleShows::Utf8Terminal : ConsoleShows::Bytes;
}

std::size_t readInputFile(std::span<char> into, bool& failed) {
  DWORD count = 0;
  if (ReadFile(input, into.data(), clampedSize(into.size()), &count, nullptr) == 0) {
    // The writer of a pipe going away is the end of the input, not a fault.
    failed = GetLastError() != ERROR_BROKEN_PIPE;
    return 0;
  }
  return count;
}

LineInput& fileInput() {
  static LineInput lines(readInputFile);
  return lines;
}

// A typed line as the console gave it, without its CR LF; nothing when the
// input is not a console.
std::optional<std::string> readConsoleLine() {
  SetConsoleMode(input, kLineInputMode);
  std::string line;
  if (GetConsoleCP() == CP_UTF8) {
    // ReadConsoleA of a UTF-8 console gives a NUL for every letter beyond
    // ASCII on Windows 10 (the console's own fault, mended only in later
    // consoles): the line is read as the characters it is and made UTF-8
    // here.
    std::array<wchar_t, kConsoleLineSize> typed;
    DWORD count = 0;
    if (ReadConsoleW(input, typed.data(), kConsoleLineSize, &count, nullptr) == 0) {
      return std::nullopt;
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, typed.data(), static_cast<int>(count), nullptr,
                                         0, nullptr, nullptr);
    line.assign(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
      WideCharToMultiByte(CP_UTF8, 0, typed.data(), static_cast<int>(count), line.data(), size,
                          nullptr, nullptr);
    }
  } else {
    std::array<char, kConsoleLineSize> buffer;
    DWORD count = 0;
    if (ReadConsoleA(input, buffer.data(), kConsoleLineSize, &count, nullptr) == 0) {
      return std::nullopt;
    }
    line.assign(buffer.data(), count);
  }
  if (line.size() >= 2 && line[line.size() - 2] == '\r') line.resize(line.size() - 2);
  // A line of Ctrl+Z alone is the console's way of saying "no more input".
  if (line.size() == 1 && line[0] == kCtrlZ) line[0] = kEndOfInput;
  return cutAtNul(std::move(line));
}

// The answer's lines ended in CR LF, as Windows text is.
std::string withCrLf(std::string_view text) {
  std::string block;
  block.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n' && (block.empty() || block.back() != '\r')) block.push_back('\r');
    block.push_back(c);
  }
  return block;
}

HANDLE openConsoleDevice(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// A console window of the program's own goes with the process: it asks for
// Enter first, so that what it shows can be read.
void waitForEnterToClose() {
  HANDLE screen = openConsoleDevice("CONOUT$");
  HANDLE keys = openConsoleDevice("CONIN$");
  constexpr std::string_view kPrompt = "\r\nENTER to close...";
  DWORD written = 0;
  WriteConsoleA(screen, kPrompt.data(), clampedSize(kPrompt.size()), &written, nullptr);
  SetConsoleMode(keys, kLineInputMode);
  std::array<char, kConsoleLineSize> line;
  DWORD count = 0;
  ReadConsoleA(keys, line.data(), kConsoleLineSize, &count, nullptr);
  CloseHandle(keys);
  CloseHandle(screen);
}

// A command's console window that it made for itself.
bool commandConsoleIsOwn = false;

}  // namespace

// Windows hands out no standard handle in place of a closed one, and knows
// neither SIGPIPE nor SIGXFSZ: a failed write is already just a failed write.
void prepareProcess() {}

namespace {

// The width of the console window the handle writes to; nothing when it
// writes to none.
std::optional<std::size_t> windowColumns(HANDLE screen) {
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleMode(screen, &mode) == 0 || GetConsoleScreenBufferInfo(screen, &info) == 0) {
    return std::nullopt;
  }
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) return std::nullopt;
  return static_cast<std::size_t>(columns);
}

// The console takes characters beyond its code page as UTF-16 through the
// wide write.
void writeUnicodeLines(HANDLE screen, std::span<const std::string> lines) {
  std::string block;
  for (const std::string& line : lines) {
    block.append(line);
    block.append(consoleLineEnd());
  }
  if (block.empty()) return;
  const int size = static_cast<int>(block.size());
  const int wide = MultiByteToWideChar(CP_UTF8, 0, block.data(), size, nullptr, 0);
  if (wide <= 0) return;
  std::wstring text(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, block.data(), size, text.data(), wide);
  for (std::size_t done = 0; done < text.size();) {
    DWORD written = 0;
    const auto part = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 8192));
    if (WriteConsoleW(screen, text.data() + done, part, &written, nullptr) == 0 || written == 0) {
      return;
    }
    done += written;
  }
}

// An answer's drawing goes to the console the answer was written to, while
// the program still holds it: a console is let go (or closed) after its
// answer.
void drawUnder(HANDLE screen, const UnicodeDrawing& drawing) {
  if (!drawing) return;
  const std::optional<std::size_t> columns = windowColumns(screen);
  if (columns) writeUnicodeLines(screen, drawing(*columns));
}

}  // namespace

void printCommandAnswer(std::string_view text, AnswerStream where, const UnicodeDrawing& drawing) {
  const std::string block = withCrLf(text);
  const DWORD size = clampedSize(block.size());
  DWORD written = 0;

  // Redirected by whoever started the program: the file or pipe takes it.
  HANDLE redirected =
      GetStdHandle(where == AnswerStream::Errors ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (isRedirected(redirected)) {
    WriteFile(redirected, block.data(), size, &written, nullptr);
    return;
  }

  // Started from a command prompt: its console shows the answer, under the
  // command that asked for it.
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    HANDLE screen = openConsoleDevice("CONOUT$");
    if (screen != INVALID_HANDLE_VALUE) {
      {
        // Put back before the console is let go: it is the prompt's.
        const ConsoleCodePages pages;
        WriteConsoleA(screen, block.data(), size, &written, nullptr);
      }
      drawUnder(screen, drawing);
      CloseHandle(screen);
      FreeConsole();
      return;
    }
    FreeConsole();
  }

  // Started from a window (a double click): a console of its own, which
  // would vanish with the text unread if it did not wait.
  AllocConsole();
  const ConsoleCodePages pages;
  HANDLE screen = openConsoleDevice("CONOUT$");
  WriteConsoleA(screen, block.data(), size, &written, nullptr);
  drawUnder(screen, drawing);
  CloseHandle(screen);
  waitForEnterToClose();
  FreeConsole();
}

void openConsole() {
  // Start-up calls of the program, made once before its console exists: the
  // current common controls for the chooser, and COM for the shell parts the
  // chooser loads. Neither result changes what the program does.
  InitCommonControls();
  CoInitialize(nullptr);

  AllocConsole();
  takeConsoleCodePages();
  input = GetStdHandle(STD_INPUT_HANDLE);
  output = GetStdHandle(STD_OUTPUT_HANDLE);
  errors = output;
  watchStopRequests();
}

void openCommandConsole() {
  // Where the command was started decides where its lines go: into the
  // files or pipes it was given, else under the command in the prompt's
  // console, else (started from a window) into a console of its own.
  output = GetStdHandle(STD_OUTPUT_HANDLE);
  errors = GetStdHandle(STD_ERROR_HANDLE);
  const bool outputRedirected = isRedirected(output);
  const bool errorsRedirected = isRedirected(errors);
  // The prompt's console also brings its Ctrl+C, redirected or not.
  const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
  if (!outputRedirected || !errorsRedirected) {
    if (!attached) commandConsoleIsOwn = AllocConsole() != 0;
    HANDLE screen = openConsoleDevice("CONOUT$");
    if (!outputRedirected) output = screen;
    if (!errorsRedirected) errors = screen;
    takeConsoleCodePages();
  }
  watchStopRequests();
}

// A stopped run asks for nothing more: Ctrl+C or the close ends it there.
void endCommandConsole() {
  if (commandConsoleIsOwn && stopRequested() == StopReason::None) waitForEnterToClose();
}

void applyConsoleTitle(std::string_view title) {
  // The caller's text need not end in a NUL.
  const std::string caption(title);
  SetConsoleTitleA(caption.c_str());
}

namespace {

// The console's attributes before the program's first colour: a prompt's
// own colours (PowerShell's blue, a user's scheme) to put back at the end.
// A process has one console, so the output and the errors share them.
std::optional<WORD> startAttributes;

HANDLE handleOf(ConsoleStream stream) { return stream == ConsoleStream::Output ? output : errors; }

}  // namespace

void applyConsoleColour(int foreground, int background, ConsoleStream stream) {
  const HANDLE handle = handleOf(stream);
  if (!startAttributes) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(handle, &info) != 0) startAttributes = info.wAttributes;
  }
  SetConsoleTextAttribute(handle, static_cast<WORD>(foreground + 16 * background));
}

void restoreStartColours(ConsoleStream stream) {
  if (startAttributes) SetConsoleTextAttribute(handleOf(stream), *startAttributes);
}

void writeConsoleText(std::string_view text) {
  writeBytes(output, programTextShown(text, ownTextShows(output)));
}

void writeConsoleErrorText(std::string_view text) {
  writeBytes(errors, programTextShown(text, ownTextShows(errors)));
}

bool errorsAreTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(errors, &mode) != 0;
}

std::string_view consoleLineEnd() { return "\r\n"; }

// A console shows every byte in its own code page but acts on control
// bytes (a console whose terminal sequences are on, as a prompt in a
// terminal window may leave it, on ESC sequences too); redirected output is
// bytes. A console set to UTF-8 for the run is one too: the bytes above
// 0x7F that outside text keeps are then the UTF-8 of a name. Before a
// command's console is set up its lines go where printCommandAnswer puts
// them: the redirected handle, or a console.
ConsoleShows consoleShows(ConsoleStream stream) {
  HANDLE handle = stream == ConsoleStream::Output ? output : errors;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
    handle = GetStdHandle(stream == ConsoleStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  return isRedirected(handle) ? ConsoleShows::Bytes : ConsoleShows::CodePageConsole;
}

bool consoleIsTerminal(ConsoleStream stream) {
  DWORD mode = 0;
  return GetConsoleMode(handleOf(stream), &mode) != 0;
}

std::optional<std::size_t> consoleColumns(ConsoleStream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(handleOf(stream), &info) == 0) return std::nullopt;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) return std::nullopt;
  return static_cast<std::size_t>(columns);
}

namespace {

// A command that opens no console of its own (convert) writes to the
// standard output as it was given.
HANDLE consoleOutputHandle() {
  if (output != INVALID_HANDLE_VALUE && output != nullptr) return output;
  return GetStdHandle(STD_OUTPUT_HANDLE);
}

}  // namespace

std::optional<std::size_t> unicodeColumns() { return windowColumns(consoleOutputHandle()); }

void printUnicodeLines(std::span<const std::string> lines) {
  writeUnicodeLines(consoleOutputHandle(), lines);
}

std::string readLine() {
  // A stop cancels the read it comes in (or ends the line as Ctrl+C ends
  // it): what was typed is no answer.
  const auto stopped = [] { return stopRequested() != StopReason::None; };
  if (stopped()) return std::string(1, kEndOfInput);
  std::optional<std::string> line = readConsoleLine();
  if (!line && !stopped()) line = readLineNotingLongLine(fileInput());
  if (stopped()) return std::string(1, kEndOfInput);
  return *line;
}
