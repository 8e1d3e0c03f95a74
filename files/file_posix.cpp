// The open file on POSIX systems. Sharing is kept with flock: a reader takes
// a shared lock and a writer an exclusive one, both without waiting, so that
// others may read a file while it is open here but none may write it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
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

thread_local OpenFaultSeen lastOpenFault;

// errno after a failed open or create, as the flows say it.
void noteOpenErrno() {
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
      lastOpenFault = {OpenFault::NoSuchFile, {}};
      return;
    case EACCES:
    case EPERM:
    case EROFS:
      lastOpenFault = {OpenFault::PermissionDenied, {}};
      return;
    case EISDIR:
      lastOpenFault = {OpenFault::Folder, {}};
      return;
    default:
      lastOpenFault = {OpenFault::Other, std::strerror(errno)};
  }
}

// Only a regular file is opened: a FIFO, a device such as /dev/zero or a
// serial port, or a folder is no file to send or to replace, and it is
// refused by what the path leads to before any open, since an open alone
// raises a serial port's DTR or wakes the writer of a FIFO. Whatever takes
// the path's place between the look and the open is opened without
// blocking (a FIFO would wait forever) and without becoming the
// controlling terminal, and refused all the same. Blocking is put back
// for the reads. The lock is the sharing rule.
int openRegularFile(const std::string& path, int access, int lockKind) {
  struct stat named {};
  if (::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
    lastOpenFault = {S_ISDIR(named.st_mode) ? OpenFault::Folder : OpenFault::NotRegularFile, {}};
    errno = EINVAL;
    return -1;
  }
  const int fd = openRetrying(path, access | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    noteOpenErrno();
    return -1;
  }
  struct stat status {};
  const int flags = ::fcntl(fd, F_GETFL);
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  const bool kept = regular && flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
                    retryOnSignal([&] { return ::flock(fd, lockKind | LOCK_NB); }) == 0;
  if (kept) return fd;
  if (!regular) {
    lastOpenFault = {S_ISDIR(status.st_mode) ? OpenFault::Folder : OpenFault::NotRegularFile, {}};
  } else {
    lastOpenFault = {OpenFault::InUse, {}};
  }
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

// ------------------------------------------------- names left by a signal

// A new file that has a name before it is complete (where the file system
// makes no unnamed ones, and for the moment between naming a complete one
// and putting it in place) must not outlive a signal that ends the run.
// The handlers may only read plain data: each slot's name is written
// before the slot is marked ready, and cleared after it is marked free.
constexpr std::size_t kNameSlots = 4;
enum SlotState : int { kSlotFree, kSlotFilling, kSlotReady };
struct NameSlot {
  std::atomic<int> state{kSlotFree};
  char path[PATH_MAX] = {};
};
NameSlot nameSlots[kNameSlots];

// The signals whose default action ends the process, each watched only
// while it is left at that action. Once a console is open, SIGINT, SIGTERM,
// SIGQUIT (and SIGHUP) are stop requests instead (console/stop_request.h),
// and the run unwinds through the file's owner, which throws the new file
// away; these handlers are for the rest, and for a run with no console
// (convert).
constexpr int kEndingSignals[] = {SIGINT,    SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGSEGV, SIGBUS,
                                  SIGFPE,    SIGILL,  SIGABRT, SIGTRAP, SIGSYS};

// Async-signal-safe: unlink and raise. The handler was reset to the
// default action as it ran, so the raise ends the process the way the
// signal would have (a fault signal comes again when the handler returns).
void removeNamesAndEnd(int signalNumber) {
  const int savedErrno = errno;
  for (NameSlot& slot : nameSlots) {
    if (slot.state.load() == kSlotReady) ::unlink(slot.path);
  }
  ::raise(signalNumber);
  errno = savedErrno;
}

// Once per run, and only for a signal left at its default action: one the
// user or the system set aside (SIG_IGN, as a shell does for a job in the
// background) stays set aside, and a handler of another part stays too.
void watchEndingSignals() {
  static std::atomic<bool> watching{false};
  if (watching.exchange(true)) return;
  for (const int signalNumber : kEndingSignals) {
    struct sigaction current {};
    if (::sigaction(signalNumber, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = removeNamesAndEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
    ::sigaction(signalNumber, &action, nullptr);
  }
}

// The slot now holding path, or -1 when every slot is taken (the name is
// then only removed on the ordinary ways out).
int holdNameForSignals(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  watchEndingSignals();
  for (std::size_t i = 0; i < kNameSlots; ++i) {
    int expected = kSlotFree;
    if (!nameSlots[i].state.compare_exchange_strong(expected, kSlotFilling)) continue;
    std::memcpy(nameSlots[i].path, path.c_str(), path.size() + 1);
    nameSlots[i].state.store(kSlotReady);
    return static_cast<int>(i);
  }
  return -1;
}

void releaseNameForSignals(int& slot) {
  if (slot < 0) return;
  nameSlots[slot].state.store(kSlotFree);
  slot = -1;
}

// ------------------------------------------------------- the new file

// The name of the new file beside the target: hidden by its leading dot,
// marked as this program's and this run's, and never longer than the
// target's own name (when that is longer than the mark), so that it fits
// wherever the target's name fits. The target's name is kept as far as
// there is room, cut between two UTF-8 characters.
std::string nameBeside(const std::string& target, unsigned number) {
  const std::string mark = "hp86-" + std::to_string(::getpid()) + "-" + std::to_string(number);
  const std::string name = nameOf(target);
  std::size_t kept = name.size() > mark.size() + 2 ? name.size() - mark.size() - 2 : 0;
  while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) --kept;
  std::string beside = folderOf(target) + "/.";
  if (kept > 0) beside.append(name, 0, kept).push_back('.');
  beside.append(mark);
  return beside;
}

unsigned nextNumber() {
  static std::atomic<unsigned> counter{0};
  return counter.fetch_add(1);
}

// A named file of a new name beside the target, made with O_EXCL so that
// nothing that is there already is ever written.
int createNamedBeside(const std::string& target, std::string& newPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    newPath = nameBeside(target, nextNumber());
    const int fd = openRetrying(newPath, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// A file with no name in the target's folder, so that a run ended by any
// means (SIGKILL and a power cut included) leaves nothing behind; -1 with
// errno when the folder is closed to writing or the file system makes no
// such files. It is given a name only once it is complete. Naming it
// through /proc needs no privilege; without /proc it could not be named,
// so it is not made.
int createUnnamedBeside(const std::string& target) {
#ifdef O_TMPFILE
  if (::access("/proc/self/fd", X_OK) != 0) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return openRetrying(folderOf(target), O_RDWR | O_TMPFILE, 0666);
#else
  (void)target;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// Gives the unnamed file a new name beside the target; false when it
// could not.
bool nameUnnamed(int fd, const std::string& target, std::string& newPath) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    newPath = nameBeside(target, nextNumber());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, newPath.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != EEXIST) break;
  }
  newPath.clear();
  return false;
}

// Where a path that is a symbolic link leads, link after link, so that a
// link that leads nowhere yet gets its file made where it points (as an
// open with O_CREAT would make it). The path itself when it is no link.
std::string followLinks(std::string path) {
  constexpr int kMostLinks = 40;  // the kernel's own limit
  for (int depth = 0; depth < kMostLinks; ++depth) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    char leads[PATH_MAX];
    const ssize_t size = ::readlink(path.c_str(), leads, sizeof leads - 1);
    if (size <= 0) return path;
    const std::string next(leads, static_cast<std::size_t>(size));
    if (next.front() == '/') {
      path = next;
    } else {
      path = folderOf(path).append("/").append(next);
    }
  }
  return path;
}

// Where the new content waits when it is to be written into the target
// itself: memory, not the disk the target's folder refuses.
int createHeldInMemory() {
  const int fd = ::memfd_create("hp86-new-file", MFD_CLOEXEC);
  return fd;
}

// The held content written over the target from its start, the target
// then ended where the content ends and flushed to its disk.
bool writeOverTarget(int content, int target) {
  if (::lseek(content, 0, SEEK_SET) != 0) return false;
  char block[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t count = retryOnSignal([&] { return ::read(content, block, sizeof block); });
    if (count < 0) return false;
    if (count == 0) break;
    for (ssize_t done = 0; done < count;) {
      const ssize_t written = retryOnSignal([&] {
        return ::pwrite(target, block + done, static_cast<std::size_t>(count - done), at);
      });
      if (written <= 0) return false;
      done += written;
      at += written;
    }
  }
  return retryOnSignal([&] { return ::ftruncate(target, at); }) == 0 &&
         retryOnSignal([&] { return ::fsync(target); }) == 0;
}

// The new picture keeps the old one's owner and group where this process
// may set them (root may; another user keeps the group when it is one of
// theirs), and its permissions without the set-user-ID, set-group-ID and
// sticky bits: a received picture is never a program to run as another.
void takeOwnerAndPermissions(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    // A (void) cast does not quiet the fortified build's unused-result
    // warning; neither outcome changes what follows.
    [[maybe_unused]] const int groupKept = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  ::fchmod(fd, old.st_mode & 0777);
}

}  // namespace

