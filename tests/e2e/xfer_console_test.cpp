// hp86xfer's console, run as a user runs it: on pipes the transcript is
// checked byte for byte; on a pseudo-terminal the colours, the echo, Ctrl+C,
// Ctrl+D and hang-ups. The chooser's keys are in chooser_terminal_test.cpp.
//
// The serial port is always a path where nothing is, so every run prints
// the port's error line between the answer and the chooser.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/support/program_run.h"
#include "e2e/support/program_test.h"
#include "e2e/support/screens.h"

namespace {

using e2e::ConsoleKind;
using e2e::ProgramOptions;
using e2e::ProgramRun;
using e2e::visible;

const std::string& kPipeBeforeAnswer = e2e::kXferPipeBeforeAnswer;

using e2e::asTerminalShows;
using e2e::kPortError;
const std::string kCancelledToEnd = "Selection cancelled\r\n\r\nENTER to quit...\r\n";
const std::string kNothingDoneToEnd = "\r\nENTER to quit...\r\n";

class XferConsole : public e2e::ProgramTest {
 protected:
  void start(ConsoleKind console, const std::string& locale = "C.UTF-8") {
    ProgramOptions options = e2e::optionsFor(e2e::Program::Xfer, folder_.path(), e2e::kMissingPort);
    if (console == ConsoleKind::Terminal) e2e::onTerminal(options, locale);
    run_ = e2e::startRun(options);
    ASSERT_TRUE(run_);
  }
};

// ---------------------------------------------------------------- pipes

TEST_F(XferConsole, ScreenBeforeTheFirstAnswerIsExact) {
  ASSERT_NO_FATAL_FAILURE(start(ConsoleKind::Pipes));
  ASSERT_TRUE(run_->waitForOutput("Your choice : "));
  EXPECT_EQ(visible(run_->output()), visible(kPipeBeforeAnswer));

  // Each banner line is one line of 29 bytes (the top) or 30 (the others).
  std::vector<std::size_t> lengths;
  std::string_view rest = run_->output();
  for (std::size_t end = rest.find("\r\n"); end != std::string_view::npos;
       end = rest.find("\r\n")) {
    lengths.push_back(end);
    rest.remove_prefix(end + 2);
  }
  ASSERT_GE(lengths.size(), 8u);
  EXPECT_EQ(std::vector<std::size_t>(lengths.begin(), lengths.begin() + 8),
            (std::vector<std::size_t>{0, 29, 30, 30, 30, 30, 30, 0}));
  ASSERT_TRUE(run_->endInput());
}

struct PipeCase {
  const char* name;
  std::string input;  // everything typed, then the end of input
  std::string afterPrompt;
};

void PrintTo(const PipeCase& pipeCase, std::ostream* out) { *out << pipeCase.name; }

class XferPipeTranscript : public XferConsole, public testing::WithParamInterface<PipeCase> {};

// The chooser reads one line on a pipe; "pick.txt" is a file in the working
// folder. Whatever is chosen for an answer other than 1, 2 or 3, nothing is
// done with it.
TEST_P(XferPipeTranscript, WholeRunIsExact) {
  const std::string pickBytes = "keep me\r\n";
  folder_.writeFile("pick.txt", pickBytes);
  ASSERT_NO_FATAL_FAILURE(start(ConsoleKind::Pipes));
  ASSERT_TRUE(run_->write(GetParam().input));
  ASSERT_TRUE(run_->endInput());
  ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*run_));

  EXPECT_EQ(visible(run_->output()), visible(kPipeBeforeAnswer + GetParam().afterPrompt));
  EXPECT_EQ(folder_.names(), std::vector<std::string>{"pick.txt"});
  EXPECT_EQ(e2e::readWholeFile(folder_.path() / "pick.txt"), pickBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, XferPipeTranscript,
    testing::Values(
        PipeCase{"OneThenCancel", "1\n\n\n", kPortError + kCancelledToEnd},
        PipeCase{"OneThenCancelWithCrLf", "1\r\n\r\n\r\n", kPortError + kCancelledToEnd},
        PipeCase{"FourThenAFile", "4\npick.txt\n\n", kPortError + kNothingDoneToEnd},
        PipeCase{"SpaceOneThenAFile", " 1\npick.txt\n\n", kPortError + kNothingDoneToEnd},
        PipeCase{"OneSpaceThenAFile", "1 \npick.txt\n\n", kPortError + kNothingDoneToEnd},
        PipeCase{"EmptyThenAnAbsentFile", "\nnew.txt\n\n", kPortError + kNothingDoneToEnd},
        PipeCase{"EndOfInputAtTheMenu", "", kPortError + kCancelledToEnd},
        PipeCase{"EndOfInputAtTheChooser", "1\n", kPortError + kCancelledToEnd},
        PipeCase{"EndOfInputAtTheEndPrompt", "4\npick.txt\n", kPortError + kNothingDoneToEnd}),
    [](const testing::TestParamInfo<PipeCase>& param) { return std::string(param.param.name); });

