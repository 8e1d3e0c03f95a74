// The HP-86B stand-in. One thread owns the master end: it reads everything
// the PC sends into a log (as the HP-86B's UART would queue it), and plays
// the sequence of the key that was pressed over that log.
#include "peer/standin.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

namespace {

constexpr std::uint8_t kRowRequest = 0x3F;  // any value asks for a row
constexpr std::size_t kMaxStoredName = 32;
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

void putLe16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v & 0xFF);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void putLe32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i)
    out[at + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

}  // namespace

struct StandIn::State {
  PeerBehaviour behaviour;
  std::filesystem::path storeFolder;
  std::string slavePath;

  int master = -1;  // closed only by the play thread, under mutex
  int inotifyFd = -1;
  int wakeRead = -1;
  int wakeWrite = -1;

  mutable std::mutex mutex;
  std::condition_variable changed;

  // Guarded by mutex.
  std::vector<PeerLoggedByte> log;
  std::string fromPc;
  std::vector<PeerClock::time_point> fromPcAt;
  std::string toPc;
  int opens = 0;
  int closes = 0;
  bool masterHungUp = false;  // the master reports no slave fd open
  bool pcSeenOpen = false;
  bool hangUpRequested = false;
  bool stopping = false;
  PeerPlay requested = PeerPlay::None;
  std::vector<std::uint8_t> rowsToSend;
  bool playRunning = false;
  bool playDone = false;
  int items = 0;
  std::string problem;
  PeerReceivedText text;
  std::vector<std::uint8_t> picture;
  std::filesystem::path picturePath;

  // Play thread only.
  std::size_t consumed = 0;
  PeerClock::time_point rxLineFree{};
  PeerClock::time_point txLineFree{};
  std::mt19937 random;

  std::thread thread;

  ~State() {
    if (master >= 0) ::close(master);
    if (inotifyFd >= 0) ::close(inotifyFd);
    if (wakeRead >= 0) ::close(wakeRead);
    if (wakeWrite >= 0) ::close(wakeWrite);
  }

