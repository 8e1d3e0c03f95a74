// The open file on Windows: CreateFileA with sharing for reading only, so
// that others may read a file while it is open here but none may write it.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>

#include "files/file_backend.h"

namespace {

HANDLE handleOf(NativeFile file) { return reinterpret_cast<HANDLE>(file); }

NativeFile fileOf(HANDLE handle) { return reinterpret_cast<NativeFile>(handle); }

// One call moves at most this many bytes; the counts are DWORDs.
DWORD callSize(std::size_t size) {
  constexpr std::size_t kLargest = 0x7FFFFFFF;
  return static_cast<DWORD>(size < kLargest ? size : kLargest);
}

void seek(NativeFile file, std::int64_t offset, DWORD from) {
  const auto bits = static_cast<std::uint64_t>(offset);
  LONG high = static_cast<LONG>(static_cast<std::uint32_t>(bits >> 32));
  const LONG low = static_cast<LONG>(static_cast<std::uint32_t>(bits));
  SetFilePointer(handleOf(file), low, &high, from);
}

thread_local OpenFaultSeen lastOpenFault;

// GetLastError after a failed open or create of path, as the flows say it.
void noteOpenError(const std::string& path) {
  const DWORD error = GetLastError();
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      lastOpenFault = {OpenFault::NoSuchFile, {}};
      return;
    case ERROR_ACCESS_DENIED: {
      // A folder opened as a file is refused as access denied.
      const DWORD attributes = GetFileAttributesA(path.c_str());
      const bool folder =
          attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      lastOpenFault = {folder ? OpenFault::Folder : OpenFault::PermissionDenied, {}};
      return;
    }
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      lastOpenFault = {OpenFault::InUse, {}};
      return;
    default:
      lastOpenFault = {OpenFault::Other, "error " + std::to_string(error)};
  }
}

// Only a file on a disk is a file to send or to replace: a device name
// such as NUL or CON opens too.
HANDLE keepIfDiskFile(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_DISK) return handle;
  CloseHandle(handle);
  lastOpenFault = {OpenFault::NotRegularFile, {}};
  return INVALID_HANDLE_VALUE;
}

// The longest path that every Win32 call takes without the \\?\ form or
// the long path setting: MAX_PATH less its NUL.
constexpr std::size_t kShortPathLimit = MAX_PATH - 1;

// The path as Windows will open it, from Windows itself: made whole
// against the current folder (of its own drive, for D:rel.bmp), a
// reserved device name in any folder turned into \\.\NAME, the dots and
// spaces at the end of the last name dropped. The path as given when
// Windows has no answer.
std::string fullPathOf(const std::string& path) {
  std::string full(MAX_PATH, '\0');
  DWORD length =
      GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    // Too small: length is the size it needs, its NUL included.
    full.assign(length, '\0');
    length = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (length == 0 || length >= full.size()) return path;
  full.resize(length);
  return full;
}

bool startsWithNoCase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() &&
         std::equal(start.begin(), start.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// Whether a whole path (fullPathOf) leads to a device rather than into a
// folder of a volume: \\.\COM1, \\?\COM2, \\.\pipe\x, \\.\C: (the volume
// itself). Decided on the name alone, since opening a device to look at it
// is already too much: an open raises a serial port's DTR. A path in the
// device namespaces that goes on into a drive's folders (\\?\C:\x.bmp), a
// share (\\?\UNC\...) or a volume by its name is a file path.
bool namesDevice(std::string_view full) {
  if (!full.starts_with("\\\\.\\") && !full.starts_with("\\\\?\\")) return false;
  const std::string_view rest = full.substr(4);
  const bool drivePath = rest.size() >= 3 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
                         rest[1] == ':' && rest[2] == '\\';
  const bool volumePath =
      startsWithNoCase(rest, "Volume{") && rest.find("}\\") != std::string_view::npos;
  return !(drivePath || startsWithNoCase(rest, "UNC\\") || volumePath);
}

// What is at a path, found without an open that could reach a device: a
// device by its name, and anything else through a handle with no access at
// all, which neither reads nor writes nor waits for a sharing rule.
enum class PathKind { Missing, NoFolder, DiskFile, Folder, Other };

PathKind kindOf(const std::string& full) {
  if (namesDevice(full)) return PathKind::Other;
  const HANDLE handle =
      CreateFileA(full.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return PathKind::Missing;
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME) return PathKind::NoFolder;
    // Refused (a file being deleted, no right to look): the open with
    // access decides.
    return PathKind::DiskFile;
  }
  PathKind kind = PathKind::Other;
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(handle) == FILE_TYPE_DISK) {
    kind = GetFileInformationByHandle(handle, &information) &&
                   (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? PathKind::Folder
               : PathKind::DiskFile;
  }
  CloseHandle(handle);
  return kind;
}

