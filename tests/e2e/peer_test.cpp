// hp86peer run end to end: the stand-in with a program of this build on
// the other end of its line; its help, the arguments it passes on to the
// program, and its end when its input ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/graph_fixture.h"
#include "e2e/support/command_run.h"
#include "e2e/support/line_log_reader.h"
#include "e2e/support/program_run.h"
#include "e2e/support/program_test.h"

namespace {

// What hp86peer answers without running anything: the help on standard
// output with the code 0, a wrong command line on standard error with 2.
struct AnswerCase {
  const char* name;
  std::vector<std::string> arguments;
  int code;
  std::string start;  // what the output starts with
  std::string part;   // and holds further on
};

void PrintTo(const AnswerCase& each, std::ostream* out) { *out << each.name; }

class Hp86peerAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(Hp86peerAnswers, GivesTheTextAndTheExitCode) {
  const AnswerCase& c = GetParam();
  e2e::TempFolder folder;
  e2e::ProgramOptions options =
      e2e::optionsFor(HP86PEER_PATH, folder.path(), folder.missingPath().string());
  options.arguments = c.arguments;
  auto run = e2e::startRun(options);
  ASSERT_TRUE(run);
  ASSERT_TRUE(run->endInput());
  e2e::ProgramEnd end;
  ASSERT_TRUE(run->waitForEnd(end));
  ASSERT_TRUE(run->waitForOutputEnd());
  EXPECT_TRUE(end.exited && end.code == c.code) << end.describe();
  EXPECT_EQ(run->output().substr(0, c.start.size()), c.start) << run->output();
  EXPECT_NE(run->output().find(c.part), std::string::npos) << run->output();
  EXPECT_EQ(folder.names(), std::vector<std::string>{}) << "an answer makes no folder";
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Hp86peerAnswers,
    testing::Values(
        AnswerCase{"Help",
                   {"--help"},
                   0,
                   "Usage: hp86peer [OPTION]... [-- PROGRAM-OPTION...]\n",
                   "\n  --pty           run no program: make the pseudo-terminal, print its "
                   "path\n"},
        AnswerCase{"HelpAmongOthers",
                   {"--pace", "--help"},
                   0,
                   "Usage: hp86peer ",
                   "\n  --key KEY       with --pty, the HP-86B program it plays: K1 (the "
                   "default)\n"},
        AnswerCase{"UnknownOption",
                   {"--no-such-option"},
                   2,
                   "hp86peer: unknown option --no-such-option\nTry 'hp86peer --help'.\n",
                   "Try"},
        AnswerCase{"ValueMissing",
                   {"--store"},
                   2,
                   "hp86peer: option --store needs a value (FOLDER)\nTry 'hp86peer --help'.\n",
                   "Try"},
        // An option is never the value of the one before it: to store in
        // a folder named --pace, say --store=--pace.
        AnswerCase{"NextOptionIsNoValue",
                   {"--store", "--pace"},
                   2,
                   "hp86peer: option --store needs a value (FOLDER)\n",
                   "Try"},
        AnswerCase{"ValueToAnOptionWithout",
                   {"--pace=yes"},
                   2,
                   "hp86peer: option --pace takes no value\nTry 'hp86peer --help'.\n",
                   "Try"},
        AnswerCase{"StrayWord",
                   {"--pace", "stray"},
                   2,
                   "hp86peer: unexpected argument stray\nTry 'hp86peer --help'.\n",
                   "Try"},
        AnswerCase{"NoSuchKey",
                   {"--pty", "--key", "K4"},
                   2,
                   "hp86peer: option --key takes K1, K2 or K3, not K4\nTry 'hp86peer --help'.\n",
                   "Try"},
        AnswerCase{"NoSuchKeyJoined",
                   {"--pty", "--key=K4"},
                   2,
                   "hp86peer: option --key takes K1, K2 or K3, not K4\n",
                   "Try"},
        AnswerCase{"NoSuchKeyInAList",
                   {"--pty", "--keys", "K1,K2,,K3"},
                   2,
                   "hp86peer: option --keys takes keys K1, K2 or K3 between commas, not "
                   "K1,K2,,K3\n",
                   "Try"},
        AnswerCase{"NoSuchLineEnd",
                   {"--line-end", "CRLF"},
                   2,
                   "hp86peer: option --line-end takes LF or CR, not CRLF\n",
                   "Try"},
        AnswerCase{"KeysOnlyWithPty",
                   {"--keys", "K1"},
                   2,
                   "hp86peer: --keys goes with --pty, and not with --key\nTry 'hp86peer --help'.\n",
                   "Try"},
        AnswerCase{"ShortHelp", {"-h"}, 0, "Usage: hp86peer ", "\n  -V, --version   show"},
        AnswerCase{"Version", {"-V"}, 0, "hp86peer 1.0.0\n", "hp86peer"},
        AnswerCase{"PtyRunsNoProgram",
                   {"--pty", "--textsend"},
                   2,
                   "hp86peer: --pty runs no program: it takes no --textsend, --loopback, "
                   "--program or --\n",
                   "Try"}),
    [](const testing::TestParamInfo<AnswerCase>& param) { return std::string(param.param.name); });

// Everything after -- reaches the program: here its line log, which then
// holds the transfer, and an option of hp86peer's own (--store) that the
// program would refuse.
TEST(Hp86peerPassOn, ArgumentsAfterTheDoubleDashGoToTheProgram) {
  e2e::TempFolder folder;
  const auto text = folder.writeFile("prog.txt", "abc\r\ndef\r\n");
  const auto store = folder.path() / "received";
  const auto log = folder.path() / "send.log";
  e2e::ProgramOptions options =
      e2e::optionsFor(HP86PEER_PATH, folder.path(), folder.missingPath().string());
  options.arguments = {"--textsend", "--store", store.string(), "--", "--log", log.string()};
  options.console = e2e::ConsoleKind::Terminal;
  auto run = e2e::startRun(options);
  ASSERT_TRUE(run);
  ASSERT_TRUE(e2e::sendTextThroughPeer(*run, text, "PROG"));
  ASSERT_TRUE(run->waitForOutput("hp86peer: The HP-86B stand-in received PROG (2 lines)"));
  ASSERT_TRUE(e2e::endsWithCodeZero(*run));
  const e2e::LineLog read = e2e::readLineLog(e2e::readWholeFile(log));
  EXPECT_EQ(read.problem, "");
  std::string sent;
  for (const auto& record : e2e::burstsOf(read, true)) sent += record.bytes;
  EXPECT_EQ(e2e::visible(sent), e2e::visible("PROG\n1\n2\nabc\ndef\n"));

  // A program that is given hp86peer's option refuses it: -- passes it on.
  e2e::ProgramOptions refused =
      e2e::optionsFor(HP86PEER_PATH, folder.path(), folder.missingPath().string());
  refused.arguments = {"--textsend", "--store", store.string(), "--", "--store", "x"};
  auto wrong = e2e::startRun(refused);
  ASSERT_TRUE(wrong);
  ASSERT_TRUE(wrong->endInput());
  ASSERT_TRUE(wrong->waitForOutput("--store"));
  e2e::ProgramEnd end;
  ASSERT_TRUE(wrong->waitForEnd(end));
  EXPECT_TRUE(end.exited && end.code == 2) << end.describe() << "\n" << wrong->output();
}

// With its input on a pipe the program reads that input itself: at its end
// the program ends at its end prompt, and hp86peer with it, saying what
// came in.
TEST(Hp86peerPipedInput, EndsWhenItsInputEnds) {
  for (const bool textsend : {false, true}) {
    SCOPED_TRACE(textsend ? "hp86textsend" : "hp86xfer");
    e2e::TempFolder folder;
    folder.writeFile("prog.txt", "10 REM\r\n20 END\r\n");
    const auto store = folder.path() / "received";
    e2e::ProgramOptions options =
        e2e::optionsFor(HP86PEER_PATH, folder.path(), folder.missingPath().string());
    options.arguments = {"--store", store.string()};
    if (textsend) options.arguments.push_back("--textsend");
    auto run = e2e::startRun(options);
    ASSERT_TRUE(run);
    // Everything typed at once, and no Enter for the end prompt: the end of
    // the input answers it.
    ASSERT_TRUE(run->write(std::string(textsend ? "" : "1\n") + "prog.txt\nPROG\n"));
    ASSERT_TRUE(run->endInput());
    ASSERT_TRUE(run->waitForOutput("File sent!"));
    ASSERT_TRUE(run->waitForOutput("ENTER to quit..."));
    ASSERT_TRUE(
        run->waitForOutput("hp86peer: The HP-86B stand-in received PROG (2 lines), stored as " +
                           (store / "PROG.txt").string() + "\n"));
    ASSERT_TRUE(e2e::endsWithCodeZero(*run));
    EXPECT_EQ(e2e::readWholeFile(store / "PROG.txt"), "10 REM\n20 END\n");
  }
}

// The demo: one command, the whole program, no HP-86B.
TEST(Hp86peerDemo, SendsATextThroughTextsendToTheStandIn) {
  e2e::TempFolder folder;
  const auto text = folder.writeFile("prog.txt", "abc\r\ndef\r\n");
  const auto store = folder.path() / "received";
  // hp86peer sets HP86_COM1 for the program it runs; this one is never used.
  e2e::ProgramOptions options =
      e2e::optionsFor(HP86PEER_PATH, folder.path(), folder.missingPath().string());
  options.arguments = {"--textsend", "--store", store.string()};
  options.console = e2e::ConsoleKind::Terminal;
  auto run = e2e::startRun(options);
  ASSERT_TRUE(run);
  ASSERT_TRUE(e2e::sendTextThroughPeer(*run, text, "PROG"));
  ASSERT_TRUE(
      run->waitForOutput("hp86peer: The HP-86B stand-in received PROG (2 lines), stored as " +
                         (store / "PROG.txt").string()));
  ASSERT_TRUE(e2e::endsWithCodeZero(*run));
  EXPECT_EQ(e2e::readWholeFile(store / "PROG.txt"), "abc\ndef\n");
}

// The stand-in as a loopback plug: the program it runs is the cable check,
// which finds the plug; no store folder is made.
TEST(Hp86peerDemo, AsALoopbackPlugRunsTheCableCheckOfEachProgram) {
  for (const bool textsend : {false, true}) {
    SCOPED_TRACE(textsend ? "hp86textsend" : "hp86xfer");
    e2e::TempFolder folder;
    e2e::ProgramOptions options =
        e2e::optionsFor(HP86PEER_PATH, folder.path(), folder.missingPath().string());
    options.arguments = {"--loopback"};
    if (textsend) options.arguments.push_back("--textsend");
    options.environment.emplace_back("TMPDIR", folder.path().string());
    options.console = e2e::ConsoleKind::Terminal;
    auto run = e2e::startRun(options);
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->waitForOutput("SerialPort COM1 opened with success"));
    ASSERT_TRUE(run->waitForOutput("Loopback OK: all 256 bytes came back unchanged and in order."));
    ASSERT_TRUE(run->waitForOutput(
        "hp86peer: The HP-86B stand-in was a loopback plug: 256 bytes came in and went back "
        "unchanged"));
    ASSERT_TRUE(e2e::endsWithCodeZero(*run));
    EXPECT_EQ(folder.names(), std::vector<std::string>{}) << "a plug stores nothing";
  }
}