  void wake() const {
    const char one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite, &one, 1);
  }

  // No slave fd is open right now when the master reports a hang-up. It is
  // asked afresh each time rather than taken from the open and close counts,
  // since inotify folds two like events that are not yet read into one.
  bool slaveClosedNow() const {
    if (master < 0) return closes >= opens;
    pollfd check{master, 0, 0};
    return ::poll(&check, 1, 0) == 1 && (check.revents & POLLHUP) != 0;
  }

  bool pcClosedLocked() const { return (pcSeenOpen || opens > 0) && slaveClosedNow(); }

  // --- the pump: everything that happens on the master end ---

  void closeMasterLocked() {
    if (master >= 0) {
      ::close(master);
      master = -1;
    }
    changed.notify_all();
  }

  void readInotifyLocked() {
    alignas(inotify_event) char events[4096];
    for (;;) {
      const ssize_t n = ::read(inotifyFd, events, sizeof events);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        inotify_event event{};
        std::memcpy(&event, events + at, sizeof event);
        if (event.mask & IN_OPEN) ++opens;
        if (event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) ++closes;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      }
      changed.notify_all();
    }
  }

  void readMasterLocked() {
    std::uint8_t bytes[4096];
    for (;;) {
      const ssize_t n = ::read(master, bytes, sizeof bytes);
      if (n <= 0) {
        // EIO with no slave fd open, EAGAIN once drained.
        if (n < 0 && errno == EIO) masterHungUp = true;
        break;
      }
      const auto now = PeerClock::now();
      pcSeenOpen = true;
      for (ssize_t i = 0; i < n; ++i) {
        log.push_back({PeerDirection::FromPc, bytes[i], now});
        fromPc.push_back(static_cast<char>(bytes[i]));
        fromPcAt.push_back(now);
      }
    }
    changed.notify_all();
  }

  // One turn: block until something happens on the master, the inotify
  // watch or the wake pipe, or until `until`; then take it in.
  void pumpOnce(std::optional<PeerClock::time_point> until) {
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
      const std::size_t before = fromPc.size();
      if (ready && (check.revents & POLLIN)) readMasterLocked();
      if (!hup) {
        masterHungUp = false;
        pcSeenOpen = true;
        changed.notify_all();
      }
      if (!hup || fromPc.size() != before) return;
    }
    pollfd fds[3] = {{wakeRead, POLLIN, 0}, {inotifyFd, POLLIN, 0}, {-1, POLLIN, 0}};
    nfds_t count = 2;
    if (master >= 0 && !masterHungUp) {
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
      if (fds[2].revents & POLLIN) readMasterLocked();
      if ((fds[2].revents & POLLHUP) && !masterHungUp) {
        masterHungUp = true;
        changed.notify_all();
      }
    }
  }

  // Pumps until done() holds (true), or until `until` passes / the
  // stand-in stops (false).
  bool pumpUntil(std::optional<PeerClock::time_point> until, const std::function<bool()>& done) {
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

  void sleepUntil(PeerClock::time_point at) {
    pumpUntil(at, [] { return false; });
  }

  // --- the play's view of the line ---

  // The next byte from the PC, once it has (at 9600 baud: would have)
  // arrived. Nothing when the stand-in stops or has hung up.
  std::optional<std::uint8_t> takeByte() {
    const bool got =
        pumpUntil(std::nullopt, [this] { return consumed < fromPc.size() || master < 0; });
    PeerClock::time_point readAt;
    std::uint8_t value = 0;
    {
      std::lock_guard lock(mutex);
      if (!got || consumed >= fromPc.size()) return std::nullopt;
      readAt = fromPcAt[consumed];
      value = static_cast<std::uint8_t>(fromPc[consumed]);
      ++consumed;
    }
    if (behaviour.paceAt9600) {
      rxLineFree = std::max(readAt, rxLineFree) + kPeerByteTime;
      sleepUntil(rxLineFree);
    }
    return value;
  }

  std::optional<std::string> takeLine() {
    std::string line;
    for (;;) {
      const auto byte = takeByte();
      if (!byte) return std::nullopt;
      if (*byte == 0x0A) return line;
      line.push_back(static_cast<char>(*byte));
    }
  }

  // Writes the bytes as one burst; at 9600 baud each byte shows up on the
  // PC's side one byte time after the one before.
  bool send(std::string_view bytes) {
    if (!behaviour.paceAt9600) return writeNow(bytes);
    for (const char byte : bytes) {
      // An answer starts when the byte it answers arrived on the line, not
      // when this thread woke up after it.
      auto startAt = PeerClock::now();
      if (rxLineFree <= startAt && startAt - rxLineFree < kPeerByteTime) startAt = rxLineFree;
      txLineFree = std::max(startAt, txLineFree) + kPeerByteTime;
      sleepUntil(txLineFree);
      if (!writeNow(std::string_view(&byte, 1))) return false;
    }
    return true;
  }

  bool writeNow(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      std::unique_lock lock(mutex);
      if (master < 0 || stopping) return false;
      const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        const auto now = PeerClock::now();
        for (ssize_t i = 0; i < n; ++i) {
          const auto value = static_cast<std::uint8_t>(bytes[done + static_cast<std::size_t>(i)]);
          log.push_back({PeerDirection::ToPc, value, now});
          toPc.push_back(static_cast<char>(value));
        }
        done += static_cast<std::size_t>(n);
        changed.notify_all();
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      // The pty's buffer is full: wait until the PC has read some of it.
      pollfd out{master, POLLOUT, 0};
      lock.unlock();
      ::poll(&out, 1, 10);
    }
    return true;
  }

  // --- the plays ---

  void itemDone() {
    bool hangUpNow = false;
    {
      std::lock_guard lock(mutex);
      ++items;
      hangUpNow = behaviour.hangUpAfterItems && items >= *behaviour.hangUpAfterItems;
    }
    if (!hangUpNow) return;
    // A hang-up throws away what the PC has not read yet; let it take the
    // last item first, so that "after N items" means N items arrived.
    awaitPcDrained();
    std::lock_guard lock(mutex);
    problem = "hung up after " + std::to_string(items) + " items, as asked";
    closeMasterLocked();
  }

  // Only the slave side can count what waits there: look through a slave fd
  // of our own for a moment (the PC's TIOCEXCL lets only root do this).
  void awaitPcDrained() {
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
  bool hungUp() {
    std::lock_guard lock(mutex);
    return master < 0;
  }
  void stopWith(std::string why) {
    std::lock_guard lock(mutex);
    if (problem.empty()) problem = std::move(why);
  }

  bool acknowledge(int lineNumber) {
    if (behaviour.silent) return true;
    if (behaviour.maxAckDelay.count() > 0) {
      std::uniform_int_distribution<long long> pick(0, behaviour.maxAckDelay.count());
      sleepUntil(PeerClock::now() + std::chrono::microseconds(pick(random)));
    }
    const bool twice = std::find(behaviour.doubleAckLines.begin(), behaviour.doubleAckLines.end(),
                                 lineNumber) != behaviour.doubleAckLines.end();
    const char acks[2] = {static_cast<char>(behaviour.ackByte),
                          static_cast<char>(behaviour.ackByte)};
    if (!send(std::string_view(acks, twice ? 2 : 1))) return false;
    itemDone();
    return !hungUp();
  }

  void playReceiveText() {
    PeerReceivedText got;
    int lineNumber = 0;
    auto header = [&](std::string& into) {
      const auto line = takeLine();
      if (!line) return false;
      into = *line;
      return acknowledge(lineNumber++);
    };
    if (!header(got.hpName) || !header(got.blockCount) || !header(got.lineCount)) {
      stopWith("the text header did not come");
      publishText(got);
      return;
    }
    char* end = nullptr;
    const long lines = std::strtol(got.lineCount.c_str(), &end, 10);
    if (got.lineCount.empty() || *end != '\0' || lines < 0) {
      stopWith("line count is not a number: " + got.lineCount);
      publishText(got);
      return;
    }
    for (long i = 0; i < lines; ++i) {
      const auto line = takeLine();
      if (!line) {
        stopWith("line " + std::to_string(i + 1) + " did not come");
        break;
      }
      got.lines.push_back(*line);
      if (!acknowledge(lineNumber++)) break;
    }
    if (!storeFolder.empty()) {
      got.storedAt = storeFolder / peerSafeFileName(got.hpName);
      std::ofstream out(got.storedAt, std::ios::binary | std::ios::trunc);
      for (const auto& line : got.lines) out << line << '\n';
    }
    publishText(got);
  }

  void publishText(const PeerReceivedText& got) {
    std::lock_guard lock(mutex);
    text = got;
  }

  void playReceivePicture() {
    std::vector<std::uint8_t> rows(kPeerRowSize * kPeerPictureRows, 0);
    int row = 0;
    for (; row < kPeerPictureRows; ++row) {
      if (behaviour.silent) break;
      const char request = static_cast<char>(kRowRequest);
      if (!send(std::string_view(&request, 1))) break;
      bool complete = true;
      for (std::size_t i = 0; i < kPeerRowSize; ++i) {
        const auto byte = takeByte();
        if (!byte) {
          complete = false;
          break;
        }
        rows[static_cast<std::size_t>(row) * kPeerRowSize + i] = *byte;
      }
      if (!complete) break;
      itemDone();
      if (hungUp()) {
        ++row;
        break;
      }
    }
    if (row < kPeerPictureRows) {
      stopWith("picture stopped at row " + std::to_string(row));
    } else if (!behaviour.bytesAfterLastItem.empty()) {
      send(behaviour.bytesAfterLastItem);
    }
    const auto bmp = peerBmpFromRows(rows);
    std::filesystem::path storedAt;
    if (!storeFolder.empty()) {
      storedAt = storeFolder / "received_picture.bmp";
      std::ofstream out(storedAt, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bmp.data()),
                static_cast<std::streamsize>(bmp.size()));
    }
    std::lock_guard lock(mutex);
    picture = bmp;
    picturePath = storedAt;
  }

  void playSendPicture(const std::vector<std::uint8_t>& rows) {
    if (behaviour.silent) return;
    for (int row = 0; row < kPeerPictureRows; ++row) {
      const auto* first =
          reinterpret_cast<const char*>(rows.data()) + static_cast<std::size_t>(row) * kPeerRowSize;
      const std::string_view bytes(first, kPeerRowSize);
      bool sent = false;
      if (behaviour.shortRow && *behaviour.shortRow == row) {
        const std::size_t head = std::min(behaviour.shortRowBytes, kPeerRowSize);
        sent = send(bytes.substr(0, head));
        sleepUntil(PeerClock::now() + behaviour.shortRowPause);
        sent = sent && send(bytes.substr(head));
      } else {
        sent = send(bytes);
      }
      if (!sent) {
        stopWith("picture stopped at row " + std::to_string(row));
        return;
      }
      itemDone();
      if (hungUp()) return;
    }
    if (!behaviour.bytesAfterLastItem.empty()) send(behaviour.bytesAfterLastItem);
  }

  void run() {
    for (;;) {
      PeerPlay play = PeerPlay::None;
      const bool got = pumpUntil(std::nullopt, [this] { return requested != PeerPlay::None; });
      std::vector<std::uint8_t> rows;
      {
        std::lock_guard lock(mutex);
        if (!got) return;
        play = requested;
        requested = PeerPlay::None;
        rows = rowsToSend;
      }
      switch (play) {
        case PeerPlay::ReceiveText:
          playReceiveText();
          break;
        case PeerPlay::ReceivePicture:
          playReceivePicture();
          break;
        case PeerPlay::SendPicture:
          playSendPicture(rows);
          break;
        case PeerPlay::None:
          break;
      }
      std::lock_guard lock(mutex);
      playRunning = false;
      playDone = true;
      changed.notify_all();
    }
  }

  bool waitFor(std::chrono::milliseconds deadline, const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, deadline, done);
  }
};

