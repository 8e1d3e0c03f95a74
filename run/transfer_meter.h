// What a command shows while a file crosses the line and when it has: the
// counting line, its sizes and times, and the closing line's figures.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// A size as people read it: "345 B", "9.6 kB", "23 kB", "1.5 MB" (1000 to
// the next unit, as the sizes of files and disks are given; rounded down,
// so that a figure never shows more than went).
std::string sizeText(std::uint64_t bytes);

// A time as a clock shows it: "0:07", "12:30", "1:02:03" (whole seconds,
// rounded down).
std::string durationText(std::chrono::milliseconds time);

// Where a transfer stands: items (lines or rows) and bytes done and in all.
struct TransferReading {
  std::string_view item;  // "Line", "Row"
  std::int64_t done = 0;
  std::int64_t total = 0;
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;
  std::chrono::milliseconds elapsed{0};  // since the HP-86B began
};

// "Line 165 of 400 (41 %), 9.6 kB of 23 kB, 0:17 left": the time left at
// the rate measured so far; "--:-- left" before there is a rate. More done
// than the total (a file that grew) counts as the total.
std::string progressText(const TransferReading& reading);
// The same, shortened to at most width characters rather than wrapped on a
// narrow terminal: the sizes go first, then the time left, then the words,
// down to "165/400", and that cut at the width.
std::string progressTextWithin(const TransferReading& reading, std::size_t width);

// The progress line shown on a terminal while the transfer goes on, written
// over itself; the closing line takes its place.
class TransferMeter {
 public:
  explicit TransferMeter(std::string_view item, std::int64_t total, std::uint64_t bytesTotal);
  // The HP-86B has begun: the clock of the rate and the closing line.
  void start();
  void update(std::int64_t done, std::uint64_t bytesDone);
  // The line shown (if any) made blank, ready for the next line.
  void clear();
  std::chrono::milliseconds elapsed() const;
  std::int64_t done() const { return reading_.done; }
  std::uint64_t bytesDone() const { return reading_.bytesDone; }

 private:
  using Clock = std::chrono::steady_clock;
  TransferReading reading_;
  Clock::time_point startedAt_;
  Clock::time_point shownAt_;
  bool started_ = false;
  std::size_t shownWidth_ = 0;
};
