// modem-lines DEVICE: prints the modem lines the driver reports for a
// serial port (TIOCMGET), for the real-driver tests' guest. Opened without
// waiting for carrier and without becoming its controlling terminal; while
// another program holds the port this open changes none of its lines.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: modem-lines DEVICE\n", stderr);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  int lines = 0;
  if (fd < 0 || ::ioctl(fd, TIOCMGET, &lines) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  ::close(fd);
  struct Line {
    int bit;
    const char* name;
  };
  const Line names[] = {{TIOCM_RTS, "RTS"}, {TIOCM_DTR, "DTR"}, {TIOCM_CTS, "CTS"},
                        {TIOCM_DSR, "DSR"}, {TIOCM_CAR, "CD"},  {TIOCM_RNG, "RI"}};
  for (const Line& line : names)
    if (lines & line.bit) std::printf("%s ", line.name);
  std::printf("\n");
  return 0;
}