std::unique_ptr<StandIn> StandIn::create(PeerBehaviour behaviour,
                                         std::filesystem::path storeFolder) {
  auto state = std::make_unique<State>();
  state->behaviour = std::move(behaviour);
  state->storeFolder = std::move(storeFolder);
  state->random = std::mt19937(state->behaviour.randomStart);

  state->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (state->master < 0 || ::grantpt(state->master) != 0 || ::unlockpt(state->master) != 0)
    return nullptr;
  char name[128];
  if (::ptsname_r(state->master, name, sizeof name) != 0) return nullptr;
  state->slavePath = name;

  // A new pty slave starts canonical with echo: the stale bytes would be
  // echoed back and held until a line end. Make it a plain byte pipe before
  // anything is written, then let go of it: the master reports a hang-up
  // only while nobody holds a slave fd, and that is how the PC's close is
  // seen. The settings stay with the pair after the slave is closed.
  {
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return nullptr;
    termios raw{};
    const bool ok = ::tcgetattr(slave, &raw) == 0 &&
                    (::cfmakeraw(&raw), ::tcsetattr(slave, TCSANOW, &raw) == 0);
    ::close(slave);
    if (!ok) return nullptr;
  }
  if (::fcntl(state->master, F_SETFL, ::fcntl(state->master, F_GETFL) | O_NONBLOCK) != 0)
    return nullptr;

  // Opens and closes of the slave by anyone from now on: the PC's.
  state->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->inotifyFd < 0 || ::inotify_add_watch(state->inotifyFd, name, IN_OPEN | IN_CLOSE) < 0)
    return nullptr;
  int wake[2];
  if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) return nullptr;
  state->wakeRead = wake[0];
  state->wakeWrite = wake[1];
  state->masterHungUp = true;

  if (!state->behaviour.staleBytes.empty() && !state->writeNow(state->behaviour.staleBytes))
    return nullptr;

  State* raw = state.get();
  state->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<StandIn>(new StandIn(std::move(state)));
}

