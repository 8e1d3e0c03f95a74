// console_probe: looks into, and types into, the console of another process.
// The Wine tests run it beside a program under test to read that program's
// console window cell by cell, the way a user sees it.
//
//   console_probe pid NAME          decimal ids of the processes whose image is
//                                   NAME (no case), one a line; exit 1 if none
//   console_probe screen PID        the screen buffer of PID's console
//   console_probe title PID         PID's console title
//   console_probe type PID HEX      the bytes of HEX typed as key presses
//   console_probe ctrl-c PID        Ctrl+C typed at PID's console
//   console_probe close PID         the console window asked to close
//
// Output is lines of words; bytes of the console are written in hex (two
// digits a byte) so that every byte, box-drawing ones included, arrives as it
// is in the console:
//   size COLS ROWS cursor X Y attr HH
//   row N TEXTHEX ATTRHEX UTF8HEX    (ATTRHEX: two digits per cell; UTF8HEX:
//                                    the row's characters in UTF-8, for the
//                                    cells beyond code page 437)
//   title TEXTHEX
//
// What Wine 8.0 does (found by trying it, under Xvfb):
// - The program under test is a windowed program; its AllocConsole makes a
//   console window of its own (a conhost window titled by SetConsoleTitleA),
//   and FreeConsole + AttachConsole(pid) from here joins that console. The
//   results go to the standard handles the probe started with (taken before
//   attaching); the console is reached through CONIN$ and CONOUT$ by name.
// - ReadConsoleOutputCharacterW and ReadConsoleOutputAttribute give the
//   cells; the characters are turned into code page 437 here, box bytes
//   included, whatever code page the program set its console to; the
//   default buffer is 80 columns by 150 rows. Read row by row, a copy taken
//   while the program prints is torn (early rows older than later ones), so
//   the whole buffer goes in one read each.
// - WriteConsoleInputW key events reach a pending ReadConsoleA (or
//   ReadConsoleW) of the other process like typed keys: echoed, edited,
//   returned on Enter. The bytes to type are taken as code page 437, as
//   the screen is given.
// - GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) from here reaches nobody. A
//   typed Ctrl+C key (Ctrl down, 'C', character 0x03) does: the program's
//   handler gets CTRL_C_EVENT and the default handling ends the process
//   (the exit code seen from Unix is then 0).
// - WM_CLOSE to GetConsoleWindow() destroys the conhost window and the
//   process ends with it, but no CTRL_CLOSE_EVENT reaches its handler: the
//   close-window clean-up cannot be seen under Wine 8.
#include <windows.h>
// After windows.h, which it builds on.
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

HANDLE results = INVALID_HANDLE_VALUE;
HANDLE complaints = INVALID_HANDLE_VALUE;

