// The line log: one file, written record by record as bytes cross the line,
// each record passed to the file at once so that a killed run leaves all
// it did on the line in the log.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "console/console.h"
#include "files/file_access.h"
#include "link/line_log.h"
#include "link/link_inside.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBytesPerRow = 16;
constexpr std::size_t kTimeWidth = 8;
// Where a row of bytes starts: under the direction of its record.
constexpr std::string_view kRowIndent = "             ";

struct LineLog {
  OpenFilePtr file;
  std::optional<Clock::time_point> openedAt;
  // Whether file is set: a plain look on every read and write of the link.
  bool on = false;
  // Until the file of the transfer is known (settleLineLog), the log file
  // keeps what it held and the records wait here: were the log that very
  // file, emptying it would destroy it.
  bool settled = false;
  std::string held;
  bool heldRecordsDropped = false;
  // The log's path when this run made the file: a log refused before it
  // took a record is removed again, so that a refusal leaves no file.
  std::string madePath;
  // Told when the log ends before the run does.
  LineLogCutShow cutShow;
};

// What the records held before the settling may take: the port's opening
// and the bytes thrown away after it come to far less.
constexpr std::size_t kMostHeldBytes = 1 << 20;

// A log with a file is closed by closeLineLog before the run ends (the
// files module's own records go at exit, perhaps before this one).
LineLog& theLog() {
  static LineLog log;
  return log;
}

void appendPadded(std::string& text, std::string_view part, std::size_t width) {
  if (part.size() < width) text.append(width - part.size(), ' ');
  text.append(part);
}

void appendHex(std::string& text, std::uint8_t byte) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  text.push_back(kDigits[byte >> 4]);
  text.push_back(kDigits[byte & 0x0F]);
}

// The time of a record: milliseconds since the port opened, right-aligned.
std::string timeField(const LineLog& log, Clock::time_point at) {
  if (!log.openedAt) return std::string(kTimeWidth + 3, ' ');
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - *log.openedAt);
  std::string field;
  appendPadded(field, decimalText(ms.count()), kTimeWidth);
  field.append(" ms");
  return field;
}

// A burst as rows of 16 bytes: the offset in the burst, the bytes in hex,
// and the same bytes as text, printable ASCII as it is and a dot for any
// other byte.
void appendDump(std::string& text, std::span<const std::uint8_t> bytes) {
  for (std::size_t row = 0; row < bytes.size(); row += kBytesPerRow) {
    const auto part = bytes.subspan(row, std::min(kBytesPerRow, bytes.size() - row));
    text.append(kRowIndent);
    std::string offset;
    for (int shift = 12; shift >= 0; shift -= 4)
      offset.push_back("0123456789ABCDEF"[(row >> shift) & 0x0F]);
    text.append(offset);
    text.append("  ");
    for (std::size_t i = 0; i < kBytesPerRow; ++i) {
      if (i == kBytesPerRow / 2) text.push_back(' ');
      if (i < part.size()) {
        appendHex(text, part[i]);
        text.push_back(' ');
      } else {
        text.append("   ");
      }
    }
    text.push_back(' ');
    for (const std::uint8_t byte : part)
      text.push_back(byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.');
    text.push_back('\n');
  }
}

// Writes the record and passes it to the file at once. A record the file
// cannot take ends the log there, whole up to the record before, and is
// told once; the transfer goes on without its log.
void writeRecord(LineLog& log, const std::string& record) {
  if (!log.file) return;
  if (!log.settled) {
    if (log.held.size() + record.size() <= kMostHeldBytes) {
      log.held.append(record);
    } else {
      log.heldRecordsDropped = true;
    }
    return;
  }
  std::string problem;
  if (appendRecord(*log.file, bytesOf(record), problem)) return;
  log.file.reset();
  log.on = false;
  if (log.cutShow) log.cutShow(LineLogCut::WriteFailed, problem);
}

void writeEvent(std::string_view event, bool startsTheClock) {
  LineLog& log = theLog();
  if (!log.file) return;
  const auto now = Clock::now();
  if (startsTheClock) log.openedAt = now;
  std::string record = timeField(log, now);
  record.append("  ");
  record.append(event);
  record.push_back('\n');
  writeRecord(log, record);
}

// Empties the log file and writes the records held so far to it.
void settleLocked(LineLog& log) {
  if (!log.file || log.settled) return;
  log.settled = true;
  if (!emptyRecordFile(*log.file)) {
    log.file.reset();
    log.on = false;
    if (log.cutShow) log.cutShow(LineLogCut::NotEmptied, {});
    return;
  }
  if (log.heldRecordsDropped)
    log.held.append("(records left out here: too many before the file was chosen)\n");
  writeRecord(log, log.held);
  log.held.clear();
}

}  // namespace

