// The session's Wine prefix, held for one test at a time, and the COM
// mappings that lead only to pseudo-terminals: COM1 to the session's own or
// the stand-in's, COMn to others, with the machine's own serial devices
// hidden where a test names more than COM1.
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "e2e/support/command_run.h"
#include "wine/wine_session.h"
#include "wine/wine_session_inside.h"

namespace wine {

using e2e::CommandResult;
using e2e::describe;
using e2e::runCommand;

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
      // Wine turns this side's names and arguments into Windows' own
      // through the locale's character set: names beyond ASCII need a
      // UTF-8 one, as a desktop has, also where the tests start with none.
      {"LC_ALL", "C.UTF-8"},
  };
  for (const auto& [name, value] : settings) {
    savedEnvironment_.emplace_back(name, environment(name));
    setenv(name, value.c_str(), 1);
  }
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
      std::string message = dosName + " is " + linkTarget(dosName).value_or("missing");
      message.append(", not ").append(link).append(" -> ").append(slavePath);
      message += ", after 30 s";
      return fail(message);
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

}  // namespace wine