void writeTo(HANDLE where, std::string_view text) {
  DWORD written = 0;
  WriteFile(where, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

int fail(std::string_view what) {
  writeTo(complaints, std::string("console_probe: ") + std::string(what) + " (error " +
                          std::to_string(GetLastError()) + ")\n");
  return 4;
}

std::string hexOf(const void* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return hex;
}

bool bytesOfHex(std::string_view hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

int listProcesses(std::string_view name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return fail("no process snapshot");
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  bool found = false;
  for (BOOL more = Process32First(snapshot, &entry); more != 0;
       more = Process32Next(snapshot, &entry)) {
    if (lstrcmpiA(entry.szExeFile, std::string(name).c_str()) != 0) continue;
    writeTo(results, std::to_string(entry.th32ProcessID) + "\n");
    found = true;
  }
  CloseHandle(snapshot);
  return found ? 0 : 1;
}

HANDLE openConsoleSide(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

struct ScreenCopy {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  std::vector<char> text;
  std::vector<wchar_t> cells;
  std::vector<WORD> attributes;
};

bool sameCursor(const CONSOLE_SCREEN_BUFFER_INFO& a, const CONSOLE_SCREEN_BUFFER_INFO& b) {
  return a.dwCursorPosition.X == b.dwCursorPosition.X &&
         a.dwCursorPosition.Y == b.dwCursorPosition.Y && a.wAttributes == b.wAttributes &&
         a.dwSize.X == b.dwSize.X && a.dwSize.Y == b.dwSize.Y;
}

// The whole buffer in one read of the characters and one of the attributes
// (each read wraps from row to row), so the copy is not torn between rows
// by a program writing at the same time. When the cursor moved meanwhile,
// the program wrote between the reads, and the copy is taken again.
bool copyScreen(HANDLE screen, ScreenCopy& copy) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (GetConsoleScreenBufferInfo(screen, &copy.info) == 0) return false;
    const DWORD cellCount =
        static_cast<DWORD>(copy.info.dwSize.X) * static_cast<DWORD>(copy.info.dwSize.Y);
    copy.attributes.assign(cellCount, 0);
    DWORD got = 0;
    // Read as the characters they are and given back in code page 437, one
    // byte a cell, whatever code page the program set its console to (a
    // UTF-8 console's A read gives several bytes for one cell).
    std::vector<wchar_t>& cells = copy.cells;
    cells.assign(cellCount, L' ');
    if (ReadConsoleOutputCharacterW(screen, cells.data(), cellCount, COORD{0, 0}, &got) == 0 ||
        got != cellCount) {
      return false;
    }
    copy.text.assign(cellCount, ' ');
    for (DWORD i = 0; i < cellCount; ++i) {
      char byte = '?';
      if (WideCharToMultiByte(437, 0, &cells[i], 1, &byte, 1, "?", nullptr) == 1)
        copy.text[i] = byte;
      else
        copy.text[i] = '?';
    }
    if (ReadConsoleOutputAttribute(screen, copy.attributes.data(), cellCount, COORD{0, 0}, &got) ==
            0 ||
        got != cellCount) {
      return false;
    }
    CONSOLE_SCREEN_BUFFER_INFO after{};
    if (GetConsoleScreenBufferInfo(screen, &after) == 0) return false;
    if (sameCursor(copy.info, after)) return true;
  }
  return false;
}

int dumpScreen() {
  HANDLE screen = openConsoleSide("CONOUT$");
  ScreenCopy copy;
  if (!copyScreen(screen, copy)) return fail("cannot copy the screen buffer");
  const CONSOLE_SCREEN_BUFFER_INFO& info = copy.info;
  const auto columns = static_cast<std::size_t>(info.dwSize.X);
  const auto rows = static_cast<std::size_t>(info.dwSize.Y);
  std::string out = "size " + std::to_string(columns) + " " + std::to_string(rows) + " cursor " +
                    std::to_string(info.dwCursorPosition.X) + " " +
                    std::to_string(info.dwCursorPosition.Y) + " attr " +
                    hexOf(&info.wAttributes, 1) + "\n";
  std::vector<unsigned char> attributeBytes(columns);
  for (std::size_t row = 0; row < rows; ++row) {
    const std::size_t first = row * columns;
    // Attributes above 0xFF (the line-drawing flags) are not used here.
    for (std::size_t i = 0; i < columns; ++i) {
      attributeBytes[i] = static_cast<unsigned char>(copy.attributes[first + i] & 0xFF);
    }
    std::string utf8(columns * 3, '\0');
    const int made =
        WideCharToMultiByte(CP_UTF8, 0, copy.cells.data() + first, static_cast<int>(columns),
                            utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.resize(made > 0 ? static_cast<std::size_t>(made) : 0);
    out += "row " + std::to_string(row) + " " + hexOf(copy.text.data() + first, columns) + " " +
           hexOf(attributeBytes.data(), columns) + " " + hexOf(utf8.data(), utf8.size()) + "\n";
  }
  writeTo(results, out);
  return 0;
}

int printTitle() {
  char title[1024] = {};
  const DWORD length = GetConsoleTitleA(title, sizeof(title));
  writeTo(results, "title " + hexOf(title, length) + "\n");
  return 0;
}

KEY_EVENT_RECORD keyFor(char byte) {
  KEY_EVENT_RECORD key{};
  key.wRepeatCount = 1;
  // The byte is a character of code page 437, as the screen is read, and
  // is typed as that character whatever code page the console is in.
  wchar_t character = L'?';
  MultiByteToWideChar(437, 0, &byte, 1, &character, 1);
  key.uChar.UnicodeChar = character;
  if (byte == '\r') {
    key.wVirtualKeyCode = VK_RETURN;
  } else if (byte == '\x1B') {
    key.wVirtualKeyCode = VK_ESCAPE;
  } else if (byte == '\x03') {
    key.wVirtualKeyCode = 'C';
    key.dwControlKeyState = LEFT_CTRL_PRESSED;
  } else if (byte == '\x1A') {
    key.wVirtualKeyCode = 'Z';
    key.dwControlKeyState = LEFT_CTRL_PRESSED;
  } else {
    const SHORT scan = VkKeyScanA(byte);
    key.wVirtualKeyCode = scan == -1 ? 0 : static_cast<WORD>(scan & 0xFF);
    if (scan != -1 && (scan & 0x100) != 0) key.dwControlKeyState = SHIFT_PRESSED;
  }
  key.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyA(key.wVirtualKeyCode, MAPVK_VK_TO_VSC));
  return key;
}

int typeKeys(std::string_view hex) {
  std::string bytes;
  if (!bytesOfHex(hex, bytes)) return fail("the keys are not in hex");
  HANDLE keyboard = openConsoleSide("CONIN$");
  std::vector<INPUT_RECORD> records;
  for (char byte : bytes) {
    INPUT_RECORD press{};
    press.EventType = KEY_EVENT;
    press.Event.KeyEvent = keyFor(byte);
    press.Event.KeyEvent.bKeyDown = TRUE;
    INPUT_RECORD release = press;
    release.Event.KeyEvent.bKeyDown = FALSE;
    records.push_back(press);
    records.push_back(release);
  }
  DWORD written = 0;
  if (WriteConsoleInputW(keyboard, records.data(), static_cast<DWORD>(records.size()), &written) ==
          0 ||
      written != records.size()) {
    return fail("cannot write the key events");
  }
  return 0;
}

// Ctrl+C as a typed key: the console turns it into the event for every
// process attached to it (this probe ignores it for itself).
int typeCtrlC() { return typeKeys("03"); }

// What a click on the window's close box does: WM_CLOSE to the console window.
int askToClose() {
  HWND window = GetConsoleWindow();
  if (window == nullptr) return fail("no console window");
  if (PostMessageA(window, WM_CLOSE, 0, 0) == 0) return fail("cannot post WM_CLOSE");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  results = GetStdHandle(STD_OUTPUT_HANDLE);
  complaints = GetStdHandle(STD_ERROR_HANDLE);
  if (argc < 3) {
    writeTo(complaints,
            "usage: console_probe pid NAME | screen|title|ctrl-c|close PID | type PID HEX\n");
    return 2;
  }
  const std::string_view command = argv[1];
  if (command == "pid") return listProcesses(argv[2]);

  const DWORD pid = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
  // Our own handles stay as they are (they lead to the test), and our own
  // console, if any, goes, so that the other one can be joined.
  FreeConsole();
  if (AttachConsole(pid) == 0) {
    fail("cannot attach to the console of " + std::to_string(pid));
    return 3;
  }
  SetConsoleCtrlHandler(nullptr, TRUE);

  if (command == "screen") return dumpScreen();
  if (command == "title") return printTitle();
  if (command == "type" && argc >= 4) return typeKeys(argv[3]);
  if (command == "ctrl-c") return typeCtrlC();
  if (command == "close") return askToClose();
  writeTo(complaints, "console_probe: unknown command\n");
  return 2;
}
