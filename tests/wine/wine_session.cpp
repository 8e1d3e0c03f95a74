// The Wine session of a test: its start and its end, and the helpers its
// other files share. See wine_session.h; the display and xdotool are
// wine_display.cpp's, the prefix and the COM mappings wine_prefix.cpp's,
// program starts wine_program.cpp's, the console probe wine_console.cpp's.
#include "wine/wine_session.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <thread>
#include <utility>

#include "e2e/support/command_run.h"
#include "wine/wine_session_inside.h"

#ifndef HP86_WINE_DEFAULT_PREFIX
#error "HP86_WINE_DEFAULT_PREFIX names the Wine prefix used when WINEPREFIX is not set"
#endif

namespace wine {

using e2e::runCommand;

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

bool relink(const std::string& link, const std::string& target) {
  const std::string fresh = link + ".new";
  unlink(fresh.c_str());
  return symlink(target.c_str(), fresh.c_str()) == 0 && rename(fresh.c_str(), link.c_str()) == 0;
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

}  // namespace wine
