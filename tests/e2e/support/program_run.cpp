/*
 * Starts a program on pipes or on a pseudo-terminal, gathers its output and waits, under a
 * deadline, for text, for the end of the output or for the exit. start() refuses a missing or real
 * serial port, forks, and learns through a status pipe whether the exec worked before it hands out
 * the run. The waits draw on collect(), which drains the non-blocking output descriptor into
 * output_, while matchedUpTo_ marks how far waitForOutput() has got, so texts must be awaited in
 * the order they appear. reap() takes the exit status once, and the destructor kills the group of
 * a run not yet reaped.
 */
#include "e2e/support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The longest stretch of output a failure message quotes.
constexpr std::size_t kQuotedTail = 2000;

// How often the end of a program is looked for: there is no file
// descriptor to wait on for it, so waitpid is polled, always under a
// deadline.
constexpr auto kReapPoll = 2ms;

// An offset past the end is clamped and gives an empty text. The cut is made on raw bytes before
// escaping, so 2500 bytes after from give "..." and the last 2000, and each control byte among
// those grows to two or four characters.
std::string quotedTail(const std::string& output, std::size_t from) {
  std::string_view rest(output);
  rest.remove_prefix(std::min(from, rest.size()));
  if (rest.size() > kQuotedTail) {
    return "..." + visible(rest.substr(rest.size() - kQuotedTail));
  }
  return visible(rest);
}

long long millisecondsOf(std::chrono::milliseconds span) {
  return static_cast<long long>(span.count());
}

// The child's environment: the test's, with the additions replacing
// variables of the same name.
std::vector<std::string> childEnvironment(const ProgramOptions& options) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    // An entry without '=' gives npos, and substr then takes the whole entry as the name.
    const std::string_view name = variable.substr(0, variable.find('='));
    bool replaced = false;
    for (const auto& [addedName, value] : options.environment) {
      if (addedName == name) replaced = true;
    }
    if (!replaced) environment.emplace_back(variable);
  }
  for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
  return environment;
}

// The null-terminated array that execve expects. The pointers lead into the strings themselves, so
// texts must outlive the array and stay unchanged while it is in use.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Between fork and exec only async-signal-safe calls: put back what the
// test process may have changed about signals, move to the working folder,
// run the program; report a failure through the status pipe.
[[noreturn]] void execChild(const char* program, char** argv, char** envp, const char* folder,
                            int statusFd) {
  // The signal mask passes through fork and exec, so a signal blocked in the test would stay
  // blocked in the program.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // An exec resets caught signals but leaves ignored ones ignored. start() ignores SIGPIPE in the
  // test process, and the program would inherit that.
  for (const int signalNumber : {SIGINT, SIGHUP, SIGPIPE, SIGTERM, SIGQUIT, SIGTSTP}) {
    signal(signalNumber, SIG_DFL);
  }
  // The folder changes before execve, so a relative program path is looked up from the working
  // folder and not from the test's own.
  if (folder != nullptr && chdir(folder) != 0) {
    const int error = errno;
    (void)!::write(statusFd, &error, sizeof error);
    // _exit skips the exit handlers and stdio flushing that belong to the test process, of which
    // this child is a copy.
    _exit(127);
  }
  execve(program, argv, envp);
  // execve returns only when it fails. errno is copied at once because the write may change it.
  const int error = errno;
  (void)!::write(statusFd, &error, sizeof error);
  _exit(127);
}

bool setNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

// A ProgramEnd that waitForEnd() has not filled in, as after its deadline, reads as still running.
std::string ProgramEnd::describe() const {
  if (exited) return "exited with code " + std::to_string(code);
  if (signal != 0) return std::string("killed by signal ") + strsignal(signal);
  return "still running";
}