std::string nativePathAsOpened(std::string_view path) { return std::string(path); }

std::optional<NativeFile> nativeOpenForReading(std::string_view path) {
  const int fd = openRegularFile(std::string(path), O_RDONLY, LOCK_SH);
  if (fd < 0) return std::nullopt;
  return NativeFile{fd};
}

std::optional<NativeReplacement> nativeCreateReplacement(std::string_view targetPath) {
  NativeReplacement replacement;
  replacement.targetPath = followLinks(std::string(targetPath));
  struct stat old {};

  // An existing target must be a regular file that may be written; it is
  // held with the writer's lock until it is replaced. A link to it stays a
  // link: the new file takes the place of the file the link leads to.
  const int hold = openRegularFile(replacement.targetPath, O_WRONLY, LOCK_EX);
  if (hold >= 0) {
    char resolved[PATH_MAX];
    if (::fstat(hold, &old) != 0 ||
        ::realpath(replacement.targetPath.c_str(), resolved) == nullptr) {
      noteOpenErrno();
      ::close(hold);
      return std::nullopt;
    }
    replacement.targetHold = NativeFile{hold};
    replacement.targetPath = resolved;
  } else if (errno != ENOENT) {
    return std::nullopt;
  }
  const auto giveUp = [&replacement] {
    noteOpenErrno();
    if (replacement.targetHold) ::close(descriptor(*replacement.targetHold));
    return std::nullopt;
  };

  // A file with other names is one file under each: a new file in one
  // place would leave the others the old picture, so it is written into.
  const bool linkedElsewhere = replacement.targetHold && old.st_nlink > 1;
  int fd = -1;
  if (!linkedElsewhere) {
    fd = createUnnamedBeside(replacement.targetPath);
    replacement.unnamed = fd >= 0;
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      fd = createNamedBeside(replacement.targetPath, replacement.newPath);
      if (fd >= 0) replacement.signalSlot = holdNameForSignals(replacement.newPath);
    }
  }
  // No new file beside it (the folder is closed to writing, or the target
  // has other names) but the target itself may be written: the content
  // waits in memory and is written into the target once it is complete.
  if (fd < 0 && replacement.targetHold) {
    fd = createHeldInMemory();
    replacement.inPlace = fd >= 0;
  }
  if (fd < 0) return giveUp();

  if (replacement.targetHold && !replacement.inPlace) takeOwnerAndPermissions(fd, old);
  replacement.oldMode = old.st_mode & 07777;
  replacement.file = NativeFile{fd};
  return replacement;
}

