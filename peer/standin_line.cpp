// The stand-in's line: a pseudo-terminal master or a stream socket. The
// pump reads everything the PC sends into the log as soon as it comes (as
// the HP-86B's UART would queue it); the plays read the log at the pace of
// a 9600 baud line when asked to, and write the same way.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "peer/standin_state.h"

namespace {

// While no slave fd is open the master reports a hang-up at every poll;
// the inotify open event wakes the thread then, this is only a safety net.
constexpr std::chrono::milliseconds kHungUpRecheck{10};

timespec toTimespec(PeerClock::duration d) {
  if (d < PeerClock::duration::zero()) d = PeerClock::duration::zero();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  return ts;
}

bool setNonBlocking(int fd) { return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0; }

}  // namespace

StandIn::State::~State() {
  if (master >= 0) ::close(master);
  if (inotifyFd >= 0) ::close(inotifyFd);
  if (wakeRead >= 0) ::close(wakeRead);
  if (wakeWrite >= 0) ::close(wakeWrite);
}

bool StandIn::State::openPseudoTerminal() {
  master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) return false;
  slavePath = name;

  // A new pty slave starts canonical with echo: the stale bytes would be
  // echoed back and held until a line end. Make it a plain byte pipe before
  // anything is written, then let go of it: the master reports a hang-up
  // only while nobody holds a slave fd, and that is how the PC's close is
  // seen. The settings stay with the pair after the slave is closed.
  {
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return false;
    termios raw{};
    const bool ok = ::tcgetattr(slave, &raw) == 0 &&
                    (::cfmakeraw(&raw), ::tcsetattr(slave, TCSANOW, &raw) == 0);
    ::close(slave);
    if (!ok) return false;
  }
  if (!setNonBlocking(master)) return false;
  // Packet mode: each read of the master starts with a status byte, which
  // also tells when the PC throws its input away (the end of its flush,
  // from which on what is sent to it is kept).
  int packets = 1;
  if (::ioctl(master, TIOCPKT, &packets) != 0) return false;

  // Opens and closes of the slave by anyone from now on: the PC's.
  inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotifyFd < 0 || ::inotify_add_watch(inotifyFd, name, IN_OPEN | IN_CLOSE) < 0) return false;
  masterHungUp = true;
  return true;
}

bool StandIn::State::takeStream(int fd) {
  kind = PeerLineKind::Stream;
  master = fd;
  return fd >= 0 && setNonBlocking(fd) && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

void StandIn::State::wake() const {
  const char one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeWrite, &one, 1);
}

// No slave fd is open right now when the master reports a hang-up. It is
// asked afresh each time rather than taken from the open and close counts,
// since inotify folds two like events that are not yet read into one.
bool StandIn::State::slaveClosedNow() const {
  if (master < 0) return closes >= opens;
  pollfd check{master, 0, 0};
  return ::poll(&check, 1, 0) == 1 && (check.revents & POLLHUP) != 0;
}

bool StandIn::State::pcClosedLocked() const {
  // A socket's far end says nothing about the port's opens and closes.
  if (kind == PeerLineKind::Stream) return false;
  return (pcSeenOpen || opens > 0) && slaveClosedNow();
}

bool StandIn::State::pcLeftPlayLocked() const {
  return behaviour.endPlayWhenPcCloses && kind == PeerLineKind::PseudoTerminal &&
         closes > closesAtPlayStart && slaveClosedNow();
}

void StandIn::State::closeMasterLocked() {
  if (master >= 0) {
    ::close(master);
    master = -1;
  }
  changed.notify_all();
}

// The PC has let go of the port (no slave fd is open): a flush it made
// is no longer the one of the program that opens it next.
void StandIn::State::noteNoSlaveLocked() {
  masterHungUp = true;
  flushedSinceOpen = false;
}

void StandIn::State::readInotifyLocked() {
  alignas(inotify_event) char events[4096];
  for (;;) {
    const ssize_t n = ::read(inotifyFd, events, sizeof events);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      inotify_event event{};
      std::memcpy(&event, events + at, sizeof event);
      if (event.mask & IN_OPEN) {
        ++opens;
        flushedSinceOpen = false;
      }
      if (event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) ++closes;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
    changed.notify_all();
  }
}