StandIn::StandIn(std::unique_ptr<State> state) : state_(std::move(state)) {}

StandIn::~StandIn() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake();
  if (state_->thread.joinable()) state_->thread.join();
}

const std::string& StandIn::slavePath() const { return state_->slavePath; }

bool StandIn::start(PeerPlay play) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->playRunning || play == PeerPlay::None) return false;
    if (play == PeerPlay::SendPicture && state_->rowsToSend.empty())
      state_->rowsToSend = peerTestPictureRows();
    state_->requested = play;
    state_->playRunning = true;
    state_->playDone = false;
    state_->items = 0;
    state_->problem.clear();
  }
  state_->wake();
  return true;
}

bool StandIn::startSendPicture(std::span<const std::uint8_t> rows) {
  if (rows.size() != kPeerRowSize * kPeerPictureRows) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->playRunning) return false;
    state_->rowsToSend.assign(rows.begin(), rows.end());
  }
  return start(PeerPlay::SendPicture);
}

bool StandIn::waitPlayDone(std::chrono::milliseconds deadline) {
  return state_->waitFor(deadline, [this] { return state_->playDone; });
}

bool StandIn::waitPcOpened(std::chrono::milliseconds deadline) {
  return state_->waitFor(deadline, [this] { return state_->pcSeenOpen || state_->opens > 0; });
}

bool StandIn::waitPcClosed(std::chrono::milliseconds deadline) {
  return state_->waitFor(deadline, [this] { return state_->pcClosedLocked(); });
}

bool StandIn::waitBytesFromPc(std::size_t count, std::chrono::milliseconds deadline) {
  return state_->waitFor(deadline, [this, count] { return state_->fromPc.size() >= count; });
}

