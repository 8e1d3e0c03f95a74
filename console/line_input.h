// Line input from a source that is not a console (a file or a pipe): lines
// end at CR LF, a lone CR or a lone LF; the bytes read beyond the line end
// wait for the next call. Shared by both console backends.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <string>

// Fills the span with up to its size in bytes; yields the count, 0 at the
// end of input. A read error that is not a broken pipe sets failed.
using InputRead = std::function<std::size_t(std::span<char> into, bool& failed)>;

// Texts end at their first NUL, so a NUL typed or piped in cuts the line;
// every way of reading a line ends with this.
std::string cutAtNul(std::string line);

class LineInput {
 public:
  explicit LineInput(InputRead read);
  // The next line; the single byte 0x04 when input ended with nothing left.
  std::string readLine();

 private:
  InputRead read_;
  std::mutex lock_;
  std::string pending_;
  // The last line ended at a CR that was the last byte read: an LF at the
  // start of the next read is the second half of that CR LF.
  bool skipLineFeed_ = false;
};
