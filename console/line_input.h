// Line input from a source that is not a console (a file or a pipe): lines
// end at CR LF, a lone CR or a lone LF; the bytes read beyond the line end
// wait for the next call. Shared by both console backends.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

// Fills the span with up to its size in bytes; yields the count, 0 at the
// end of input. A read error that is not a broken pipe sets failed.
using InputRead = std::function<std::size_t(std::span<char> into, bool& failed)>;

// The longest line taken, in bytes. A line that passes it (input that never
// ends a line: /dev/zero, a huge file without line ends) is the end of the
// input, so that memory stays bounded; nothing after it is read.
inline constexpr std::size_t kLongestInputLine = 65536;

// The one line the console shows when input ends that way.
inline constexpr std::string_view kLongLineNotice =
    "Input line longer than 65536 bytes: taken as the end of input.";

// Texts end at their first NUL, so a NUL typed or piped in cuts the line;
// every way of reading a line ends with this.
std::string cutAtNul(std::string line);

class LineInput {
 public:
  explicit LineInput(InputRead read);
  // The next line; the single byte 0x04 when input ended with nothing left,
  // or with a line longer than kLongestInputLine (and from then on).
  std::string readLine();
  // Whether input ended at a line that was too long.
  bool endedAtLongLine() const { return endedAtLongLine_; }

 private:
  InputRead read_;
  std::mutex lock_;
  std::string pending_;
  // The last line ended at a CR that was the last byte read: an LF at the
  // start of the next read is the second half of that CR LF.
  bool skipLineFeed_ = false;
  bool endedAtLongLine_ = false;
};

// input.readLine(), with kLongLineNotice shown on the console the first
// time it ends input.
std::string readLineNotingLongLine(LineInput& input);
