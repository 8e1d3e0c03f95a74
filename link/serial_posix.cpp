// The POSIX half of the serial link: termios, with the Windows read and
// write time-outs kept by poll deadlines on a non-blocking descriptor.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/serial_backend.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kReadInterval{LinkTimeouts::kReadIntervalMs};
constexpr milliseconds kReadPerByte{LinkTimeouts::kReadPerByteMs};
constexpr milliseconds kReadConstant{LinkTimeouts::kReadConstantMs};
constexpr milliseconds kWritePerByte{LinkTimeouts::kWritePerByteMs};
constexpr milliseconds kWriteConstant{LinkTimeouts::kWriteConstantMs};
// One byte at 9600 baud, 8N1: ten bit times. Bytes of a burst cannot come
// closer together than this.
constexpr std::chrono::nanoseconds kByteTime{1'041'667};
// The output queue has no event of its own: look again after a millisecond.
constexpr int kDrainWaitMs = 1;
// The longest sleep a read takes while the rest of a burst comes in: well
// inside the interval time-out, and long enough for a whole row.
constexpr std::chrono::milliseconds kBurstSleep{80};
// Unix98 pseudo-terminal slaves: their output count is always 0.
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;

int fdOf(NativePort port) { return static_cast<int>(port); }

// The descriptor that ends input waits from the close-event thread. It is
// made once and never closed, so that a wait which began before a close can
// still poll it safely; each open clears it again.
int wakeDescriptor() {
  static const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return wake;
}

// Named ports: "COMn" is the n-th UART, /dev/ttyS<n-1>; a name with a slash
// is a path; any other name is a device in /dev ("ttyUSB0"). Without a name
// HP86_COM1 names another device (a USB adapter, or the stand-in's
// pseudo-terminal) to stand for COM1 without changing the report.
std::string devicePath(std::string_view portName, PortChoice choice) {
  if (const char* chosen = std::getenv("HP86_COM1");
      choice == PortChoice::Default && chosen != nullptr && *chosen != '\0')
    return chosen;
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const bool comName = portName.size() > 3 && (portName[0] == 'C' || portName[0] == 'c') &&
                       (portName[1] == 'O' || portName[1] == 'o') &&
                       (portName[2] == 'M' || portName[2] == 'm') &&
                       std::all_of(portName.begin() + 3, portName.end(), isDigit);
  if (comName) {
    const int number = std::atoi(std::string(portName.substr(3)).c_str());
    if (number >= 1) return "/dev/ttyS" + std::to_string(number - 1);
  }
  if (portName.find('/') != std::string_view::npos) return std::string(portName);
  return "/dev/" + std::string(portName);
}

// The group a user must belong to for the device: the one that owns it.
std::string owningGroup(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  std::vector<char> area(16384);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(info.st_gid, &entry, area.data(), area.size(), &found) != 0 || found == nullptr)
    return {};
  return found->gr_name;
}

PortOpening refused(PortOpening opening, int error) {
  opening.port.reset();
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case EIO:  // a UART slot the kernel keeps without a chip behind it
      opening.fault = PortFault::NoSuchDevice;
      break;
    case EACCES:
    case EPERM:
      opening.fault = PortFault::PermissionDenied;
      opening.group = owningGroup(opening.device);
      break;
    case EBUSY:  // TIOCEXCL taken by another program
    case EWOULDBLOCK:
      opening.fault = PortFault::InUse;
      break;
    case ENOTTY:
    case EISDIR:
    case EINVAL:
      opening.fault = PortFault::NotSerialPort;
      break;
    default:
      opening.fault = PortFault::Other;
      opening.detail = std::strerror(error);
      break;
  }
  return opening;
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
// unchanged both ways. XON/XOFF is off as on a fresh Windows port: a Linux
// port starts with IXON on, and the kernel would then swallow every 0x11
// and 0x13 of a picture row or an acknowledgement. DTR and the other line
// controls stay as they are.
void applyLinkSettings(termios& t) {
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK | IXON |
                                      IXOFF | IXANY);
#ifdef IUCLC
  t.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
  // With VMIN 1 a non-blocking read of an empty queue fails with EAGAIN,
  // so a read of 0 bytes can only mean a hang-up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

}  // namespace

PortOpening nativeOpenPort(std::string_view portName, PortChoice choice) {
  PortOpening opening;
  opening.device = devicePath(portName, choice);
  const int fd = ::open(opening.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refused(std::move(opening), errno);
  const auto fail = [&](int error) {
    ::close(fd);
    return refused(std::move(opening), error);
  };
  // TIOCEXCL alone does not keep out a second program running as root; the
  // lock does, and is what a second run of this program finds taken.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno);
  ::ioctl(fd, TIOCEXCL);
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return fail(errno);  // not a terminal
  applyLinkSettings(settings);
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) return fail(errno);
  // A pseudo-terminal has no modem lines; that does not fail the open.
  const int rts = TIOCM_RTS;
  ::ioctl(fd, TIOCMBIS, &rts);
  // A wake left from closing an earlier link must not end this one's waits.
  std::uint64_t pending = 0;
  [[maybe_unused]] const ssize_t cleared = ::read(wakeDescriptor(), &pending, sizeof pending);
  opening.port = NativePort{fd};
  return opening;
}