// The README's examples of the stand-in, run as they stand: each presses
// its keys itself, so the whole block ends, with nobody at the input, and
// every transfer in it went.
TEST(Hp86peerReadme, ExamplesRunUnattended) {
  const std::string readme =
      e2e::readWholeFile(std::filesystem::path(HP86_SOURCE_DIR) / "README.md");
  const std::string marker = "<!-- stand-in examples -->\n```sh\n";
  const std::size_t start = readme.find(marker);
  ASSERT_NE(start, std::string::npos) << "no stand-in examples in the README";
  const std::size_t from = start + marker.size();
  const std::string block = readme.substr(from, readme.find("\n```", from) - from);
  e2e::TempFolder folder;
  const std::filesystem::path programs = std::filesystem::path(HP86XFER_PATH).parent_path();
  const std::filesystem::path peer = std::filesystem::path(HP86PEER_PATH).parent_path();
  const auto result =
      e2e::runShell("cd " + e2e::shellQuoted(folder.path().string()) + " && PATH=" +
                        e2e::shellQuoted(peer.string() + ":" + programs.string()) +
                        ":\"$PATH\" && set -e\n" + block,
                    std::chrono::seconds(120));
  ASSERT_TRUE(result.finished) << "the examples did not end in 120 s:\n" << result.output;
  EXPECT_EQ(result.status, 0) << result.output;
  for (const char* line : {"fan.txt: sent as fan, 13 lines", "house.bmp: sent, 240 rows",
                           "got.bmp: received, 240 rows", "Loopback OK"}) {
    EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
  }
  // What the --pty stand-in took in, as it says on its output.
  const std::string said = e2e::readWholeFile(folder.path() / "peer.txt");
  for (const char* line : {"The HP-86B stand-in received fan (13 lines), stored as got/fan.txt",
                           "The HP-86B stand-in received a picture (240 rows), stored as "
                           "got/picture-1.bmp"}) {
    EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
  }
  EXPECT_EQ(graphtest::rowsInFile(e2e::readWholeFile(folder.path() / "got.bmp")).size(),
            240u * 50u);
}

}  // namespace
