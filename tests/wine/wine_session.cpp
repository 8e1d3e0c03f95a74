// The Wine session of a test. See wine_session.h.
#include "wine/wine_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "e2e/support/command_run.h"

#ifndef HP86_WINE_DEFAULT_PREFIX
#error "HP86_WINE_DEFAULT_PREFIX names the Wine prefix used when WINEPREFIX is not set"
#endif

namespace wine {

namespace {

using Clock = std::chrono::steady_clock;
using e2e::CommandResult;
using e2e::describe;
using e2e::runCommand;

// Pause between two looks at something a test waits for.
constexpr auto kPollPause = 100ms;
// How Wine ends when it could not start a program, and how often the
// probe is started (the first time and two retries) before that counts.
constexpr int kWineCouldNotStartIt = 1;
constexpr int kProbeStarts = 3;

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> linkTarget(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), target, sizeof(target) - 1);
  if (length < 0) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(length));
}

std::optional<std::string> resolved(const std::string& path) {
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) == nullptr) return std::nullopt;
  return std::string(real);
}

// Replaces the link in one step, so that it never points nowhere.
bool relink(const std::string& link, const std::string& target) {
  const std::string fresh = link + ".new";
  unlink(fresh.c_str());
  return symlink(target.c_str(), fresh.c_str()) == 0 && rename(fresh.c_str(), link.c_str()) == 0;
}

// Escapes the title for xdotool's regular expression and anchors it, so
// that "Save image as..." finds only that window.
std::string exactTitlePattern(std::string_view title) {
  std::string pattern = "^";
  for (char c : title) {
    if (std::strchr(".^$*+?()[]{}|\\", c) != nullptr) pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('$');
  return pattern;
}

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex;
}

std::optional<std::string> bytesOfHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      const char c = hex[i + k];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else {
        return std::nullopt;
      }
    }
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

std::vector<std::string> wordsOf(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t\r\n", at);
    if (start == std::string_view::npos) break;
    std::size_t stop = line.find_first_of(" \t\r\n", start);
    if (stop == std::string_view::npos) stop = line.size();
    words.emplace_back(line.substr(start, stop - start));
    at = stop;
  }
  return words;
}

// The probe's screen dump: a "size" line, then one "row" line per row.
std::optional<ConsoleScreen> parseScreen(std::string_view dump) {
  ConsoleScreen screen;
  std::size_t at = 0;
  while (at < dump.size()) {
    std::size_t stop = dump.find('\n', at);
    if (stop == std::string_view::npos) stop = dump.size();
    const std::vector<std::string> words = wordsOf(dump.substr(at, stop - at));
    at = stop + 1;
    if (words.empty()) continue;
    if (words[0] == "size" && words.size() == 8) {
      screen.columns = std::stoi(words[1]);
      screen.rows = std::stoi(words[2]);
      screen.cursorColumn = std::stoi(words[4]);
      screen.cursorRow = std::stoi(words[5]);
      const std::optional<std::string> attribute = bytesOfHex(words[7]);
      if (!attribute || attribute->size() != 1) return std::nullopt;
      screen.attribute = static_cast<std::uint8_t>((*attribute)[0]);
    } else if (words[0] == "row" && words.size() == 4) {
      std::optional<std::string> text = bytesOfHex(words[2]);
      std::optional<std::string> colours = bytesOfHex(words[3]);
      if (!text || !colours || text->size() != colours->size()) return std::nullopt;
      screen.text.push_back(std::move(*text));
      screen.colours.push_back(std::move(*colours));
    } else {
      return std::nullopt;
    }
  }
  if (screen.rows == 0 || static_cast<int>(screen.text.size()) != screen.rows) return std::nullopt;
  return screen;
}

bool sameScreen(const ConsoleScreen& a, const ConsoleScreen& b) {
  return a.text == b.text && a.colours == b.colours && a.cursorColumn == b.cursorColumn &&
         a.cursorRow == b.cursorRow && a.attribute == b.attribute;
}

}  // namespace