// The folder part of a whole path, without its last backslash unless it
// is a drive's root (C:\).
std::string folderOf(const std::string& full) {
  const std::size_t separator = full.find_last_of('\\');
  if (separator == std::string::npos) return ".";
  const bool root = separator == 2 && full[1] == ':';
  return full.substr(0, root ? separator + 1 : separator);
}

std::string base36(std::uint64_t number) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[number % 36]);
    number /= 36;
  } while (number != 0);
  return digits;
}

// The name of the new file beside the target, marked as this program's
// and this run's, and never longer than the target's own name where that
// is longer than the mark: the new path then fits wherever the target's
// does. The target's name is kept as far as there is room, cut after a
// byte below 0x80 so that no character of a multi-byte code page (UTF-8
// among them) is cut in two. A short name beside a target near the path
// limit gets a shorter mark that still fits.
std::string nameBeside(std::string_view name, std::size_t room, unsigned number) {
  const std::string mark = "~h86-" + base36(GetCurrentProcessId()) + "-" + base36(number) + ".tmp";
  if (name.size() > mark.size()) {
    std::size_t kept = name.size() - mark.size();
    while (kept > 0 && static_cast<unsigned char>(name[kept - 1]) >= 0x80) --kept;
    return std::string(name.substr(0, kept)) + mark;
  }
  if (mark.size() <= room) return mark;
  std::string shortMark = base36(number);
  if (shortMark.size() < room) shortMark.insert(0, "~");
  return shortMark.substr(shortMark.size() - std::min(room, shortMark.size()));
}

unsigned nextNumber() {
  static std::atomic<unsigned> counter{0};
  return counter.fetch_add(1);
}

// A new file of a new name in the target's own folder (the folder of the
// whole path, not the current one), made with CREATE_NEW so that nothing
// already there is ever written. INVALID_HANDLE_VALUE when the folder
// takes none.
HANDLE createBeside(const std::string& fullTarget, std::string& newPath) {
  const std::string folder = folderOf(fullTarget);
  const std::string name = fullTarget.substr(fullTarget.find_last_of('\\') + 1);
  const bool separatorNeeded = !folder.ends_with('\\');
  // Where the target's path passes the short limit, the new one may too:
  // Windows takes the one only where it takes the other.
  const std::size_t limit = std::max(kShortPathLimit, fullTarget.size());
  const std::size_t used = folder.size() + (separatorNeeded ? 1 : 0);
  const std::size_t room = limit > used ? limit - used : 0;
  if (room == 0) return INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100; ++attempt) {
    newPath = folder + (separatorNeeded ? "\\" : "") + nameBeside(name, room, nextNumber());
    // A short mark could spell a device's name (con, aux): never that.
    if (namesDevice(fullPathOf(newPath))) continue;
    const HANDLE file = CreateFileA(newPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  newPath.clear();
  return INVALID_HANDLE_VALUE;
}

// The volume and the file number of an open file, which name it whatever
// path or link leads to it.
struct FileIdentity {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information))
    return std::nullopt;
  return FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                      information.nFileIndexLow};
}

// The identity of the file at path, opened for no access at all so that
// no sharing rule is in the way; nothing for a device, which is not opened.
std::optional<FileIdentity> identityOfPath(const std::string& path) {
  if (namesDevice(fullPathOf(path))) return std::nullopt;
  const HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileIdentity> identity = identityOf(handle);
  CloseHandle(handle);
  return identity;
}

// A path that leads to no disk file, as the flows say it.
void noteOpenFaultOfKind(PathKind kind) {
  switch (kind) {
    case PathKind::Missing:
    case PathKind::NoFolder:
      lastOpenFault = {OpenFault::NoSuchFile, {}};
      return;
    case PathKind::Folder:
      lastOpenFault = {OpenFault::Folder, {}};
      return;
    case PathKind::DiskFile:
    case PathKind::Other:
      break;
  }
  lastOpenFault = {OpenFault::NotRegularFile, {}};
}

}  // namespace

