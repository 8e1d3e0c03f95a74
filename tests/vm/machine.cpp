// The virtual machine of the real-driver tests. The guest's kernel and base
// initramfs come from tests/vm/build-guest.sh; this adds a second archive
// per machine with the static programs, the scenario and its files (the
// kernel unpacks both archives, one after the other).
#include "vm/machine.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/support/command_run.h"

namespace vm {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kMark = "\n@@hp86 ";

// The helpers every scenario may use. Output goes to the log (the guest's
// first UART); each helper's lines start with the mark the test looks for.
//   run NAME ANSWERS PROGRAM [ARGS]  the program on the port, its console on
//                                    a pipe fed with ANSWERS (printf %b)
//   runbg NAME ANSWERS PROGRAM ...   the same in the background; endbg NAME
//                                    waits for it and shows what it printed
//   waitfor FILE TEXT                until TEXT is in FILE (at most 60 s)
//   show NAME COMMAND...             a command's output, like run's
//   showfile NAME                    the file's bytes, in hex
//   cue NAME                         tells the test to do its part now
constexpr std::string_view kHelpers = R"sh(
mark() { printf '\n@@hp86 %s\n' "$*"; }
cue() { mark cue "$1"; }
run() {
  name=$1; answers=$2; shift 2
  mark begin "$name"
  printf '%b' "$answers" | HP86_COM1=$DEV "$@" 2>&1
  mark end "$name" "$?"
}
runbg() {
  name=$1; answers=$2; shift 2
  (printf '%b' "$answers" | HP86_COM1=$DEV "$@" >"/tmp/$name.out" 2>&1; echo $? >"/tmp/$name.rc") &
  echo $! >"/tmp/$name.pid"
}
endbg() {
  wait "$(cat "/tmp/$1.pid")"
  mark begin "$1"
  cat "/tmp/$1.out"
  mark end "$1" "$(cat "/tmp/$1.rc")"
}
waitfor() {
  i=0
  while ! grep -q "$2" "$1" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 600 ]; then mark timeout "$2"; return 1; fi
    sleep 0.1
  done
}
show() {
  name=$1; shift
  mark begin "$name"
  "$@" 2>&1
  mark end "$name" "$?"
}
showfile() {
  if [ -f "$1" ]; then mark file "$1"; xxd -p "$1"; mark endfile "$1"; else mark nofile "$1"; fi
}
)sh";

// The USB adapter needs its modules; it shows up once the controller has
// found it.
constexpr std::string_view kUsbSetup = R"sh(
for m in $(cat /lib/modules/order); do insmod "/lib/modules/$m.ko" || mark insmod-failed "$m"; done
i=0
while [ ! -e "$DEV" ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
)sh";

bool copyInto(const fs::path& from, std::ofstream& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  to << in.rdbuf();
  return static_cast<bool>(to);
}