std::unique_ptr<ProgramRun> ProgramRun::start(const ProgramOptions& options, std::string& problem) {
  // The programs open HP86_COM1, or the machine's own first serial port
  // when it is not set; a test must never get there.
  const std::string* port = nullptr;
  for (const auto& [name, value] : options.environment) {
    if (name == "HP86_COM1") port = &value;
  }
  if (port == nullptr || port->empty()) {
    problem = "refusing to start " + options.program + " without HP86_COM1 in its environment";
    return nullptr;
  }
  // rfind from position 0 can match only at the start, so this tests a prefix: /dev/ttyS0 and
  // /dev/ttyS12 are refused, /dev/pts/3 passes.
  if (port->rfind("/dev/ttyS", 0) == 0) {
    problem = "refusing to start " + options.program + " on the real serial port " + *port;
    return nullptr;
  }

  // A test writing to a program that has gone gets EPIPE, not a signal.
  signal(SIGPIPE, SIG_IGN);

  // Everything that allocates memory is made ready before the fork, since the child may only make
  // async-signal-safe calls. These strings must live until then, as argv, envp and folderText
  // point into them.
  std::vector<std::string> argumentTexts{options.program};
  argumentTexts.insert(argumentTexts.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv = pointersTo(argumentTexts);
  std::vector<std::string> environmentTexts = childEnvironment(options);
  std::vector<char*> envp = pointersTo(environmentTexts);
  const std::string folder = options.workingFolder.string();
  const char* folderText = folder.empty() ? nullptr : folder.c_str();

  int status[2];
  // Close-on-exec is what reports success: a working execve closes the child's write end, and the
  // read below meets the end of the pipe.
  if (pipe2(status, O_CLOEXEC) != 0) {
    problem = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }

  // The constructor is private, so make_unique cannot reach it. Until pid_ and the descriptors are
  // set, the destructor has nothing to kill or close.
  std::unique_ptr<ProgramRun> run(new ProgramRun);
  run->console_ = options.console;
  if (options.console == ConsoleKind::Terminal) {
    winsize window{};
    window.ws_row = options.rows;
    window.ws_col = options.columns;
    int master = -1;
    // The child gets a new session with the slave as its controlling terminal and its three
    // standard streams. That makes it a group leader, so its group id equals pid, as on pipes.
    const pid_t pid = forkpty(&master, nullptr, nullptr, &window);
    if (pid == 0)
      execChild(options.program.c_str(), argv.data(), envp.data(), folderText, status[1]);
    if (pid < 0) {
      problem = std::string("forkpty: ") + std::strerror(errno);
      close(status[0]);
      close(status[1]);
      return nullptr;
    }
    // Without this, programs started later would inherit the master, and closing it here would no
    // longer hang up the terminal.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    run->pid_ = pid;
    run->inputFd_ = master;
    run->outputFd_ = master;
  } else {
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
      problem = std::string("pipe: ") + std::strerror(errno);
      return nullptr;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      // A process group of its own, so that the clean-up reaches anything it
      // starts.
      setpgid(0, 0);
      // The copies made by dup2 lose the close-on-exec flag, so they survive the exec while the
      // original pipe ends close.
      dup2(input[0], 0);
      dup2(output[1], 1);
      dup2(output[1], 2);
      execChild(options.program.c_str(), argv.data(), envp.data(), folderText, status[1]);
    }
    // The test must drop its copies of the child's ends. While it held output[1] it would itself
    // count as a writer, and collect() would never see the output end.
    close(input[0]);
    close(output[1]);
    if (pid < 0) {
      problem = std::string("fork: ") + std::strerror(errno);
      close(input[1]);
      close(output[0]);
      close(status[0]);
      close(status[1]);
      return nullptr;
    }
    // Parent and child both set the group, so it exists whichever runs first. The call may fail
    // once the child has passed its exec, but by then the child has done it.
    setpgid(pid, pid);
    run->pid_ = pid;
    run->inputFd_ = input[1];
    run->outputFd_ = output[0];
  }
  // collect() reads until EAGAIN and would hang on a blocking descriptor.
  setNonBlocking(run->outputFd_);

  // The status pipe closes on a successful exec and carries errno otherwise.
  close(status[1]);
  int error = 0;
  ssize_t got = 0;
  // This blocks until the exec has worked or failed, so a run that is returned is past its exec.
  do {
    got = read(status[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(status[0]);
  // Nothing read means the program runs; a whole int is the child's errno, such as ENOENT for a
  // wrong path. Returning null destroys run, which reaps the child.
  if (got == static_cast<ssize_t>(sizeof error)) {
    problem = "cannot run " + options.program + ": " + std::strerror(error);
    return nullptr;
  }
  return run;
}

ProgramRun::~ProgramRun() {
  if (pid_ > 0 && !reaped_) {
    // The program leads a process group of its own (setpgid, or forkpty's
    // new session), so this reaches anything it started as well.
    kill(-pid_, SIGKILL);
    reap(true);
  }
  // On a terminal both fields hold the same descriptor, which must be closed only once.
  if (inputFd_ >= 0 && inputFd_ != outputFd_) close(inputFd_);
  if (outputFd_ >= 0) close(outputFd_);
}

testing::AssertionResult ProgramRun::write(std::string_view bytes) {
  if (inputFd_ < 0) return testing::AssertionFailure() << "the input is already closed";
  while (!bytes.empty()) {
    const ssize_t written = ::write(inputFd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return testing::AssertionFailure()
             << "writing " << visible(bytes) << " to the program: " << std::strerror(errno);
    }
    // write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult ProgramRun::endInput() {
  // The master also carries the output, so it stays open and the end-of-file character is typed
  // instead. In canonical mode that ends the input only at the start of a line; after unfinished
  // text it just hands the text on.
  if (console_ == ConsoleKind::Terminal) {
    termios mode{};
    const char endOfFile =
        tcgetattr(outputFd_, &mode) == 0 ? static_cast<char>(mode.c_cc[VEOF]) : '\x04';
    return write(std::string_view(&endOfFile, 1));
  }
  if (inputFd_ >= 0) close(inputFd_);
  // With -1 here a second call does nothing, and write() reports the closed input instead of
  // reaching a descriptor number used again.
  inputFd_ = -1;
  return testing::AssertionSuccess();
}

// Drains what is readable into output_ and returns once it runs dry after some bytes, or at until
// with nothing new. Both give true, so callers check the clock themselves. False means the output
// has ended, though bytes read just before the end are kept. With until at the present it does not
// wait.
bool ProgramRun::collect(Clock::time_point until) {
  if (outputEnded_) return false;
  bool gotSome = false;
  for (;;) {
    char chunk[4096];
    const ssize_t count = read(outputFd_, chunk, sizeof chunk);
    if (count > 0) {
      output_.append(chunk, static_cast<std::size_t>(count));
      gotSome = true;
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) {
      if (gotSome) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return true;
      pollfd ready{outputFd_, POLLIN, 0};
      // Poll's result is not needed, as the next read tells what happened. With 2500 ms left and
      // no output it waits about 1000, 1000 and 500 ms.
      poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
      continue;
    }
    // 0 on a pipe with no writer left; EIO on a terminal whose slave side
    // is all closed.
    outputEnded_ = true;
    return false;
  }
}

// The reference is to the growing buffer, so later calls may add to it; copy it to compare before
// and after.
const std::string& ProgramRun::output() {
  collect(Clock::now());
  return output_;
}

std::string ProgramRun::outputAfterLastMatch() {
  collect(Clock::now());
  return output_.substr(std::min(matchedUpTo_, output_.size()));
}

testing::AssertionResult ProgramRun::waitForOutput(std::string_view text,
                                                   std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    // The buffer is searched before the end and the deadline are checked, so text in the last
    // bytes still counts. Each search starts again at matchedUpTo_, so text split over two reads
    // is found.
    const std::size_t found = output_.find(text, matchedUpTo_);
    if (found != std::string::npos) {
      // In the output "ab ab", waiting twice for "ab" sets this to 2 and then to 5.
      matchedUpTo_ = found + text.size();
      return testing::AssertionSuccess();
    }
    if (outputEnded_) {
      return testing::AssertionFailure()
             << "waited for \"" << visible(text)
             << "\" but the output ended; after the last match it was: \""
             << quotedTail(output_, matchedUpTo_) << "\"";
    }
    if (Clock::now() >= until) {
      return testing::AssertionFailure()
             << "waited " << millisecondsOf(deadline) << " ms for \"" << visible(text)
             << "\"; after the last match the output was: \"" << quotedTail(output_, matchedUpTo_)
             << "\"";
    }
    collect(until);
  }
}

// waitpid hands out a status once, and the pid may be used again afterwards, so reaped_ stops a
// second call. Without wait, false means the program still runs.
bool ProgramRun::reap(bool wait) {
  if (reaped_) return true;
  int statusValue = 0;
  pid_t done = 0;
  do {
    done = waitpid(pid_, &statusValue, wait ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == pid_) {
    reaped_ = true;
    waitStatus_ = statusValue;
  }
  return reaped_;
}

testing::AssertionResult ProgramRun::waitForEnd(ProgramEnd& end,
                                                std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  // While the output is open, collect() spends the poll interval waiting. Once it has ended
  // collect() returns at once, and the sleep keeps the loop from spinning.
  while (!reap(false)) {
    if (Clock::now() >= until) {
      return testing::AssertionFailure()
             << "waited " << millisecondsOf(deadline)
             << " ms for the program to end; after the last match the output was: \""
             << quotedTail(output(), matchedUpTo_) << "\"";
    }
    // Keep the output flowing so that a program blocked on a full pipe can
    // get to its end.
    if (!collect(Clock::now() + kReapPoll)) std::this_thread::sleep_for(kReapPoll);
  }
  // Bytes written between the last collect and the exit are still waiting to be read.
  collect(Clock::now());
  // exit(3) gives true, 3 and 0; a death by SIGKILL gives false, -1 and 9.
  end.exited = WIFEXITED(waitStatus_);
  end.code = end.exited ? WEXITSTATUS(waitStatus_) : -1;
  end.signal = WIFSIGNALED(waitStatus_) ? WTERMSIG(waitStatus_) : 0;
  return testing::AssertionSuccess();
}

// Exit alone is not enough here: a process the program started may still hold the output open.
testing::AssertionResult ProgramRun::waitForOutputEnd(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  while (collect(until)) {
    if (Clock::now() >= until) {
      return testing::AssertionFailure()
             << "waited " << millisecondsOf(deadline) << " ms for the output to end; it was: \""
             << quotedTail(output_, matchedUpTo_) << "\"";
    }
  }
  return testing::AssertionSuccess();
}

// The signal goes to the program alone, not to its group. After reaping it is refused, because the
// pid may belong to another process.
testing::AssertionResult ProgramRun::sendSignal(int signalNumber) {
  if (reaped_) return testing::AssertionFailure() << "the program has already ended";
  if (kill(pid_, signalNumber) != 0) {
    return testing::AssertionFailure() << "kill: " << std::strerror(errno);
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult ProgramRun::hangUp() {
  if (console_ != ConsoleKind::Terminal || outputFd_ < 0) {
    return testing::AssertionFailure() << "hang-up needs a run on a terminal that is still open";
  }
  // What is still unread is lost once the master closes, so it is collected first.
  collect(Clock::now());
  close(outputFd_);
  inputFd_ = -1;
  outputFd_ = -1;
  outputEnded_ = true;
  return testing::AssertionSuccess();
}

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/hp86-e2e-XXXXXX";
  // mkdtemp fills in the six X in place, so pattern then holds the real name. On failure path_
  // stays empty and the destructor removes nothing.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  // Symlinked temporary folders would make the program's full paths differ
  // from the ones the test builds.
  std::error_code error;
  const auto canonical = std::filesystem::canonical(path_, error);
  if (!error) path_ = canonical;
}

TempFolder::~TempFolder() {
  std::error_code error;
  if (!path_.empty()) std::filesystem::remove_all(path_, error);
}

std::filesystem::path TempFolder::writeFile(const std::string& name, std::string_view bytes) const {
  const std::filesystem::path file = path_ / name;
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

// The folder "missing" is not created by this class, so not even an open that creates files
// succeeds there.
std::filesystem::path TempFolder::missingPath(const std::string& name) const {
  return path_ / "missing" / name;
}

std::vector<std::string> TempFolder::names() const {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    found.push_back(entry.path().filename().string());
  }
  // A directory is read in no fixed order; sorting lets tests compare the list.
  std::sort(found.begin(), found.end());
  return found;
}

PseudoTerminal::PseudoTerminal() {
  char name[256] = {};
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    master_ = -1;
    slave_ = -1;
    return;
  }
  // Programs the test starts must not inherit either side, or they would keep the pair open.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  slavePath_ = name;
}

PseudoTerminal::~PseudoTerminal() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

// A backslash is doubled so that one followed by r cannot be taken for a carriage return. Bytes
// from 0x7F up are shown in hex, so a UTF-8 é becomes \xC3\xA9.
std::string visible(std::string_view bytes) {
  std::string shown;
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative and print as FFFFFFE9.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\x1b') {
      shown += "\\e";
    } else if (c == '\\') {
      shown += "\\\\";
    } else if (byte < 0x20 || byte >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      shown += hex;
    } else {
      shown.push_back(c);
    }
  }
  return shown;
}

std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// For /a/b/file it checks /, /a and /a/b, but not the file. A folder whose status cannot be read
// counts as closed.
std::string folderClosedToOthers(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  const fs::path absolute = fs::absolute(path);
  fs::path folder;
  for (const fs::path& part : absolute.parent_path()) {
    folder /= part;
    std::error_code error;
    const fs::perms perms = fs::status(folder, error).permissions();
    if (error || (perms & fs::perms::others_exec) == fs::perms::none) return folder.string();
  }
  return {};
}

}  // namespace e2e
