// Sixteen bytes at a time (the count: 32 where the processor can): a survey
// of a large file spends most of its time looking for line ends, and a byte
// loop costs several times the platform reads. The bytes that do not fill a
// group (the count: a step of four groups) are looked at one by one.
#include "files/line_scan.h"

#include <bit>
#include <cstring>

namespace {

constexpr std::uint8_t kNul = 0x00;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kCr = 0x0D;

using ByteLanes = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t kLaneCount = sizeof(ByteLanes);
// Four groups of lanes per step of the count; a lane counts to 255 at most
// before it is summed up.
constexpr std::size_t kGroupsPerStep = 4;
constexpr std::size_t kStepsPerSum = 255 / kGroupsPerStep;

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

// The sum of the lane counts of an area of lanes: pairs of lanes added into
// sixteen bits, then the four sums of each eight bytes gathered by one
// multiplication.
std::size_t laneSum(const std::uint8_t* lanes, std::size_t width) {
  constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
  constexpr std::uint64_t kEveryWord = 0x0001000100010001ull;
  std::size_t sum = 0;
  for (std::size_t at = 0; at < width; at += sizeof(std::uint64_t)) {
    std::uint64_t part = 0;
    std::memcpy(&part, lanes + at, sizeof part);
    const std::uint64_t words = (part & kEvenBytes) + ((part >> 8) & kEvenBytes);
    sum += static_cast<std::size_t>((words * kEveryWord) >> 48);
  }
  return sum;
}

// The count, for lanes of 16 bytes (every processor: the compiler makes
// them of whatever vectors it has) or of 32 (x86 processors that have them:
// the survey's scan then costs half). Vectors pass only by reference here,
// so that the wide ones never cross a call made without them. The bytes
// after the last whole step are left to the caller.

template <typename Lanes>
[[gnu::always_inline]] inline void takeGroup(const std::uint8_t* group, Lanes& ends, Lanes& crs) {
  constexpr std::size_t kWidth = sizeof(Lanes);
  Lanes here;
  std::memcpy(&here, group, kWidth);
  const auto cr = reinterpret_cast<Lanes>(here == kCr);
  // A lane that compares equal is all ones, so subtracting it adds one.
  ends -= reinterpret_cast<Lanes>((here == kNul) | (here == kLf)) | cr;
  crs |= cr;
}

// The pairs that start in data[from, to), one byte at a time.
std::size_t crLfPairsAt(const std::uint8_t* data, std::size_t size, std::size_t from,
                        std::size_t to) {
  std::size_t pairs = 0;
  for (std::size_t at = from; at < to; ++at)
    if (data[at] == kCr && at + 1 < size && data[at + 1] == kLf) ++pairs;
  return pairs;
}

template <typename Lanes>
[[gnu::always_inline]] inline std::size_t countSteps(const std::uint8_t* data, std::size_t size,
                                                     LineEndBytes& found) {
  constexpr std::size_t kWidth = sizeof(Lanes);
  constexpr std::size_t kStep = kGroupsPerStep * kWidth;
  std::size_t at = 0;
  while (at + kStep <= size) {
    const std::size_t from = at;
    Lanes ends{};
    Lanes crs{};
    for (std::size_t step = 0; step < kStepsPerSum && at + kStep <= size; ++step) {
      takeGroup<Lanes>(data + at, ends, crs);
      takeGroup<Lanes>(data + at + kWidth, ends, crs);
      takeGroup<Lanes>(data + at + 2 * kWidth, ends, crs);
      takeGroup<Lanes>(data + at + 3 * kWidth, ends, crs);
      at += kStep;
    }
    std::uint8_t lanes[kWidth];
    std::memcpy(lanes, &ends, kWidth);
    found.ends += laneSum(lanes, kWidth);
    // The pairs need a second look, at each group and the byte after it,
    // only where a CR was seen: most texts have none, or one per line. A
    // group that ends the bytes has no byte after it.
    std::memcpy(lanes, &crs, kWidth);
    if (laneSum(lanes, kWidth) == 0) continue;
    Lanes pairs{};
    std::size_t group = from;
    for (; group < at && group + kWidth < size; group += kWidth) {
      Lanes here;
      Lanes next;
      std::memcpy(&here, data + group, kWidth);
      std::memcpy(&next, data + group + 1, kWidth);
      pairs -= reinterpret_cast<Lanes>((here == kCr) & (next == kLf));
    }
    std::memcpy(lanes, &pairs, kWidth);
    found.crLfPairs += laneSum(lanes, kWidth) + crLfPairsAt(data, size, group, at);
  }
  return at;
}

std::size_t countNarrowSteps(const std::uint8_t* data, std::size_t size, LineEndBytes& found) {
  return countSteps<ByteLanes>(data, size, found);
}

// The one part that is x86's own: a target attribute and a processor
// query that no other processor's compiler knows.
#if defined(__x86_64__) || defined(__i386__)
using WideLanes = std::uint8_t __attribute__((vector_size(32)));

[[gnu::target("avx2")]] std::size_t countWideSteps(const std::uint8_t* data, std::size_t size,
                                                   LineEndBytes& found) {
  return countSteps<WideLanes>(data, size, found);
}

bool haveWideLanes() {
  static const bool have = __builtin_cpu_supports("avx2") != 0;
  return have;
}
#else
std::size_t countWideSteps(const std::uint8_t* data, std::size_t size, LineEndBytes& found) {
  return countNarrowSteps(data, size, found);
}

bool haveWideLanes() { return false; }
#endif

}  // namespace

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
