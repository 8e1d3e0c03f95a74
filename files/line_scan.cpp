// Sixteen bytes at a time (the count: 32 where the processor can): a survey
// of a large file spends most of its time looking for line ends, and a byte
// loop costs several times the platform reads. The bytes that do not fill a
// group (the count: a step of four groups) are looked at one by one.
#include "files/line_scan.h"

#include <bit>
#include <cstring>

#include "files/line_scan_steps.h"

using namespace line_scan_steps;

namespace {

using ByteLanes = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t kLaneCount = sizeof(ByteLanes);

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

// The first lane that is set, of lanes that have one: a line's end is
// found in its group without a second look at its bytes one by one.
std::size_t firstSetLane(ByteLanes lanes) {
  std::uint64_t halves[2];
  std::memcpy(halves, &lanes, sizeof halves);
  const auto inHalf = [](std::uint64_t half) {
    const int bit = std::endian::native == std::endian::little ? std::countr_zero(half)
                                                               : std::countl_zero(half);
    return static_cast<std::size_t>(bit / 8);
  };
  return halves[0] != 0 ? inHalf(halves[0]) : sizeof halves[0] + inHalf(halves[1]);
}

}  // namespace

namespace line_scan_steps {

std::size_t countNarrowSteps(const std::uint8_t* data, std::size_t size, LineEndBytes& found) {
  return countSteps<ByteLanes>(data, size, found);
}

}  // namespace line_scan_steps

std::size_t findLineEnd(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  for (; at + kLaneCount <= bytes.size(); at += kLaneCount) {
    const ByteLanes ends = lineEndLanes(lanesAt(bytes.data() + at));
    if (anyLane(ends)) return at + firstSetLane(ends);
  }
  while (at < bytes.size() && !isLineEnd(bytes[at])) ++at;
  return at;
}

std::vector<LaneWidth> laneWidthsHere() {
  if (haveWideLanes()) return {LaneWidth::Narrow, LaneWidth::Wide};
  return {LaneWidth::Narrow};
}

LineEndBytes countLineEndBytes(std::span<const std::uint8_t> bytes) {
  return countLineEndBytesWith(haveWideLanes() ? LaneWidth::Wide : LaneWidth::Narrow, bytes);
}

LineEndBytes countLineEndBytesWith(LaneWidth width, std::span<const std::uint8_t> bytes) {
  LineEndBytes found;
  const std::uint8_t* data = bytes.data();
  const std::size_t size = bytes.size();
  // A width the processor lacks is taken as the narrow one.
  std::size_t at = width == LaneWidth::Wide && haveWideLanes()
                       ? countWideSteps(data, size, found)
                       : countNarrowSteps(data, size, found);
  // What is left of the steps goes sixteen at a time, then one at a time;
  // its pairs, where it holds a CR, one at a time.
  const std::size_t rest = at;
  ByteLanes ends{};
  ByteLanes crs{};
  for (; at + kLaneCount <= size; at += kLaneCount) takeGroup<ByteLanes>(data + at, ends, crs);
  std::uint8_t lanes[kLaneCount];
  std::memcpy(lanes, &ends, kLaneCount);
  found.ends += laneSum(lanes, kLaneCount);
  bool crSeen = anyLane(crs);
  for (; at < size; ++at) {
    if (isLineEnd(data[at])) ++found.ends;
    if (data[at] == kCr) crSeen = true;
  }
  if (crSeen) found.crLfPairs += crLfPairsAt(data, size, rest, size);
  return found;
}
