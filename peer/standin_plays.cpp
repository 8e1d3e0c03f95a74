// The three plays of the stand-in, each what the HP-86B does after one key:
// K1 receives a text line by line, K2 asks for a picture row by row, K3
// sends a picture row after row.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "peer/standin_state.h"

namespace {

constexpr std::uint8_t kRowRequest = 0x3F;  // any value asks for a row

// Item n's byte: from the cycle when there is one, else the fixed value.
char cycled(const std::string& cycle, std::size_t n, std::uint8_t fixed) {
  return cycle.empty() ? static_cast<char>(fixed) : cycle[n % cycle.size()];
}

}  // namespace

void StandIn::State::itemDone() {
  bool hangUpNow = false;
  {
    std::lock_guard lock(mutex);
    ++items;
    hangUpNow = behaviour.hangUpAfterItems && items >= *behaviour.hangUpAfterItems;
    if (behaviour.quietAfterItems && items == *behaviour.quietAfterItems && problem.empty())
      problem = "fell quiet after " + std::to_string(items) + " items, as asked";
  }
  if (!hangUpNow) return;
  // A hang-up throws away what the PC has not read yet; let it take the
  // last item first, so that "after N items" means N items arrived.
  awaitPcDrained();
  std::lock_guard lock(mutex);
  problem = "hung up after " + std::to_string(items) + " items, as asked";
  closeMasterLocked();
}

bool StandIn::State::fellQuiet() {
  std::lock_guard lock(mutex);
  return behaviour.quietAfterItems && items >= *behaviour.quietAfterItems;
}

void StandIn::State::stopWith(std::string why) {
  std::lock_guard lock(mutex);
  if (problem.empty()) problem = std::move(why);
}

bool StandIn::State::acknowledge(int lineNumber) {
  if (behaviour.silent) return true;
  if (behaviour.maxAckDelay.count() > 0) {
    std::uniform_int_distribution<long long> pick(0, behaviour.maxAckDelay.count());
    sleepUntil(PeerClock::now() + std::chrono::microseconds(pick(random)));
  }
  const bool twice = std::find(behaviour.doubleAckLines.begin(), behaviour.doubleAckLines.end(),
                               lineNumber) != behaviour.doubleAckLines.end();
  const char ack = cycled(behaviour.ackValues, acksSent++, behaviour.ackByte);
  const char acks[2] = {ack, ack};
  if (!send(std::string_view(acks, twice ? 2 : 1))) return false;
  itemDone();
  return !hungUp() && !fellQuiet();
}

void StandIn::State::playReceiveText() {
  PeerReceivedText got;
  int lineNumber = 0;
  const std::uint64_t lostBefore = [this] {
    std::lock_guard lock(mutex);
    return lostFromPc;
  }();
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
  // The lines go to the stored file as they come, so that a text of any
  // size is stored whole; memory keeps them only as far as holdAtMost lets.
  std::ofstream stored;
  if (!storeFolder.empty()) {
    const std::string hpName = got.hpName;
    got.storedAt =
        peerStoreNewFile(storeFolder, [&hpName](int n) { return peerTextFileName(hpName, n); }, {})
            .value_or(std::filesystem::path());
    if (!got.storedAt.empty()) stored.open(got.storedAt, std::ios::binary | std::ios::app);
  }
  std::uint64_t lineLength = 0;
  const auto keepInFile = [&stored, &lineLength](std::string_view piece) {
    lineLength += piece.size();
    if (stored.is_open()) stored.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  };
  const std::size_t held = behaviour.holdAtMost.value_or(SIZE_MAX);
  std::size_t heldBytes = 0;
  for (long i = 0; i < lines; ++i) {
    lineLength = 0;
    const auto line = takeLine(keepInFile);
    if (!line) {
      stopWith("line " + std::to_string(i + 1) + " did not come");
      break;
    }
    if (stored.is_open()) stored.put('\n');
    ++got.linesTaken;
    // A line cut by takeLine, or one past what memory keeps, is only in
    // the stored file.
    if (lineLength == line->size() && line->size() <= held - std::min(held, heldBytes)) {
      heldBytes += line->size();
      got.lines.push_back(*line);
    }
    if (!acknowledge(lineNumber++)) break;
  }
  stored.close();
  std::uint64_t lost = 0;
  {
    std::lock_guard lock(mutex);
    lost = lostFromPc - lostBefore;
  }
  if (lost > 0)
    stopWith(std::to_string(lost) +
             " bytes lost: they came faster than the stand-in took them, past what it holds");
  publishText(got);
}

