// The open file above the platform: the 4096-byte area, the line rules and
// block reads and writes.
#include "files/file_access.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "files/file_backend.h"
#include "files/line_scan.h"

namespace {

enum class AreaMode { Reading, Writing };

constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kCr = 0x0D;

}  // namespace

class OpenFile {
 public:
  NativeFile handle = 0;
  bool open = false;
  // A file created for writing: what it is to replace.
  std::optional<NativeReplacement> replacement;
  std::unique_ptr<std::uint8_t[]> area;
  AreaMode mode = AreaMode::Reading;
  // Reading mode: area[first, held) is read-ahead not yet handed out.
  // Writing mode: area[0, held) is written bytes not yet passed to the file.
  std::size_t first = 0;
  std::size_t held = 0;
  // A record file: where its last whole record ends.
  std::uint64_t recordsEnd = 0;
};

namespace {

std::uint64_t writeCount = 0;

// The most one platform read or write is asked for: what one Linux read or
// write moves at most, and below the 32-bit counts of ReadFile and
// WriteFile (Wine passes them on to Linux). A larger block goes in as many
// calls as it needs, so that a call that comes back short still means the
// end of the file or a failure, on both systems.
constexpr std::size_t kLargestPlatformCall = 0x7FFFF000;

// The whole span in parts of at most kLargestPlatformCall, up to the first
// part that falls short; the count moved.
template <typename Span, typename Call>
std::size_t inPlatformCalls(Span bytes, Call call) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t wanted = std::min(bytes.size() - done, kLargestPlatformCall);
    const std::size_t moved = call(bytes.subspan(done, wanted));
    done += moved;
    if (moved < wanted) break;
  }
  return done;
}

std::size_t platformRead(NativeFile handle, std::span<std::uint8_t> into) {
  return inPlatformCalls(
      into, [handle](std::span<std::uint8_t> part) { return nativeRead(handle, part); });
}

std::size_t platformWrite(NativeFile handle, std::span<const std::uint8_t> from) {
  return inPlatformCalls(from, [handle](std::span<const std::uint8_t> part) {
    ++writeCount;
    return nativeWrite(handle, part);
  });
}

OpenFilePtr newOpenFile(NativeFile handle, std::optional<NativeReplacement> replacement = {}) {
  OpenFilePtr file(new OpenFile);
  file->handle = handle;
  file->replacement = std::move(replacement);
  file->open = true;
  file->area.reset(new std::uint8_t[kFileAreaSize]);
  return file;
}

// Passes the written bytes the area holds to the file in one platform write.
// False when the platform took fewer than that.
bool flushWrites(OpenFile& file) {
  if (file.mode != AreaMode::Writing || file.held == 0) return true;
  const std::size_t count = file.held;
  file.held = 0;
  return platformWrite(file.handle, {file.area.get(), count}) == count;
}

// The area holds nothing, and is in the given mode.
void emptyArea(OpenFile& file, AreaMode mode) {
  file.mode = mode;
  file.first = 0;
  file.held = 0;
}

// Reads go through an area in reading mode; bytes written before them reach
// the file first so that the read sees them.
void enterReadingMode(OpenFile& file) {
  if (file.mode == AreaMode::Reading) return;
  flushWrites(file);
  emptyArea(file, AreaMode::Reading);
}

// The platform position runs ahead of the caller's by the unread read-ahead;
// writing starts where the caller stands, so the position moves back first.
void enterWritingMode(OpenFile& file) {
  if (file.mode == AreaMode::Writing) return;
  const std::size_t unread = file.held - file.first;
  if (unread > 0) nativeSeekFromCurrent(file.handle, -static_cast<std::int64_t>(unread));
  emptyArea(file, AreaMode::Writing);
}

// One platform read of a whole area; false when it yields no byte.
bool refillArea(OpenFile& file) {
  file.first = 0;
  file.held = platformRead(file.handle, {file.area.get(), kFileAreaSize});
  return file.held > 0;
}

// True when a byte is ready at area[first], refilling an empty area once.
bool haveByte(OpenFile& file) { return file.first < file.held || refillArea(file); }

// Takes bytes of the current line, at most limit of them, handing each
// stretch to take(bytes, size). True when the line has ended: its line end
// is consumed (a CR with the LF after it, even when the LF only comes with
// the next refill), or the file has ended. False when limit bytes were
// taken and the line goes on.
template <typename Take>
bool takeLineLocked(OpenFile& file, std::size_t limit, Take take) {
  while (haveByte(file)) {
    const std::uint8_t* area = file.area.get();
    const std::uint8_t* start = area + file.first;
    if (isLineEnd(*start)) {
      const std::uint8_t end = *start;
      ++file.first;
      if (end == kCr && haveByte(file) && file.area[file.first] == kLf) ++file.first;
      return true;
    }
    if (limit == 0) return false;
    const std::size_t size = findLineEnd({start, std::min(file.held - file.first, limit)});
    take(start, size);
    limit -= size;
    file.first += size;
  }
  return true;
}

