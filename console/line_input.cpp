// Line input from a file or a pipe.
#include "console/line_input.h"

#include <array>
#include <string_view>
#include <utility>

#include "console/console.h"

namespace {

// Bytes asked for in one read; a line may still be any length.
constexpr std::size_t kReadSize = 4096;

}  // namespace

std::string cutAtNul(std::string line) {
  const std::size_t nul = line.find('\0');
  if (nul != std::string::npos) line.resize(nul);
  return line;
}

LineInput::LineInput(InputRead read) : read_(std::move(read)) {}

std::string LineInput::readLine() {
  const std::lock_guard<std::mutex> guard(lock_);
  if (endedAtLongLine_) return std::string(1, kEndOfInput);

  // Start with what the last call read beyond its line end.
  std::string line = std::move(pending_);
  pending_.clear();
  std::size_t lookFrom = 0;
  std::array<char, kReadSize> chunk;

  for (;;) {
    // Look for the line end only in bytes not yet looked at, so that a long
    // line gathered over many reads costs no more than reading it.
    const std::size_t end = line.find_first_of("\r\n", lookFrom);
    if ((end != std::string::npos ? end : line.size()) > kLongestInputLine) {
      endedAtLongLine_ = true;
      pending_.clear();
      return std::string(1, kEndOfInput);
    }
    if (end != std::string::npos) {
      std::size_t next = end + 1;
      if (line[end] == '\r') {
        if (next < line.size()) {
          if (line[next] == '\n') ++next;
        } else {
          // The CR is the last byte to hand. Waiting to see whether an LF
          // follows could block a dialogue, so the line ends here and an LF
          // that starts the next read is taken as the rest of this CR LF.
          skipLineFeed_ = true;
        }
      }
      pending_ = line.substr(next);
      line.resize(end);
      return cutAtNul(std::move(line));
    }
    lookFrom = line.size();

    bool failed = false;
    std::size_t count = read_(std::span<char>(chunk), failed);
    if (count == 0) {
      // End of input, or a read error: the line is what was gathered. Only a
      // true end with nothing gathered says "no more input".
      if (line.empty() && !failed) return std::string(1, kEndOfInput);
      return cutAtNul(std::move(line));
    }
    std::string_view arrived(chunk.data(), count);
    if (skipLineFeed_) {
      skipLineFeed_ = false;
      if (arrived.front() == '\n') arrived.remove_prefix(1);
    }
    line.append(arrived);
  }
}

std::string readLineNotingLongLine(LineInput& input) {
  const bool endedBefore = input.endedAtLongLine();
  std::string line = input.readLine();
  if (!endedBefore && input.endedAtLongLine()) {
    // The prompt the line was typed at ends first.
    printLine({});
    printLine(kLongLineNotice);
  }
  return line;
}
