// The POSIX half of the serial link: termios, with the Windows read and
// write time-outs kept by poll deadlines on a non-blocking descriptor.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "link/serial_backend.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Between two arriving bytes, and the whole read: 10 ms a byte plus 100 ms.
constexpr milliseconds kReadInterval{100};
constexpr milliseconds kReadPerByte{10};
constexpr milliseconds kReadConstant{100};
constexpr milliseconds kWritePerByte{100};
constexpr milliseconds kWriteConstant{10};
// An input wait wakes up this often even with nothing coming, so that a
// close from the console's close-event thread is seen soon.
constexpr int kInputWaitMs = 20;
// The output queue has no event of its own: look again after a millisecond.
constexpr int kDrainWaitMs = 1;

int fdOf(NativePort port) { return static_cast<int>(port); }

// "COM1" is the first serial port; HP86_COM1 names another device (a USB
// adapter, or the stand-in's pseudo-terminal) without changing the report.
std::string devicePath(std::string_view portName) {
  if (const char* chosen = std::getenv("HP86_COM1"); chosen != nullptr && *chosen != '\0')
    return chosen;
  if (portName.size() > 3 && portName.substr(0, 3) == "COM") {
    const int number = std::atoi(std::string(portName.substr(3)).c_str());
    if (number >= 1) return "/dev/ttyS" + std::to_string(number - 1);
  }
  return "/dev/" + std::string(portName);
}

bool isGone(int error) {
  return error == EIO || error == ENXIO || error == ENODEV || error == EBADF;
}
bool isGone(const pollfd& p) { return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

int msUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// The settings a Windows port gets from SetCommState, in termios terms:
// 9600 8N1, no CTS flow control, and a data path that passes every byte
// unchanged. XON/XOFF, DTR and the other line controls stay as they are.
void applyLinkSettings(termios& t) {
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK);
#ifdef IUCLC
  t.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
  // With VMIN 1 a non-blocking read of an empty queue fails with EAGAIN,
  // so a read of 0 bytes can only mean a hang-up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

}  // namespace

std::optional<NativePort> nativeOpenPort(std::string_view portName) {
  const std::string path = devicePath(portName);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // TIOCEXCL alone does not keep out a second program running as root; the
  // lock does, and is what a second run of this program finds taken.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  ::ioctl(fd, TIOCEXCL);
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) {  // not a terminal
    ::close(fd);
    return std::nullopt;
  }
  applyLinkSettings(settings);
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // A pseudo-terminal has no modem lines; that does not fail the open.
  const int rts = TIOCM_RTS;
  ::ioctl(fd, TIOCMBIS, &rts);
  return NativePort{fd};
}

void nativeClosePort(NativePort port) { ::close(fdOf(port)); }

std::optional<std::uint32_t> nativeQueuedIn(NativePort port) {
  int count = 0;
  if (::ioctl(fdOf(port), FIONREAD, &count) != 0 || count < 0) return std::nullopt;
  return static_cast<std::uint32_t>(count);
}

std::optional<std::uint32_t> nativeQueuedOut(NativePort port) {
  int count = 0;
  if (::ioctl(fdOf(port), TIOCOUTQ, &count) != 0 || count < 0) return std::nullopt;
  return static_cast<std::uint32_t>(count);
}

NativeTransfer nativeReadPort(NativePort port, std::span<std::uint8_t> into) {
  const int fd = fdOf(port);
  NativeTransfer done;
  const auto start = Clock::now();
  const auto whole = start + kReadPerByte * static_cast<long>(into.size()) + kReadConstant;
  auto lastByte = Clock::time_point::max();
  while (done.count < into.size()) {
    const ssize_t n = ::read(fd, into.data() + done.count, into.size() - done.count);
    if (n > 0) {
      done.count += static_cast<std::size_t>(n);
      lastByte = Clock::now();
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      done.lost = n == 0 || isGone(errno);
      return done;
    }
    auto deadline = whole;
    if (lastByte != Clock::time_point::max() && lastByte + kReadInterval < deadline)
      deadline = lastByte + kReadInterval;
    if (Clock::now() >= deadline) return done;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, msUntil(deadline));
    if (ready < 0 && errno != EINTR) return done;
    if (ready > 0 && isGone(p) && (p.revents & POLLIN) == 0) {
      done.lost = true;
      return done;
    }
  }
  return done;
}

NativeTransfer nativeWritePort(NativePort port, std::span<const std::uint8_t> from) {
  const int fd = fdOf(port);
  NativeTransfer done;
  const auto deadline =
      Clock::now() + kWritePerByte * static_cast<long>(from.size()) + kWriteConstant;
  while (done.count < from.size()) {
    const ssize_t n = ::write(fd, from.data() + done.count, from.size() - done.count);
    if (n > 0) {
      done.count += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      done.lost = isGone(errno);
      return done;
    }
    if (Clock::now() >= deadline) return done;
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, msUntil(deadline));
    if (ready > 0 && isGone(p)) {
      done.lost = true;
      return done;
    }
  }
  return done;
}

bool nativeWaitPort(NativePort port, PortWait what) {
  // Input: poll wakes at the first byte. Output: poll with no events only
  // reports a hang-up, so it serves as a 1 ms sleep that notices one.
  pollfd p{fdOf(port), static_cast<short>(what == PortWait::Input ? POLLIN : 0), 0};
  const int ready = ::poll(&p, 1, what == PortWait::Input ? kInputWaitMs : kDrainWaitMs);
  if (ready < 0) return errno == EINTR;
  return !(ready > 0 && isGone(p));
}
