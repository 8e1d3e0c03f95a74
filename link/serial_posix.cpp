// The POSIX half of the serial link: termios, with the Windows read and
// write time-outs kept by poll deadlines on a non-blocking descriptor, and
// the waits for the HP-86B made in blocking reads of a second one.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/stop_posix.h"
#include "console/stop_request.h"
#include "link/com_ports.h"
#include "link/serial_backend.h"
#include "link/sysfs_ports.h"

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

// An open port: two open descriptions of the one device. The first is
// non-blocking and takes every call that has a time-out; the second blocks,
// and takes only the reads that wait for the HP-86B without a limit, so that
// such a wait and its read are one call.
struct PortRecord {
  int fd = -1;
  int waitFd = -1;
};

// NativePort carries the record's address, as it carries a HANDLE on Win32.
PortRecord& recordOf(NativePort port) {
  return *reinterpret_cast<PortRecord*>(port);  // NOLINT(performance-no-int-to-ptr)
}
int fdOf(NativePort port) { return recordOf(port).fd; }
int waitFdOf(NativePort port) { return recordOf(port).waitFd; }

// Named ports: "COMn" is the n-th UART, /dev/ttyS<n-1>; a name with a slash
// is a path; any other name is a device in /dev ("ttyUSB0"). Without a name
// HP86_COM1 names another device (a USB adapter, or the stand-in's
// pseudo-terminal) to stand for COM1 without changing the report.
std::string devicePath(std::string_view portName, PortChoice choice) {
  if (const char* chosen = std::getenv("HP86_COM1");
      choice == PortChoice::Default && chosen != nullptr && *chosen != '\0')
    return chosen;
  if (const auto number = comPortNumber(portName)) return "/dev/ttyS" + std::to_string(*number - 1);
  if (portName.find('/') != std::string_view::npos) return std::string(portName);
  return "/dev/" + std::string(portName);
}

// Who may open the device, from its owner, group and permission bits.
PermissionAdvice permissionAdviceOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  DeviceAccess access;
  access.mode = info.st_mode & 0777;
  access.ownerIsRoot = info.st_uid == 0;
  access.groupIsRoot = info.st_gid == 0;
  access.owner = std::to_string(info.st_uid);
  access.group = std::to_string(info.st_gid);
  std::vector<char> area(16384);
  group groupEntry{};
  group* groupFound = nullptr;
  if (::getgrgid_r(info.st_gid, &groupEntry, area.data(), area.size(), &groupFound) == 0 &&
      groupFound != nullptr)
    access.group = groupFound->gr_name;
  passwd ownerEntry{};
  passwd* ownerFound = nullptr;
  if (::getpwuid_r(info.st_uid, &ownerEntry, area.data(), area.size(), &ownerFound) == 0 &&
      ownerFound != nullptr)
    access.owner = ownerFound->pw_name;
  return permissionAdviceFor(access);
}

// The system console that the device (or the link to it) is, by its
// device numbers; nothing for any other device, or one not there.
std::optional<std::string> systemConsoleOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return std::nullopt;
  return systemConsoleWithNumbers(
      "/sys", std::to_string(::major(info.st_rdev)) + ":" + std::to_string(::minor(info.st_rdev)));
}

// The device numbers of this process's controlling terminal, as the
// kernel keeps them (field 7 of /proc/self/stat); nothing without one.
std::optional<dev_t> controllingTerminal() {
  FILE* stat = std::fopen("/proc/self/stat", "re");
  if (stat == nullptr) return std::nullopt;
  char line[1024] = {};
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  if (!read) return std::nullopt;
  // The command name may hold spaces and parentheses: the fields after it
  // start after the last ')'.
  const char* after = std::strrchr(line, ')');
  if (after == nullptr) return std::nullopt;
  char state = 0;
  long parent = 0;
  long group = 0;
  long session = 0;
  unsigned long tty = 0;
  if (std::sscanf(after + 1, " %c %ld %ld %ld %lu", &state, &parent, &group, &session, &tty) != 5 ||
      tty == 0)
    return std::nullopt;
  const auto major = static_cast<unsigned>((tty >> 8) & 0xFFF);
  const auto minor = static_cast<unsigned>((tty & 0xFF) | ((tty >> 12) & 0xFFF00));
  return ::makedev(major, minor);
}

