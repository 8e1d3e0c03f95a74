// Where lines end in a stretch of bytes: the one scan behind the line reads
// and the line tally of the open file. Inside the files module only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// LF, CR and NUL each end a line; a CR with an LF right after it ends one
// line with both. Inline: the line reads ask it of every line's end.
inline bool isLineEnd(std::uint8_t byte) { return byte == 0x0A || byte == 0x0D || byte == 0x00; }

// Where the first LF, CR or NUL of bytes stands; bytes.size() when there is
// none.
std::size_t findLineEnd(std::span<const std::uint8_t> bytes);

// The line-end bytes of a stretch, and how many CR LF pairs lie wholly in it.
struct LineEndBytes {
  std::size_t ends = 0;
  std::size_t crLfPairs = 0;
};
LineEndBytes countLineEndBytes(std::span<const std::uint8_t> bytes);

// The widths of lane the count can take: 16 bytes on every processor, 32
// on an x86 processor that has AVX2 (asked once, at run time).
enum class LaneWidth { Narrow, Wide };
// The widths this processor runs, narrowest first. countLineEndBytes takes
// the last of them; the tests take each, so that the narrow count, the one
// every other processor runs, is tried where a wider one exists too.
std::vector<LaneWidth> laneWidthsHere();
// countLineEndBytes with lanes of the given width, one of laneWidthsHere().
LineEndBytes countLineEndBytesWith(LaneWidth width, std::span<const std::uint8_t> bytes);
