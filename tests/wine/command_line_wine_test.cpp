// The command-line answers of hp86xfer.exe and hp86textsend.exe under Wine:
// --help, --version and a wrong option, with their output redirected, write
// it there (Windows line ends), end with their exit code and open no port;
// started with nothing redirected and no console to attach to, as from a
// double click, the answer shows in a console of its own that waits for
// Enter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer/standin.h"
#include "wine/wine_session.h"

namespace {

using namespace std::chrono_literals;

const std::string kVersion = HP86_PROJECT_VERSION;

struct ProgramCase {
  const char* exe;
  const char* name;
};

void PrintTo(const ProgramCase& program, std::ostream* out) { *out << program.exe; }

class WineCommandLine : public testing::TestWithParam<ProgramCase> {};

TEST_P(WineCommandLine, RedirectedAnswersGoWhereTheyWereSentAndOpenNoPort) {
  const ProgramCase& program = GetParam();
  const std::string name = program.name;
  const auto hp = StandIn::create();
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(hp->slavePath())) << session.lastError();

  struct AnswerCase {
    std::vector<std::string> arguments;
    int exitCode;
    // Where the answer goes and how it starts; the other stream stays empty.
    bool onErrors;
    std::string opening;
    std::string holding;
  };
  const AnswerCase cases[] = {
      {{"--help"}, 0, false, "Usage: " + name + " [OPTION]...\r\n", "\r\n  --list-ports "},
      {{"--version"}, 0, false, name + " " + kVersion + "\r\n", ""},
      {{"-h"}, 0, false, "Usage: " + name + " [OPTION]...\r\n", "\r\n  -V, --version "},
      {{"-V"}, 0, false, name + " " + kVersion + "\r\n", ""},
      // The fault and a pointer to the help, not the help itself.
      {{"--no-such-option"},
       2,
       true,
       name + ": unknown option --no-such-option\r\nTry '" + name + " --help'.\r\n",
       ""},
      {{"--port"},
       2,
       true,
       name + ": option --port needs a value (NAME)\r\nTry '" + name + " --help'.\r\n",
       ""},
  };
  for (const AnswerCase& each : cases) {
    SCOPED_TRACE(each.arguments.front());
    const auto answer = session.runForAnswer(program.exe, each.arguments);
    ASSERT_TRUE(answer.exitCode) << session.lastError();
    EXPECT_EQ(*answer.exitCode, each.exitCode);
    const std::string& text = each.onErrors ? answer.errors : answer.output;
    const std::string& other = each.onErrors ? answer.output : answer.errors;
    EXPECT_EQ(text.substr(0, each.opening.size()), each.opening) << text;
    if (each.holding.empty()) {
      EXPECT_EQ(text, each.opening);
    } else {
      EXPECT_NE(text.find(each.holding), std::string::npos) << text;
    }
    EXPECT_EQ(other, "");
  }
  EXPECT_FALSE(hp->waitPcOpened(500ms)) << "COM1 was opened";
}

TEST_P(WineCommandLine, WithNothingRedirectedTheAnswerWaitsForEnterInAConsoleOfItsOwn) {
  const ProgramCase& program = GetParam();
  const auto hp = StandIn::create();
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(hp->slavePath())) << session.lastError();

  wine::ProgramStart start(program.exe);
  start.arguments = {"--version"};
  start.outputToLog = false;
  ASSERT_TRUE(session.startProgram(start)) << session.lastError();
  const auto screen = session.waitForText("ENTER to close...");
  ASSERT_TRUE(screen) << session.lastError();
  EXPECT_EQ(screen->rowText(0), std::string(program.name) + " " + kVersion);
  EXPECT_TRUE(session.programRunning()) << "the program did not wait for Enter";
  ASSERT_TRUE(session.typeIntoConsole("\r")) << session.lastError();
  const auto code = session.waitForExit(20s);
  ASSERT_TRUE(code) << session.lastError();
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(hp->waitPcOpened(500ms)) << "COM1 was opened";
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, WineCommandLine,
                         testing::Values(ProgramCase{"hp86xfer.exe", "hp86xfer"},
                                         ProgramCase{"hp86textsend.exe", "hp86textsend"}),
                         [](const testing::TestParamInfo<ProgramCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
