/*
 * Checks a line log strictly while parsing it, and turns its records into forms that tests can
 * compare. readLineLog splits the text into lines and walks them once; the count of bytes still
 * owed decides whether the next line must be a row of bytes or a new record. It stops at the first
 * mismatch and returns what it has read so far, so a caller has to look at problem before relying
 * on the records. exchangeOf and burstsOf work on that result and leave event records out.
 */
#include "e2e/support/line_log_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "e2e/support/program_run.h"
#include "e2e/support/program_test.h"

namespace e2e {

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// A record starts with its time ("    1234 ms  "), then either a
// direction and a count, or an event; rows of bytes follow a count, each
// "<13 spaces>OFFS  XX XX ...  text".
LineLog readLineLog(const std::string& text) {
  LineLog log;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      log.problem = "the log does not end with a line end";
      return log;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::size_t at = 0;
  if (!lines.empty()) log.heading = lines[0];
  while (at < lines.size() && !lines[at].empty()) ++at;  // the heading and its notes
  // Steps over the blank line that closes the heading. For an empty text this already lies past
  // the end, which gives no records and no problem.
  ++at;
  std::size_t owed = 0;  // bytes the last record still has to show
  for (; at < lines.size(); ++at) {
    const std::string& line = lines[at];
    if (owed > 0) {
      // A record's bytes start empty and grow row by row, so their count is the offset the next
      // row must carry. A record of 20 bytes needs row 0000 with 16 bytes, then row 0010 with 4.
      const std::size_t offset = log.records.back().bytes.size();
      char expectedOffset[8];
      std::snprintf(expectedOffset, sizeof expectedOffset, "%04zX", offset);
      if (line.rfind(std::string(13, ' ') + expectedOffset + "  ", 0) != 0) {
        log.problem = "expected the row at offset " + std::string(expectedOffset) + ": " + line;
        return log;
      }
      const std::size_t inRow = std::min<std::size_t>(owed, 16);
      std::string hex = line.substr(19, 49);
      std::string row;
      // Digit pairs are taken wherever they stand, so the gaps between them do not matter.
      // Skipping the second digit keeps 4142 from being read as 41, 14, 42.
      for (std::size_t i = 0; i + 1 < hex.size(); ++i) {
        if (isHex(hex[i]) && isHex(hex[i + 1])) {
          row.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
          ++i;
        }
      }
      if (row.size() != inRow) {
        log.problem = "a row of " + std::to_string(row.size()) + " bytes, not " +
                      std::to_string(inRow) + ": " + line;
        return log;
      }
      // The text column: printable ASCII as it is, a dot for anything else.
      std::string shown;
      for (const char c : row) shown.push_back(c >= 0x20 && c <= 0x7E ? c : '.');
      if (line.size() < 69 || line.substr(69) != shown) {
        log.problem = "the text column does not show the row's bytes: " + line;
        return log;
      }
      log.records.back().bytes += row;
      owed -= inRow;
      continue;
    }
    const std::size_t ms = line.find(" ms  ");
    if (ms == std::string::npos || ms > 8) {
      log.problem = "not a record: " + line;
      return log;
    }
    LogRecord record;
    record.ms = std::stoll(line.substr(0, ms));
    const std::string rest = line.substr(ms + 5);
    const bool sent = rest.rfind("PC > HP  ", 0) == 0;
    if (sent || rest.rfind("HP > PC  ", 0) == 0) {
      record.sent = sent;
      owed = std::stoul(rest.substr(9));
      const std::string unit = owed == 1 ? " byte" : " bytes";
      // Rebuilding the text from the parsed number also catches leading zeros, a wrong plural and
      // trailing text: "1 byte" passes, "1 bytes" does not.
      if (rest != rest.substr(0, 9) + std::to_string(owed) + unit || owed == 0) {
        log.problem = "a bad count: " + line;
        return log;
      }
    } else {
      record.event = rest;
    }
    log.records.push_back(record);
  }
  if (owed > 0) log.problem = "the last record lacks bytes";
  return log;
}

std::string exchangeOf(const LineLog& log) {
  std::string shown;
  for (const LogRecord& record : log.records) {
    if (!record.event.empty()) continue;
    for (const char byte : record.bytes) {
      shown +=
          record.sent ? visible(std::string(1, byte)) : ackShown(static_cast<std::uint8_t>(byte));
    }
  }
  return shown;
}

std::vector<LogRecord> burstsOf(const LineLog& log, bool sent) {
  std::vector<LogRecord> bursts;
  // An event record keeps sent at false, so without the test on event it would pass for bytes
  // going HP > PC.
  for (const LogRecord& record : log.records)
    if (record.event.empty() && record.sent == sent) bursts.push_back(record);
  return bursts;
}

}  // namespace e2e
