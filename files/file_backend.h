// The platform half of the open file: one backend file per OS implements it.
// Handles are opaque numbers here; OS types stay in the backends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

using NativeFile = std::intptr_t;

// The path as the system will open it (Windows: made whole, a device name
// as \\.\NAME, the dots and spaces at the end of its last name dropped);
// POSIX: the path itself.
std::string nativePathAsOpened(std::string_view path);

// Read access to a regular file, shared for reading only; nothing when it
// cannot be opened or is no regular file.
std::optional<NativeFile> nativeOpenForReading(std::string_view path);

// A new file written beside the file it is to replace, so that the target
// keeps its old content (or stays absent) until the new one is complete.
// Where no new file can be made beside it, or the target has other names
// that must see the new content too, but the target itself may be
// written, the new content is held apart and written into the target.
struct NativeReplacement {
  NativeFile file = 0;     // the new file, open for reading and writing
  std::string newPath;     // where the new file is until it takes its place;
                           // empty while it has no name
  std::string targetPath;  // the path it is to take
  // An existing target, held open for writing so that none may write it
  // meanwhile; it also proved that the target may be written.
  std::optional<NativeFile> targetHold;
  bool unnamed = false;  // POSIX: the new file has no name until it is complete
  bool inPlace = false;  // the content goes into targetHold at the commit
  int signalSlot = -1;   // POSIX: where the signal handlers find newPath
  unsigned oldMode = 0;  // POSIX: the target's permissions as it was found
};

// Nothing when the target cannot be written: its folder is missing or
// closed to writing, or it exists and is no regular file or may not be
// written, or another program has it open.
std::optional<NativeReplacement> nativeCreateReplacement(std::string_view targetPath);
// Flushes the new file to its disk, closes it and puts it in the target's
// place. False when any of that failed: the new file is removed then, and
// the target is as it was. Every handle is closed either way.
bool nativeCommitReplacement(NativeReplacement& replacement);
// Closes every handle and removes the new file; the target is untouched.
void nativeDiscardReplacement(NativeReplacement& replacement);

// Why nativeCreateRecordFile made no file.
enum class RecordFileFault {
  None,
  Folder,          // the path names a folder
  NotRegularFile,  // a device, a pipe, a socket: never opened for writing
  NoSuchFolder,    // the folder it would go in is not there
  PermissionDenied,
  InUse,           // another program is writing it
  StandardStream,  // the program's own standard input, output or error
  Other,           // detail holds the system's own words
};
// Write access, shared for reading only, for createRecordFile: a regular
// file created or held as it is; anything else refused, with why.
struct NativeRecordFile {
  std::optional<NativeFile> file;
  RecordFileFault fault = RecordFileFault::None;
  std::string detail;
};
NativeRecordFile nativeCreateRecordFile(std::string_view path);
// Empties the file; false when it could not.
bool nativeEmpty(NativeFile file);
// Whether path names the open file (same device, same file).
bool nativeIsSameFile(NativeFile file, std::string_view path);
// Whether two paths name one file (namesSameFile).
bool nativeNamesSameFile(std::string_view first, std::string_view second);
// One platform read; 0 at the end of the file or when the read failed.
std::size_t nativeRead(NativeFile file, std::span<std::uint8_t> into);
// One platform write; the count the platform reports (0 on failure).
std::size_t nativeWrite(NativeFile file, std::span<const std::uint8_t> from);
// Moves the position: from the start of the file, or from where it is now.
void nativeSeekFromStart(NativeFile file, std::int64_t offset);
void nativeSeekFromCurrent(NativeFile file, std::int64_t offset);
void nativeClose(NativeFile file);
// Ends the file at size bytes; false when it could not.
bool nativeCutAt(NativeFile file, std::uint64_t size);
// Why the last call that failed on this thread failed, in the system's words.
std::string nativeLastProblem();

// Whether path leads to a file on the disk (not a folder, not a device).
bool nativeIsDiskFile(std::string_view path);

// Why the last nativeOpenForReading or nativeCreateReplacement of this
// thread gave nothing.
enum class OpenFault { NoSuchFile, Folder, NotRegularFile, PermissionDenied, InUse, Other };
struct OpenFaultSeen {
  OpenFault fault = OpenFault::Other;
  std::string detail;  // the system's words, for Other
};
OpenFaultSeen nativeLastOpenFault();
