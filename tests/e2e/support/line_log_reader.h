// A line log (--log FILE) read back record by record, as a user reads it,
// so that tests can set what the log holds against the stand-in's own
// record of the line.
#pragma once

#include <string>
#include <vector>

namespace e2e {

struct LogRecord {
  long long ms = -1;
  bool sent = false;  // PC > HP; otherwise HP > PC
  std::string bytes;
  std::string event;  // a record that carries no bytes: the port opened, closed
};

struct LineLog {
  std::string heading;  // the first line
  std::vector<LogRecord> records;
  std::string problem;  // empty when every line read as a record or its bytes
};

// Reads the whole log; problem names the first line that is neither a
// record nor the row of bytes its record still owes (a hex column that
// disagrees with the text column included).
LineLog readLineLog(const std::string& text);

// The log's bytes in the order of the records, shown as the stand-in's
// own record is (exchangeLog): bytes from the PC as they are, bytes to it
// as [XX].
std::string exchangeOf(const LineLog& log);

// The records that carry bytes one way.
std::vector<LogRecord> burstsOf(const LineLog& log, bool sent);

}  // namespace e2e
