// Stop requests on Windows: the console's control handler, which Windows
// runs on a thread of its own, notes the event and wakes the main thread;
// the main thread unwinds and ends the process itself. An event that ends
// the process once its handler returns (the window closed, a log-off, a
// shut-down) is held until main is done with its clean-up, within the
// time Windows gives a handler.
#include <windows.h>

#include <atomic>

#include "console/stop_request.h"

namespace {

std::atomic<StopReason> noted{StopReason::None};
// The main thread has looked at the stop and seen it: from then on it
// starts no wait, and nothing of its clean-up (a file's last write, the
// line log) may be cancelled.
std::atomic<bool> seen{false};
HANDLE mainThread = nullptr;  // for CancelSynchronousIo
HANDLE cleanedUp = nullptr;   // set by endStoppedRun

// Windows ends a process whose close handler runs longer than 5 s; the
// clean-up has a little less, so that the handler can still return.
constexpr DWORD kLongestCleanUpMs = 4500;
// A main thread between its look at the stop and its next blocking call is
// woken again after this; it looks at the stop at least every port read's
// total time-out, so this rarely repeats.
constexpr DWORD kWakeRepeatMs = 50;

StopReason reasonOf(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return StopReason::Interrupt;
    case CTRL_CLOSE_EVENT:
      return StopReason::Close;
    default:
      return StopReason::Terminate;  // log-off, shut-down
  }
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  StopReason expected = StopReason::None;
  noted.compare_exchange_strong(expected, reasonOf(event));
  // The main thread may be in a console read or a port read: cancelled,
  // it looks at the stop; it is cancelled again until it has seen the
  // stop, in case it was about to begin one.
  const ULONGLONG giveUpAt = GetTickCount64() + kLongestCleanUpMs;
  bool done = false;
  while (!done && GetTickCount64() < giveUpAt) {
    if (mainThread != nullptr && !seen.load()) CancelSynchronousIo(mainThread);
    done = cleanedUp == nullptr || WaitForSingleObject(cleanedUp, kWakeRepeatMs) != WAIT_TIMEOUT;
  }
  // Ctrl+C and Ctrl+Break are taken, so that main ends with its own exit
  // code; any other event, or a main thread that did not get done in time,
  // is declined, and the default handling ends the process.
  const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  return done && cleanedUp != nullptr && interrupt ? TRUE : FALSE;
}

}  // namespace

void watchStopRequests() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  cleanedUp = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopReason stopRequested() {
  const StopReason reason = noted.load();
  // Only the main thread looks.
  if (reason != StopReason::None) seen.store(true);
  return reason;
}

void requestStop(StopReason reason) {
  StopReason expected = StopReason::None;
  noted.compare_exchange_strong(expected, reason);
  seen.store(true);
}

int endStoppedRun(StopReason reason) {
  constexpr int kExitInterrupted = 130;  // as shells count SIGINT
  constexpr int kExitClosed = 129;       // as shells count SIGHUP
  constexpr int kExitTerminated = 143;   // as shells count SIGTERM
  if (cleanedUp != nullptr) SetEvent(cleanedUp);
  switch (reason) {
    case StopReason::Interrupt:
      return kExitInterrupted;
    case StopReason::HangUp:
    case StopReason::Close:
      return kExitClosed;
    case StopReason::Quit:
    case StopReason::Terminate:
    case StopReason::None:
      break;
  }
  return kExitTerminated;
}