std::optional<ConsoleScreen::Place> ConsoleScreen::find(std::string_view bytes) const {
  for (std::size_t row = 0; row < text.size(); ++row) {
    const std::size_t column = text[row].find(bytes);
    if (column != std::string::npos) {
      return Place{static_cast<int>(row), static_cast<int>(column)};
    }
  }
  return std::nullopt;
}

std::string ConsoleScreen::rowText(int row) const {
  std::string line = text.at(static_cast<std::size_t>(row));
  const std::size_t last = line.find_last_not_of(' ');
  line.resize(last == std::string::npos ? 0 : last + 1);
  return line;
}

WineSession::WineSession() : WineSession(HP86_WINDOWS_BUILD_DIR) {}

WineSession::WineSession(MachinePorts machinePorts)
    : WineSession(HP86_WINDOWS_BUILD_DIR, machinePorts) {}

WineSession::WineSession(std::string windowsBuildFolder, MachinePorts machinePorts) {
  buildFolder_ = std::move(windowsBuildFolder);
  if (buildFolder_.empty()) {
    fail("no Windows build folder was configured (HP86_WINDOWS_BUILD_DIR)");
    return;
  }
  prefix_ = environment("WINEPREFIX").value_or(HP86_WINE_DEFAULT_PREFIX);
  comLink_ = prefix_ + "/hp86_com1";

  char folder[] = "/tmp/hp86wine-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    fail("cannot make a work folder");
    return;
  }
  workFolder_ = folder;

  ready_ = (machinePorts == MachinePorts::AsTheyAre || hideMachinePorts()) && takePrefix() &&
           startDisplay() && preparePrefix() && mapComPort();
}