bool nativeCommitReplacement(NativeReplacement& replacement) {
  const int fd = descriptor(replacement.file);
  bool done = false;
  if (replacement.inPlace) {
    const int target = descriptor(*replacement.targetHold);
    done = writeOverTarget(fd, target);
    if ((replacement.oldMode & 07000) != 0) ::fchmod(target, replacement.oldMode & 0777);
    ::close(fd);
  } else {
    // On the disk before it takes the old file's place, so that a crash
    // leaves the one or the other, whole.
    done = retryOnSignal([&] { return ::fsync(fd); }) == 0;
    if (done && replacement.unnamed) {
      done = nameUnnamed(fd, replacement.targetPath, replacement.newPath);
      if (done) replacement.signalSlot = holdNameForSignals(replacement.newPath);
    }
    done = ::close(fd) == 0 && done;
    done = done && ::rename(replacement.newPath.c_str(), replacement.targetPath.c_str()) == 0;
    if (!done && !replacement.newPath.empty()) ::unlink(replacement.newPath.c_str());
    releaseNameForSignals(replacement.signalSlot);
  }
  if (replacement.targetHold) ::close(descriptor(*replacement.targetHold));
  return done;
}

void nativeDiscardReplacement(NativeReplacement& replacement) {
  ::close(descriptor(replacement.file));
  if (!replacement.newPath.empty()) ::unlink(replacement.newPath.c_str());
  releaseNameForSignals(replacement.signalSlot);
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
  // A file the program was started on (hp86xfer --log out >out): emptying
  // it would destroy what the program reads, or mix with what it shows.
  for (int stream = 0; stream <= 2; ++stream) {
    struct stat streamStatus {};
    if (::fstat(stream, &streamStatus) == 0 && ::stat(name.c_str(), &status) == 0 &&
        streamStatus.st_dev == status.st_dev && streamStatus.st_ino == status.st_ino)
      return refuse(RecordFileFault::StandardStream);
  }
  // No O_TRUNC: the file is emptied only once it is known to be a regular
  // file that no other run is writing, and that the run does not read or
  // write otherwise (emptyRecordFile). O_NONBLOCK keeps an open of a pipe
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

bool nativeCutAt(NativeFile file, std::uint64_t size) {
  return retryOnSignal([&] { return ::ftruncate(descriptor(file), static_cast<off_t>(size)); }) ==
         0;
}

std::string nativeLastProblem() { return std::strerror(errno); }

OpenFaultSeen nativeLastOpenFault() { return lastOpenFault; }

bool nativeIsDiskFile(std::string_view path) {
  struct stat status {};
  return ::stat(std::string(path).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool nativeEmpty(NativeFile file) {
  if (retryOnSignal([&] { return ::ftruncate(descriptor(file), 0); }) != 0) return false;
  return ::lseek(descriptor(file), 0, SEEK_SET) == 0;
}

bool nativeIsSameFile(NativeFile file, std::string_view path) {
  struct stat open {};
  struct stat named {};
  return ::fstat(descriptor(file), &open) == 0 && ::stat(std::string(path).c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool nativeNamesSameFile(std::string_view first, std::string_view second) {
  const std::string firstPath(first);
  const std::string secondPath(second);
  struct stat firstFile {};
  struct stat secondFile {};
  const bool firstThere = ::stat(firstPath.c_str(), &firstFile) == 0;
  const bool secondThere = ::stat(secondPath.c_str(), &secondFile) == 0;
  if (firstThere != secondThere) return false;
  if (firstThere)
    return firstFile.st_dev == secondFile.st_dev && firstFile.st_ino == secondFile.st_ino;
  // Neither is there yet: one name in one folder.
  struct stat firstFolder {};
  struct stat secondFolder {};
  return nameOf(firstPath) == nameOf(secondPath) &&
         ::stat(folderOf(firstPath).c_str(), &firstFolder) == 0 &&
         ::stat(folderOf(secondPath).c_str(), &secondFolder) == 0 &&
         firstFolder.st_dev == secondFolder.st_dev && firstFolder.st_ino == secondFolder.st_ino;
}
