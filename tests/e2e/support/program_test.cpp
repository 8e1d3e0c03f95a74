#include "e2e/support/program_test.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace e2e {

const char* programPath(Program program) {
  return program == Program::Xfer ? HP86XFER_PATH : HP86TEXTSEND_PATH;
}

std::string programName(Program program) {
  return program == Program::Xfer ? "hp86xfer" : "hp86textsend";
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Program.
void PrintTo(Program program, std::ostream* out) { *out << programName(program); }

ProgramOptions optionsFor(const std::string& executable, const std::filesystem::path& folder,
                          const std::string& port) {
  ProgramOptions options;
  options.program = executable;
  options.workingFolder = folder;
  // ProgramRun::start() refuses options without HP86_COM1.
  options.environment = {{"HP86_COM1", port}};
  return options;
}

ProgramOptions optionsFor(Program program, const std::filesystem::path& folder,
                          const std::string& port) {
  return optionsFor(programPath(program), folder, port);
}

void onTerminal(ProgramOptions& options, const std::string& locale) {
  options.console = ConsoleKind::Terminal;
  // LC_ALL overrides LC_CTYPE, which overrides LANG, so all three are set and none comes through
  // from the test's own environment.
  options.environment.insert(
      options.environment.end(),
      {{"LANG", locale}, {"LC_ALL", ""}, {"LC_CTYPE", ""}, {"TERM", "xterm"}});
}

void preloadInto(ProgramOptions& options, const std::string& library) {
  options.environment.emplace_back("LD_PRELOAD", library);
  // AddressSanitizer's runtime stops a program when another library is loaded ahead of it, as a
  // preloaded one is; this turns that check off.
  options.environment.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0");
}

std::unique_ptr<ProgramRun> startRun(const ProgramOptions& options) {
  std::string problem;
  std::unique_ptr<ProgramRun> run = ProgramRun::start(options, problem);
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value. The caller may
  // get null and has to check.
  EXPECT_TRUE(run) << problem;
  return run;
}

// Only the transfer program shows a menu, so only there is a prompt awaited. Menu answer "1" and
// file name "a.txt" are typed together as "1\na.txt\n", and the name waits in the input until it
// is read.
testing::AssertionResult answer(ProgramRun& run, Program program, std::string_view menuAnswer,
                                std::string_view fileName) {
  const std::string line = std::string(fileName) + "\n";
  if (program == Program::TextSend) return run.write(line);
  if (auto menu = run.waitForOutput("Your choice : "); !menu) return menu;
  return run.write(std::string(menuAnswer) + "\n" + line);
}

testing::AssertionResult sendTextThroughPeer(ProgramRun& run, const std::filesystem::path& text,
                                             std::string_view hpName) {
  // Each pair is a text to wait for and the reply to type; an empty reply means only wait. The
  // order matters, as each wait starts after the previous match. Replies end in \r, which the
  // Enter key sends on a terminal.
  for (const auto& [awaited, typed] :
       {std::pair<std::string, std::string>{"SerialPort COM1 opened with success", ""},
        {"File name", text.string() + "\r"},
        {"HP86 file name", std::string(hpName) + "\r"},
        {"File sent!", ""},
        {"ENTER to quit...", "\r"}}) {
    if (auto shown = run.waitForOutput(awaited); !shown) return shown;
    if (typed.empty()) continue;
    if (auto written = run.write(typed); !written) return written;
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult endsWithCodeZero(ProgramRun& run, std::chrono::milliseconds deadline) {
  ProgramEnd end;
  if (auto ended = run.waitForEnd(end, deadline); !ended) return ended;
  if (!end.exited || end.code != 0)
    return testing::AssertionFailure() << "the run " << end.describe();
  return testing::AssertionSuccess();
}

testing::AssertionResult endsBySignal(ProgramRun& run, int signalNumber,
                                      std::chrono::milliseconds deadline) {
  ProgramEnd end;
  if (auto ended = run.waitForEnd(end, deadline); !ended) return ended;
  // A program that catches the signal and exits by itself fails this check, whatever its code.
  if (end.exited || end.signal != signalNumber) {
    return testing::AssertionFailure()
           << "the run " << end.describe() << ", not killed by signal " << strsignal(signalNumber);
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult quitWithCodeZero(ProgramRun& run, std::chrono::milliseconds deadline) {
  if (auto typed = run.write("\n"); !typed) return typed;
  return endsWithCodeZero(run, deadline);
}

std::string progressLines(int last) {
  std::string lines;
  for (int n = 1; n <= last; ++n) lines += "Line " + std::to_string(n) + " Ok.\r";
  return lines;
}

std::string ackShown(std::uint8_t value) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "[%02X]", value);
  return hex;
}

// An A and a carriage return from the PC, then 0x06 to it, show as A\r[06], with \r as two
// characters.
std::string exchangeLog(const std::vector<PeerLoggedByte>& log) {
  std::string shown;
  for (const PeerLoggedByte& logged : log) {
    if (logged.direction == PeerDirection::FromPc) {
      shown += visible(std::string(1, static_cast<char>(logged.value)));
    } else {
      shown += ackShown(logged.value);
    }
  }
  return shown;
}

void ProgramTest::makePeer(PeerBehaviour behaviour) {
  peer_ = StandIn::create(std::move(behaviour));
  ASSERT_TRUE(peer_) << "no pseudo-terminal for the stand-in";
}

// The caller owns this run and run_ is left alone, so a test can hold it beside the fixture's own.
std::unique_ptr<ProgramRun> ProgramTest::startProgram(Program program, const std::string& port) {
  return startRun(optionsFor(program, folder_.path(), port));
}

void ProgramTest::start(Program program, const std::string& port) {
  // The new program starts before the old run_ is destroyed, which kills what is left of the
  // earlier one.
  run_ = startProgram(program, port);
  ASSERT_TRUE(run_);
}

void ProgramTest::startOnPeer(Program program) {
  ASSERT_TRUE(peer_) << "makePeer() first";
  // A failed ASSERT in start() returns only from start(); the wrapper makes this function stop
  // too.
  ASSERT_NO_FATAL_FAILURE(start(program, peer_->slavePath()));
}

void ProgramTest::quit(ProgramRun& run, std::chrono::milliseconds deadline) {
  ASSERT_TRUE(run.write("\n"));
  ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(run, deadline));
}

void ProgramTest::expectExitCodeZero(ProgramRun& run, std::chrono::milliseconds deadline) {
  ProgramEnd end;
  // ASSERT, because end is filled in only when the wait succeeds.
  ASSERT_TRUE(run.waitForEnd(end, deadline)) << lineSoFar();
  EXPECT_TRUE(end.exited && end.code == 0) << "the run " << end.describe();
}

std::string ProgramTest::lineSoFar() const {
  if (!peer_) return "no stand-in";
  return "the line so far: \"" + exchangeLog(peer_->byteLog()) + "\", the stand-in's problem: \"" +
         peer_->playProblem() + "\"";
}

}  // namespace e2e
