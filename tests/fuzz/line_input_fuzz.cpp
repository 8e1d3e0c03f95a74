// Line input from a pipe against a model that takes the same reads as they
// come: the input arrives in reads of random sizes, with an end of input or
// a failing read now and then between them, and the lines must not depend
// on where the reads were cut except where the rules say so (a CR that ends
// a read). The first bytes of the input choose how it is cut.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/line_input.h"
#include "fuzz_support.h"

namespace {

constexpr char kEndOfInput = '\x04';

// One read as the source answered it: bytes, or none (the end of input,
// or a failure when failed is set).
struct Delivered {
  std::string bytes;
  bool failed = false;
};

// The pipe: hands out the stream in reads whose sizes and interruptions the
// input chose, then ends for good; keeps a log of every answer it gave.
class CutSource {
 public:
  CutSource(std::string stream, std::size_t maxRead, int breakPercent, std::uint32_t randomStart)
      : stream_(std::move(stream)),
        maxRead_(maxRead),
        breakPercent_(breakPercent),
        random_(randomStart) {}

  std::size_t read(std::span<char> into, bool& failed) {
    Delivered answer;
    if (at_ < stream_.size() && !into.empty()) {
      const int roll = static_cast<int>(random_() % 100);
      if (roll < breakPercent_) {
        // A read that brings nothing in the middle: half of them fail.
        answer.failed = roll % 2 == 0;
      } else {
        std::size_t size = 1 + random_() % maxRead_;
        size = std::min({size, into.size(), stream_.size() - at_});
        answer.bytes = stream_.substr(at_, size);
        at_ += size;
      }
    }
    std::copy(answer.bytes.begin(), answer.bytes.end(), into.begin());
    failed = answer.failed;
    log_.push_back(answer);
    return answer.bytes.size();
  }

  bool drained() const { return at_ == stream_.size(); }
  std::size_t readsMade() const { return log_.size(); }
  const std::vector<Delivered>& log() const { return log_; }

 private:
  std::string stream_;
  std::size_t at_ = 0;
  std::size_t maxRead_;
  int breakPercent_;
  std::minstd_rand random_;
  std::vector<Delivered> log_;
};

std::string upToNul(std::string text) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

// The lines the reads give, taken read by read as they arrived: a line ends
// at LF, CR LF within one read, or a CR; a CR that is the last byte of a
// read makes an LF that starts the next read its pair. A read of nothing
// hands out what was gathered, or 0x04 at a true end with nothing gathered.
// A line stops at its first NUL.
std::vector<std::string> modelLines(const std::vector<Delivered>& reads) {
  std::vector<std::string> lines;
  std::string line;
  bool pairPending = false;
  auto endLine = [&] {
    lines.push_back(upToNul(line));
    line.clear();
  };
  for (const Delivered& read : reads) {
    if (read.bytes.empty()) {
      if (line.empty() && !read.failed) {
        lines.emplace_back(1, kEndOfInput);
      } else {
        endLine();
      }
      continue;
    }
    std::string_view bytes = read.bytes;
    if (pairPending && bytes.front() == '\n') bytes.remove_prefix(1);
    pairPending = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\n') {
        endLine();
      } else if (bytes[i] == '\r') {
        if (i + 1 == bytes.size()) {
          pairPending = true;
        } else if (bytes[i + 1] == '\n') {
          ++i;
        }
        endLine();
      } else {
        line.push_back(bytes[i]);
      }
    }
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  constexpr std::array<std::size_t, 8> kMaxReads = {1, 2, 3, 5, 8, 64, 1000, 4096};
  const std::size_t maxRead = kMaxReads[provider.ConsumeIntegralInRange<std::size_t>(0, 7)];
  const int breakPercent = provider.ConsumeIntegralInRange<int>(0, 30);
  const auto randomStart = provider.ConsumeIntegral<std::uint32_t>();
  CutSource source(provider.ConsumeRemainingBytesAsString(), maxRead, breakPercent, randomStart);

  LineInput input(
      [&source](std::span<char> into, bool& failed) { return source.read(into, failed); });

  // Read lines until a call has met the end for good: the stream is used up
  // and that call had to read (so nothing was pending any more).
  std::vector<std::string> lines;
  const std::size_t callLimit = 3 * size + 8;
  for (;;) {
    const bool drainedBefore = source.drained();
    const std::size_t readsBefore = source.readsMade();
    lines.push_back(input.readLine());
    if (drainedBefore && source.readsMade() > readsBefore) break;
    FUZZ_CHECK(lines.size() < callLimit, "readLine never reached the end of the input");
  }
  // Nothing is left: one more call reads again and says so.
  lines.push_back(input.readLine());
  FUZZ_CHECK(lines.back() == std::string(1, kEndOfInput), "the end of input did not stay the end");

  const std::vector<std::string> expected = modelLines(source.log());
  FUZZ_CHECK(lines.size() == expected.size(), "readLine gave " + std::to_string(lines.size()) +
                                                  " lines, the model " +
                                                  std::to_string(expected.size()));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    FUZZ_CHECK(lines[i] == expected[i], "line " + std::to_string(i) + " is " +
                                            visibleBytes(lines[i]) + ", the model has " +
                                            visibleBytes(expected[i]) + " (reads of at most " +
                                            std::to_string(maxRead) + ")");
  }
  return 0;
}
