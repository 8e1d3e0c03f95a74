// The programs of the Windows build started in the session, one at a
// time, and their ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "e2e/support/command_run.h"
#include "e2e/support/program_run.h"
#include "wine/wine_session.h"
#include "wine/wine_session_inside.h"

namespace wine {

namespace {

// The last part of a program's log, for a failure line: what Wine or the
// program said before it ended.
std::string tailOf(const std::string& path) {
  constexpr std::size_t kMost = 2000;
  const std::string text = e2e::readWholeFile(path);
  if (text.empty()) return "(nothing)";
  // Only the end is kept: of a log of 2500 bytes, the first 500 are dropped.
  return text.size() > kMost ? text.substr(text.size() - kMost) : text;
}

}  // namespace

using e2e::CommandResult;
using e2e::describe;
using e2e::runCommand;

// Forks a child that becomes wine, then polls the probe until the Windows process shows up, so
// true means that windowsPid_ is set and not merely that the fork worked. When the time runs out,
// program_ still holds the child: another start is refused until programRunning sees it end or
// stopProgram kills it.
bool WineSession::startProgram(const ProgramStart& start) {
  if (!ready_) return fail("the session is not ready: " + error_);
  if (program_ > 0) return fail("a program is already running");
  if (!comPortIsSafe()) return fail("COM1 does not lead to the session's pseudo-terminal");
  const std::string& exeName = start.exeName;
  const std::string exe = (start.folder.empty() ? buildFolder_ : start.folder) + "/" + exeName;
  if (access(exe.c_str(), R_OK) != 0) return fail(exe + " does not exist");

  const std::string log = workFolder_ + "/" + exeName + ".log";
  const pid_t child = fork();
  if (child == 0) {
    // Parent and child both set the group, so it exists whichever of them runs first; stopProgram
    // relies on it to signal the whole group.
    setpgid(0, 0);
    if (chdir(workFolder_.c_str()) != 0) _exit(126);
    const int nothing = open("/dev/null", O_RDWR);
    const int output =
        start.outputToLog ? open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : nothing;
    // The copies on 0, 1 and 2 stay open across the exec. With outputToLog off, output is
    // /dev/null, so errorsToLog alone brings nothing into the log.
    dup2(nothing, 0);
    dup2(output, 1);
    dup2(start.errorsToLog ? output : nothing, 2);
    if (fileSizeLimit_) {
      const rlimit most{*fileSizeLimit_, *fileSizeLimit_};
      // An ignored signal stays ignored after exec, so a write past the limit fails with EFBIG
      // instead of killing the process.
      signal(SIGXFSZ, SIG_IGN);
      if (setrlimit(RLIMIT_FSIZE, &most) != 0) _exit(125);
    }
    std::vector<char*> argv = {const_cast<char*>("wine"), const_cast<char*>(exe.c_str())};
    for (const std::string& argument : start.arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp("wine", argv.data());
    _exit(127);
  }
  if (child < 0) return fail("cannot start wine for " + exe);
  setpgid(child, child);
  program_ = child;
  // Forgets the previous program's exit code, which waitForExit would otherwise hand out for this
  // one.
  programExit_.reset();

  const auto end = Clock::now() + start.limit;
  for (;;) {
    const std::optional<std::string> pids = runProbe({"pid", exeName});
    if (pids && !pids->empty()) {
      windowsPid_ = wordsOf(*pids).front();
      return true;
    }
    if (!programRunning()) {
      return fail(exeName + " ended before its process was found, with exit code " +
                  std::to_string(programExit_.value_or(-1)) +
                  (start.outputToLog ? "; its output: " + tailOf(log) : std::string()));
    }
    if (Clock::now() >= end) {
      return fail("no Windows process " + exeName + " appeared in time");
    }
    std::this_thread::sleep_for(kPollPause);
  }
}

// Runs a program to its end and blocks meanwhile, without touching program_. A nonzero exit code
// is still an answer; a refused or unfinished run gives back the untouched Answer, with the reason
// passed to fail.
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
  // The shell takes workFolder_ as $0, so "$@" starts at the program's path and passes each
  // argument on unsplit, spaces included.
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

// Also collects the ended child: the first call after its end stores the exit code and clears
// program_, so that its pid is not waited for or signalled again.
bool WineSession::programRunning() {
  if (program_ <= 0) return false;
  int status = 0;
  if (waitpid(program_, &status, WNOHANG) != program_) return true;
  // A death by signal is reported as shells do: SIGKILL, 9, gives 137.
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
  // The code stays stored, so asking again after the end gives the same answer at once.
  return programExit_;
}

void WineSession::stopProgram() {
  if (!programRunning()) return;
  // The negative pid addresses the process group made in startProgram, including children of wine
  // that stayed in it.
  kill(-program_, SIGKILL);
  waitpid(program_, nullptr, 0);
  program_ = -1;
}

}  // namespace wine
