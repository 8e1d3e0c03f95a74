#include "run/transfer_meter.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "console/console.h"

namespace {

// How often the counting line is written at most: a terminal is not to be
// flooded by the short lines of a fast transfer.
constexpr std::chrono::milliseconds kRedrawEvery{100};

std::string twoDigits(std::int64_t value) {
  std::string text(value < 10 ? 1 : 0, '0');
  text.append(decimalText(value));
  return text;
}

}  // namespace

std::string sizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kStep = 1000;
  constexpr std::string_view kUnits[] = {"kB", "MB", "GB", "TB"};
  if (bytes < kStep) return decimalText(static_cast<std::int64_t>(bytes)) + " B";
  std::uint64_t unitSize = kStep;
  std::size_t unit = 0;
  while (unit + 1 < std::size(kUnits) && bytes / unitSize >= kStep) {
    unitSize *= kStep;
    ++unit;
  }
  const std::uint64_t whole = bytes / unitSize;
  std::string text = decimalText(static_cast<std::int64_t>(whole));
  // One decimal below ten of a unit, where it still tells something.
  if (whole < 10) {
    const std::uint64_t tenths = (bytes % unitSize) * 10 / unitSize;
    text.push_back('.');
    text.append(decimalText(static_cast<std::int64_t>(tenths)));
  }
  text.push_back(' ');
  text.append(kUnits[unit]);
  return text;
}

std::string durationText(std::chrono::milliseconds time) {
  const std::int64_t seconds = std::max<std::int64_t>(0, time.count() / 1000);
  const std::int64_t hours = seconds / 3600;
  const std::int64_t minutes = seconds / 60 % 60;
  std::string text =
      hours > 0 ? decimalText(hours) + ":" + twoDigits(minutes) : decimalText(minutes);
  return text + ":" + twoDigits(seconds % 60);
}

std::string progressText(const TransferReading& reading) {
  const std::int64_t total = std::max<std::int64_t>(reading.total, 0);
  const std::int64_t done = std::clamp<std::int64_t>(reading.done, 0, total);
  const std::uint64_t bytesDone = std::min(reading.bytesDone, reading.bytesTotal);
  const std::int64_t percent = total == 0 ? 100 : done * 100 / total;
  std::string text = std::string(reading.item) + " " + decimalText(reading.done) + " of " +
                     decimalText(total) + " (" + decimalText(percent) + " %), " +
                     sizeText(bytesDone) + " of " + sizeText(reading.bytesTotal) + ", ";
  if (bytesDone >= reading.bytesTotal) return text + "0:00 left";
  if (bytesDone == 0 || reading.elapsed.count() <= 0) return text + "--:-- left";
  // The rest at the rate so far, in the same wide terms as the sizes.
  const double perByte =
      static_cast<double>(reading.elapsed.count()) / static_cast<double>(bytesDone);
  const double left = perByte * static_cast<double>(reading.bytesTotal - bytesDone);
  return text + durationText(std::chrono::milliseconds(static_cast<std::int64_t>(left))) + " left";
}

std::string progressTextWithin(const TransferReading& reading, std::size_t width) {
  std::string full = progressText(reading);
  if (full.size() <= width) return full;
  const std::int64_t total = std::max<std::int64_t>(reading.total, 0);
  const std::int64_t done = std::clamp<std::int64_t>(reading.done, 0, total);
  const std::int64_t percent = total == 0 ? 100 : done * 100 / total;
  const std::string counted = std::string(reading.item) + " " + decimalText(reading.done) + " of " +
                              decimalText(total) + " (" + decimalText(percent) + " %)";
  // The time left is what follows the last ", " of the whole line.
  const std::string left = full.substr(full.rfind(", ") + 2);
  for (const std::string& shorter :
       {counted + ", " + left, counted, decimalText(reading.done) + "/" + decimalText(total)}) {
    if (shorter.size() <= width) return shorter;
  }
  return (decimalText(reading.done) + "/" + decimalText(total)).substr(0, width);
}

TransferMeter::TransferMeter(std::string_view item, std::int64_t total, std::uint64_t bytesTotal) {
  reading_.item = item;
  reading_.total = total;
  reading_.bytesTotal = bytesTotal;
}

void TransferMeter::start() {
  started_ = true;
  startedAt_ = Clock::now();
}

std::chrono::milliseconds TransferMeter::elapsed() const {
  if (!started_) return std::chrono::milliseconds{0};
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startedAt_);
}

void TransferMeter::update(std::int64_t done, std::uint64_t bytesDone) {
  if (!started_) start();
  reading_.done = done;
  reading_.bytesDone = bytesDone;
  // On a pipe or a file no line is written over: only the closing line.
  // The count is for the person: with the output in a file it goes where
  // they see it.
  const ConsoleStream person = personStream();
  if (!consoleIsTerminal(person)) return;
  const auto now = Clock::now();
  const bool last = done >= reading_.total;
  if (shownWidth_ != 0 && !last && now - shownAt_ < kRedrawEvery) return;
  shownAt_ = now;
  reading_.elapsed = elapsed();
  // Never as wide as the terminal: a line that reached its last column
  // would wrap, and each redraw would leave a copy above the next.
  const std::optional<std::size_t> columns = consoleColumns(person);
  const std::size_t room = columns ? std::max<std::size_t>(*columns, 2) - 1 : SIZE_MAX;
  std::string line = progressTextWithin(reading_, room);
  // A shorter line than the one before covers what that one left (as far
  // as the line reaches now, if the window was made narrower).
  const std::size_t width = line.size();
  shownWidth_ = std::min(shownWidth_, room);
  if (width < shownWidth_) line.append(shownWidth_ - width, ' ');
  shownWidth_ = width;
  line.insert(line.begin(), '\r');
  printText(line, person);
}

void TransferMeter::clear() {
  if (shownWidth_ == 0) return;
  const ConsoleStream person = personStream();
  if (const auto columns = consoleColumns(person))
    shownWidth_ = std::min(shownWidth_, std::max<std::size_t>(*columns, 2) - 1);
  std::string blank(shownWidth_ + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  printText(blank, person);
  shownWidth_ = 0;
}
