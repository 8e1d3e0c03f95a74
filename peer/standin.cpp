// The HP-86B stand-in: making one on either line, its thread's loop (wait
// for a key, play it), and the calls the tests and the demo make.
#include <fcntl.h>
#include <unistd.h>

#include "peer/standin_state.h"

void StandIn::State::run() {
  // A plug echoes until the stand-in stops; the pump below then only ends.
  if (behaviour.loopback) playLoopback();
  for (;;) {
    PeerPlay play = PeerPlay::None;
    const bool got = pumpUntil(std::nullopt, [this] { return requested != PeerPlay::None; });
    std::vector<std::uint8_t> rows;
    {
      std::lock_guard lock(mutex);
      if (!got) return;
      play = requested;
      requested = PeerPlay::None;
      closesAtPlayStart = closes;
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
    playDone = true;
    // Ready for the next play only by a flush the PC made after it had the
    // last of this one, which it cannot make before; one made before (its
    // opening's, or one of a program that is ending) says nothing about the
    // next, and Wine's server keeps a port open from one Windows program to
    // the next, so no close need be seen in between.
    flushedSinceOpen = pcFlushes > flushesAtLastSend;
    changed.notify_all();
    // A key pressed meanwhile: its play follows at once.
    if (!nextPlays.empty()) {
      beginLocked(nextPlays.front());
      nextPlays.erase(nextPlays.begin());
    } else {
      playRunning = false;
    }
  }
}

void StandIn::State::beginLocked(PeerPlay play) {

  if (play == PeerPlay::SendPicture && rowsToSend.empty()) rowsToSend = peerTestPictureRows();
  requested = play;
  playRunning = true;
  playDone = false;
  items = 0;
  problem.clear();
}

std::unique_ptr<StandIn> StandIn::create(PeerBehaviour behaviour,
                                         std::filesystem::path storeFolder) {
  auto state = std::make_unique<State>();
  if (!state->openPseudoTerminal()) return nullptr;
  return start(std::move(state), std::move(behaviour), std::move(storeFolder));
}

std::unique_ptr<StandIn> StandIn::onStream(int connectedFd, PeerBehaviour behaviour,
                                           std::filesystem::path storeFolder) {
  auto state = std::make_unique<State>();
  if (!state->takeStream(connectedFd)) return nullptr;
  return start(std::move(state), std::move(behaviour), std::move(storeFolder));
}

std::unique_ptr<StandIn> StandIn::start(std::unique_ptr<State> state, PeerBehaviour behaviour,
                                        std::filesystem::path storeFolder) {
  // No lock is needed for these fields, as the thread does not exist yet.
  state->behaviour = std::move(behaviour);
  state->storeFolder = std::move(storeFolder);
  state->random = std::mt19937(state->behaviour.randomStart);
  int wake[2];
  // Non-blocking, so that neither end of the wake pipe can hold up its user; close-on-exec, so
  // that a program started by this process does not inherit it.
  if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) return nullptr;
  state->wakeRead = wake[0];
  state->wakeWrite = wake[1];

  // Written before the thread starts, so these bytes go out ahead of any play.
  if (!state->behaviour.staleBytes.empty() && !state->writeNow(state->behaviour.staleBytes))
    return nullptr;

  // The State stays at the same address when its unique_ptr moves into the StandIn, so the
  // thread's raw pointer holds until the destructor joins it.
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<StandIn>(new StandIn(std::move(state)));
}

StandIn::StandIn(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The order matters: the flag first, then the wake so that a waiting thread looks at it, then the
// join. Freeing the State earlier would pull it from under the thread.
StandIn::~StandIn() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake();
  if (state_->thread.joinable()) state_->thread.join();
}

const std::string& StandIn::slavePath() const { return state_->slavePath; }

// Locked because the thread changes master on a hang-up; the result is negative afterwards.
int StandIn::masterFd() const {
  std::lock_guard lock(state_->mutex);
  return state_->master;
}

bool StandIn::start(PeerPlay play) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->playRunning || play == PeerPlay::None) return false;
    state_->beginLocked(play);
  }
  state_->wake();
  return true;
}

bool StandIn::startNext(PeerPlay play) {
  {
    std::lock_guard lock(state_->mutex);
    if (play == PeerPlay::None) return false;
    if (state_->playRunning) {
      state_->nextPlays.push_back(play);
      return true;
    }
    state_->beginLocked(play);
  }
  state_->wake();
  return true;
}

// Takes exactly one full picture, 240 rows of 50 bytes or 12000 bytes, and refuses any other size.
// The lock ends before start is called, since start takes the mutex itself.
bool StandIn::startSendPicture(std::span<const std::uint8_t> rows) {
  if (rows.size() != kPeerRowSize * kPeerPictureRows) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->playRunning) return false;
    state_->rowsToSend.assign(rows.begin(), rows.end());
  }
  return start(PeerPlay::SendPicture);
}

// The answer stays true until the next start, and a deadline of zero serves as a plain look.
bool StandIn::waitPlayDone(std::chrono::milliseconds deadline) {
  return state_->waitFor(deadline, [this] { return state_->playDone; });
}

// An opening that is already past counts too, even if the PC has closed the port since.
bool StandIn::waitPcOpened(std::chrono::milliseconds deadline) {
  return state_->waitFor(deadline, [this] { return state_->pcSeenOpen || state_->opens > 0; });
}

bool StandIn::waitPcClosed(std::chrono::milliseconds deadline) {
  return state_->waitFor(deadline, [this] { return state_->pcClosedLocked(); });
}

bool StandIn::waitPcReady(std::chrono::milliseconds deadline) {
  return state_->waitFor(deadline, [this] {
    return state_->flushedSinceOpen && !state_->pcClosedLocked();
  });
}

bool StandIn::waitBytesFromPc(std::size_t count, std::chrono::milliseconds deadline) {
  return state_->waitFor(deadline, [this, count] { return state_->fromPcCount >= count; });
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

// This and the getters below return copies made under the lock, so the caller never shares data
// the thread is still changing.
std::vector<PeerLoggedByte> StandIn::byteLog() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}
std::string StandIn::bytesFromPc() const {
  std::lock_guard lock(state_->mutex);
  return state_->bytesLocked(PeerDirection::FromPc);
}
std::string StandIn::bytesToPc() const {
  std::lock_guard lock(state_->mutex);
  return state_->bytesLocked(PeerDirection::ToPc);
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
// Each getter locks on its own, so values read one after another during a play may come from
// different moments; wait for its end to get a matching set.
int StandIn::itemsDone() const {
  std::lock_guard lock(state_->mutex);
  return state_->items;
}
std::string StandIn::playProblem() const {
  std::lock_guard lock(state_->mutex);
  return state_->problem;
}
