// The line log (--log FILE): every byte that crosses the line, both ways,
// one record per platform read or write, with the milliseconds since the
// port opened, as a hex-and-text dump written out record by record, so
// that it holds everything up to the moment a run is killed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// How a log ended before the run did: its file could not be emptied when
// it was settled, or it took no more records (problem: the system's words
// for why). The records up to the last whole one stay; the run goes on
// without its log.
enum class LineLogCut { NotEmptied, WriteFailed };
using LineLogCutShow = std::function<void(LineLogCut cut, std::string_view problem)>;

// Opened before the port, with heading as its first line ("hp86xfer
// 1.0.0"); cutShow is called once if the log ends early, at that moment,
// inside the link call that logged. False, with the reason in words in
// problem, when the file cannot be made.
bool openLineLog(std::string_view path, std::string_view heading, LineLogCutShow cutShow,
                 std::string& problem);
// The log may be no file the run reads or writes: until the file of the
// transfer is known, the log file keeps what it held and its records wait.
// Settling with the transfer's path (empty when there is none): a path
// that is the log's own file (the same file, by any name) gives false and
// the log is closed untouched; otherwise the log file is emptied and takes
// the records so far, and each later record as it happens.
bool settleLineLog(std::string_view transferPath);
// Whether path names the open log's own file (by any name or link).
bool lineLogIs(std::string_view path);
// Settles the log if it is not yet, writes it out and closes it; nothing
// more is logged.
void closeLineLog();