void nativeClosePort(NativePort port) { ::close(fdOf(port)); }

std::vector<SerialPortInfo> nativeListPorts() { return listSysfsSerialPorts("/sys", "/dev"); }

bool nativeCountsQueuedOut(NativePort port) {
  struct stat device {};
  if (::fstat(fdOf(port), &device) != 0 || !S_ISCHR(device.st_mode)) return true;
  const unsigned major = ::major(device.st_rdev);
  return major < kFirstPtySlaveMajor || major > kLastPtySlaveMajor;
}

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

std::optional<ModemLines> nativeModemLines(NativePort port) {
  int bits = 0;
  if (::ioctl(fdOf(port), TIOCMGET, &bits) != 0) return std::nullopt;  // ENOTTY on a pty
  ModemLines lines;
  lines.cts = (bits & TIOCM_CTS) != 0;
  lines.dsr = (bits & TIOCM_DSR) != 0;
  lines.dcd = (bits & TIOCM_CD) != 0;
  lines.ri = (bits & TIOCM_RI) != 0;
  lines.rts = (bits & TIOCM_RTS) != 0;
  lines.dtr = (bits & TIOCM_DTR) != 0;
  return lines;
}

NativeTransfer nativeReadPort(NativePort port, std::span<std::uint8_t> into, ReadStart) {
  // A read after a wait needs nothing else here: its first look finds the
  // byte the wait saw, and whatever came with it.
  const int fd = fdOf(port);
  NativeTransfer done;
  const auto whole = Clock::now() + kReadPerByte * static_cast<long>(into.size()) + kReadConstant;
  auto lastByte = Clock::time_point::max();
  // The rest of a burst cannot come faster than the line carries it: after
  // a byte, sleep until the rest can be there instead of waking for every
  // byte. While the bytes a sleep finds filled it back to back, the last of
  // them came when the count says, one byte time after another. A sleep
  // that finds fewer saw the burst slow or pause at a time not known: the
  // last byte is then taken as come just now (never earlier than it did, so
  // no row is cut shorter than a wake per byte would cut it) and the next
  // look goes to the poll below, whose wake times the next byte exactly.
  bool slept = false;
  auto sleepForRest = [&] {
    const auto rest = kByteTime * static_cast<long>(into.size() - done.count);
    std::this_thread::sleep_until(
        std::min(whole, lastByte + std::min<std::chrono::nanoseconds>(rest, kBurstSleep)));
    slept = true;
  };
  while (done.count < into.size()) {
    const ssize_t n = ::read(fd, into.data() + done.count, into.size() - done.count);
    if (n > 0) {
      done.count += static_cast<std::size_t>(n);
      const auto now = Clock::now();
      const bool backToBack = slept && n + 1 >= (now - lastByte) / kByteTime;
      lastByte = backToBack ? std::min(now, lastByte + kByteTime * n) : now;
      if (done.count == into.size()) break;
      if (slept && !backToBack) {
        slept = false;
        continue;
      }
      sleepForRest();
      continue;
    }
    slept = false;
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

WaitEnd nativeWaitPort(NativePort port, PortWait what,
                       std::optional<std::chrono::milliseconds> inputLimit) {
  if (what == PortWait::OutputDrained) {
    // poll with no events only reports a hang-up: a 1 ms sleep that notices one.
    pollfd p{fdOf(port), 0, 0};
    const int ready = ::poll(&p, 1, kDrainWaitMs);
    return ready > 0 && isGone(p) ? WaitEnd::Gone : WaitEnd::Ready;
  }
  // Without a limit only a byte, a hang-up or a close ends this wait.
  pollfd p[2] = {{fdOf(port), POLLIN, 0}, {wakeDescriptor(), POLLIN, 0}};
  const int limitMs =
      inputLimit ? static_cast<int>(std::max<std::int64_t>(0, inputLimit->count())) : -1;
  for (;;) {
    const int ready = ::poll(p, 2, limitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return WaitEnd::LimitPassed;
    if (ready < 0) return WaitEnd::Gone;
    if (p[1].revents != 0) return WaitEnd::Woken;
    if ((p[0].revents & POLLIN) != 0) return WaitEnd::Ready;
    return WaitEnd::Gone;
  }
}

void nativeWakeWaits() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeDescriptor(), &one, sizeof one);
}