// The record afterwards: closed, no area; every operation does nothing.
void markClosed(OpenFile& file) {
  file.open = false;
  file.replacement.reset();
  file.area.reset();
  emptyArea(file, AreaMode::Reading);
}

void closeOpenFile(OpenFile& file) {
  if (!file.open) return;
  // A new file that was not committed is incomplete: it must not take the
  // old one's place, so it goes.
  if (file.replacement) {
    nativeDiscardReplacement(*file.replacement);
  } else {
    flushWrites(file);
    nativeClose(file.handle);
  }
  markClosed(file);
}

}  // namespace

void OpenFileCloser::operator()(OpenFile* file) const {
  closeOpenFile(*file);
  delete file;
}

OpenFilePtr openFileForReading(std::string_view path) {
  const std::optional<NativeFile> handle = nativeOpenForReading(path);
  if (!handle) return {};
  return newOpenFile(*handle);
}

OpenFilePtr createFileForWriting(std::string_view path) {
  // A path with no name of a file at its end ("", "dir/") names no file to
  // make: a new file "beside" it would have nowhere to go at the commit.
  if (fileNamePart(path).empty()) return {};
  std::optional<NativeReplacement> replacement = nativeCreateReplacement(path);
  if (!replacement) return {};
  const NativeFile handle = replacement->file;
  return newOpenFile(handle, std::move(replacement));
}

bool isDiskFile(std::string_view path) { return nativeIsDiskFile(path); }

std::string lastOpenProblem() {
  const OpenFaultSeen seen = nativeLastOpenFault();
  switch (seen.fault) {
    case OpenFault::NoSuchFile:
      return "No such file or directory";
    case OpenFault::Folder:
      return "Is a folder";
    case OpenFault::NotRegularFile:
      return "Not a regular file (a device or a pipe)";
    case OpenFault::PermissionDenied:
      return "Permission denied";
    case OpenFault::InUse:
      return "In use by another program";
    case OpenFault::Other:
      break;
  }
  // A path refused before the system was asked (an empty name, a name
  // that ends in a separator) has no system reason.
  return seen.detail.empty() ? std::string("Not a name of a file") : seen.detail;
}

RecordFileOpening createRecordFile(std::string_view path) {
  NativeRecordFile made = nativeCreateRecordFile(path);
  RecordFileOpening opening;
  switch (made.fault) {
    case RecordFileFault::None:
      break;
    case RecordFileFault::Folder:
      opening.problem = "it is a folder";
      break;
    case RecordFileFault::NotRegularFile:
      opening.problem = "it is not a regular file (a device or a pipe)";
      break;
    case RecordFileFault::NoSuchFolder:
      opening.problem = "no such folder";
      break;
    case RecordFileFault::PermissionDenied:
      opening.problem = "permission denied";
      break;
    case RecordFileFault::InUse:
      opening.problem = "in use by another program";
      break;
    case RecordFileFault::StandardStream:
      opening.problem = "it is the program's own input or output";
      break;
    case RecordFileFault::Other:
      opening.problem = std::move(made.detail);
      break;
  }
  if (made.file) {
    opening.file = newOpenFile(*made.file);
    opening.file->mode = AreaMode::Writing;
  }
  return opening;
}

bool flushFile(OpenFile& file) {
  return file.open && flushWrites(file);
}

bool emptyRecordFile(OpenFile& file) {
  if (!file.open) return false;
  flushWrites(file);
  file.recordsEnd = 0;
  return nativeEmpty(file.handle);
}

bool isSameFile(OpenFile& file, std::string_view path) {
  return file.open && nativeIsSameFile(file.handle, path);
}

bool namesSameFile(std::string_view first, std::string_view second) {
  return nativeNamesSameFile(first, second);
}

bool appendRecord(OpenFile& file, std::span<const std::uint8_t> record, std::string& problem) {
  if (!file.open) return false;
  enterWritingMode(file);
  // A write that comes back short is made again for the rest: the one that
  // then takes nothing says why.
  std::size_t done = 0;
  bool written = flushWrites(file);
  while (written && done < record.size()) {
    const std::size_t moved = platformWrite(file.handle, record.subspan(done));
    written = moved > 0;
    done += moved;
  }
  if (!written) {
    problem = nativeLastProblem();
    nativeCutAt(file.handle, file.recordsEnd);
    nativeSeekFromStart(file.handle, static_cast<std::int64_t>(file.recordsEnd));
    return false;
  }
  file.recordsEnd += record.size();
  return true;
}

bool atEndOfFile(OpenFile& file) {
  if (!file.open) return true;
  enterReadingMode(file);
  // Looking at the next byte without moving past it is what "giving it back" is.
  return !haveByte(file);
}