bool StandIn::writeToPc(std::string_view bytes) { return state_->writeNow(bytes); }

void StandIn::hangUp() {
  {
    std::lock_guard lock(state_->mutex);
    state_->hangUpRequested = true;
  }
  state_->wake();
  // The thread closes the master: it may be polling on it right now.
  state_->waitFor(std::chrono::seconds(5), [this] { return state_->master < 0; });
}

std::vector<PeerLoggedByte> StandIn::byteLog() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}
std::string StandIn::bytesFromPc() const {
  std::lock_guard lock(state_->mutex);
  return state_->fromPc;
}
std::string StandIn::bytesToPc() const {
  std::lock_guard lock(state_->mutex);
  return state_->toPc;
}
PeerReceivedText StandIn::receivedText() const {
  std::lock_guard lock(state_->mutex);
  return state_->text;
}
std::vector<std::uint8_t> StandIn::receivedPicture() const {
  std::lock_guard lock(state_->mutex);
  return state_->picture;
}
std::filesystem::path StandIn::storedPicturePath() const {
  std::lock_guard lock(state_->mutex);
  return state_->picturePath;
}
int StandIn::itemsDone() const {
  std::lock_guard lock(state_->mutex);
  return state_->items;
}
std::string StandIn::playProblem() const {
  std::lock_guard lock(state_->mutex);
  return state_->problem;
}

std::string peerSafeFileName(std::string_view hpName) {
  std::string name;
  for (const char c : hpName.substr(0, std::min(hpName.size(), kMaxStoredName))) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    name.push_back(keep ? c : '_');
  }
  if (name.empty()) name.assign(1, '_');
  return name + ".txt";
}

std::vector<std::uint8_t> peerBmpFromRows(std::span<const std::uint8_t> rows) {
  constexpr std::size_t kHeader = 62;
  constexpr std::size_t kStride = 52;
  std::vector<std::uint8_t> bmp(kPeerBmpSize, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  // The true sizes, as any BMP reader expects them.
  putLe32(bmp, 2, kPeerBmpSize);
  putLe32(bmp, 10, kHeader);
  putLe32(bmp, 14, 40);
  putLe32(bmp, 18, 400);
  putLe32(bmp, 22, 240);
  putLe16(bmp, 26, 1);
  putLe16(bmp, 28, 1);
  putLe32(bmp, 34, kStride * static_cast<std::size_t>(kPeerPictureRows));
  putLe32(bmp, 46, 2);
  putLe32(bmp, 50, 2);
  bmp[59] = 0xFF;  // palette entry 1: green
  for (std::size_t row = 0; row < static_cast<std::size_t>(kPeerPictureRows); ++row) {
    const std::size_t from = row * kPeerRowSize;
    if (from + kPeerRowSize > rows.size()) break;
    const std::size_t to =
        kHeader + kStride * (static_cast<std::size_t>(kPeerPictureRows) - 1 - row);
    std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(from), kPeerRowSize,
                bmp.begin() + static_cast<std::ptrdiff_t>(to));
  }
  return bmp;
}

std::vector<std::uint8_t> peerTestPictureRows() {
  constexpr int kWidth = static_cast<int>(kPeerRowSize) * 8;
  std::vector<std::uint8_t> rows(kPeerRowSize * kPeerPictureRows, 0);
  auto set = [&rows](int x, int y) {
    rows[static_cast<std::size_t>(y) * kPeerRowSize + static_cast<std::size_t>(x / 8)] |=
        static_cast<std::uint8_t>(0x80 >> (x % 8));
  };
  for (int y = 0; y < kPeerPictureRows; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool border = x < 2 || x >= kWidth - 2 || y < 2 || y >= kPeerPictureRows - 2;
      // Three "lines of text": blocks of letter-sized dashes.
      const bool textBand = (y >= 30 && y < 40) || (y >= 60 && y < 70) || (y >= 90 && y < 100);
      const bool letter =
          textBand && x >= 20 && x < 300 && (x % 12) < 8 && ((x / 12 + y / 30) % 7) != 0;
      // A diagonal and a filled box in the lower half.
      const bool diagonal = y >= 120 && x >= 20 && x < 140 && (x - 20) == (y - 120);
      const bool box = y >= 140 && y < 200 && x >= 240 && x < 360;
      if (border || letter || diagonal || box) set(x, y);
    }
  }
  return rows;
}