WineSession::~WineSession() {
  stopProgram();
  // The ports mapped for this session leave the prefix with it.
  for (const MappedPort& port : mappedPorts_) {
    runCommand({"wine", "reg", "delete", "HKLM\\Software\\Wine\\Ports", "/v",
                "COM" + std::to_string(port.number), "/f"},
               60s);
    relink(port.link, port.link + ".none");
    unlink((prefix_ + "/dosdevices/com" + std::to_string(port.number)).c_str());
  }
  for (const std::string& key : addedKeys_) runCommand({"wine", "reg", "delete", key, "/f"}, 60s);
  if (prefixLock_ >= 0) {
    // Everything Wine still runs in the prefix: the server, its services,
    // and anything a failed test left behind.
    runCommand({"wineserver", "-k"}, 30s);
    runCommand({"wineserver", "-w"}, 30s);
  }
  if (xvfb_ > 0) {
    kill(xvfb_, SIGTERM);
    const auto end = Clock::now() + 10s;
    while (waitpid(xvfb_, nullptr, WNOHANG) == 0) {
      if (Clock::now() >= end) {
        kill(xvfb_, SIGKILL);
        waitpid(xvfb_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  if (ptyMaster_ >= 0) close(ptyMaster_);
  // The pseudo-terminal's number will be handed out again to somebody
  // else: until the next session, COM1 leads nowhere.
  if (!comLink_.empty() && linkTarget(comLink_)) relink(comLink_, comLink_ + ".none");
  if (prefixLock_ >= 0) close(prefixLock_);
  if (!workFolder_.empty()) runCommand({"rm", "-rf", workFolder_}, 30s);
  for (const auto& [name, value] : savedEnvironment_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

bool WineSession::fail(std::string message) {
  error_ = std::move(message);
  return false;
}

std::string WineSession::workFolderForWindows() const {
  std::string path = "Z:" + workFolder_;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// One test at a time in a prefix: other test runs on this machine may use
// the same one, and a Wine server shared between them would mix up their
// programs, their COM1 and their clean-up.
bool WineSession::takePrefix() {
  const std::string parent = prefix_.substr(0, prefix_.find_last_of('/'));
  runCommand({"mkdir", "-p", parent}, 10s);
  const std::string lockPath = prefix_ + ".lock";
  const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return fail("cannot open the prefix lock " + lockPath);
  const auto end = Clock::now() + 240s;
  while (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (Clock::now() >= end) {
      close(lock);
      return fail("the Wine prefix " + prefix_ + " stayed in use by another test for 240 s");
    }
    std::this_thread::sleep_for(kPollPause);
  }
  prefixLock_ = lock;

  // The Wine settings of every command of the session.
  const std::pair<const char*, std::string> settings[] = {
      {"WINEPREFIX", prefix_},
      {"WINEDEBUG", "-all"},
      {"WINEDLLOVERRIDES", "mscoree,mshtml="},
  };
  for (const auto& [name, value] : settings) {
    savedEnvironment_.emplace_back(name, environment(name));
    setenv(name, value.c_str(), 1);
  }
  return true;
}

bool WineSession::startDisplay() {
  int ready[2];
  if (pipe(ready) != 0) return fail("no pipe for Xvfb");
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    const int nothing = open("/dev/null", O_RDWR);
    dup2(nothing, 0);
    dup2(nothing, 1);
    dup2(nothing, 2);
    const std::string fd = std::to_string(ready[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  if (child < 0) {
    close(ready[0]);
    return fail("cannot start Xvfb");
  }
  xvfb_ = child;

  // Xvfb writes the display number it took once it accepts clients.
  std::string number;
  const auto end = Clock::now() + 30s;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    pollfd fd{ready[0], POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    if (read(ready[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  close(ready[0]);
  if (number.empty()) return fail("Xvfb gave no display number within 30 s");
  display_ = ":" + number;
  savedEnvironment_.emplace_back("DISPLAY", environment("DISPLAY"));
  setenv("DISPLAY", display_.c_str(), 1);
  return true;
}

bool WineSession::preparePrefix() {
  // Nothing of an earlier session may still run in the prefix.
  runCommand({"wineserver", "-k"}, 30s);
  runCommand({"wineserver", "-w"}, 30s);

  struct stat info {};
  if (stat((prefix_ + "/system.reg").c_str(), &info) != 0) {
    // A new prefix takes a while (about 10 s here); it is kept for later runs.
    const std::vector<std::string> boot = {"wineboot", "-i"};
    const CommandResult made = runCommand(boot, 240s);
    if (!made.finished || made.status != 0) return fail(describe(boot, made));
    runCommand({"wineserver", "-w"}, 120s);
  }
  return true;
}

// COM1 goes to a link of our own, which each session points at its own
// pseudo-terminal. Wine reads HKLM\Software\Wine\Ports when its server starts
// and makes dosdevices/com1 a link to the value; the serial devices it finds
// (/dev/ttyS0 here) are moved up to COM2 and later.
bool WineSession::mapComPort() {
  int slave = -1;
  char slaveName[PATH_MAX];
  if (openpty(&ptyMaster_, &slave, slaveName, nullptr, nullptr) != 0) {
    return fail("cannot open a pseudo-terminal");
  }
  // Only the name is handed on; the program opens the slave itself.
  close(slave);
  fcntl(ptyMaster_, F_SETFD, FD_CLOEXEC);
  ptySlave_ = slaveName;

  if (!relink(comLink_, ptySlave_)) return fail("cannot point " + comLink_ + " at " + ptySlave_);

  const std::string key = "HKLM\\Software\\Wine\\Ports";
  const std::vector<std::string> query = {"wine", "reg", "query", key, "/v", "COM1"};
  const auto mapped = [&] {
    const CommandResult now = runCommand(query, 60s);
    const std::vector<std::string> words = wordsOf(now.output);
    for (std::size_t i = 0; i + 2 < words.size(); ++i) {
      if (words[i] == "COM1" && words[i + 1] == "REG_SZ") return words[i + 2] == comLink_;
    }
    return false;
  };
  if (!mapped()) {
    const std::vector<std::string> add = {"wine", "reg",    "add", key,      "/v", "COM1",
                                          "/t",   "REG_SZ", "/d",  comLink_, "/f"};
    const CommandResult added = runCommand(add, 60s);
    if (!added.finished || added.status != 0) return fail(describe(add, added));
    // The value is read when the server starts: start it again.
    runCommand({"wineserver", "-k"}, 30s);
    runCommand({"wineserver", "-w"}, 30s);
    if (!mapped()) return fail("COM1 in " + key + " did not become " + comLink_);
  }

  // Keep one server for the whole session, so that the ports are set up
  // once and every later command finds them as checked here.
  runCommand({"wineserver", "-p"}, 30s);
  runCommand(query, 60s);

  const auto end = Clock::now() + 30s;
  while (!comPortIsSafe()) {
    if (Clock::now() >= end) {
      const std::string com1 = prefix_ + "/dosdevices/com1";
      return fail(com1 + " is " + linkTarget(com1).value_or("missing") + ", not " + comLink_ +
                  " -> " + ptySlave_ + ", after 30 s");
    }
    std::this_thread::sleep_for(kPollPause);
  }
  return true;
}

// Must run before anything of Wine is started, and while the test process
// has a single thread (the kernel refuses a namespace of its own to one
// thread of several).
bool WineSession::hideMachinePorts() {
  if (unshare(CLONE_NEWNS) != 0) {
    return fail(std::string("no mount namespace of the test's own: ") + std::strerror(errno));
  }
  // Nothing mounted here may reach the machine's own namespace.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return fail(std::string("cannot make the mounts private: ") + std::strerror(errno));
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("ttyS", 0) != 0) continue;
    if (mount("/dev/null", entry.path().c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return fail("cannot put /dev/null over " + entry.path().string() + ": " +
                  std::strerror(errno));
    }
  }
  if (error) return fail("cannot list /dev: " + error.message());
  machinePortsHidden_ = true;
  return true;
}

// The server reads the port mappings when it starts; the services that
// make the COMn devices start with the first command after it.
bool WineSession::restartServer() {
  runCommand({"wineserver", "-k"}, 30s);
  runCommand({"wineserver", "-w"}, 30s);
  if (serverOverridesPermissions_) {
    runCommand({"wineserver", "-p"}, 30s);
  } else {
    // The bounding set is what root's capabilities after exec are cut to.
    runCommand(
        {"setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--", "wineserver", "-p"},
        30s);
  }
  const std::vector<std::string> query = {"wine", "reg", "query",
                                          "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM"};
  const CommandResult woken = runCommand(query, 60s);
  return woken.finished || fail(describe(query, woken));
}

bool WineSession::addRegistryValue(const std::string& key, const std::string& name,
                                   const std::string& value, const std::string& removeWith) {
  if (key.rfind(removeWith, 0) != 0) return fail(removeWith + " is not above " + key);
  if (std::find(addedKeys_.begin(), addedKeys_.end(), removeWith) == addedKeys_.end())
    addedKeys_.push_back(removeWith);
  const std::vector<std::string> add = {"wine", "reg",    "add", key,   "/v", name,
                                        "/t",   "REG_SZ", "/d",  value, "/f"};
  const CommandResult added = runCommand(add, 60s);
  if (!added.finished || added.status != 0) return fail(describe(add, added));
  return true;
}

bool WineSession::dropServerPermissionOverride() {
  serverOverridesPermissions_ = false;
  return restartServer();
}

bool WineSession::mapPort(unsigned number, const std::string& slavePath) {
  if (!machinePortsHidden_) {
    return fail("COM" + std::to_string(number) + " is mapped only with the machine's ports hidden");
  }
  if (number < 2 || number > 256) return fail("no COM" + std::to_string(number) + " to map");
  const std::optional<std::string> device = resolved(slavePath);
  if (!device || device->rfind("/dev/pts/", 0) != 0) {
    return fail(slavePath + " is not a pseudo-terminal; COM" + std::to_string(number) +
                " is not mapped");
  }
  const std::string name = "COM" + std::to_string(number);
  const std::string link = prefix_ + "/hp86_com" + std::to_string(number);
  if (!relink(link, slavePath)) return fail("cannot point " + link + " at " + slavePath);
  mappedPorts_.push_back({number, link, slavePath});
  const std::vector<std::string> add = {"wine", "reg", "add", "HKLM\\Software\\Wine\\Ports",
                                        "/v",   name,  "/t",  "REG_SZ",
                                        "/d",   link,  "/f"};
  const CommandResult added = runCommand(add, 60s);
  if (!added.finished || added.status != 0) return fail(describe(add, added));
  if (!restartServer()) return false;
  const auto end = Clock::now() + 30s;
  while (!comPortIsSafe()) {
    if (Clock::now() >= end) {
      const std::string dosName = prefix_ + "/dosdevices/com" + std::to_string(number);
      return fail(dosName + " is " + linkTarget(dosName).value_or("missing") + ", not " + link +
                  " -> " + slavePath + ", after 30 s");
    }
    std::this_thread::sleep_for(kPollPause);
  }
  return true;
}

bool WineSession::pointComPortAt(const std::string& slavePath) {
  const std::optional<std::string> device = resolved(slavePath);
  if (!device || device->rfind("/dev/pts/", 0) != 0) {
    return fail(slavePath + " is not a pseudo-terminal; COM1 stays where it was");
  }
  if (!relink(comLink_, slavePath)) return fail("cannot point " + comLink_ + " at " + slavePath);
  ptySlave_ = slavePath;
  if (ptyMaster_ >= 0) close(ptyMaster_);
  ptyMaster_ = -1;
  return comPortIsSafe() || fail("COM1 does not lead to " + slavePath);
}

// COM1 must lead to this session's pseudo-terminal and nowhere else: never
// to a real serial device, which on this machine is its own console.
bool WineSession::comPortIsSafe() {
  const std::string com1 = prefix_ + "/dosdevices/com1";
  if (linkTarget(com1) != comLink_) return false;
  const std::optional<std::string> device = resolved(com1);
  const std::optional<std::string> pty = resolved(ptySlave_);
  if (!device || !pty || *device != *pty) return false;
  if (device->rfind("/dev/pts/", 0) != 0) return false;
  // The same for every other COMn the session mapped.
  for (const MappedPort& port : mappedPorts_) {
    const std::string dosName = prefix_ + "/dosdevices/com" + std::to_string(port.number);
    const std::optional<std::string> mapped = resolved(dosName);
    if (linkTarget(dosName) != port.link || !mapped || mapped != resolved(port.slave) ||
        mapped->rfind("/dev/pts/", 0) != 0)
      return false;
  }
  return true;
}

bool WineSession::startProgram(std::string_view exeName, std::chrono::milliseconds limit) {
  return startProgramFrom(buildFolder_, exeName, limit);
}

bool WineSession::startProgramWith(std::string_view exeName,
                                   const std::vector<std::string>& arguments,
                                   std::chrono::milliseconds limit) {
  return startProgramFrom(buildFolder_, exeName, limit, arguments);
}

WineSession::Answer WineSession::runForAnswer(std::string_view exeName,
                                              const std::vector<std::string>& arguments,
                                              std::chrono::milliseconds limit) {
  Answer answer;
  if (!ready_) {
    fail("the session is not ready: " + error_);
    return answer;
  }
  if (program_ > 0) {
    fail("a program is already running");
    return answer;
  }
  if (!comPortIsSafe()) {
    fail("COM1 does not lead to the session's pseudo-terminal");
    return answer;
  }
  // In the session's folder, as startProgram runs one, so that a file named
  // on the command line (--log check.log) lands there.
  std::vector<std::string> argv = {"sh", "-c", "cd \"$0\" && exec wine \"$@\"", workFolder_,
                                   buildFolder_ + "/" + std::string(exeName)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const CommandResult result = runCommand(argv, limit);
  if (!result.finished) {
    fail(describe(argv, result));
    return answer;
  }
  answer.exitCode = result.status;
  answer.output = result.output;
  answer.errors = result.errors;
  return answer;
}

bool WineSession::startProgramUnredirected(std::string_view exeName,
                                           const std::vector<std::string>& arguments,
                                           std::chrono::milliseconds limit) {
  return startFrom(buildFolder_, exeName, limit, arguments, false);
}

bool WineSession::startProgramFrom(const std::string& folder, std::string_view exeName,
                                   std::chrono::milliseconds limit,
                                   const std::vector<std::string>& arguments) {
  return startFrom(folder, exeName, limit, arguments, true);
}

bool WineSession::startFrom(const std::string& folder, std::string_view exeName,
                            std::chrono::milliseconds limit,
                            const std::vector<std::string>& arguments, bool outputToLog) {
  if (!ready_) return fail("the session is not ready: " + error_);
  if (program_ > 0) return fail("a program is already running");
  if (!comPortIsSafe()) return fail("COM1 does not lead to the session's pseudo-terminal");
  const std::string exe = folder + "/" + std::string(exeName);
  if (access(exe.c_str(), R_OK) != 0) return fail(exe + " does not exist");

  const std::string log = workFolder_ + "/" + std::string(exeName) + ".log";
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    if (chdir(workFolder_.c_str()) != 0) _exit(126);
    const int nothing = open("/dev/null", O_RDWR);
    const int output =
        outputToLog ? open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : nothing;
    dup2(nothing, 0);
    dup2(output, 1);
    dup2(output, 2);
    if (fileSizeLimit_) {
      const rlimit most{*fileSizeLimit_, *fileSizeLimit_};
      signal(SIGXFSZ, SIG_IGN);
      if (setrlimit(RLIMIT_FSIZE, &most) != 0) _exit(125);
    }
    std::vector<char*> argv = {const_cast<char*>("wine"), const_cast<char*>(exe.c_str())};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp("wine", argv.data());
    _exit(127);
  }
  if (child < 0) return fail("cannot start wine for " + exe);
  setpgid(child, child);
  program_ = child;
  programExit_.reset();

  const auto end = Clock::now() + limit;
  for (;;) {
    const std::optional<std::string> pids = runProbe({"pid", std::string(exeName)});
    if (pids && !pids->empty()) {
      windowsPid_ = wordsOf(*pids).front();
      return true;
    }
    if (!programRunning())
      return fail(std::string(exeName) + " ended before its process was found");
    if (Clock::now() >= end) {
      return fail("no Windows process " + std::string(exeName) + " appeared in time");
    }
    std::this_thread::sleep_for(kPollPause);
  }
}

bool WineSession::programRunning() {
  if (program_ <= 0) return false;
  int status = 0;
  if (waitpid(program_, &status, WNOHANG) != program_) return true;
  programExit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  program_ = -1;
  return false;
}

std::optional<int> WineSession::waitForExit(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (programRunning()) {
    if (Clock::now() >= end) {
      fail("the program did not end in time");
      return std::nullopt;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (!programExit_) fail("no program was started");
  return programExit_;
}

void WineSession::stopProgram() {
  if (!programRunning()) return;
  kill(-program_, SIGKILL);
  waitpid(program_, nullptr, 0);
  program_ = -1;
}

std::optional<std::string> WineSession::runProbe(const std::vector<std::string>& arguments) {
  if (!comPortIsSafe()) {
    fail("COM1 does not lead to the session's pseudo-terminal; the probe is not started");
    return std::nullopt;
  }
  std::vector<std::string> argv = {"wine", buildFolder_ + "/tests/console_probe.exe"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Under load Wine now and then fails to start the probe at all, and that
  // ends with exit code 1: a code the probe itself gives only for "pid"
  // (no such process), never once it has a process to attach to (0, 2, 3
  // or 4). Such a run typed nothing and read nothing, so that case alone is
  // retried, twice at the most; any other failure fails at once.
  const bool probeNeverExitsWithOne = arguments.empty() || arguments.front() != "pid";
  CommandResult result;
  for (int start = 1;; ++start) {
    result = runCommand(argv, 30s);
    const bool notStarted =
        probeNeverExitsWithOne && result.finished && result.status == kWineCouldNotStartIt;
    if (!notStarted || start == kProbeStarts) break;
    std::this_thread::sleep_for(kPollPause);
  }
  if (!result.finished || result.status != 0) {
    fail(describe(argv, result));
    return std::nullopt;
  }
  return result.output;
}

std::optional<ConsoleScreen> WineSession::readScreen() {
  const std::optional<std::string> dump = runProbe({"screen", windowsPid_});
  if (!dump) return std::nullopt;
  std::optional<ConsoleScreen> screen = parseScreen(*dump);
  if (!screen) fail("the probe's screen dump could not be read");
  return screen;
}

std::optional<std::string> WineSession::readTitle() {
  const std::optional<std::string> out = runProbe({"title", windowsPid_});
  if (!out) return std::nullopt;
  const std::vector<std::string> words = wordsOf(*out);
  if (words.empty() || words[0] != "title") {
    fail("the probe printed no title");
    return std::nullopt;
  }
  return bytesOfHex(words.size() > 1 ? words[1] : "");
}

std::optional<ConsoleScreen> WineSession::waitForText(std::string_view bytes,
                                                      std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  std::optional<ConsoleScreen> before;
  for (;;) {
    std::optional<ConsoleScreen> screen = readScreen();
    // The text alone could be read while the program is still printing the
    // lines after it; the same screen twice in a row says it has stopped.
    if (screen && before && screen->find(bytes) && sameScreen(*screen, *before)) return screen;
    before = screen;
    if (Clock::now() >= end) {
      std::string last;
      if (screen) {
        for (int row = 0; row < screen->rows; ++row) {
          if (!screen->rowText(row).empty()) last += "\n  " + screen->rowText(row);
        }
      }
      fail("the console did not show \"" + std::string(bytes) + "\" in time; it showed:" + last);
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollPause);
  }
}

bool WineSession::typeIntoConsole(std::string_view bytes) {
  return runProbe({"type", windowsPid_, hexOf(bytes)}).has_value();
}

bool WineSession::pressCtrlC() { return runProbe({"ctrl-c", windowsPid_}).has_value(); }

bool WineSession::closeConsoleWindow() { return runProbe({"close", windowsPid_}).has_value(); }

bool WineSession::runXdotool(const std::vector<std::string>& arguments, std::string* out) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const CommandResult result = runCommand(argv, 20s);
  if (out != nullptr) *out = result.output;
  if (!result.finished || result.status != 0) return fail(describe(argv, result));
  return true;
}

std::optional<std::string> WineSession::waitForWindow(std::string_view title,
                                                      std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    std::string out;
    // xdotool search exits 1 when nothing matches yet.
    runXdotool({"search", "--onlyvisible", "--name", exactTitlePattern(title)}, &out);
    const std::vector<std::string> ids = wordsOf(out);
    if (!ids.empty()) return ids.front();
    if (Clock::now() >= end) {
      fail("no window titled \"" + std::string(title) + "\" appeared in time");
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollPause);
  }
}

std::optional<std::vector<std::string>> WineSession::waitForWindowsOf(
    std::string_view exeName, std::size_t count, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    std::string out;
    runXdotool({"search", "--onlyvisible", "--class", exactTitlePattern(exeName)}, &out);
    const std::vector<std::string> ids = wordsOf(out);
    if (ids.size() == count) return ids;
    if (Clock::now() >= end) {
      fail(std::to_string(ids.size()) + " windows of " + std::string(exeName) + " instead of " +
           std::to_string(count));
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollPause);
  }
}

bool WineSession::waitForWindowGone(std::string_view title, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    std::string out;
    runXdotool({"search", "--onlyvisible", "--name", exactTitlePattern(title)}, &out);
    if (wordsOf(out).empty()) return true;
    if (Clock::now() >= end) {
      return fail("the window titled \"" + std::string(title) + "\" was still there");
    }
    std::this_thread::sleep_for(kPollPause);
  }
}

// There is no window manager on the display, so focus is set directly and
// the keys go through XTEST to the focused window, as typed keys would.
bool WineSession::typeIntoWindow(const std::string& window, std::string_view text) {
  return runXdotool({"windowfocus", "--sync", window}) &&
         runXdotool({"type", "--delay", "30", "--", std::string(text)});
}

bool WineSession::pressKeyInWindow(const std::string& window, std::string_view key) {
  return runXdotool({"windowfocus", "--sync", window}) &&
         runXdotool({"key", "--", std::string(key)});
}

}  // namespace wine
