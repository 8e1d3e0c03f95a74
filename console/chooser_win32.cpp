// The file chooser on Windows: the common Open dialog, modal over whatever
// windows this thread has.
#include <windows.h>
// After windows.h, which it builds on.
#include <commdlg.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

namespace {

// MAX_PATH: the longest path and its NUL.
constexpr DWORD kPathSize = kMaxPathBytes + 1;
static_assert(kPathSize == MAX_PATH);

// The record as it was before the extension fields were added at its end;
// the dialog accepts this size everywhere, and with it shows no places bar.
constexpr DWORD kRecordSize = offsetof(OPENFILENAMEA, pvReserved);
static_assert(kRecordSize ==
              offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(OPENFILENAMEA::lpTemplateName));

// Only one file, in a folder that exists; the file itself need not exist, so
// a new name can be typed. The current folder stays as it was.
constexpr DWORD kChooserFlags =
    OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;

// "label|pattern|label|pattern" becomes the dialog's list of NUL-separated
// fields ended by one more NUL.
std::string filterList(std::string_view pattern) {
  std::string list(pattern);
  for (char& c : list) {
    if (c == '|') c = '\0';
  }
  list.push_back('\0');
  return list;
}

// The owner is the foreground window only when it is one of ours; a window
// of another program must not be tied to our dialog.
HWND ownWindowInFront(HWND foreground) {
  if (foreground == nullptr) return nullptr;
  DWORD process = 0;
  GetWindowThreadProcessId(foreground, &process);
  return process == GetCurrentProcessId() ? foreground : nullptr;
}

struct WindowLock {
  HWND foreground;
  DWORD thread;
  std::vector<HWND> disabled;
};

BOOL CALLBACK disableIfOurs(HWND window, LPARAM context) {
  auto& lock = *reinterpret_cast<WindowLock*>(context);
  if (GetWindowThreadProcessId(window, nullptr) != lock.thread) return TRUE;
  if (window == lock.foreground) return TRUE;
  if (IsWindowVisible(window) == 0 || IsWindowEnabled(window) == 0) return TRUE;
  EnableWindow(window, FALSE);
  lock.disabled.push_back(window);
  return TRUE;
}

// While the dialog is up, the thread's other windows take no input, as they
// would under any modal window; the owner is disabled by the dialog itself.
WindowLock lockThreadWindows(HWND foreground) {
  WindowLock lock{foreground, GetCurrentThreadId(), {}};
  EnumWindows(disableIfOurs, reinterpret_cast<LPARAM>(&lock));
  return lock;
}

void unlockThreadWindows(WindowLock& lock) {
  for (HWND window : lock.disabled) EnableWindow(window, TRUE);
  lock.disabled.clear();
}

}  // namespace

std::string chooseFile(std::optional<std::string_view> title,
                       std::optional<std::string_view> pattern, ChosenFile chosenFile) {
  // The dialog's texts, NUL-ended.
  const std::optional<std::string> filters =
      pattern ? std::optional<std::string>(filterList(*pattern)) : std::nullopt;
  const std::optional<std::string> caption =
      title ? std::optional<std::string>(std::string(*title)) : std::nullopt;

  // No file name to start with, and no starting folder of our own.
  std::array<char, kPathSize> path{};

  const HWND foreground = GetForegroundWindow();
  const HWND owner = ownWindowInFront(foreground);
  WindowLock lock = lockThreadWindows(foreground);

  OPENFILENAMEA record{};
  record.lStructSize = kRecordSize;
  record.hwndOwner = owner;
  record.lpstrFilter = filters ? filters->c_str() : nullptr;
  record.nFilterIndex = 1;
  record.lpstrFile = path.data();
  record.nMaxFile = kPathSize;
  record.lpstrInitialDir = "";
  record.lpstrTitle = caption ? caption->c_str() : nullptr;
  // A file to send must be there: the dialog says so and stays open.
  record.Flags = kChooserFlags | (chosenFile == ChosenFile::MustExist ? OFN_FILEMUSTEXIST : 0);
  const BOOL chosen = GetOpenFileNameA(&record);

  unlockThreadWindows(lock);

  // Cancelled or failed alike: no path.
  if (chosen == 0) return {};
  return std::string(path.data());
}
