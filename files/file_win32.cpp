// The open file on Windows: CreateFileA with sharing for reading only, so
// that others may read a file while it is open here but none may write it.
#include <windows.h>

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

// Only a file on a disk is a file to send or to replace: a device name
// such as NUL or CON opens too.
HANDLE keepIfDiskFile(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_DISK) return handle;
  CloseHandle(handle);
  return INVALID_HANDLE_VALUE;
}

// The folder part of a path, "." for a bare name.
std::string folderOf(const std::string& path) {
  const std::size_t separator = path.find_last_of("\\/");
  if (separator == std::string::npos) return ".";
  return path.substr(0, separator == 0 ? 1 : separator);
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
// neither a sharing rule nor a device's open is in the way.
std::optional<FileIdentity> identityOfPath(const std::string& path) {
  const HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileIdentity> identity = identityOf(handle);
  CloseHandle(handle);
  return identity;
}

}  // namespace

std::optional<NativeFile> nativeOpenForReading(std::string_view path) {
  const std::string name(path);
  const HANDLE handle =
      keepIfDiskFile(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return fileOf(handle);
}

std::optional<NativeReplacement> nativeCreateReplacement(std::string_view targetPath) {
  NativeReplacement replacement;
  replacement.targetPath = std::string(targetPath);

  // An existing target must be a disk file that may be written (not
  // read-only, not held by another program); a missing one is fine as long
  // as its folder takes the new file.
  const HANDLE hold =
      keepIfDiskFile(CreateFileA(replacement.targetPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (hold != INVALID_HANDLE_VALUE) {
    replacement.targetHold = fileOf(hold);
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    return std::nullopt;
  }

  // GetTempFileNameA makes an empty file of a new name in the folder.
  char newPath[MAX_PATH] = {};
  HANDLE file = INVALID_HANDLE_VALUE;
  if (GetTempFileNameA(folderOf(replacement.targetPath).c_str(), "h86", 0, newPath) != 0) {
    replacement.newPath = newPath;
    file = CreateFileA(newPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                       TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) DeleteFileA(newPath);
  }
  if (file == INVALID_HANDLE_VALUE) {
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
  // A reserved device name (COM1, NUL, CON) is a device in any folder; the
  // full path shows it as \\.\NAME. A device is never opened for writing
  // here: an open alone raises a serial port's DTR.
  constexpr std::string_view kDevicePrefix = "\\\\.\\";
  char full[MAX_PATH] = {};
  const DWORD length = GetFullPathNameA(name.c_str(), MAX_PATH, full, nullptr);
  if (length > 0 && length < MAX_PATH && std::string_view(full, length).starts_with(kDevicePrefix))
    return refuse(RecordFileFault::NotRegularFile);
  // A file the program was started on (hp86xfer --log out >out): emptying
  // it would destroy what the program reads, or mix with what it shows.
  if (const std::optional<FileIdentity> identity = identityOfPath(name)) {
    for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      if (identityOf(GetStdHandle(stream)) == identity)
        return refuse(RecordFileFault::StandardStream);
    }
  }
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return refuse(RecordFileFault::Folder);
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
