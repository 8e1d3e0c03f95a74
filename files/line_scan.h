// Where lines end in a stretch of bytes: the one scan behind the line reads
// and the line tally of the open file. Inside the files module only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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