// With a limit, the line is read only as far as the log has room for bytes
// no play has taken: a client that sends faster than a play takes waits,
// as a writer to a full pipe does, instead of filling the memory.
std::size_t StandIn::State::inputRoomLocked() const {
  constexpr std::size_t kChunk = 4096;
  if (!behaviour.holdAtMost) return kChunk;
  const std::uint64_t waiting = fromPcCount - takenFromPc - lostFromPc;
  const std::uint64_t room = *behaviour.holdAtMost / 2;
  return waiting >= room
             ? 0
             : static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, room - waiting));
}

void StandIn::State::readMasterLocked() {
  // In packet mode a read's first byte is the status, not the line's: it
  // asks for one more, or a room of one byte would read the status alone
  // for ever.
  const std::size_t status = kind == PeerLineKind::PseudoTerminal ? 1 : 0;
  std::uint8_t bytes[4096 + 1];
  for (;;) {
    const std::size_t room = inputRoomLocked();
    if (room == 0) break;
    const ssize_t n = ::read(master, bytes, room + status);
    if (n <= 0) {
      if (kind == PeerLineKind::Stream) {
        // The far end closed the socket (0) or it broke: the line is gone.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) closeMasterLocked();
      } else if (n < 0 && errno == EIO) {
        // EIO with no slave fd open, EAGAIN once drained.
        noteNoSlaveLocked();
      }
      break;
    }
    const auto now = PeerClock::now();
    pcSeenOpen = true;
    ssize_t first = 0;
    if (kind == PeerLineKind::PseudoTerminal) {
      // A status packet alone, or TIOCPKT_DATA and the bytes.
      first = 1;
      if (bytes[0] != TIOCPKT_DATA) {
        if ((bytes[0] & TIOCPKT_FLUSHREAD) != 0) {
          // The open of the program that flushed was noted before its
          // flush: its event is read first, or taken later it would undo
          // the flush (an unlucky poll finds the flush and not the open).
          if (inotifyFd >= 0) readInotifyLocked();
          ++pcFlushes;
          flushedSinceOpen = true;
        }
        continue;
      }
    }
    for (ssize_t i = first; i < n; ++i) log.push_back({PeerDirection::FromPc, bytes[i], now});
    fromPcCount += static_cast<std::size_t>(n - first);
    trimLogLocked();
  }
  changed.notify_all();
}

// A log past its limit loses its oldest half at once (so that trimming
// costs little per byte): what the plays took first, then, when a client
// sends faster than a play takes, bytes no play took.
void StandIn::State::trimLogLocked() {
  if (!behaviour.holdAtMost || log.size() <= *behaviour.holdAtMost) return;
  std::size_t drop = std::min(consumedAt, log.size() - *behaviour.holdAtMost / 2);
  if (log.size() - drop > *behaviour.holdAtMost) {
    drop = log.size() - *behaviour.holdAtMost / 2;
    for (std::size_t at = consumedAt; at < drop; ++at)
      if (log[at].direction == PeerDirection::FromPc) ++lostFromPc;
  }
  log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(drop));
  consumedAt = consumedAt > drop ? consumedAt - drop : 0;
}

