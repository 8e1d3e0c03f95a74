// The floor for the survey's reading: a plain loop of 4096-byte reads over
// a file, nothing done with the bytes. Prints the byte count.
//
//   read_loop FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_loop FILE\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  static char area[4096];
  std::uint64_t total = 0;
  for (ssize_t n; (n = ::read(fd, area, sizeof area)) > 0;) total += static_cast<std::uint64_t>(n);
  ::close(fd);
  std::printf("%llu\n", static_cast<unsigned long long>(total));
  return 0;
}
