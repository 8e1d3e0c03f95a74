// hp86peer run end to end: the stand-in with a program of this build on
// the other end of its line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/support/program_run.h"
#include "e2e/support/program_test.h"

namespace {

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

}  // namespace
