// Running the built programs the way a user runs them, for the end-to-end
// tests: the console on pipes (byte-exact transcripts) or on a
// pseudo-terminal (colours, echo, the chooser), and the serial port always
// pointed somewhere harmless through HP86_COM1.
//
// Every wait here has a deadline and, when it runs out, says what it was
// waiting for and what it saw instead. POSIX only.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// Long enough for a loaded test machine, short enough that a hang shows.
inline constexpr std::chrono::milliseconds kDefaultDeadline = 10s;

enum class ConsoleKind {
  Pipes,     // stdin a pipe; stdout and stderr one pipe, in order
  Terminal,  // stdin, stdout and stderr the slave of a new pseudo-terminal
};

struct ProgramOptions {
  std::string program;  // path of the executable
  std::vector<std::string> arguments;
  // Added to (or replacing in) the test's own environment. HP86_COM1 must
  // be among them: without it the programs would open the machine's own
  // first serial port.
  std::vector<std::pair<std::string, std::string>> environment;
  std::filesystem::path workingFolder;  // empty: the test's own
  ConsoleKind console = ConsoleKind::Pipes;
  unsigned short rows = 24;  // the pseudo-terminal's window size
  unsigned short columns = 80;
};

// How a run ended.
struct ProgramEnd {
  bool exited = false;  // ended by exit(); code holds its status
  int code = -1;
  int signal = 0;  // killed by this signal
  std::string describe() const;
};

class ProgramRun {
 public:
  // Starts the program; on failure yields null and says why in problem.
  static std::unique_ptr<ProgramRun> start(const ProgramOptions& options, std::string& problem);

  // Kills whatever is left of the program (SIGKILL to its process group)
  // and reaps it.
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t pid() const { return pid_; }
  ConsoleKind console() const { return console_; }

  // Bytes for the program's input, as if typed.
  testing::AssertionResult write(std::string_view bytes);
  // The end of input: the pipe closed, or Ctrl+D (VEOF) on the terminal.
  testing::AssertionResult endInput();

  // Waits until text shows in the output after the end of the previous
  // match (or the start), and moves past it. Fails when the deadline passes
  // or the output ends first.
  testing::AssertionResult waitForOutput(std::string_view text,
                                         std::chrono::milliseconds deadline = kDefaultDeadline);
  // Everything the program has written so far.
  const std::string& output();
  // What follows the last match of waitForOutput.
  std::string outputAfterLastMatch();

  // Waits for the program to end, collecting its output meanwhile.
  testing::AssertionResult waitForEnd(ProgramEnd& end,
                                      std::chrono::milliseconds deadline = kDefaultDeadline);
  // Waits for the end of the output (every writer gone, the program ended).
  testing::AssertionResult waitForOutputEnd(std::chrono::milliseconds deadline = kDefaultDeadline);

  testing::AssertionResult sendSignal(int signalNumber);
  // The terminal hangs up, as when its window is closed: the master side is
  // closed, and the output collected so far is all there will be. Terminal
  // only.
  testing::AssertionResult hangUp();

  // The pseudo-terminal's master, for tcgetattr and the like; -1 on pipes.
  int terminalMaster() const { return console_ == ConsoleKind::Terminal ? outputFd_ : -1; }

 private:
  ProgramRun() = default;
  // Reads what the program wrote, waiting at most until the deadline for
  // the first bytes; false when the output has ended.
  bool collect(std::chrono::steady_clock::time_point until);
  bool reap(bool wait);

  pid_t pid_ = -1;
  ConsoleKind console_ = ConsoleKind::Pipes;
  int inputFd_ = -1;
  int outputFd_ = -1;
  bool outputEnded_ = false;
  bool reaped_ = false;
  int waitStatus_ = 0;
  std::string output_;
  std::size_t matchedUpTo_ = 0;
};

// A new empty folder, removed with everything in it at the end of the
// test.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A file of the given bytes in the folder; its full path.
  std::filesystem::path writeFile(const std::string& name, std::string_view bytes) const;
  // A path in the folder where nothing is: a port that can never open.
  std::filesystem::path missingPath(const std::string& name = "no-such-port") const;
  // The names of what the folder holds, sorted: shows what a run wrote.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

// A pseudo-terminal pair whose slave serves as a quiet serial port: the
// program can open it, nothing ever answers. Closed at the end of the test.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return master_ >= 0; }
  int master() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }

 private:
  int master_ = -1;
  int slave_ = -1;  // held open so the pair does not hang up between runs
  std::string slavePath_;
};

// The bytes with everything outside printable ASCII written as \r, \n, \e
// or \xNN, for failure messages.
std::string visible(std::string_view bytes);

// The bytes of the file; empty when it cannot be read.
std::string readWholeFile(const std::filesystem::path& path);

// The first folder on the way to the path that other users may not pass
// through (no search permission for others); empty when there is none. A
// test that runs a program as nobody skips where this is not empty.
std::string folderClosedToOthers(const std::filesystem::path& path);

}  // namespace e2e