// One turn: block until something happens on the line, the inotify watch
// or the wake pipe, or until `until`; then take it in.
void StandIn::State::pumpOnce(std::optional<PeerClock::time_point> until) {
  std::unique_lock lock(mutex);
  if (hangUpRequested) {
    hangUpRequested = false;
    closeMasterLocked();
  }
  // While the master is left out of the blocking poll below (hung up),
  // look at it here; whatever this finds is news for the caller.
  if (master >= 0 && masterHungUp) {
    pollfd check{master, POLLIN, 0};
    const bool ready = ::poll(&check, 1, 0) == 1;
    const bool hup = ready && (check.revents & POLLHUP) != 0;
    const std::size_t before = fromPcCount;
    if (ready && (check.revents & POLLIN)) readMasterLocked();
    if (!hup) {
      masterHungUp = false;
      pcSeenOpen = true;
      changed.notify_all();
    }
    if (!hup || fromPcCount != before) return;
  }
  pollfd fds[3] = {{wakeRead, POLLIN, 0}, {inotifyFd, POLLIN, 0}, {-1, POLLIN, 0}};
  nfds_t count = 2;
  // A log with no room for more input leaves the line unread until a play
  // has taken some (and this pump is asked again).
  if (master >= 0 && !masterHungUp && inputRoomLocked() > 0) {
    fds[2].fd = master;
    count = 3;
  }
  std::optional<PeerClock::duration> wait;
  if (until) wait = *until - PeerClock::now();
  if (master >= 0 && masterHungUp && (!wait || *wait > kHungUpRecheck)) wait = kHungUpRecheck;
  lock.unlock();

  timespec ts{};
  if (wait) ts = toTimespec(*wait);
  const int ready = ::ppoll(fds, count, wait ? &ts : nullptr, nullptr);
  if (ready <= 0) return;

  lock.lock();
  if (fds[0].revents & POLLIN) {
    char drain[64];
    while (::read(wakeRead, drain, sizeof drain) > 0) {
    }
  }
  if (fds[1].revents & POLLIN) readInotifyLocked();
  if (count == 3 && master >= 0) {
    const bool hup = (fds[2].revents & (POLLHUP | POLLERR)) != 0;
    // A socket's hang-up comes with its last bytes: the read takes both.
    if ((fds[2].revents & POLLIN) || (hup && kind == PeerLineKind::Stream)) readMasterLocked();
    // Looked at again: the hang-up the poll saw may be of a program that
    // has gone, with the next one's open and flush read just now.
    if (hup && kind == PeerLineKind::PseudoTerminal && !masterHungUp && slaveClosedNow()) {
      noteNoSlaveLocked();
      changed.notify_all();
    }
  }
}

bool StandIn::State::pumpUntil(std::optional<PeerClock::time_point> until,
                               const std::function<bool()>& done) {
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (done()) return true;
      if (stopping) return false;
    }
    if (until && PeerClock::now() >= *until) return false;
    pumpOnce(until);
  }
}

void StandIn::State::sleepUntil(PeerClock::time_point at) {
  pumpUntil(at, [] { return false; });
}

bool StandIn::State::waitFor(std::chrono::milliseconds deadline,
                             const std::function<bool()>& done) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, deadline, done);
}

std::string StandIn::State::bytesLocked(PeerDirection direction) const {
  std::string bytes;
  for (const auto& b : log)
    if (b.direction == direction) bytes.push_back(static_cast<char>(b.value));
  return bytes;
}

void StandIn::State::takeFlushesSoFar() {
  std::lock_guard lock(mutex);
  // Read even while the line is taken as hung up: the pump may not yet
  // have looked again since the PC opened it.
  if (kind == PeerLineKind::PseudoTerminal && master >= 0) readMasterLocked();
}

bool StandIn::State::askAgainAfterFlushes(std::string_view request) {
  for (;;) {
    bool flushed = false;
    const bool got = pumpUntil(std::nullopt, [&] {
      while (consumedAt < log.size() && log[consumedAt].direction != PeerDirection::FromPc)
        ++consumedAt;
      flushed = pcFlushes > flushesAtLastSend;
      return consumedAt < log.size() || flushed || master < 0 || pcLeftPlayLocked();
    });
    {
      std::lock_guard lock(mutex);
      if (!got || consumedAt < log.size() || !flushed) return got;
    }
    if (!send(request)) return false;
  }
}

