// What long_transfer_probe.exe, long_file_probe.exe and the Wine tests that
// run them agree on: sizes beyond what one ReadFile or WriteFile may ask
// for, the acknowledgement value, the marked bytes of the long file, and
// the probes' exit codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace long_transfer {

// A line of 4 GiB + 9 bytes: with its LF, 10 bytes more than a 32-bit
// count holds, so a count cut to 32 bits would send 10 bytes and no LF.
inline constexpr std::uint64_t kLongLineSize = (std::uint64_t{1} << 32) + 9;
// The line sent after it, once its acknowledgement came.
inline constexpr const char* kShortLine = "end";
// One read of more than 214,748,354 bytes, where 10 ms a byte plus 100 ms
// no longer fit a signed 32-bit count of milliseconds.
inline constexpr std::size_t kLongReadSize = (std::size_t{1} << 28) + 7;
inline constexpr std::uint8_t kAck = 0x0D;

// The value of the byte at offset n of the long read.
inline constexpr std::uint8_t readByteAt(std::size_t n) {
  return static_cast<std::uint8_t>(n % 251);
}

// The long file: 4 GiB + 9 bytes, sparse but for marked bytes at the
// 32-bit boundaries and its last 9 bytes.
inline constexpr std::uint64_t kLongFileSize = (std::uint64_t{1} << 32) + 9;
inline constexpr const char* kLongFileName = "long.bin";
inline constexpr const char* kCopyName = "copy.bin";
struct Mark {
  std::uint64_t offset;
  std::uint8_t value;
};
inline constexpr Mark kMarks[] = {{0, 0x5A},
                                  {(std::uint64_t{1} << 31) - 1, 0x31},
                                  {std::uint64_t{1} << 31, 0x32},
                                  {(std::uint64_t{1} << 32) - 1, 0x41},
                                  {std::uint64_t{1} << 32, 0x42},
                                  {kLongFileSize - 1, 0x0A}};

enum Exit : int {
  kAllArrived = 0,
  kNoPort = 10,
  kNoMemory = 11,
  kLongLineNotAcknowledged = 12,
  kShortLineNotAcknowledged = 13,
  kWrongAck = 14,
  kReadShort = 15,
  kReadWrongBytes = 16,
  kFileNotOpened = 17,
  kFileReadShort = 18,
  kFileWrongBytes = 19,
  kCopyNotCreated = 20,
  kCopyWriteShort = 21,
  kCopyNotCommitted = 22,
};

// A probe's one line on standard output, how far it got, and its exit code.
inline int report(int code, const char* what, std::uint64_t count) {
  std::printf("%s: %llu\n", what, static_cast<unsigned long long>(count));
  std::fflush(stdout);
  return code;
}

}  // namespace long_transfer
