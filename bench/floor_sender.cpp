// The floor for a text send: a bare blocking sender that does nothing but
// the exchange itself. It reads the whole file first, then for every line
// makes one write of the line with its LF and one blocking read of the
// answer byte. No time-outs, no drain wait, no file reading while sending.
//
//   floor_sender DEVICE FILE
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: floor_sender DEVICE FILE\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line + '\n');

  const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (fd < 0 || ::tcgetattr(fd, &raw) != 0) return 1;
  ::cfmakeraw(&raw);
  ::cfsetspeed(&raw, B9600);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return 1;

  char answer = 0;
  for (const std::string& line : lines) {
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    if (::read(fd, &answer, 1) != 1) return 1;
  }
  ::close(fd);
  return 0;
}
