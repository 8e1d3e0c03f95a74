// The end-to-end fixture every program test starts from: one of the two
// programs started in a folder of the test's own with its COM1 on a port
// (the HP-86B stand-in's, or one that cannot open), the menu answer and the
// file name typed, the Enter at the end prompt and the exit code 0.
//
// A test that plays the HP-86B gets the stand-in from makePeer(); a failed
// wait for the program's end then quotes what crossed the line so far.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/support/program_run.h"
#include "peer/standin.h"

namespace e2e {

// The two programs a user runs.
enum class Program { Xfer, TextSend };

const char* programPath(Program program);
std::string programName(Program program);
void PrintTo(Program program, std::ostream* out);

// The options for a run of the executable in the folder, its COM1 on the
// port, the console on pipes.
ProgramOptions optionsFor(const std::string& executable, const std::filesystem::path& folder,
                          const std::string& port);
ProgramOptions optionsFor(Program program, const std::filesystem::path& folder,
                          const std::string& port);

// The console on a pseudo-terminal of type xterm in the locale, with no
// LC_ALL or LC_CTYPE of the test's own to override it.
void onTerminal(ProgramOptions& options, const std::string& locale = "C.UTF-8");

// The library loaded into the run before all others (LD_PRELOAD), the
// sanitized build's runtime told to accept it ahead of itself.
void preloadInto(ProgramOptions& options, const std::string& library);

// Starts the run; null, with a test failure saying why, when it cannot.
std::unique_ptr<ProgramRun> startRun(const ProgramOptions& options);

// The menu answer (hp86xfer only, once its menu prompt shows) and the file
// name typed into the chooser, which on pipes reads one line.
testing::AssertionResult answer(ProgramRun& run, Program program, std::string_view menuAnswer,
                                std::string_view fileName);

// hp86peer's text send on a terminal, once the program it runs has opened
// COM1: the path typed into the chooser, the HP name, then Enter at the end
// prompt.
testing::AssertionResult sendTextThroughPeer(ProgramRun& run, const std::filesystem::path& text,
                                             std::string_view hpName);

// The run ends by exit() with code 0 before the deadline.
testing::AssertionResult endsWithCodeZero(ProgramRun& run,
                                          std::chrono::milliseconds deadline = kDefaultDeadline);
// The run is ended by the signal before the deadline.
testing::AssertionResult endsBySignal(ProgramRun& run, int signalNumber,
                                      std::chrono::milliseconds deadline = kDefaultDeadline);
// Enter at the end prompt, then the exit code 0.
testing::AssertionResult quitWithCodeZero(ProgramRun& run,
                                          std::chrono::milliseconds deadline = kDefaultDeadline);

// hp86xfer's progress lines for lines or rows 1 to last, each ended by CR.
std::string progressLines(int last);

// The stand-in's log in the order things happened on the line: bytes from
// the PC as they are (escaped), bytes to the PC as [XX].
std::string exchangeLog(const std::vector<PeerLoggedByte>& log);
std::string ackShown(std::uint8_t value);

class ProgramTest : public testing::Test {
 protected:
  // The stand-in whose slave the programs get as COM1.
  void makePeer(PeerBehaviour behaviour = {});

  // A run of the program in folder_ with COM1 on the port; null, with a
  // test failure, when it cannot start.
  std::unique_ptr<ProgramRun> startProgram(Program program, const std::string& port);
  // The same as the test's run_.
  void start(Program program, const std::string& port);
  void startOnPeer(Program program);

  // Enter at the end prompt and the exit code 0, or the end and the exit
  // code 0 alone; on a hang the stand-in's log shows which side was waiting
  // for which.
  void quit(ProgramRun& run, std::chrono::milliseconds deadline = kDefaultDeadline);
  void expectExitCodeZero(ProgramRun& run, std::chrono::milliseconds deadline = kDefaultDeadline);

  // What the stand-in saw, for failure messages.
  std::string lineSoFar() const;

  std::string pathOf(const std::string& name) const { return (folder_.path() / name).string(); }

  TempFolder folder_;
  std::unique_ptr<StandIn> peer_;
  std::unique_ptr<ProgramRun> run_;
};

}  // namespace e2e
