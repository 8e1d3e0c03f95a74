// The open file on Windows: CreateFileA with sharing for reading only, so
// that others may read a file while it is open here but none may write it.
#include <windows.h>

#include <atomic>
#include <string>

#include "files/file_backend.h"

namespace {

std::atomic<std::uint64_t> writeCount{0};

HANDLE handleOf(NativeFile file) { return reinterpret_cast<HANDLE>(file); }

std::optional<NativeFile> keepIfValid(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return reinterpret_cast<NativeFile>(handle);
}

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

}  // namespace

std::optional<NativeFile> nativeOpenForReading(std::string_view path) {
  const std::string name(path);
  return keepIfValid(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::optional<NativeFile> nativeOpenForWriting(std::string_view path) {
  const std::string name(path);
  // Neither attempt empties the file: the old content stays until the new one
  // is written and ended with SetEndOfFile.
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file that may be written but not read still takes a write.
  if (handle == INVALID_HANDLE_VALUE) {
    handle = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  }
  return keepIfValid(handle);
}

std::size_t nativeRead(NativeFile file, std::span<std::uint8_t> into) {
  DWORD count = 0;
  if (!ReadFile(handleOf(file), into.data(), callSize(into.size()), &count, nullptr)) return 0;
  return count;
}

std::size_t nativeWrite(NativeFile file, std::span<const std::uint8_t> from) {
  writeCount.fetch_add(1, std::memory_order_relaxed);
  DWORD count = 0;
  if (!WriteFile(handleOf(file), from.data(), callSize(from.size()), &count, nullptr)) return 0;
  return count;
}

void nativeSeekFromStart(NativeFile file, std::int64_t offset) { seek(file, offset, FILE_BEGIN); }

void nativeSeekFromCurrent(NativeFile file, std::int64_t offset) {
  seek(file, offset, FILE_CURRENT);
}

bool nativeEndHere(NativeFile file) { return SetEndOfFile(handleOf(file)) != 0; }

void nativeClose(NativeFile file) { CloseHandle(handleOf(file)); }

std::uint64_t nativeWriteCount() { return writeCount.load(std::memory_order_relaxed); }
