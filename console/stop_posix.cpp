// Stop requests on POSIX: SIGINT, SIGTERM, SIGHUP and SIGQUIT noted by a
// handler that runs on the main thread (the program has no other), which
// ends the blocking call it lands in (no SA_RESTART) and, for the read it
// may land just before, makes the awaited descriptor non-blocking.
#include "console/stop_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cerrno>

#include "console/stop_request.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t noted = 0;  // the StopReason, as a number
volatile sig_atomic_t wakeDescriptor = -1;

StopReason reasonOf(int signalNumber) {
  switch (signalNumber) {
    case SIGINT:
      return StopReason::Interrupt;
    case SIGHUP:
      return StopReason::HangUp;
    case SIGQUIT:
      return StopReason::Quit;
    default:
      return StopReason::Terminate;
  }
}

int signalOf(StopReason reason) {
  switch (reason) {
    case StopReason::Interrupt:
      return SIGINT;
    case StopReason::HangUp:
    case StopReason::Close:
      return SIGHUP;
    case StopReason::Quit:
      return SIGQUIT;
    case StopReason::Terminate:
    case StopReason::None:
      break;
  }
  return SIGTERM;
}

// Async-signal-safe: two stores and fcntl.
void noteStop(int signalNumber) {
  const int savedErrno = errno;
  if (noted == 0) noted = static_cast<sig_atomic_t>(reasonOf(signalNumber));
  const int fd = wakeDescriptor;
  if (fd >= 0) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  errno = savedErrno;
}

sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signalNumber : kStopSignals) sigaddset(&set, signalNumber);
  return set;
}

}  // namespace

void watchStopRequests() {
  for (const int signalNumber : kStopSignals) {
    struct sigaction current {};
    // A signal set aside (SIG_IGN, as a shell does for a job started in
    // the background with nohup or &) stays set aside.
    if (::sigaction(signalNumber, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_IGN)
      continue;
    struct sigaction action {};
    action.sa_handler = noteStop;
    // The other stop signals wait while one is noted.
    action.sa_mask = stopSignalSet();
    action.sa_flags = 0;  // no SA_RESTART: the call it lands in must end
    ::sigaction(signalNumber, &action, nullptr);
  }
  const sigset_t stops = stopSignalSet();
  ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

StopReason stopRequested() { return static_cast<StopReason>(noted); }

void requestStop(StopReason reason) {
  if (noted == 0) noted = static_cast<sig_atomic_t>(reason);
}

int endStoppedRun(StopReason reason) {
  const int signalNumber = signalOf(reason);
  ::signal(signalNumber, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signalNumber);
  // Not reached: the signal's default action ends the process.
  return 128 + signalNumber;
}

void setStopWakeDescriptor(int fd) { wakeDescriptor = fd; }

int pollUnlessStopped(pollfd* fds, nfds_t count, int timeoutMs) {
  // The stop signals wait from the look until ppoll lets them in, so one
  // that comes in between ends the ppoll instead of going unseen.
  const sigset_t stops = stopSignalSet();
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &stops, &before);
  int ready = -1;
  if (noted != 0) {
    errno = EINTR;
  } else {
    timespec limit{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1'000'000L};
    ready = ::ppoll(fds, count, timeoutMs < 0 ? nullptr : &limit, &before);
  }
  const int savedErrno = errno;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = savedErrno;
  return ready;
}