std::optional<std::uint8_t> StandIn::State::takeByte() {
  auto waiting = [this] {
    while (consumedAt < log.size() && log[consumedAt].direction != PeerDirection::FromPc)
      ++consumedAt;
    return consumedAt < log.size();
  };
  const bool got =
      pumpUntil(std::nullopt, [&] { return waiting() || master < 0 || pcLeftPlayLocked(); });
  PeerClock::time_point readAt;
  std::uint8_t value = 0;
  {
    std::lock_guard lock(mutex);
    if (!got || !waiting()) return std::nullopt;
    readAt = log[consumedAt].at;
    value = log[consumedAt].value;
    ++consumedAt;
    ++takenFromPc;
  }
  if (behaviour.paceAt9600) {
    rxLineFree = std::max(readAt, rxLineFree) + kPeerByteTime;
    sleepUntil(rxLineFree);
  }
  return value;
}

std::optional<std::string> StandIn::State::takeLine(
    const std::function<void(std::string_view)>& keep) {
  constexpr std::size_t kPieceSize = 65536;
  const std::size_t held = behaviour.holdAtMost.value_or(SIZE_MAX);
  std::string line;
  std::string piece;
  const auto handOver = [&] {
    if (keep && !piece.empty()) keep(piece);
    piece.clear();
  };
  for (;;) {
    const auto byte = takeByte();
    if (!byte) {
      handOver();
      return std::nullopt;
    }
    if (*byte == behaviour.lineEndByte) {
      handOver();
      return line;
    }
    if (line.size() < held) line.push_back(static_cast<char>(*byte));
    if (keep) {
      piece.push_back(static_cast<char>(*byte));
      if (piece.size() >= kPieceSize) handOver();
    }
  }
}

bool StandIn::State::send(std::string_view bytes) {
  if (!behaviour.paceAt9600) return writeNow(bytes);
  // An answer starts when the byte it answers arrived on the line, not
  // when this thread woke up after it; and the bytes of one burst follow
  // each other back to back, however late this thread wakes for each one
  // (timed from its wake, a row would come later with every byte).
  auto startAt = PeerClock::now();
  if (rxLineFree <= startAt && startAt - rxLineFree < kPeerByteTime) startAt = rxLineFree;
  for (const char byte : bytes) {
    txLineFree = std::max(startAt, txLineFree) + kPeerByteTime;
    sleepUntil(txLineFree);
    if (!writeNow(std::string_view(&byte, 1))) return false;
  }
  return true;
}

bool StandIn::State::writeNow(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::unique_lock lock(mutex);
    if (master < 0 || stopping) return false;
    // A socket whose far end has gone must fail the write, not raise SIGPIPE.
    const ssize_t n = kind == PeerLineKind::Stream
                          ? ::send(master, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                          : ::write(master, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      const auto now = PeerClock::now();
      flushesAtLastSend = pcFlushes;
      for (ssize_t i = 0; i < n; ++i) {
        const auto value = static_cast<std::uint8_t>(bytes[done + static_cast<std::size_t>(i)]);
        log.push_back({PeerDirection::ToPc, value, now});
      }
      trimLogLocked();
      done += static_cast<std::size_t>(n);
      changed.notify_all();
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    // The line's buffer is full: wait until the PC has read some of it.
    pollfd out{master, POLLOUT, 0};
    lock.unlock();
    ::poll(&out, 1, 10);
  }
  return true;
}

// Only the slave side can count what waits there: look through a slave fd
// of our own for a moment (the PC's TIOCEXCL lets only root do this). A
// socket's far end cannot be asked; there the hang-up comes at once.
void StandIn::State::awaitPcDrained() {
  if (kind != PeerLineKind::PseudoTerminal) return;
  const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) return;
  // The bytes just written may still be on their way into the slave's
  // queue, so an empty queue counts only once it has stayed empty a while.
  const auto until = PeerClock::now() + std::chrono::seconds(1);
  auto emptySince = PeerClock::now();
  int queued = 0;
  while (::ioctl(slave, FIONREAD, &queued) == 0 && PeerClock::now() < until) {
    const auto now = PeerClock::now();
    if (queued > 0) emptySince = now;
    if (queued == 0 && now - emptySince >= std::chrono::milliseconds(20)) break;
    sleepUntil(now + std::chrono::milliseconds(1));
  }
  ::close(slave);
}

bool StandIn::State::hungUp() {
  std::lock_guard lock(mutex);
  return master < 0;
}
