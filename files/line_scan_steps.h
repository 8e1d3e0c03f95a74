// The line-end count's inner steps, shared by the scan every processor runs
// (16-byte lanes) and the one that is x86's own (32-byte lanes, in
// line_scan_x86.cpp): files/ itself is their only user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "files/line_scan.h"

namespace line_scan_steps {

constexpr std::uint8_t kNul = 0x00;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kCr = 0x0D;

// Four groups of lanes per step of the count; a lane counts to 255 at most
// before it is summed up.
constexpr std::size_t kGroupsPerStep = 4;
constexpr std::size_t kStepsPerSum = 255 / kGroupsPerStep;

// The sum of the lane counts of an area of lanes: pairs of lanes added into
// sixteen bits, then the four sums of each eight bytes gathered by one
// multiplication.
inline std::size_t laneSum(const std::uint8_t* lanes, std::size_t width) {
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
inline std::size_t crLfPairsAt(const std::uint8_t* data, std::size_t size, std::size_t from,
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

// The count in 16-byte lanes, which every processor has (line_scan.cpp).
std::size_t countNarrowSteps(const std::uint8_t* data, std::size_t size, LineEndBytes& found);

// The count in the widest lanes this processor may have: 32 bytes where an
// x86 processor has AVX2, else the narrow count. A backend of its own, one
// per kind of processor, picked by CMake.
std::size_t countWideSteps(const std::uint8_t* data, std::size_t size, LineEndBytes& found);
// Whether countWideSteps really goes wider than countNarrowSteps here.
bool haveWideLanes();

}  // namespace line_scan_steps
