// The open file: line and block reads, block writes, and the name part of a
// path. Every file either program touches goes through here.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

inline constexpr std::size_t kFileAreaSize = 4096;

// The bytes a std::string holds (any byte, 0x00 included) as the byte area
// the reads and writes take; valid while the string is and is not resized.
std::span<const std::uint8_t> bytesOf(std::string_view bytes);
std::span<std::uint8_t> writableBytesOf(std::string& bytes);

// An open file: the platform handle, and a 4096-byte area used either as
// read-ahead (reading mode) or as write-behind (writing mode). Destroying it
// closes it, which first writes out what the area still holds.
class OpenFile;

struct OpenFileCloser {
  void operator()(OpenFile* file) const;
};
using OpenFilePtr = std::unique_ptr<OpenFile, OpenFileCloser>;

// Opens an existing file for reading; others may read it too but none may
// write it while it is open here. Empty pointer on failure.
OpenFilePtr openFileForReading(std::string_view path);
// The menu's line for a file to send that does not open.
inline constexpr std::string_view kCantOpenFileLine = "Can't open file!";

// Opens a new file for writing that is to take the place of path, which
// keeps its content (or stays absent) until commitFile. Empty pointer when
// path cannot be written: it ends in no file name ("", "dir/"), its folder
// is missing or closed to writing, or it exists and is no regular file, may
// not be written or is open elsewhere.
// Closing the file without commitFile throws the new content away.
OpenFilePtr createFileForWriting(std::string_view path);

// Whether path leads to a file on the disk, a folder or a device being no
// such file; nothing is opened.
bool isDiskFile(std::string_view path);

// Why the last openFileForReading or createFileForWriting of this thread
// gave nothing, in words a user can act on: "No such file or directory",
// "Is a folder", "Permission denied", "In use by another program", "Not a
// regular file (a device or a pipe)", or the system's own words.
std::string lastOpenProblem();

struct RecordFileOpening {
  OpenFilePtr file;     // empty when it was not made
  std::string problem;  // then why, in words a user can act on
};

// Opens a file for a record written as things happen (the line log): a
// missing file is created, an existing regular file is held as it is until
// emptyRecordFile, and anything else at the path is refused without being
// opened for writing, as is a file the program was started with as its
// standard input, output or error. Its writes reach the file at flushFile.
RecordFileOpening createRecordFile(std::string_view path);

// Empties a record file; false when it could not.
bool emptyRecordFile(OpenFile& file);

// Whether path names the open file itself (the same file on the same
// device, whatever the name or link it is reached by).
bool isSameFile(OpenFile& file, std::string_view path);

// Whether two paths name one file: two that are there by identity (the
// same file on the same device, whatever the name or link), two that are
// not there yet by their folder's identity and their name as the system
// compares names. A path that is there and one that is not are two files.
bool namesSameFile(std::string_view first, std::string_view second);

// Writes out what the area holds, so that the file has every byte written
// so far even if the process is killed next. False when it could not.
bool flushFile(OpenFile& file);

// Appends one whole record to a record file and passes it to the file at
// once. When the file takes only part of it (the disk is full, a size limit
// is reached) the part is cut off again, so that the file still ends at its
// last whole record, and problem says why in the system's words.
bool appendRecord(OpenFile& file, std::span<const std::uint8_t> record, std::string& problem);

// True when not one more byte can be read; consumes nothing.
bool atEndOfFile(OpenFile& file);

// The next line without its line end. A line ends at LF, CR LF, a lone CR or
// NUL; at the end of the file it is empty and nothing is consumed.
std::string readFileLine(OpenFile& file);

// The next bytes of the current line by the rules of readFileLine, put at
// the start of place: at most place.size() of them, and whether the line
// ended with them (its line end is then consumed; the end of the file also
// ends a line). A line longer than place comes in as many parts as it
// needs, so that it is never held whole.
struct LinePart {
  std::size_t size = 0;
  bool lineEnded = false;
  // The line ended and not one byte follows it: atEndOfFile, asked in the
  // same call (a sender then asks nothing more per line).
  bool fileEnded = false;
};
LinePart readFileLinePart(OpenFile& file, std::span<std::uint8_t> place);

// What is left of the file, taken line by line by the rules of readFileLine:
// how many lines and how many bytes they hold, line ends excluded. The file
// is left at its end. Counts a large file far faster than a readFileLine per
// line, since no line is built.
struct LineTally {
  std::uint64_t lineCount = 0;
  std::uint64_t byteCount = 0;
};
LineTally tallyFileLines(OpenFile& file);

// Hands out up to place.size() bytes, of any count; fewer (or none) at the
// end of the file.
// The bytes of place beyond those handed out keep what they held.
std::size_t readFileBytes(OpenFile& file, std::span<std::uint8_t> place);

// The next read or write starts at offset from the start of the file.
void seekFile(OpenFile& file, std::int64_t offset);
void rewindFile(OpenFile& file);

// Writes the bytes and yields how many were taken; a block of 4096 bytes or
// more goes to the file at once in one platform write (a block of 2 GiB or
// more, in one per 0x7FFFF000 bytes).
std::size_t writeFileBytes(OpenFile& file, std::span<const std::uint8_t> place);

// Writes out the area, flushes the file to its disk, closes it and puts it
// in the place of the path it was created for. False when any of it failed:
// then the path is as it was before. A file not created for writing gives
// false and stays as it is.
bool commitFile(OpenFile& file);

// Writes out what the area holds and closes the handle; a new file not yet
// committed is thrown away instead. The record stays valid (every operation on it then does
// nothing) until its owner drops it.
void closeFile(OpenFile& file);

// How many platform writes the open files have made; tests count them.
std::uint64_t platformWriteCount();

// The name part of path as the system will open it: on Windows without the
// dots and spaces that Windows drops from the end of a name ("up2.png."
// is the file up2.png), and the device's own name for a device name
// ("COM9.bmp" is COM9); elsewhere fileNamePart.
std::string openedNamePart(std::string_view path);

// Everything after the last backslash or slash of path; the whole path when
// it holds neither. A leading double quote is skipped and a later one ends
// the name.
std::string fileNamePart(std::string_view path);