std::string nativePathAsOpened(std::string_view path) { return fullPathOf(std::string(path)); }

std::optional<NativeFile> nativeOpenForReading(std::string_view path) {
  const std::string name(path);
  const PathKind kind = kindOf(fullPathOf(name));
  if (kind != PathKind::DiskFile) {
    noteOpenFaultOfKind(kind);
    return std::nullopt;
  }
  const HANDLE opened = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) noteOpenError(name);
  const HANDLE handle = keepIfDiskFile(opened);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return fileOf(handle);
}

std::optional<NativeReplacement> nativeCreateReplacement(std::string_view targetPath) {
  NativeReplacement replacement;
  // Everything below works on the whole path, so that the new file is made
  // in the target's own folder (D:rel.bmp: in D:'s current folder, not in
  // the current folder of the current drive, from which no rename reaches
  // D:), and the rename goes to the name Windows gives the target.
  replacement.targetPath = fullPathOf(std::string(targetPath));

  // An existing target must be a disk file that may be written and put
  // aside by the rename at the end: DELETE is asked for first, so that a
  // program that holds it open without sharing its deletion (or a file
  // this user may not delete) stops the run before the port opens, not
  // after the transfer. A missing one is fine as long as its folder takes
  // the new file.
  const PathKind kind = kindOf(replacement.targetPath);
  if (kind == PathKind::DiskFile) {
    // DELETE is asked for in an open of its own, let go at once: held, it
    // would keep out every reader that does not share deletion.
    const HANDLE deletable = CreateFileA(replacement.targetPath.c_str(), DELETE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (deletable == INVALID_HANDLE_VALUE) {
      noteOpenError(replacement.targetPath);
      return std::nullopt;
    }
    CloseHandle(deletable);
    const HANDLE hold =
        keepIfDiskFile(CreateFileA(replacement.targetPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (hold == INVALID_HANDLE_VALUE) {
      noteOpenError(replacement.targetPath);
      return std::nullopt;
    }
    replacement.targetHold = fileOf(hold);
  } else if (kind != PathKind::Missing) {
    noteOpenFaultOfKind(kind);
    return std::nullopt;
  }

  const HANDLE file = createBeside(replacement.targetPath, replacement.newPath);
  if (file == INVALID_HANDLE_VALUE) {
    noteOpenError(replacement.targetPath);
    if (replacement.targetHold) CloseHandle(handleOf(*replacement.targetHold));
    return std::nullopt;
  }
  replacement.file = fileOf(file);
  return replacement;
}

bool nativeCommitReplacement(NativeReplacement& replacement) {
  // On the disk before it takes the old file's place.
  bool done = FlushFileBuffers(handleOf(replacement.file)) != 0;
  done = CloseHandle(handleOf(replacement.file)) != 0 && done;
  // A file this program still holds cannot be replaced.
  if (replacement.targetHold) CloseHandle(handleOf(*replacement.targetHold));
  done = done && MoveFileExA(replacement.newPath.c_str(), replacement.targetPath.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!done) DeleteFileA(replacement.newPath.c_str());
  return done;
}

void nativeDiscardReplacement(NativeReplacement& replacement) {
  CloseHandle(handleOf(replacement.file));
  DeleteFileA(replacement.newPath.c_str());
  if (replacement.targetHold) CloseHandle(handleOf(*replacement.targetHold));
}

NativeRecordFile nativeCreateRecordFile(std::string_view path) {
  const std::string name(path);
  NativeRecordFile made;
  const auto refuse = [&made](RecordFileFault fault) {
    made.fault = fault;
    return std::move(made);
  };
  // A device (COM1, NUL, CON in any folder, \\?\COM2) is never opened for
  // writing here, nor opened at all: an open alone raises a serial port's
  // DTR. Anything else that is no disk file is found through a handle with
  // no access.
  const PathKind kind = kindOf(fullPathOf(name));
  if (kind == PathKind::Other) return refuse(RecordFileFault::NotRegularFile);
  if (kind == PathKind::Folder) return refuse(RecordFileFault::Folder);
  // A file the program was started on (hp86xfer --log out >out): emptying
  // it would destroy what the program reads, or mix with what it shows.
  if (const std::optional<FileIdentity> identity = identityOfPath(name)) {
    for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      if (identityOf(GetStdHandle(stream)) == identity)
        return refuse(RecordFileFault::StandardStream);
    }
  }
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    switch (error) {
      case ERROR_PATH_NOT_FOUND:
      case ERROR_FILE_NOT_FOUND:
      case ERROR_INVALID_NAME:
        return refuse(RecordFileFault::NoSuchFolder);
      case ERROR_ACCESS_DENIED:
      case ERROR_WRITE_PROTECT:
        return refuse(RecordFileFault::PermissionDenied);
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        return refuse(RecordFileFault::InUse);
      default:
        made.detail = "error " + std::to_string(error);
        return refuse(RecordFileFault::Other);
    }
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return refuse(RecordFileFault::NotRegularFile);
  }
  made.file = reinterpret_cast<NativeFile>(handle);
  return made;
}

std::size_t nativeRead(NativeFile file, std::span<std::uint8_t> into) {
  DWORD count = 0;
  if (!ReadFile(handleOf(file), into.data(), callSize(into.size()), &count, nullptr)) return 0;
  return count;
}

std::size_t nativeWrite(NativeFile file, std::span<const std::uint8_t> from) {
  DWORD count = 0;
  if (!WriteFile(handleOf(file), from.data(), callSize(from.size()), &count, nullptr)) return 0;
  return count;
}

void nativeSeekFromStart(NativeFile file, std::int64_t offset) { seek(file, offset, FILE_BEGIN); }

void nativeSeekFromCurrent(NativeFile file, std::int64_t offset) {
  seek(file, offset, FILE_CURRENT);
}

void nativeClose(NativeFile file) { CloseHandle(handleOf(file)); }

bool nativeCutAt(NativeFile file, std::uint64_t size) {
  nativeSeekFromStart(file, static_cast<std::int64_t>(size));
  return SetEndOfFile(handleOf(file)) != 0;
}

std::string nativeLastProblem() {
  const DWORD error = GetLastError();
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "no space left on the disk";
    default:
      return "error " + std::to_string(error);
  }
}

