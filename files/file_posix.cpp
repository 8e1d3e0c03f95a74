// The open file on POSIX systems. Sharing is kept with flock: a reader takes
// a shared lock and a writer an exclusive one, both without waiting, so that
// others may read a file while it is open here but none may write it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/file_backend.h"

namespace {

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

int descriptor(NativeFile file) { return static_cast<int>(file); }

// Opened without blocking, since a FIFO would wait for a writer (or a
// reader) forever, and kept only when it is a regular file: a FIFO, a
// device such as /dev/zero or a folder is no file to send or to replace.
// Blocking is put back for the reads. The lock is the sharing rule.
int openRegularFile(const std::string& path, int access, int lockKind) {
  const int fd = openRetrying(path, access | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat status {};
  const int flags = ::fcntl(fd, F_GETFL);
  const bool kept = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && flags >= 0 &&
                    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
                    retryOnSignal([&] { return ::flock(fd, lockKind | LOCK_NB); }) == 0;
  if (kept) return fd;
  ::close(fd);
  // Whatever errno was left at, it must not read as "no such file".
  errno = EINVAL;
  return -1;
}

// The folder part of a path ("." for a bare name) and the name part.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file of a new name in the folder, hidden by its leading dot, made with
// O_EXCL so that nothing that is there already is ever written.
int createNewBeside(const std::string& target, std::string& newPath) {
  static std::atomic<unsigned> counter{0};
  const std::string stem =
      folderOf(target) + "/." + nameOf(target) + ".hp86-" + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    newPath = stem + std::to_string(counter.fetch_add(1));
    const int fd = openRetrying(newPath, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

std::optional<NativeFile> nativeOpenForReading(std::string_view path) {
  const int fd = openRegularFile(std::string(path), O_RDONLY, LOCK_SH);
  if (fd < 0) return std::nullopt;
  return NativeFile{fd};
}

std::optional<NativeReplacement> nativeCreateReplacement(std::string_view targetPath) {
  NativeReplacement replacement;
  replacement.targetPath = std::string(targetPath);
  mode_t mode = 0;

  // An existing target must be a regular file that may be written; it is
  // held with the writer's lock until it is replaced. A link to it stays a
  // link: the new file takes the place of the file the link leads to.
  const int hold = openRegularFile(replacement.targetPath, O_WRONLY, LOCK_EX);
  if (hold >= 0) {
    struct stat status {};
    char resolved[PATH_MAX];
    if (::fstat(hold, &status) != 0 ||
        ::realpath(replacement.targetPath.c_str(), resolved) == nullptr) {
      ::close(hold);
      return std::nullopt;
    }
    replacement.targetHold = NativeFile{hold};
    replacement.targetPath = resolved;
    mode = status.st_mode & 07777;
  } else if (errno != ENOENT) {
    return std::nullopt;
  }

  const int fd = createNewBeside(replacement.targetPath, replacement.newPath);
  if (fd < 0) {
    if (replacement.targetHold) ::close(descriptor(*replacement.targetHold));
    return std::nullopt;
  }
  // The new picture keeps the old one's permissions; a new name gets the
  // usual ones (0666 less the umask, as the open made it).
  if (replacement.targetHold) ::fchmod(fd, mode);
  replacement.file = NativeFile{fd};
  return replacement;
}

bool nativeCommitReplacement(NativeReplacement& replacement) {
  // On the disk before it takes the old file's place, so that a crash
  // leaves the one or the other, whole.
  bool done = retryOnSignal([&] { return ::fsync(descriptor(replacement.file)); }) == 0;
  done = ::close(descriptor(replacement.file)) == 0 && done;
  done = done && ::rename(replacement.newPath.c_str(), replacement.targetPath.c_str()) == 0;
  if (!done) ::unlink(replacement.newPath.c_str());
  if (replacement.targetHold) ::close(descriptor(*replacement.targetHold));
  return done;
}

void nativeDiscardReplacement(NativeReplacement& replacement) {
  ::close(descriptor(replacement.file));
  ::unlink(replacement.newPath.c_str());
  if (replacement.targetHold) ::close(descriptor(*replacement.targetHold));
}

NativeRecordFile nativeCreateRecordFile(std::string_view path) {
  const std::string name(path);
  NativeRecordFile made;
  const auto refuse = [&made](RecordFileFault fault) {
    made.fault = fault;
    return std::move(made);
  };
  const auto refuseFor = [&](int error) {
    switch (error) {
      case EISDIR:
        return refuse(RecordFileFault::Folder);
      case ENOENT:
      case ENOTDIR:
        return refuse(RecordFileFault::NoSuchFolder);
      case EACCES:
      case EPERM:
      case EROFS:
        return refuse(RecordFileFault::PermissionDenied);
      case ENXIO:  // a pipe with no reader
        return refuse(RecordFileFault::NotRegularFile);
      case EWOULDBLOCK:
        return refuse(RecordFileFault::InUse);
      default:
        made.detail = std::strerror(error);
        return refuse(RecordFileFault::Other);
    }
  };
  const auto faultOfKind = [](mode_t mode) {
    return S_ISDIR(mode) ? RecordFileFault::Folder : RecordFileFault::NotRegularFile;
  };
  // Something that is there and not a regular file is not even opened: an
  // open alone raises a serial port's DTR, or wakes the reader of a pipe.
  struct stat status {};
  if (::stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    return refuse(faultOfKind(status.st_mode));
  // No O_TRUNC: the file is emptied only once it is known to be a regular
  // file that no other run is writing. O_NONBLOCK keeps an open of a pipe
  // made meanwhile from waiting for a reader.
  const int fd = openRetrying(name, O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return refuseFor(errno);
  const auto closeAndRefuse = [&](RecordFileFault fault, int error) {
    ::close(fd);
    return fault == RecordFileFault::Other ? refuseFor(error) : refuse(fault);
  };
  if (::fstat(fd, &status) != 0) return closeAndRefuse(RecordFileFault::Other, errno);
  if (!S_ISREG(status.st_mode)) return closeAndRefuse(faultOfKind(status.st_mode), 0);
  if (retryOnSignal([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0)
    return closeAndRefuse(RecordFileFault::InUse, 0);
  if (retryOnSignal([&] { return ::ftruncate(fd, 0); }) != 0)
    return closeAndRefuse(RecordFileFault::Other, errno);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  made.file = NativeFile{fd};
  return made;
}

std::size_t nativeRead(NativeFile file, std::span<std::uint8_t> into) {
  const ssize_t count =
      retryOnSignal([&] { return ::read(descriptor(file), into.data(), into.size()); });
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::size_t nativeWrite(NativeFile file, std::span<const std::uint8_t> from) {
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

void nativeClose(NativeFile file) {
  // Not retried: on Linux the descriptor is gone even when close is interrupted.
  ::close(descriptor(file));
}
