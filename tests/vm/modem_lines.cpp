// modem-lines DEVICE: prints the modem lines the driver reports (TIOCMGET)
// for a serial port that another program holds, for the real-driver tests'
// guest. It does not open the device: any open of a tty raises DTR and RTS
// (the kernel does so for every opener while the speed is not 0), which
// would hide a program that dropped them. Instead it finds the process that
// has the device open and asks about that process's own descriptor, taken
// over with pidfd_getfd.
#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A copy of the first descriptor of another process that leads to device,
// or -1; holder is set to that process.
int holderDescriptor(const std::string& device, std::string& holder) {
  const std::string self = std::to_string(::getpid());
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return -1;
  int copy = -1;
  while (const dirent* process = ::readdir(processes)) {
    const std::string pid = process->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    const std::string fds = "/proc/" + pid + "/fd";
    DIR* list = ::opendir(fds.c_str());
    if (list == nullptr) continue;
    while (const dirent* fd = ::readdir(list)) {
      char target[256] = {};
      const std::string link = fds + "/" + fd->d_name;
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0 || device != target) continue;
      const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, std::atoi(pid.c_str()), 0));
      if (pidfd < 0) continue;
      copy = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, std::atoi(fd->d_name), 0));
      ::close(pidfd);
      if (copy >= 0) {
        holder = pid;
        break;
      }
    }
    ::closedir(list);
    if (copy >= 0) break;
  }
  ::closedir(processes);
  return copy;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: modem-lines DEVICE\n", stderr);
    return 2;
  }
  std::string holder;
  const int fd = holderDescriptor(argv[1], holder);
  if (fd < 0) {
    std::fprintf(stderr, "%s: no process holds it (or pidfd_getfd failed: %s)\n", argv[1],
                 std::strerror(errno));
    return 1;
  }
  int lines = 0;
  if (::ioctl(fd, TIOCMGET, &lines) != 0) {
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
  std::printf("held by process %s: ", holder.c_str());
  for (const Line& line : names)
    if (lines & line.bit) std::printf("%s ", line.name);
  std::printf("\n");
  return 0;
}
