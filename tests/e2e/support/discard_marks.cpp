// Preloaded into a program run (LD_PRELOAD), it shows each discard of a
// terminal's input (tcflush of the input queue) in the program's own
// output: the mark goes to standard output just before the discard, in
// turn with the program's lines there, so that a test sees where each
// discard falls among them. Everything else is the C library's own.
#include "e2e/support/discard_marks.h"

#include <dlfcn.h>
#include <termios.h>
#include <unistd.h>

extern "C" int tcflush(int fd, int queue) {
  static const auto real = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "tcflush"));
  if ((queue == TCIFLUSH || queue == TCIOFLUSH) && ::isatty(fd) == 1)
    (void)!::write(STDOUT_FILENO, e2e::kDiscardMark.data(), e2e::kDiscardMark.size());
  return real(fd, queue);
}