void StandIn::State::publishText(const PeerReceivedText& got) {
  std::lock_guard lock(mutex);
  text = got;
}

void StandIn::State::playReceivePicture() {
  std::vector<std::uint8_t> rows(kPeerRowSize * kPeerPictureRows, 0);
  int row = 0;
  for (; row < kPeerPictureRows; ++row) {
    if (behaviour.silent) break;
    const char request = cycled(behaviour.requestValues, requestsSent++, kRowRequest);
    const bool twice =
        std::find(behaviour.doubleRequestRows.begin(), behaviour.doubleRequestRows.end(), row) !=
        behaviour.doubleRequestRows.end();
    const char requests[2] = {request, request};
    // A flush made before the first request is counted before it goes,
    // so that only a later one asks again.
    if (row == 0) takeFlushesSoFar();
    if (!send(std::string_view(requests, twice ? 2 : 1))) break;
    // The first request may be thrown away by a flush the PC makes after
    // the one that let K2 start (its open's, then each file's): asked
    // again then, until the PC's first byte comes. A request the flush
    // missed leaves one too many, which the PC leaves unread.
    if (row == 0 && !askAgainAfterFlushes(std::string_view(requests, 1))) break;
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
    if (hungUp() || fellQuiet()) {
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
  // A picture of which not one row came is nothing to keep.
  if (!storeFolder.empty() && row > 0) {
    const std::string_view bytes(reinterpret_cast<const char*>(bmp.data()), bmp.size());
    storedAt =
        peerStoreNewFile(storeFolder, peerPictureFileName, bytes).value_or(std::filesystem::path());
  }
  std::lock_guard lock(mutex);
  picture = bmp;
  picturePath = storedAt;
}

void StandIn::State::playSendPicture(const std::vector<std::uint8_t>& rows) {
  if (behaviour.silent) return;
  for (int row = 0; row < kPeerPictureRows; ++row) {
    const auto* first =
        reinterpret_cast<const char*>(rows.data()) + static_cast<std::size_t>(row) * kPeerRowSize;
    const std::string_view bytes(first, kPeerRowSize);
    bool sent = false;
    if (behaviour.shortRow && *behaviour.shortRow == row) {
      const std::size_t head = std::min(behaviour.shortRowBytes, kPeerRowSize);
      sent = send(bytes.substr(0, head));
      // The pause counts from when the PC has the head, not from when it
      // was written: a PC slow to read it would otherwise find the rest
      // there too.
      awaitPcDrained();
      sleepUntil(PeerClock::now() + behaviour.shortRowPause);
      sent = sent && send(bytes.substr(head));
    } else {
      sent = send(bytes);
    }
    bool pcLeft = false;
    {
      std::lock_guard lock(mutex);
      pcLeft = pcLeftPlayLocked();
    }
    if (!sent || pcLeft) {
      stopWith("picture stopped at row " + std::to_string(row));
      return;
    }
    itemDone();
    if (hungUp() || fellQuiet()) return;
  }
  if (!behaviour.bytesAfterLastItem.empty()) send(behaviour.bytesAfterLastItem);
}

void StandIn::State::playLoopback() {
  for (;;) {
    const auto byte = takeByte();
    if (!byte) return;
    const char echoed = static_cast<char>(*byte ^ behaviour.loopbackChange);
    if (!send(std::string_view(&echoed, 1))) return;
  }
}