std::string readFileLine(OpenFile& file) {
  std::string line;
  if (!file.open) return line;
  enterReadingMode(file);
  takeLineLocked(file, line.max_size(), [&line](const std::uint8_t* bytes, std::size_t size) {
    line.append(reinterpret_cast<const char*>(bytes), size);
  });
  return line;
}

LinePart readFileLinePart(OpenFile& file, std::span<std::uint8_t> place) {
  LinePart part;
  if (!file.open) {
    part.lineEnded = true;
    part.fileEnded = true;
    return part;
  }
  enterReadingMode(file);
  part.lineEnded =
      takeLineLocked(file, place.size(), [&](const std::uint8_t* bytes, std::size_t size) {
        std::copy_n(bytes, size, place.data() + part.size);
        part.size += size;
      });
  part.fileEnded = part.lineEnded && !haveByte(file);
  return part;
}

LineTally tallyFileLines(OpenFile& file) {
  // Every line end closes one line; a CR LF pair is one end of two bytes. A
  // last line with no line end after it is counted at the end.
  LineTally tally;
  bool afterCr = false;   // the last byte taken was a CR
  bool lineOpen = false;  // bytes were taken since the last line end
  for (;;) {
    if (!file.open) break;
    enterReadingMode(file);
    if (!haveByte(file)) break;
    const std::uint8_t* start = file.area.get() + file.first;
    const std::size_t size = file.held - file.first;
    const LineEndBytes found = countLineEndBytes({start, size});
    const std::size_t pairs = found.crLfPairs + (afterCr && start[0] == kLf ? 1 : 0);
    tally.lineCount += found.ends - pairs;
    tally.byteCount += size - found.ends;
    afterCr = start[size - 1] == kCr;
    lineOpen = !isLineEnd(start[size - 1]);
    file.first = file.held;
  }
  if (lineOpen) ++tally.lineCount;
  return tally;
}

std::size_t readFileBytes(OpenFile& file, std::span<std::uint8_t> place) {
  if (!file.open) return 0;
  enterReadingMode(file);
  const std::size_t wanted = place.size();
  const std::size_t ready = file.held - file.first;
  if (ready >= wanted) {
    std::copy_n(file.area.get() + file.first, wanted, place.data());
    file.first += wanted;
    return wanted;
  }

  std::copy_n(file.area.get() + file.first, ready, place.data());
  emptyArea(file, AreaMode::Reading);
  const std::span<std::uint8_t> rest = place.subspan(ready);
  // A block as large as the area goes straight into the place: no copy, and
  // still one platform read.
  if (rest.size() >= kFileAreaSize) return ready + platformRead(file.handle, rest);

  refillArea(file);
  const std::size_t taken = std::min(rest.size(), file.held);
  std::copy_n(file.area.get(), taken, rest.data());
  file.first = taken;
  return ready + taken;
}

void seekFile(OpenFile& file, std::int64_t offset) {
  if (!file.open) return;
  flushWrites(file);
  emptyArea(file, AreaMode::Reading);
  nativeSeekFromStart(file.handle, offset);
}

void rewindFile(OpenFile& file) { seekFile(file, 0); }

std::size_t writeFileBytes(OpenFile& file, std::span<const std::uint8_t> place) {
  if (!file.open || place.empty()) return 0;
  enterWritingMode(file);
  if (place.size() < kFileAreaSize - file.held) {
    std::copy(place.begin(), place.end(), file.area.get() + file.held);
    file.held += place.size();
    return place.size();
  }

  flushWrites(file);
  if (place.size() >= kFileAreaSize) return platformWrite(file.handle, place);
  std::copy(place.begin(), place.end(), file.area.get());
  file.held = place.size();
  return place.size();
}

bool commitFile(OpenFile& file) {
  if (!file.open || !file.replacement) return false;
  bool done = flushWrites(file);
  if (done) {
    done = nativeCommitReplacement(*file.replacement);
  } else {
    nativeDiscardReplacement(*file.replacement);
  }
  markClosed(file);
  return done;
}

void closeFile(OpenFile& file) { closeOpenFile(file); }

std::uint64_t platformWriteCount() { return writeCount; }

std::string fileNamePart(std::string_view path) {
  if (!path.empty() && path.front() == '"') path.remove_prefix(1);
  const std::size_t quote = path.find('"');
  if (quote != std::string_view::npos) path = path.substr(0, quote);
  const std::size_t separator = path.find_last_of("\\/");
  if (separator != std::string_view::npos) path.remove_prefix(separator + 1);
  return std::string(path);
}

std::string openedNamePart(std::string_view path) { return fileNamePart(nativePathAsOpened(path)); }

std::span<const std::uint8_t> bytesOf(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

std::span<std::uint8_t> writableBytesOf(std::string& bytes) {
  return {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()};
}
