// The open file on POSIX systems. Sharing is kept with flock: a reader takes
// a shared lock and a writer an exclusive one, both without waiting, so that
// others may read a file while it is open here but none may write it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "files/file_backend.h"

namespace {

std::atomic<std::uint64_t> writeCount{0};

// A call that a signal interrupted is made again.
template <typename Call>
auto retryOnSignal(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
  return retryOnSignal([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
}

// A lock that another holder keeps is a failed open, as is a folder: the
// Windows calls refuse to open one as a file, and reading it would only fail.
std::optional<NativeFile> keepIfLocked(int fd, int lockKind) {
  if (fd < 0) return std::nullopt;
  const int locked = retryOnSignal([&] { return ::flock(fd, lockKind | LOCK_NB); });
  struct stat status {};
  if (locked != 0 || ::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return NativeFile{fd};
}

int descriptor(NativeFile file) { return static_cast<int>(file); }

}  // namespace

std::optional<NativeFile> nativeOpenForReading(std::string_view path) {
  return keepIfLocked(openRetrying(std::string(path), O_RDONLY), LOCK_SH);
}

std::optional<NativeFile> nativeOpenForWriting(std::string_view path) {
  const std::string name(path);
  // No O_TRUNC: the old content stays until the new one is written and ended.
  int fd = openRetrying(name, O_RDWR | O_CREAT, 0666);
  // A file that may be written but not read still takes a write.
  if (fd < 0) fd = openRetrying(name, O_WRONLY);
  return keepIfLocked(fd, LOCK_EX);
}

std::size_t nativeRead(NativeFile file, std::span<std::uint8_t> into) {
  const ssize_t count =
      retryOnSignal([&] { return ::read(descriptor(file), into.data(), into.size()); });
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::size_t nativeWrite(NativeFile file, std::span<const std::uint8_t> from) {
  writeCount.fetch_add(1, std::memory_order_relaxed);
  const ssize_t count =
      retryOnSignal([&] { return ::write(descriptor(file), from.data(), from.size()); });
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

void nativeSeekFromStart(NativeFile file, std::int64_t offset) {
  ::lseek(descriptor(file), static_cast<off_t>(offset), SEEK_SET);
}

void nativeSeekFromCurrent(NativeFile file, std::int64_t offset) {
  ::lseek(descriptor(file), static_cast<off_t>(offset), SEEK_CUR);
}

bool nativeEndHere(NativeFile file) {
  const off_t here = ::lseek(descriptor(file), 0, SEEK_CUR);
  if (here < 0) return false;
  return retryOnSignal([&] { return ::ftruncate(descriptor(file), here); }) == 0;
}

void nativeClose(NativeFile file) {
  // Not retried: on Linux the descriptor is gone even when close is interrupted.
  ::close(descriptor(file));
}

std::uint64_t nativeWriteCount() { return writeCount.load(std::memory_order_relaxed); }