bool openLineLog(std::string_view path, std::string_view heading, LineLogCutShow cutShow,
                 std::string& problem) {
  std::error_code fault;
  const bool wasThere = std::filesystem::exists(std::filesystem::path(path), fault) || fault;
  RecordFileOpening opening = createRecordFile(path);
  if (!opening.file) {
    problem = opening.problem;
    return false;
  }
  LineLog& log = theLog();
  log.file = std::move(opening.file);
  log.on = true;
  log.openedAt.reset();
  log.settled = false;
  log.held.clear();
  log.heldRecordsDropped = false;
  log.madePath = wasThere ? std::string() : std::string(path);
  log.cutShow = std::move(cutShow);
  std::string head(heading);
  head.append(
      " line log\n"
      "Times are milliseconds since the port opened. \"PC > HP\" is a write of this\n"
      "computer to the HP-86B, \"HP > PC\" a read of what came from it: each record\n"
      "is one burst, its bytes in hex and as text (a dot for a byte that is not\n"
      "printable ASCII), 16 to a row after the row's offset in the burst.\n\n");
  writeRecord(log, head);
  return true;
}

bool lineLogIs(std::string_view path) {
  LineLog& log = theLog();
  return log.file && !path.empty() && isSameFile(*log.file, path);
}

bool settleLineLog(std::string_view transferPath) {
  LineLog& log = theLog();
  if (!log.file || log.settled) return true;
  if (!transferPath.empty() && isSameFile(*log.file, transferPath)) {
    // Closed as it was found: not one byte of it changed, and a file this
    // run made (still empty) is taken away again.
    log.on = false;
    log.file.reset();
    log.held.clear();
    if (!log.madePath.empty()) {
      std::error_code fault;
      const std::filesystem::path made(log.madePath);
      if (std::filesystem::file_size(made, fault) == 0 && !fault)
        std::filesystem::remove(made, fault);
    }
    return false;
  }
  settleLocked(log);
  return true;
}

void closeLineLog() {
  LineLog& log = theLog();
  log.on = false;
  settleLocked(log);
  log.file.reset();
}

bool lineLogIsOn() { return theLog().on; }

void logPortOpened(std::string_view name, std::string_view device) {
  writeEvent(std::string(name) + " opened (" + std::string(device) + "), 9600 baud 8N1", true);
}

void logPortNotOpened(std::string_view name, std::string_view why) {
  writeEvent(std::string(name) + " did not open: " + std::string(why), false);
}

void logPortLost() { writeEvent("the port went away (hang-up, device removed)", false); }

void logPortClosed() { writeEvent("port closed", false); }

void logLineBytes(LineDirection direction, Clock::time_point at,
                  std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  LineLog& log = theLog();
  if (!log.file) return;
  std::string record = timeField(log, at);
  record.append(direction == LineDirection::Sent ? "  PC > HP  " : "  HP > PC  ");
  record.append(decimalText(static_cast<std::int64_t>(bytes.size())));
  record.append(bytes.size() == 1 ? " byte\n" : " bytes\n");
  appendDump(record, bytes);
  writeRecord(log, record);
}
