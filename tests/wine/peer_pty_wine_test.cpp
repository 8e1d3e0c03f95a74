// hp86peer --pty as the HP-86B of the Windows programs under Wine: COM1
// mapped to the path it prints, then hp86textsend.exe and hp86xfer.exe one
// after the other send a text to the same hp86peer, each stored under its
// own name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/graph_fixture.h"
#include "e2e/support/program_run.h"
#include "e2e/support/program_test.h"
#include "peer/standin.h"
#include "wine/wine_runs.h"
#include "wine/wine_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One hp86peer process outlives both programs. It starts first because COM1 can only be mapped
// once its path is known, and its input stays open until both turns are done.
TEST(WinePtyPeer, PlaysK1ForEachWindowsProgramInTurn) {
  e2e::TempFolder folder;
  const fs::path store = folder.path() / "store";
  e2e::ProgramOptions options =
      e2e::optionsFor(HP86PEER_PATH, folder.path(), folder.missingPath().string());
  options.arguments = {"--pty", "--store", store.string()};
  auto peer = e2e::startRun(options);
  ASSERT_TRUE(peer);
  // The line end shows that the whole path has arrived; a cut made earlier could take only part of
  // it.
  ASSERT_TRUE(peer->waitForOutput("\n"));
  const std::string path = peer->output().substr(0, peer->output().find('\n'));
  // rfind with start position 0 can match only at the very beginning, so this is a test for a
  // prefix.
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << "the first line: " << e2e::visible(path);

  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(path)) << session.lastError();
  const std::string text = "10 PRINT \"HELLO\"\r\n20 END\r\n";
  const std::string windowsPath = wine_runs::putInSession(session, "prog.txt", text);
  ASSERT_FALSE(windowsPath.empty()) << "writing the text into the session's folder";

  // The prompts are matched with their padding, which differs between the two programs.
  struct Turn {
    const char* exe;
    const char* namePrompt;
    const char* stored;
  };
  // The order of the turns matters: both send the name PROG, so the first is stored as PROG.txt
  // and the second, finding that name taken, as PROG-2.txt.
  for (const Turn& turn : {Turn{"hp86textsend.exe", "HP86 file name             : ", "PROG.txt"},
                           Turn{"hp86xfer.exe", "HP86 file name               : ", "PROG-2.txt"}}) {
    SCOPED_TRACE(turn.exe);
    // hp86xfer.exe reaches its file dialog through menu choice 1, while hp86textsend.exe is given
    // the file without a menu choice.
    if (std::string(turn.exe) == "hp86xfer.exe") {
      ASSERT_TRUE(wine_runs::startXferAndChoose(session, "1", "Text to send", windowsPath));
    } else {
      ASSERT_TRUE(session.startProgram(turn.exe)) << session.lastError();
      ASSERT_TRUE(wine_runs::chooseInDialog(session, "File to send", windowsPath));
    }
    ASSERT_TRUE(session.waitForText(turn.namePrompt)) << session.lastError();
    ASSERT_TRUE(session.typeIntoConsole("PROG\r")) << session.lastError();
    const auto end = wine_runs::waitForEndPrompt(session);
    ASSERT_TRUE(end) << session.lastError() << "\nhp86peer: " << peer->output();
    EXPECT_TRUE(end->find("File sent!")) << "no \"File sent!\" on the console";
    // The program is quit before the next turn starts one on the same COM1.
    ASSERT_TRUE(wine_runs::quitWithCodeZero(session));
    // The stored path is part of the awaited text, so the first turn's message cannot pass for the
    // second's, and the file is read only after it is reported stored.
    ASSERT_TRUE(peer->waitForOutput("The HP-86B stand-in received PROG (2 lines), stored as " +
                                        (store / turn.stored).string() + "\n",
                                    30s));
    // The text went in with CR LF line ends and is stored with LF alone.
    EXPECT_EQ(e2e::readWholeFile(store / turn.stored), "10 PRINT \"HELLO\"\n20 END\n");
  }
  ASSERT_TRUE(peer->endInput());
  EXPECT_TRUE(e2e::endsWithCodeZero(*peer));
}

// --keys for the .exe: K2, K3 and K2 again, each pressed by the stand-in
// once the next Windows program has thrown away what came before, just
// before its key line (its PurgeComm, which Wine passes to the
// pseudo-terminal), with nobody at hp86peer's input and one hp86peer for
// all three.
TEST(WinePtyPeer, PressesK2AndK3ItselfForWindowsCommands) {
  e2e::TempFolder folder;
  const fs::path store = folder.path() / "store";
  e2e::ProgramOptions options =
      e2e::optionsFor(HP86PEER_PATH, folder.path(), folder.missingPath().string());
  options.arguments = {"--pty", "--keys", "K2,K3,K2", "--store", store.string()};
  auto peer = e2e::startRun(options);
  ASSERT_TRUE(peer);
  // Input ends before the first command, so the run also shows that hp86peer keeps playing its
  // keys without it.
  ASSERT_TRUE(peer->endInput());
  ASSERT_TRUE(peer->waitForOutput("\n"));
  const std::string path = peer->output().substr(0, peer->output().find('\n'));
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << "the first line: " << e2e::visible(path);

  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(path)) << session.lastError();
  const auto rows = peerTestPictureRows();
  const auto bmp = peerBmpFromRows(rows);
  ASSERT_FALSE(
      wine_runs::putInSession(session, "sent.bmp", std::string(bmp.begin(), bmp.end())).empty());
  // Each command meets the key at its place in --keys: send-picture K2, get-picture K3. The third
  // sends the got.bmp that the second made, so the order cannot change.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"send-picture", "sent.bmp"},
        {"get-picture", "got.bmp"},
        {"send-picture", "got.bmp"}}) {
    SCOPED_TRACE(command.front());
    const auto answer = session.runForAnswer("hp86xfer.exe", command, 120s);
    ASSERT_TRUE(answer.exitCode) << session.lastError() << "\nhp86peer: " << peer->output();
    EXPECT_EQ(*answer.exitCode, 0)
        << answer.output << answer.errors << "\nhp86peer: " << peer->output();
  }
  EXPECT_TRUE(e2e::endsWithCodeZero(*peer));
  // Only the picture rows are compared, so a difference elsewhere in the files does not fail the
  // test. picture-2.bmp holding the same rows shows that they survived the way to the PC and back.
  const std::string rowBytes(rows.begin(), rows.end());
  for (const char* stored : {"picture-1.bmp", "picture-2.bmp"})
    EXPECT_EQ(graphtest::rowsInFile(e2e::readWholeFile(store / stored)), rowBytes) << stored;
  EXPECT_EQ(graphtest::rowsInFile(e2e::readWholeFile(session.workFolder() + "/got.bmp")), rowBytes);
}

}  // namespace
