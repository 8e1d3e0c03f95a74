// Sixteen bytes at a time: a survey of a large file spends most of its time
// looking for line ends, and a byte loop costs several times the platform
// reads. The bytes that do not fill a group of sixteen are looked at one by
// one.
#include "files/line_scan.h"

#include <cstring>

namespace {

constexpr std::uint8_t kNul = 0x00;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kCr = 0x0D;

using ByteLanes = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t kLaneCount = sizeof(ByteLanes);
// A lane counts to 255 at most before it is summed up.
constexpr std::size_t kStepsPerSum = 255;

ByteLanes lanesAt(const std::uint8_t* bytes) {
  ByteLanes lanes;
  std::memcpy(&lanes, bytes, kLaneCount);
  return lanes;
}

// All ones in each lane that holds a line end, zero elsewhere.
ByteLanes lineEndLanes(ByteLanes here) {
  return reinterpret_cast<ByteLanes>((here == kNul) | (here == kLf) | (here == kCr));
}

bool anyLane(ByteLanes lanes) {
  std::uint64_t halves[2];
  std::memcpy(halves, &lanes, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

}  // namespace

bool isLineEnd(std::uint8_t byte) { return byte == kLf || byte == kCr || byte == kNul; }

std::size_t findLineEnd(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  while (at + kLaneCount <= bytes.size() && !anyLane(lineEndLanes(lanesAt(bytes.data() + at)))) {
    at += kLaneCount;
  }
  while (at < bytes.size() && !isLineEnd(bytes[at])) ++at;
  return at;
}

LineEndBytes countLineEndBytes(std::span<const std::uint8_t> bytes) {
  LineEndBytes found;
  const std::size_t size = bytes.size();
  std::size_t at = 0;
  // Each step also looks at the byte after its sixteen, for the LF of a pair.
  while (at + kLaneCount < size) {
    ByteLanes ends{};
    ByteLanes pairs{};
    for (std::size_t step = 0; step < kStepsPerSum && at + kLaneCount < size; ++step) {
      const ByteLanes here = lanesAt(bytes.data() + at);
      const ByteLanes next = lanesAt(bytes.data() + at + 1);
      // A lane that compares equal is all ones, so subtracting it adds one.
      ends -= lineEndLanes(here);
      pairs -= reinterpret_cast<ByteLanes>((here == kCr) & (next == kLf));
      at += kLaneCount;
    }
    for (std::size_t lane = 0; lane < kLaneCount; ++lane) {
      found.ends += ends[lane];
      found.crLfPairs += pairs[lane];
    }
  }
  for (; at < size; ++at) {
    if (isLineEnd(bytes[at])) ++found.ends;
    if (bytes[at] == kCr && at + 1 < size && bytes[at + 1] == kLf) ++found.crLfPairs;
  }
  return found;
}
