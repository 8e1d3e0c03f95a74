// First cut: the interface only; the plays follow.
#include "peer/standin.h"

struct StandIn::State {
  std::string slavePath;
};

StandIn::StandIn(std::unique_ptr<State> state) : state_(std::move(state)) {}
StandIn::~StandIn() = default;

std::unique_ptr<StandIn> StandIn::create(PeerBehaviour, std::filesystem::path) { return nullptr; }
const std::string& StandIn::slavePath() const { return state_->slavePath; }
bool StandIn::start(PeerPlay) { return false; }
bool StandIn::startSendPicture(std::span<const std::uint8_t>) { return false; }
bool StandIn::waitPlayDone(std::chrono::milliseconds) { return false; }
bool StandIn::waitPcOpened(std::chrono::milliseconds) { return false; }
bool StandIn::waitPcClosed(std::chrono::milliseconds) { return false; }
bool StandIn::waitBytesFromPc(std::size_t, std::chrono::milliseconds) { return false; }
bool StandIn::writeToPc(std::string_view) { return false; }
void StandIn::hangUp() {}
std::vector<PeerLoggedByte> StandIn::byteLog() const { return {}; }
std::string StandIn::bytesFromPc() const { return {}; }
std::string StandIn::bytesToPc() const { return {}; }
PeerReceivedText StandIn::receivedText() const { return {}; }
std::vector<std::uint8_t> StandIn::receivedPicture() const { return {}; }
std::filesystem::path StandIn::storedPicturePath() const { return {}; }
int StandIn::itemsDone() const { return 0; }
std::string StandIn::playProblem() const { return {}; }
std::string peerSafeFileName(std::string_view) { return "_.txt"; }
std::vector<std::uint8_t> peerBmpFromRows(std::span<const std::uint8_t>) { return {}; }
std::vector<std::uint8_t> peerTestPictureRows() { return {}; }