// A chosen path has room for 259 bytes; a longer one counts as cancelled.
TEST_F(XferConsole, ChosenPathOfAtMost259Bytes) {
  struct Case {
    std::size_t pathBytes;
    std::string afterPrompt;
  };
  const std::size_t folderBytes = folder_.path().string().size() + 1;  // with its "/"
  for (const Case& c :
       {Case{259, kPortError + kNothingDoneToEnd}, Case{260, kPortError + kCancelledToEnd}}) {
    ASSERT_NO_FATAL_FAILURE(start(ConsoleKind::Pipes));
    const std::string name(c.pathBytes - folderBytes, 'n');
    ASSERT_TRUE(run_->write("4\n" + name + "\n\n"));
    ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*run_));
    EXPECT_EQ(visible(run_->output()), visible(kPipeBeforeAnswer + c.afterPrompt))
        << "a path of " << c.pathBytes << " bytes";
  }
}

// Each prompt waits for its line: nothing runs ahead of the user.
TEST_F(XferConsole, WaitsAtEachPrompt) {
  folder_.writeFile("pick.txt", "x");
  ASSERT_NO_FATAL_FAILURE(start(ConsoleKind::Pipes));
  ASSERT_TRUE(run_->waitForOutput("Your choice : "));
  ASSERT_TRUE(run_->write("4\n"));
  ASSERT_TRUE(run_->waitForOutput(kPortError));
  ASSERT_TRUE(run_->write("pick.txt\n"));
  ASSERT_TRUE(run_->waitForOutput("ENTER to quit...\r\n"));
  EXPECT_EQ(visible(run_->output()), visible(kPipeBeforeAnswer + kPortError + kNothingDoneToEnd));
  ASSERT_TRUE(run_->write("\n"));
  ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*run_));
}

// ------------------------------------------------------------- signals

TEST_F(XferConsole, InterruptAtTheMenuEndsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start(ConsoleKind::Pipes));
  ASSERT_TRUE(run_->waitForOutput("Your choice : "));
  ASSERT_TRUE(run_->sendSignal(SIGINT));
  ASSERT_TRUE(e2e::endsBySignal(*run_, SIGINT));
  EXPECT_EQ(visible(run_->output()), visible(kPipeBeforeAnswer)) << "nothing after the prompt";
}

TEST_F(XferConsole, CtrlCTypedAtTheMenuEndsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start(ConsoleKind::Terminal));
  ASSERT_TRUE(run_->waitForOutput("Your choice : "));
  ASSERT_TRUE(run_->write("\x03"));
  ASSERT_TRUE(e2e::endsBySignal(*run_, SIGINT));
  EXPECT_EQ(run_->outputAfterLastMatch().find("Error"), std::string::npos)
      << "no link line after Ctrl+C: " << visible(run_->outputAfterLastMatch());
}

// The hang-up is the terminal's "window closed": the clean-up runs and the
// process ends the way a hang-up ends it.
TEST_F(XferConsole, HangUpAtTheEndPromptEndsTheRun) {
  ASSERT_NO_FATAL_FAILURE(start(ConsoleKind::Pipes));
  ASSERT_TRUE(run_->write("1\n\n"));
  ASSERT_TRUE(run_->waitForOutput("ENTER to quit...\r\n"));
  ASSERT_TRUE(run_->sendSignal(SIGHUP));
  ASSERT_TRUE(e2e::endsBySignal(*run_, SIGHUP));
}

// ---------------------------------------------------- pseudo-terminal

const std::string kBrightWhiteOnBlack = "\x1b[97;40m";
const std::string kGreyOnBlack = "\x1b[37;40m";

// The same screen on a UTF-8 terminal: the title, the colours, and the
// banner as the box-drawing characters its bytes stand for.
const std::string kTerminalBeforeAnswer = asTerminalShows(
    "\x1b]0;HP86 files\x07"
    "\r\n" +
    kBrightWhiteOnBlack + "\u2554" + e2e::repeated("\u2550", 27) +
    "\u2557\r\n"
    "\u2551" +
    e2e::repeated(" ", 27) +
    "\u2551\u2591\r\n"
    "\u2551  Send files to the HP86B  \u2551\u2591\r\n"
    "\u2551" +
    e2e::repeated(" ", 27) +
    "\u2551\u2591\r\n"
    "\u255A" +
    e2e::repeated("\u2550", 27) +
    "\u255D\u2591\r\n"
    " " +
    e2e::repeated("\u2591", 29) + "\r\n" + kGreyOnBlack +
    "\r\n"
    "HP86 file transfer 1.0.0 - text and GRAPH pictures over RS-232\r\n"
    "\r\n" +
    kBrightWhiteOnBlack + " 1: " + kGreyOnBlack + "SEND TEXT file\r\n" + kBrightWhiteOnBlack +
    " 2: " + kGreyOnBlack + "Send GRAPH file (BMP monochrom)\r\n" + kBrightWhiteOnBlack +
    " 3: " + kGreyOnBlack +
    "Get GRAPH\r\n"
    "\r\n"
    "Your choice : ");