OpenFaultSeen nativeLastOpenFault() { return lastOpenFault; }

bool nativeIsDiskFile(std::string_view path) {
  // Device names (NUL, COM1) answer GetFileAttributesA too: only a handle
  // says what the name leads to.
  const std::string name(path);
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return false;
  const HANDLE handle =
      CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  return disk;
}

bool nativeEmpty(NativeFile file) {
  SetFilePointer(handleOf(file), 0, nullptr, FILE_BEGIN);
  return SetEndOfFile(handleOf(file)) != 0;
}

bool nativeIsSameFile(NativeFile file, std::string_view path) {
  const std::optional<FileIdentity> identity = identityOf(handleOf(file));
  return identity && identityOfPath(std::string(path)) == identity;
}

bool nativeNamesSameFile(std::string_view first, std::string_view second) {
  const std::optional<FileIdentity> firstFile = identityOfPath(std::string(first));
  const std::optional<FileIdentity> secondFile = identityOfPath(std::string(second));
  if (firstFile.has_value() != secondFile.has_value()) return false;
  if (firstFile) return firstFile == secondFile;
  // Neither is there yet: one name in one folder. The full path is the
  // name as the system takes it (trailing dots and spaces dropped, either
  // slash), and names are compared without case, as the file systems do.
  auto fullPath = [](std::string_view path) {
    char full[MAX_PATH] = {};
    const DWORD size = GetFullPathNameA(std::string(path).c_str(), MAX_PATH, full, nullptr);
    return size == 0 || size >= MAX_PATH ? std::string() : std::string(full, size);
  };
  const std::string firstFull = fullPath(first);
  const std::string secondFull = fullPath(second);
  if (firstFull.empty() || secondFull.empty()) return false;
  const std::size_t firstCut = firstFull.find_last_of('\\');
  const std::size_t secondCut = secondFull.find_last_of('\\');
  if (firstCut == std::string::npos || secondCut == std::string::npos) return false;
  const std::optional<FileIdentity> firstFolder = identityOfPath(firstFull.substr(0, firstCut + 1));
  return firstFolder && firstFolder == identityOfPath(secondFull.substr(0, secondCut + 1)) &&
         lstrcmpiA(firstFull.c_str() + firstCut + 1, secondFull.c_str() + secondCut + 1) == 0;
}
