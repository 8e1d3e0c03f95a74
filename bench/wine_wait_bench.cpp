// The processor time hp86xfer.exe uses under Wine while it waits 5 s for
// the first acknowledgement of a text send (target: under 10 ms for the
// program's own process, against about 5 s for a loop that never pauses).
//
//   wine_wait_bench MINGW_BUILD_FOLDER
//
// Runs only when given the MinGW build folder (hp86xfer.exe and
// tests/console_probe.exe in it). The program runs in a Wine test session:
// its own X display, the locked prefix, COM1 on the HP-86B stand-in, which
// takes the name line and never answers. The figures are the program's Unix
// process (the Wine loader turns into it), from /proc: the clock ticks of
// /proc/PID/stat and the nanoseconds of each thread's schedstat. Beside them
// the Wine server, the console host and the session's other processes,
// which a wait that went through the server would load instead; 5 s at the
// menu prompt first show what they cost when the program does nothing, and
// the last line sets the server's time in the wait against the prompt's.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peer/standin.h"
#include "wine/wine_session.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = 5s;
const std::string kHpName = "BENCH";

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<pid_t> allProcesses() {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0') pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return pids;
}

// Fields of /proc/PID/stat after the command name (which may hold spaces):
// index 0 is the state, 2 the process group, 11 and 12 utime and stime.
std::vector<std::string> statFields(pid_t pid) {
  const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(stat.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// utime + stime in clock ticks, the process's threads living and dead.
std::optional<long> cpuTicks(pid_t pid) {
  const std::vector<std::string> fields = statFields(pid);
  if (fields.size() < 13) return std::nullopt;
  return std::stol(fields[11]) + std::stol(fields[12]);
}

// Run time of the living threads in nanoseconds: finer than the ticks.
long long runNanoseconds(pid_t pid) {
  long long total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = opendir(tasks.c_str());
  if (folder == nullptr) return 0;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    std::istringstream schedstat(fileText(tasks + "/" + entry->d_name + "/schedstat"));
    long long ran = 0;
    if (schedstat >> ran) total += ran;
  }
  closedir(folder);
  return total;
}

// The program's Unix process: in the process group the session started,
// the one whose command line names the program.
std::optional<pid_t> unixProcessOf(pid_t group, const std::string& exeName) {
  for (const pid_t pid : allProcesses()) {
    const std::vector<std::string> fields = statFields(pid);
    if (fields.size() < 3 || std::stol(fields[2]) != group) continue;
    if (fileText("/proc/" + std::to_string(pid) + "/cmdline").find(exeName) != std::string::npos) {
      return pid;
    }
  }
  return std::nullopt;
}

// Every Unix process of the Wine prefix, the program's own excepted.
std::vector<pid_t> prefixProcesses(const std::string& prefix, pid_t except) {
  std::vector<pid_t> found;
  const std::string setting = "WINEPREFIX=" + prefix;
  for (const pid_t pid : allProcesses()) {
    if (pid == except) continue;
    const std::string environ = fileText("/proc/" + std::to_string(pid) + "/environ");
    std::size_t at = 0;
    while (at < environ.size()) {
      const std::size_t end = environ.find('\0', at);
      const std::string entry = environ.substr(at, end - at);
      if (entry == setting) {
        found.push_back(pid);
        break;
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  return found;
}

std::string commandName(pid_t pid) {
  std::string name = fileText("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// Processor time over kWait of the program and of the session's other
// processes, printed under the heading; the Wine server's share (every
// wineserver process of the prefix) is kept in serverMs. A wait whose calls
// the server carries shows there, not in the program's own figure.
bool measureFor(pid_t program, const std::vector<pid_t>& others, const char* heading,
                double& serverMs) {
  const auto ticksBefore = cpuTicks(program);
  const long long nanosBefore = runNanoseconds(program);
  std::vector<long long> othersBefore;
  othersBefore.reserve(others.size());
  for (const pid_t pid : others) othersBefore.push_back(runNanoseconds(pid));
  const auto start = Clock::now();
  std::this_thread::sleep_for(kWait);
  const auto ticksAfter = cpuTicks(program);
  const long long nanosAfter = runNanoseconds(program);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!ticksBefore || !ticksAfter) return false;

  const double tick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::printf("hp86xfer.exe under Wine, %s, %.2f s:\n", heading, seconds);
  std::printf("  the program (pid %d): %.0f ms by /proc/PID/stat, %.1f ms by schedstat\n",
              static_cast<int>(program), static_cast<double>(*ticksAfter - *ticksBefore) * tick,
              static_cast<double>(nanosAfter - nanosBefore) / 1e6);
  double othersTotal = 0;
  serverMs = 0;
  for (std::size_t i = 0; i < others.size(); ++i) {
    const double ms = static_cast<double>(runNanoseconds(others[i]) - othersBefore[i]) / 1e6;
    othersTotal += ms;
    if (commandName(others[i]).rfind("wineserver", 0) == 0) serverMs += ms;
    if (ms >= 0.5) {
      std::printf("  %s (pid %d): %.1f ms\n", commandName(others[i]).c_str(),
                  static_cast<int>(others[i]), ms);
    }
  }
  std::printf("  the session's other %zu processes together: %.1f ms\n", others.size(),
              othersTotal);
  return true;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "wine_wait_bench: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("wine_wait_bench: give the MinGW build folder to run it (skipped)\n");
    return 0;
  }
  const std::string buildFolder = argv[1];

  // The HP-86B takes the name line and never answers it.
  PeerBehaviour silent;
  silent.silent = true;
  const auto hp = StandIn::create(silent);
  if (!hp) return fail("no pseudo-terminal for the stand-in");
  if (!hp->start(PeerPlay::ReceiveText)) return fail("the stand-in's K1 play did not start");

  wine::WineSession session(buildFolder);
  if (!session.ready()) return fail(session.lastError());
  if (!session.pointComPortAt(hp->slavePath())) return fail(session.lastError());
  {
    std::ofstream text(session.workFolder() + "/prog.txt", std::ios::binary);
    text << "abc\r\ndef";
  }

  // At the menu prompt first, for comparison: the program blocked in its
  // console read, the session otherwise as it is during the wait.
  if (!session.startProgram("hp86xfer.exe") ||
      !session.waitForText("Your choice : ")) {
    return fail(session.lastError());
  }
  const auto program = unixProcessOf(session.programProcess(), "hp86xfer.exe");
  if (!program) return fail("no Unix process of hp86xfer.exe in the session's process group");
  const char* prefixSetting = std::getenv("WINEPREFIX");
  const std::string prefix = prefixSetting != nullptr ? prefixSetting : "";
  double serverAtPrompt = 0;
  if (!measureFor(*program, prefixProcesses(prefix, *program),
                  "at the menu prompt (for comparison)", serverAtPrompt)) {
    return fail("the program's /proc entry went away");
  }

  // Menu 1, the text chosen in its dialog, the HP name typed.
  if (!session.typeIntoConsole("1\r")) return fail(session.lastError());
  const auto dialog = session.waitForWindow("Text to send");
  if (!dialog || !session.typeIntoWindow(*dialog, session.workFolderForWindows() + "\\prog.txt") ||
      !session.pressKeyInWindow(*dialog, "Return") || !session.waitForWindowGone("Text to send") ||
      !session.waitForText("HP86 file name               : ") ||
      !session.typeIntoConsole(kHpName + "\r")) {
    return fail(session.lastError());
  }
  if (!hp->waitBytesFromPc(kHpName.size() + 1, 30s)) {
    return fail("the name line did not reach the stand-in within 30 s");
  }

  // A moment for the program to settle into its wait after the last byte.
  std::this_thread::sleep_for(200ms);
  double serverInWait = 0;
  if (!measureFor(*program, prefixProcesses(prefix, *program),
                  "waiting for the first acknowledgement (target: under 10 ms)", serverInWait)) {
    return fail("the program's /proc entry went away");
  }
  std::printf(
      "the Wine server: %.1f ms over the wait against %.1f ms at the prompt "
      "(target: the wait no dearer than the prompt)\n",
      serverInWait, serverAtPrompt);
  if (hp->bytesFromPc() != kHpName + "\n") {
    return fail("the program did not stay in its wait: it sent more than the name line");
  }

  // Ctrl+C ends the wait and the program. (A hang-up of the stand-in would
  // take the pseudo-terminal away, and with it the session's leave to look
  // at the console.)
  if (!session.pressCtrlC() || !session.waitForExit(20s)) return fail(session.lastError());
  return 0;
}