TEST_F(XferConsole, TerminalShowsColoursAndBoxCharacters) {
  ASSERT_NO_FATAL_FAILURE(start(ConsoleKind::Terminal));
  ASSERT_TRUE(run_->waitForOutput("Your choice : "));
  EXPECT_EQ(visible(run_->output()), visible(kTerminalBeforeAnswer));
  ASSERT_TRUE(run_->write("\x03"));
}

// A terminal that does not expect UTF-8 gets the program's bytes as they are.
TEST_F(XferConsole, TerminalWithoutUtf8GetsTheBannerBytes) {
  ASSERT_NO_FATAL_FAILURE(start(ConsoleKind::Terminal, "C"));
  const std::string topLine = kBrightWhiteOnBlack + "\xC9" + e2e::repeated("\xCD", 27) +
                              "\xBB\r\r\n\xBA" + e2e::repeated(" ", 27);
  ASSERT_TRUE(run_->waitForOutput(topLine));
  ASSERT_TRUE(run_->waitForOutput(" " + e2e::repeated("\xB0", 29) + "\r\r\n" + kGreyOnBlack));
  ASSERT_TRUE(run_->write("\x03"));
}

// Ctrl+D on an empty line is the end of input: the answer matches no entry,
// and at the end prompt it ends the run like Enter.
TEST_F(XferConsole, CtrlDTypedAtEachPrompt) {
  ASSERT_NO_FATAL_FAILURE(start(ConsoleKind::Terminal));
  ASSERT_TRUE(run_->waitForOutput("Your choice : "));
  ASSERT_TRUE(run_->endInput());
  ASSERT_TRUE(run_->waitForOutput("\x1b[?1049h"));
  ASSERT_TRUE(run_->waitForOutput("Open")) << "the chooser under its default caption";
  ASSERT_TRUE(run_->waitForOutput("File name: "));
  ASSERT_TRUE(run_->write("\x1b"));
  ASSERT_TRUE(run_->waitForOutput("\x1b[?1049l"));
  ASSERT_TRUE(run_->waitForOutput(asTerminalShows(kCancelledToEnd)));
  ASSERT_TRUE(run_->endInput());
  ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*run_));
  // The menu's colours end with it: the terminal's own come back last.
  ASSERT_TRUE(run_->waitForOutputEnd());
  const std::string& output = run_->output();
  EXPECT_EQ(output.rfind("\x1b["), output.rfind("\x1b[0m")) << visible(output);
  EXPECT_NE(output.rfind("\x1b[0m"), std::string::npos) << visible(output);
}

// Closing the terminal window hangs the terminal up: the clean-up runs and
// the run does not go on to end as if Enter had been typed.
TEST_F(XferConsole, TerminalHangUpAtTheEndPromptEndsTheRun) {
  ASSERT_NO_FATAL_FAILURE(start(ConsoleKind::Terminal));
  ASSERT_TRUE(run_->waitForOutput("Your choice : "));
  ASSERT_TRUE(run_->write("1\r"));
  ASSERT_TRUE(run_->waitForOutput("File name: "));
  ASSERT_TRUE(run_->write("\x1b"));
  ASSERT_TRUE(run_->waitForOutput("ENTER to quit...\r\r\n"));
  ASSERT_TRUE(run_->hangUp());
  ASSERT_TRUE(e2e::endsBySignal(*run_, SIGHUP));
}

TEST_F(XferConsole, TerminalHangUpInTheChooserEndsTheRun) {
  ASSERT_NO_FATAL_FAILURE(start(ConsoleKind::Terminal));
  ASSERT_TRUE(run_->waitForOutput("Your choice : "));
  ASSERT_TRUE(run_->write("1\r"));
  ASSERT_TRUE(run_->waitForOutput("File name: "));
  ASSERT_TRUE(run_->hangUp());
  ASSERT_TRUE(e2e::endsBySignal(*run_, SIGHUP));
}

// ----------------------------------------------- input that ends no line