// A terminal that is no line to the HP-86B, found before anything is
// opened: the sending of a transfer would go to a screen, and its raw
// settings would stay on it. What the path opens is what counts, by any
// name: a link, /dev/fd/N and /dev/stdin lead to the device they name.
std::optional<PortFault> terminalFault(const std::string& path) {
  // /dev/tty is whichever terminal the program has, /dev/console whichever
  // the system has: never a port, whatever device either is now.
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) {
    const std::string_view real(resolved);
    if (real == "/dev/tty" || real == "/dev/console") return PortFault::TerminalAlias;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return std::nullopt;
  constexpr unsigned kTtyAuxMajor = 5;  // 5:0 /dev/tty, 5:1 /dev/console
  if (::major(info.st_rdev) == kTtyAuxMajor && ::minor(info.st_rdev) <= 1)
    return PortFault::TerminalAlias;
  for (int stream = 0; stream <= 2; ++stream) {
    struct stat streamInfo {};
    if (::fstat(stream, &streamInfo) == 0 && S_ISCHR(streamInfo.st_mode) &&
        streamInfo.st_rdev == info.st_rdev)
      return PortFault::OwnTerminal;
  }
  if (const auto own = controllingTerminal(); own && *own == info.st_rdev)
    return PortFault::OwnTerminal;
  return std::nullopt;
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
      {
        PermissionAdvice advice = permissionAdviceOf(opening.device);
        opening.group = std::move(advice.group);
        opening.detail = std::move(advice.whoMay);
      }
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
  // The kernel's console (a Raspberry Pi's UART often is, a PC's ttyS0 can
  // be) is no line to the HP-86B: a transfer would write into the console
  // and take its messages for answers. It is refused before it is opened,
  // so that its settings stay as they are.
  if (auto console = systemConsoleOf(opening.device)) {
    opening.fault = PortFault::SystemConsole;
    opening.detail = std::move(*console);
    return opening;
  }
  if (const auto fault = terminalFault(opening.device)) {
    opening.fault = *fault;
    return opening;
  }
  const int fd = ::open(opening.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refused(std::move(opening), errno);
  const auto fail = [&](int error) {
    ::close(fd);
    return refused(std::move(opening), error);
  };
  // TIOCEXCL alone does not keep out a second program running as root; the
  // lock does, and is what a second run of this program finds taken.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno);
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return fail(errno);  // not a terminal
  // The waits' description, opened before TIOCEXCL would refuse it. It
  // opens without blocking (no carrier is waited for) and blocks from then on.
  const int waitFd = ::open(opening.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (waitFd < 0) return fail(errno);
  const auto failBoth = [&](int error) {
    ::close(waitFd);
    return fail(error);
  };
  const int waitFlags = ::fcntl(waitFd, F_GETFL);
  if (waitFlags < 0 || ::fcntl(waitFd, F_SETFL, waitFlags & ~O_NONBLOCK) != 0)
    return failBoth(errno);
  ::ioctl(fd, TIOCEXCL);
  applyLinkSettings(settings);
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
    const int error = errno;
    ::ioctl(fd, TIOCNXCL);
    return failBoth(error);
  }
  // A pseudo-terminal has no modem lines; that does not fail the open.
  const int rts = TIOCM_RTS;
  ::ioctl(fd, TIOCMBIS, &rts);
  // A stop signal that comes just before a wait's blocking read begins
  // makes the read return at once instead of waiting for the HP-86B.
  setStopWakeDescriptor(waitFd);
  opening.port = reinterpret_cast<NativePort>(new PortRecord{fd, waitFd});
  return opening;
}

void nativeClosePort(NativePort port) {
  const PortRecord* record = &recordOf(port);
  setStopWakeDescriptor(-1);
  // A pseudo-terminal keeps TIOCEXCL after its last close while its master
  // stays open (the stand-in's does, for one run after another): given
  // back, or the next program not run as root could not open it.
  ::ioctl(record->fd, TIOCNXCL);
  ::close(record->fd);
  ::close(record->waitFd);
  delete record;
}

std::vector<SerialPortInfo> nativeListPorts() { return listSysfsSerialPorts("/sys", "/dev"); }

bool nativeCountsQueuedOut(NativePort port) {
  struct stat device {};
  if (::fstat(fdOf(port), &device) != 0 || !S_ISCHR(device.st_mode)) return true;
  const unsigned major = ::major(device.st_rdev);
  return major < kFirstPtySlaveMajor || major > kLastPtySlaveMajor;
}

void nativeDiscardInput(NativePort port) { ::tcflush(fdOf(port), TCIFLUSH); }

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

NativeTransfer nativeReadPort(NativePort port, std::span<std::uint8_t> into, ReadStart start) {
  // A read after a wait needs nothing else here: its first look finds the
  // byte the wait saw, and whatever came with it. After bytes the wait's
  // own read took, the rest of their burst is on its way.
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
  if (start == ReadStart::AfterBytes && !into.empty()) {
    lastByte = Clock::now();
    sleepForRest();
  }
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
  // Most writes are taken whole at once: the clock is read only for one
  // that is not.
  std::optional<Clock::time_point> deadline;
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
    const auto now = Clock::now();
    if (!deadline) deadline = now + kWritePerByte * static_cast<long>(from.size()) + kWriteConstant;
    if (now >= *deadline) return done;
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, msUntil(*deadline));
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
  // Without a limit only a byte, a hang-up or a stop ends this wait.
  pollfd p{fdOf(port), POLLIN, 0};
  const int limitMs =
      inputLimit ? static_cast<int>(std::max<std::int64_t>(0, inputLimit->count())) : -1;
  for (;;) {
    const int ready = pollUnlessStopped(&p, 1, limitMs);
    if (ready < 0 && errno == EINTR) {
      if (stopRequested() != StopReason::None) return WaitEnd::Stopped;
      continue;
    }
    if (ready == 0) return WaitEnd::LimitPassed;
    if (ready < 0) return WaitEnd::Gone;
    if ((p.revents & POLLIN) != 0) return WaitEnd::Ready;
    return WaitEnd::Gone;
  }
}

AwaitedBytes nativeAwaitBytes(NativePort port, std::span<std::uint8_t> into) {
  if (into.empty()) return {WaitEnd::Ready, 0};
  const int fd = waitFdOf(port);
  for (;;) {
    // A stop signal during the read ends it (EINTR); one that came before
    // it made the descriptor non-blocking, so that the read ends at once
    // (EAGAIN). Either way the look here sees the stop.
    if (stopRequested() != StopReason::None) return {WaitEnd::Stopped, 0};
    // VMIN 1: the read comes back as soon as one byte is there, with as many
    // as have come; 0 only on a hang-up.
    const ssize_t n = ::read(fd, into.data(), into.size());
    if (n > 0) return {WaitEnd::Ready, static_cast<std::size_t>(n)};
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return {WaitEnd::Gone, 0};
  }
}
