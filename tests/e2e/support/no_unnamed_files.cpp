// Preloaded into a program run (LD_PRELOAD), it makes every file system look
// like one that makes no unnamed files: an open with O_TMPFILE fails with
// EOPNOTSUPP, as it does on such a file system, and every other open is the
// C library's own. The tests reach the programs' named new files with it.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

bool asksForUnnamedFile(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

template <typename Call>
Call next(const char* name) {
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

// The mode is there only when the open may create a file.
bool hasMode(int flags) { return (flags & O_CREAT) != 0 || asksForUnnamedFile(flags); }

mode_t modeOf(int flags, va_list arguments) {
  return hasMode(flags) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

bool refused(int flags) {
  if (!asksForUnnamedFile(flags)) return false;
  errno = EOPNOTSUPP;
  return true;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return refused(flags) ? -1 : real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static const auto real = next<int (*)(const char*, int, ...)>("open64");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return refused(flags) ? -1 : real(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return refused(flags) ? -1 : real(folder, path, flags, mode);
}

}  // extern "C"