// Input that never ends a line (/dev/zero, a line of 300000 bytes): the
// line is taken as the end of input once it passes 65536 bytes, said in one
// line, and the run goes on to its end with exit code 0, nothing after the
// line read. Memory is limited to 512 MiB, so that input gathered without
// bound fails the run at once (the sanitized build needs far more address
// space and runs without the limit). A line of exactly 65536 bytes is
// still a line.
struct LongInputCase {
  const char* name;
  std::string input;  // a file's bytes; empty: /dev/zero
  bool noticed;
};

void PrintTo(const LongInputCase& c, std::ostream* out) { *out << c.name; }

class XferLongInput : public XferConsole, public testing::WithParamInterface<LongInputCase> {};

TEST_P(XferLongInput, EndsTheInputAndTheRunReachesItsEnd) {
  const LongInputCase& c = GetParam();
  const std::string source =
      c.input.empty() ? std::string("/dev/zero") : folder_.writeFile("input", c.input).string();
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit;
#else
  // Under qemu-user the cap would be the emulator's, which reserves the
  // whole of a 32-bit guest's address space at its start.
  const std::string limit = HP86_PROGRAMS_EMULATED ? "" : "ulimit -v 524288 && ";
#endif
  ProgramOptions options = e2e::optionsFor(e2e::Program::Xfer, folder_.path(), e2e::kMissingPort);
  options.program = "/bin/sh";
  options.arguments = {"-c", limit + "exec \"$0\" <\"$1\"", HP86XFER_PATH, source};
  run_ = e2e::startRun(options);
  ASSERT_TRUE(run_);
  ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*run_));
  const std::string notice =
      c.noticed ? "\r\nInput line longer than 65536 bytes: taken as the end of input.\r\n" : "";
  EXPECT_EQ(visible(run_->output()),
            visible(kPipeBeforeAnswer + notice + kPortError + kCancelledToEnd));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, XferLongInput,
    testing::Values(LongInputCase{"DevZero", "", true},
                    LongInputCase{"LongLineThenMore", std::string(300000, 'x') + "\n3\nprog\n\n",
                                  true},
                    LongInputCase{"LineOfTheLongestLength", std::string(65536, 'x') + "\n", false}),
    [](const testing::TestParamInfo<LongInputCase>& c) { return std::string(c.param.name); });

// --------------------------------------- terminals that take no sequences

// TERM=dumb, or no TERM at all: neither colour nor title sequences, the
// text all there. NO_COLOR: the title, but no colours.
struct PlainTerminalCase {
  const char* name;
  std::vector<std::string> wrapper;  // run before the program, as env does
  bool titleWanted;
};

void PrintTo(const PlainTerminalCase& c, std::ostream* out) { *out << c.name; }

class XferPlainTerminal : public XferConsole,
                          public testing::WithParamInterface<PlainTerminalCase> {};

TEST_P(XferPlainTerminal, GetsNoSequencesItCannotShow) {
  const PlainTerminalCase& c = GetParam();
  ProgramOptions options = e2e::optionsFor(e2e::Program::Xfer, folder_.path(), e2e::kMissingPort);
  e2e::onTerminal(options);
  options.arguments = c.wrapper;
  options.arguments.push_back(options.program);
  options.program = "/usr/bin/env";
  run_ = e2e::startRun(options);
  ASSERT_TRUE(run_);
  ASSERT_TRUE(run_->waitForOutput("Your choice : "));
  const std::string seen = run_->output();
  EXPECT_NE(seen.find("  Send files to the HP86B  "), std::string::npos) << visible(seen);
  EXPECT_NE(seen.find("SEND TEXT file\r\r\n"), std::string::npos) << visible(seen);
  EXPECT_EQ(seen.find("\x1b["), std::string::npos) << "a colour: " << visible(seen);
  const bool titled = seen.find("\x1b]0;HP86 files\x07") != std::string::npos;
  EXPECT_EQ(titled, c.titleWanted) << visible(seen);
  if (!c.titleWanted) {
    EXPECT_EQ(seen.find('\x1b'), std::string::npos) << visible(seen);
  }
  ASSERT_TRUE(run_->write("\x03"));
}

INSTANTIATE_TEST_SUITE_P(Terminals, XferPlainTerminal,
                         testing::Values(PlainTerminalCase{"Dumb", {"TERM=dumb"}, false},
                                         PlainTerminalCase{"NoTerm", {"-u", "TERM"}, false},
                                         PlainTerminalCase{"EmptyTerm", {"TERM="}, false},
                                         PlainTerminalCase{"NoColor", {"NO_COLOR=1"}, true}),
                         [](const testing::TestParamInfo<PlainTerminalCase>& c) {
                           return std::string(c.param.name);
                         });

}  // namespace