bool writeBytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int connectTo(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path.string();
  if (name.size() >= sizeof address.sun_path) return -1;
  name.copy(address.sun_path, name.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connects as soon as QEMU listens, within the deadline.
int connectWhenListening(const fs::path& path, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  while (Clock::now() < until) {
    const int fd = connectTo(path);
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

std::optional<std::string> fromHex(std::string_view text) {
  std::string bytes;
  int high = -1;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c == '\n' || c == '\r' || c == ' ') continue;
    if (digit < 0) return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return bytes;
}

}  // namespace

const char* boardName(Board board) { return board == Board::Pc ? "Pc" : "Arm64"; }

const char* driverName(Board board, Driver driver) {
  if (driver == Driver::UsbAdapter) return "UsbFtdi";
  return board == Board::Pc ? "Uart16550A" : "Pl011";
}

const char* guestDevice(Board board, Driver driver) {
  if (driver == Driver::UsbAdapter) return "/dev/ttyUSB0";
  return board == Board::Pc ? "/dev/ttyS1" : "/dev/ttyAMA0";
}

bool boardConfigured(Board board) {
  return board == Board::Pc || (*HP86_VM_ARM64_QEMU != '\0' && *HP86_VM_ARM64_XFER != '\0');
}

std::unique_ptr<Machine> Machine::boot(const MachineOptions& options, std::string& problem) {
  std::unique_ptr<Machine> machine(new Machine());
  machine->folder_ = std::make_unique<e2e::TempFolder>();
  const fs::path folder = machine->folder();
  const bool pc = options.board == Board::Pc;
  const fs::path guest = pc ? HP86_VM_GUEST_DIR : HP86_VM_ARM64_GUEST_DIR;

  // The second archive: /hp86 with the programs, the files and the scenario.
  const fs::path root = folder / "root";
  const fs::path work = root / "hp86";
  fs::create_directories(work);
  std::error_code error;
  for (const auto& [from, name] :
       {std::pair{pc ? HP86_VM_XFER : HP86_VM_ARM64_XFER, "hp86xfer"},
        std::pair{pc ? HP86_VM_TEXTSEND : HP86_VM_ARM64_TEXTSEND, "hp86textsend"},
        std::pair{pc ? HP86_VM_MODEM_LINES : HP86_VM_ARM64_MODEM_LINES, "modem-lines"}}) {
    fs::copy_file(from, work / name, error);
    if (error) {
      problem = std::string("cannot copy ") + from + ": " + error.message();
      return nullptr;
    }
  }
  for (const auto& file : options.files) writeBytes(work / file.name, file.bytes);
  std::string scenario = "DEV=" + std::string(guestDevice(options.board, options.driver)) + "\n";
  scenario += kHelpers;
  // The machine powers itself down in the end, even when the test that
  // booted it was killed and can no longer stop QEMU.
  scenario +=
      "(sleep " + std::to_string(kGuestLifetime.count()) + "; mark watchdog; poweroff -f) &\n";
  if (options.driver == Driver::UsbAdapter) scenario += kUsbSetup;
  scenario += "[ -e \"$DEV\" ] || mark no-device \"$DEV\"\n";
  scenario += "mark start\n";
  scenario += options.scenario;
  writeBytes(work / "scenario.sh", scenario);
  const fs::path archive = folder / "scenario.cpio";
  const auto packed = e2e::runShell("cd " + e2e::shellQuoted(root.string()) +
                                        " && find . | cpio -o -H newc --quiet >" +
                                        e2e::shellQuoted(archive.string()),
                                    60s);
  if (!packed.succeeded()) {
    problem = "cpio could not pack the scenario: " + packed.output;
    return nullptr;
  }
  const fs::path initrd = folder / "initrd";
  {
    std::ofstream out(initrd, std::ios::binary | std::ios::trunc);
    if (!copyInto(guest / "base.cpio", out) || !copyInto(archive, out)) {
      problem = "cannot make the initramfs from " + (guest / "base.cpio").string() +
                " (tests/vm/build-guest.sh makes it)";
      return nullptr;
    }
  }

  const fs::path hpSocket = folder / "hp.sock";
  const fs::path monitor = folder / "monitor.sock";
  e2e::ProgramOptions qemu;
  qemu.program = pc ? HP86_VM_QEMU : HP86_VM_ARM64_QEMU;
  qemu.environment = {{"HP86_COM1", "/dev/null"}};
  const std::string log = (folder / "log").string();
  const std::string hp = "socket,id=hp,path=" + hpSocket.string() + ",server=on,wait=off";
  if (pc) {
    qemu.arguments = {"-accel",      "tcg",
                      "-m",          "256",
                      "-nodefaults", "-display",
                      "none",        "-no-reboot",
                      "-kernel",     (guest / "vmlinux").string(),
                      "-initrd",     initrd.string(),
                      "-append",     "console=ttyS0 loglevel=3 panic=-1 mitigations=off",
                      "-serial",     "file:" + log};
  } else {
    // QEMU's virt board; the log goes out on a virtio console, so that the
    // one UART is free for the test (console=hvc0 also keeps the kernel off
    // the UART that the board's device tree offers as its console).
    qemu.arguments = {"-M",
                      "virt",
                      "-cpu",
                      "cortex-a53",
                      "-accel",
                      "tcg",
                      "-m",
                      "256",
                      "-nodefaults",
                      "-display",
                      "none",
                      "-no-reboot",
                      "-kernel",
                      (guest / "vmlinux").string(),
                      "-initrd",
                      initrd.string(),
                      "-append",
                      options.consoleOnPort ? "console=ttyAMA0 loglevel=3 panic=-1"
                                            : "console=hvc0 loglevel=3 panic=-1",
                      "-device",
                      "virtio-serial-device",
                      "-chardev",
                      "file,id=log,path=" + log,
                      "-device",
                      "virtconsole,chardev=log"};
  }
  qemu.arguments.insert(qemu.arguments.end(), {"-chardev", hp, "-monitor",
                                               "unix:" + monitor.string() + ",server=on,wait=off"});
  if (options.driver == Driver::Uart) {
    if (pc) {
      qemu.arguments.insert(qemu.arguments.end(), {"-device", "isa-serial,chardev=hp,index=1"});
    } else {
      qemu.arguments.insert(qemu.arguments.end(), {"-serial", "chardev:hp"});
    }
  } else {
    qemu.arguments.insert(qemu.arguments.end(), {"-device", "qemu-xhci", "-device",
                                                 "usb-serial,chardev=hp,id=adapter,serial=" +
                                                     std::string(kAdapterSerial)});
  }
  machine->qemu_ = e2e::ProgramRun::start(qemu, problem);
  if (!machine->qemu_) return nullptr;

  // QEMU attaches the USB adapter only once this end is connected.
  const int fd = connectWhenListening(hpSocket, 30s);
  if (fd < 0) {
    problem = "QEMU never listened on " + hpSocket.string() + ": " + machine->qemu_->output();
    return nullptr;
  }
  machine->hp_ = StandIn::onStream(fd, options.hp);
  if (!machine->hp_) {
    problem = "cannot start the stand-in on QEMU's socket";
    return nullptr;
  }
  if (auto booted = machine->waitForLog("@@hp86 start\n", kBootDeadline); !booted) {
    problem = booted.message();
    return nullptr;
  }
  return machine;
}

Machine::~Machine() {
  qemu_.reset();
  hp_.reset();
}

std::string Machine::log() { return e2e::readWholeFile(folder() / "log"); }

testing::AssertionResult Machine::waitForLog(std::string_view text,
                                             std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    const std::string all = log();
    const std::size_t at = all.find(text, matchedUpTo_);
    if (at != std::string::npos) {
      matchedUpTo_ = at + text.size();
      return testing::AssertionSuccess();
    }
    // QEMU gone: nothing more can come.
    const bool running = !qemu_->waitForOutputEnd(0ms);
    if (!running || Clock::now() >= until) {
      return testing::AssertionFailure()
             << "waited " << deadline.count() << " ms for '" << e2e::visible(text)
             << "' in the guest's log" << (running ? "" : " (QEMU has ended)") << "; after "
             << matchedUpTo_
             << " bytes it holds: " << e2e::visible(all.substr(std::min(matchedUpTo_, all.size())))
             << "\nQEMU said: " << qemu_->output();
    }
    std::this_thread::sleep_for(20ms);
  }
}

testing::AssertionResult Machine::waitForCue(std::string_view name,
                                             std::chrono::milliseconds deadline) {
  return waitForLog(std::string(kMark) + "cue " + std::string(name) + "\n", deadline);
}

testing::AssertionResult Machine::monitorCommand(const std::string& command) {
  const int fd = connectTo(folder() / "monitor.sock");
  if (fd < 0) return testing::AssertionFailure() << "cannot connect to QEMU's monitor";
  std::string said;
  // The monitor greets with a prompt, runs the command, and prompts again.
  auto readPrompt = [&](std::size_t prompts) {
    const auto until = Clock::now() + 10s;
    std::size_t seen = 0;
    for (std::size_t at = said.find("(qemu)"); at != std::string::npos;
         at = said.find("(qemu)", at + 1))
      ++seen;
    while (seen < prompts && Clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[512];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return false;
      said.append(chunk, static_cast<std::size_t>(n));
      seen = 0;
      for (std::size_t at = said.find("(qemu)"); at != std::string::npos;
           at = said.find("(qemu)", at + 1))
        ++seen;
    }
    return seen >= prompts;
  };
  const std::string line = command + "\n";
  const bool ok = readPrompt(1) &&
                  ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                  readPrompt(2);
  ::close(fd);
  if (!ok)
    return testing::AssertionFailure()
           << "QEMU's monitor did not take '" << command << "': " << e2e::visible(said);
  return testing::AssertionSuccess();
}

testing::AssertionResult Machine::unplugAdapter() { return monitorCommand("device_del adapter"); }

testing::AssertionResult Machine::waitForPowerOff(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  if (auto done = waitForLog("\n@@hp86 done\n", deadline); !done) return done;
  e2e::ProgramEnd end;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  return qemu_->waitForEnd(end, std::max(left, std::chrono::milliseconds(10'000)));
}

namespace {

// What lies between the marks `opening` and `closing` (each a mark's
// words), and the text right after the closing mark.
struct Section {
  std::string inside;
  std::string after;
};
std::optional<Section> sectionOf(const std::string& all, const std::string& opening,
                                 const std::string& closing) {
  const std::string begin = std::string(kMark) + opening + "\n";
  const std::string end = std::string(kMark) + closing;
  const std::size_t from = all.find(begin);
  if (from == std::string::npos) return std::nullopt;
  const std::size_t to = all.find(end, from + begin.size());
  if (to == std::string::npos) return std::nullopt;
  return Section{all.substr(from + begin.size(), to - from - begin.size()),
                 all.substr(to + end.size(), 16)};
}

}  // namespace

std::optional<GuestRun> Machine::run(std::string_view name) {
  const std::string who(name);
  const auto section = sectionOf(log(), "begin " + who, "end " + who + " ");
  if (!section) return std::nullopt;
  return GuestRun{section->inside, std::atoi(section->after.c_str())};
}

std::optional<std::string> Machine::file(std::string_view name) {
  const std::string which(name);
  const auto section = sectionOf(log(), "file " + which, "endfile " + which + "\n");
  if (!section) return std::nullopt;
  return fromHex(section->inside);
}

}  // namespace vm
