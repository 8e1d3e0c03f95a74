// hp86peer --pty as a tool: it holds a pseudo-terminal, prints its path
// alone on its first line, and plays the HP-86B for whatever program opens
// it, one transfer after another, until its input ends. Here the programs
// of this build are that other program, started by the test with the path
// as their COM1, one after another against the same hp86peer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/graph_fixture.h"
#include "e2e/support/program_run.h"
#include "e2e/support/program_test.h"
#include "peer/standin.h"

namespace {

namespace fs = std::filesystem;

// hp86peer --pty on pipes, and the path of its pseudo-terminal.
struct PtyPeer {
  std::unique_ptr<e2e::ProgramRun> run;
  std::string path;
};

testing::AssertionResult startPtyPeer(const e2e::TempFolder& folder, const fs::path& store,
                                      const std::vector<std::string>& more, PtyPeer& peer) {
  e2e::ProgramOptions options =
      e2e::optionsFor(HP86PEER_PATH, folder.path(), folder.missingPath().string());
  options.arguments = {"--pty", "--store", store.string()};
  options.arguments.insert(options.arguments.end(), more.begin(), more.end());
  peer.run = e2e::startRun(options);
  if (!peer.run) return testing::AssertionFailure() << "hp86peer did not start";
  if (auto line = peer.run->waitForOutput("\n"); !line) return line;
  const std::string first = peer.run->output().substr(0, peer.run->output().find('\n'));
  if (first.rfind("/dev/pts/", 0) != 0)
    return testing::AssertionFailure()
           << "the first line is not a pseudo-terminal's path: \"" << e2e::visible(first) << "\"";
  if (!fs::exists(first)) return testing::AssertionFailure() << first << " is not there";
  peer.path = first;
  return testing::AssertionSuccess();
}

// hp86textsend on pipes with COM1 on the path, sending the file as PROG.
testing::AssertionResult sendWithTextsend(const e2e::TempFolder& folder, const std::string& port,
                                          const std::string& file) {
  auto run = e2e::startRun(e2e::optionsFor(e2e::Program::TextSend, folder.path(), port));
  if (!run) return testing::AssertionFailure() << "hp86textsend did not start";
  for (const auto& [awaited, typed] :
       {std::pair<std::string, std::string>{"Speed is set to 9600", file + "\n"},
        {"HP86 file name             : ", "PROG\n"},
        {"File sent!", ""},
        {"ENTER to quit...", "\n"}}) {
    if (auto shown = run->waitForOutput(awaited); !shown) return shown;
    if (!typed.empty()) {
      if (auto written = run->write(typed); !written) return written;
    }
  }
  return e2e::endsWithCodeZero(*run);
}

testing::AssertionResult endsWithItsInput(PtyPeer& peer) {
  if (auto ended = peer.run->endInput(); !ended) return ended;
  return e2e::endsWithCodeZero(*peer.run);
}

// K1, the default: two programs one after the other, each text stored under
// its HP name, an earlier file of that name left as it was.
TEST(Hp86peerPty, PlaysK1ForOneProgramAfterAnotherAndOverwritesNothing) {
  e2e::TempFolder folder;
  const fs::path store = folder.path() / "store";
  fs::create_directories(store);
  const auto older = folder.writeFile("store/PROG.txt", "kept as it was\n");
  folder.writeFile("one.txt", "10 REM ONE\r\n");
  folder.writeFile("two.txt", "10 REM TWO\r\n20 END\r\n");
  PtyPeer peer;
  ASSERT_TRUE(startPtyPeer(folder, store, {}, peer));

  ASSERT_TRUE(sendWithTextsend(folder, peer.path, "one.txt"));
  ASSERT_TRUE(peer.run->waitForOutput("The HP-86B stand-in received PROG (1 lines), stored as " +
                                      (store / "PROG-2.txt").string() + "\n"));
  ASSERT_TRUE(sendWithTextsend(folder, peer.path, "two.txt"));
  ASSERT_TRUE(peer.run->waitForOutput("The HP-86B stand-in received PROG (2 lines), stored as " +
                                      (store / "PROG-3.txt").string() + "\n"));
  ASSERT_TRUE(endsWithItsInput(peer));

  EXPECT_EQ(e2e::readWholeFile(older), "kept as it was\n");
  EXPECT_EQ(e2e::readWholeFile(store / "PROG-2.txt"), "10 REM ONE\n");
  EXPECT_EQ(e2e::readWholeFile(store / "PROG-3.txt"), "10 REM TWO\n20 END\n");
}

// A program that ends in the middle of a text: the next one's text is a
// transfer of its own, not the rest of the first.
TEST(Hp86peerPty, AProgramThatLeavesMidwayDoesNotSpillIntoTheNext) {
  e2e::TempFolder folder;
  const fs::path store = folder.path() / "store";
  folder.writeFile("two.txt", "10 REM TWO\r\n20 END\r\n");
  PtyPeer peer;
  ASSERT_TRUE(startPtyPeer(folder, store, {}, peer));
  // A sender by hand: the name and the counts of a text of three lines,
  // and its first line.
  const int fd = ::open(peer.path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  const std::string partial = "HALF\n1\n3\nline one\n";
  ASSERT_EQ(::write(fd, partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));
  // Its four acknowledgements, then it goes.
  std::string acks;
  const auto until = std::chrono::steady_clock::now() + e2e::kDefaultDeadline;
  while (acks.size() < 4 && std::chrono::steady_clock::now() < until) {
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, 100) == 1) {
      char byte = 0;
      if (::read(fd, &byte, 1) == 1) acks.push_back(byte);
    }
  }
  ASSERT_EQ(acks.size(), 4u) << "waiting for the stand-in's four acknowledgements";
  ::close(fd);
  ASSERT_TRUE(peer.run->waitForOutput("The HP-86B stand-in received HALF (1 lines, then "));

  ASSERT_TRUE(sendWithTextsend(folder, peer.path, "two.txt"));
  ASSERT_TRUE(peer.run->waitForOutput("The HP-86B stand-in received PROG (2 lines), stored as " +
                                      (store / "PROG.txt").string() + "\n"));
  ASSERT_TRUE(endsWithItsInput(peer));
  EXPECT_EQ(e2e::readWholeFile(store / "PROG.txt"), "10 REM TWO\n20 END\n");
}

// K2 and K3: Enter on hp86peer's input is the key, pressed once the
// program asks for it; the pictures go both ways whole, and each received
// one gets a new number.
TEST(Hp86peerPty, PlaysK2AndK3WhenEnterIsPressed) {
  e2e::TempFolder folder;
  const fs::path store = folder.path() / "store";
  const auto rows = peerTestPictureRows();
  const auto bmp = peerBmpFromRows(rows);
  const std::string picture(bmp.begin(), bmp.end());
  folder.writeFile("sent.bmp", picture);
  const std::string rowBytes(rows.begin(), rows.end());

  struct KeyCase {
    const char* key;
    const char* menu;
    const char* prompt;
    const char* done;
  };
  for (const KeyCase& c :
       {KeyCase{"K2", "2\n", "Press K2 to start receiving on the HP!", "Image sent!"},
        KeyCase{"K3", "3\n", "Press K3 to start sending from the HP!", "Image received!"}}) {
    SCOPED_TRACE(c.key);
    PtyPeer peer;
    ASSERT_TRUE(startPtyPeer(folder, store, {"--key", c.key}, peer));
    ASSERT_TRUE(peer.run->waitForOutput("press Enter here when the program asks for " +
                                        std::string(c.key)));
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE("transfer " + std::to_string(round));
      const std::string target = "got-" + std::to_string(round) + ".bmp";
      auto run = e2e::startRun(e2e::optionsFor(e2e::Program::Xfer, folder.path(), peer.path));
      ASSERT_TRUE(run);
      ASSERT_TRUE(run->waitForOutput("Your choice : "));
      ASSERT_TRUE(run->write(c.menu));
      ASSERT_TRUE(run->waitForOutput("Speed is set to 9600"));
      ASSERT_TRUE(run->write(std::string(c.key) == "K2" ? "sent.bmp\n" : target + "\n"));
      ASSERT_TRUE(run->waitForOutput(c.prompt));
      ASSERT_TRUE(peer.run->write("\n"));
      ASSERT_TRUE(run->waitForOutput(c.done, graphtest::kPictureDeadline));
      ASSERT_TRUE(e2e::quitWithCodeZero(*run));
      if (std::string(c.key) == "K2") {
        const fs::path stored = store / ("picture-" + std::to_string(round) + ".bmp");
        ASSERT_TRUE(peer.run->waitForOutput(
            "The HP-86B stand-in received a picture (240 rows), stored as " + stored.string() +
            "\n"));
        EXPECT_EQ(graphtest::rowsInFile(e2e::readWholeFile(stored)), rowBytes);
      } else {
        ASSERT_TRUE(
            peer.run->waitForOutput("The HP-86B stand-in sent its test picture (240 rows)"));
        EXPECT_EQ(graphtest::rowsInFile(e2e::readWholeFile(folder.path() / target)), rowBytes);
      }
    }
    ASSERT_TRUE(endsWithItsInput(peer));
  }
}

// A command of this build on pipes with COM1 on the path, to its exit code 0.
testing::AssertionResult commandEndsWithZero(const e2e::TempFolder& folder, e2e::Program program,
                                             const std::string& port,
                                             const std::vector<std::string>& arguments) {
  e2e::ProgramOptions options = e2e::optionsFor(program, folder.path(), port);
  options.arguments = arguments;
  auto run = e2e::startRun(options);
  if (!run) return testing::AssertionFailure() << "the program did not start";
  if (auto ended = run->endInput(); !ended) return ended;
  return e2e::endsWithCodeZero(*run, graphtest::kPictureDeadline);
}

// --keys: the stand-in presses every key itself, in turn, each once the
// program is ready for it, with nobody at its input, and ends after the
// last.
TEST(Hp86peerPty, PressesTheListedKeysItselfOncePerTransfer) {
  e2e::TempFolder folder;
  const fs::path store = folder.path() / "store";
  const auto rows = peerTestPictureRows();
  const auto bmp = peerBmpFromRows(rows);
  folder.writeFile("sent.bmp", std::string(bmp.begin(), bmp.end()));
  folder.writeFile("one.txt", "10 REM ONE\r\n");
  PtyPeer peer;
  ASSERT_TRUE(startPtyPeer(folder, store, {"--keys", "K3,K2,K1,K2,K2,K3"}, peer));
  // Nothing at its input: the keys do not wait for it.
  ASSERT_TRUE(peer.run->endInput());

  // K3 first: its rows go unasked, at the program's discard just before
  // its key line, and none of them is thrown away.
  ASSERT_TRUE(
      commandEndsWithZero(folder, e2e::Program::Xfer, peer.path, {"get-picture", "got.bmp"}));
  ASSERT_TRUE(peer.run->waitForOutput("The HP-86B stand-in sent its test picture (240 rows)"));

  ASSERT_TRUE(
      commandEndsWithZero(folder, e2e::Program::Xfer, peer.path, {"send-picture", "sent.bmp"}));
  ASSERT_TRUE(peer.run->waitForOutput("The HP-86B stand-in received a picture (240 rows)"));
  ASSERT_TRUE(commandEndsWithZero(folder, e2e::Program::TextSend, peer.path, {"one.txt"}));
  ASSERT_TRUE(peer.run->waitForOutput("The HP-86B stand-in received one (1 lines)"));
  // Two pictures in one run: the second key while the port stays open.
  ASSERT_TRUE(commandEndsWithZero(folder, e2e::Program::Xfer, peer.path,
                                  {"send-picture", "sent.bmp", "sent.bmp"}));
  // K3 last, after two K2s in one run: ready only at the discard of the
  // program after them, and the picture as the first.
  ASSERT_TRUE(
      commandEndsWithZero(folder, e2e::Program::Xfer, peer.path, {"get-picture", "again.bmp"}));
  ASSERT_TRUE(e2e::endsWithCodeZero(*peer.run));
  const std::string rowBytes(rows.begin(), rows.end());
  for (const char* name : {"got.bmp", "again.bmp"})
    EXPECT_EQ(graphtest::rowsInFile(e2e::readWholeFile(folder.path() / name)), rowBytes) << name;
  for (const char* name : {"picture-1.bmp", "picture-2.bmp", "picture-3.bmp"})
    EXPECT_EQ(graphtest::rowsInFile(e2e::readWholeFile(store / name)), rowBytes) << name;
  EXPECT_EQ(e2e::readWholeFile(store / "one.txt"), "10 REM ONE\n");
}

// K2 pressed with Enter before any program has the port (Enter fed
// through a pipe): the play waits until the program has opened it and
// thrown away what came before, instead of sending a request it would lose.
TEST(Hp86peerPty, EnterBeforeTheProgramOpensThePortWaitsForIt) {
  e2e::TempFolder folder;
  const fs::path store = folder.path() / "store";
  const auto rows = peerTestPictureRows();
  const auto bmp = peerBmpFromRows(rows);
  folder.writeFile("sent.bmp", std::string(bmp.begin(), bmp.end()));
  PtyPeer peer;
  ASSERT_TRUE(startPtyPeer(folder, store, {"--key", "K2"}, peer));
  ASSERT_TRUE(peer.run->write("\n"));
  ASSERT_TRUE(peer.run->endInput());
  ASSERT_TRUE(
      commandEndsWithZero(folder, e2e::Program::Xfer, peer.path, {"send-picture", "sent.bmp"}));
  ASSERT_TRUE(
      peer.run->waitForOutput("The HP-86B stand-in received a picture (240 rows), stored as " +
                              (store / "picture-1.bmp").string() + "\n"));
  const std::string rowBytes(rows.begin(), rows.end());
  EXPECT_EQ(graphtest::rowsInFile(e2e::readWholeFile(store / "picture-1.bmp")), rowBytes);
  // Its input ended with the key pressed: it ends once that play is over.
  ASSERT_TRUE(e2e::endsWithCodeZero(*peer.run));
}

// Another program than ours: C-Kermit's TRANSMIT, which ends each line with
// CR and waits for the CR that acknowledges it, sends a file that holds the
// name, the counts and the lines, as the manual page shows.
TEST(Hp86peerPty, PlaysK1ForCKermitsTransmitWithCrLineEnds) {
  if (!graphtest::toolInstalled("kermit")) GTEST_SKIP() << "C-Kermit is not installed";
  e2e::TempFolder folder;
  const fs::path store = folder.path() / "store";
  const auto file = folder.writeFile("prog.txt", "PROG\n1\n2\n10 PRINT \"HI\"\n20 END\n");
  PtyPeer peer;
  ASSERT_TRUE(startPtyPeer(folder, store, {"--line-end", "CR"}, peer));
  e2e::ProgramOptions options = e2e::optionsFor("/usr/bin/kermit", folder.path(), peer.path);
  options.arguments = {"-Y", "-q", "-C",
                       "set carrier-watch off, set line " + peer.path +
                           ", set speed 9600, set flow none, set transmit prompt 13, "
                           "set transmit echo off, transmit " +
                           file.string() + ", exit"};
  auto kermit = e2e::startRun(options);
  ASSERT_TRUE(kermit);
  ASSERT_TRUE(peer.run->waitForOutput("The HP-86B stand-in received PROG (2 lines), stored as " +
                                      (store / "PROG.txt").string() + "\n"));
  EXPECT_TRUE(e2e::endsWithCodeZero(*kermit)) << kermit->output();
  ASSERT_TRUE(endsWithItsInput(peer));
  EXPECT_EQ(e2e::readWholeFile(store / "PROG.txt"), "10 PRINT \"HI\"\n20 END\n");
}

// The end of the input ends it at once, whatever it waits for: the next
// program (K1) or the next Enter (K3). Ctrl+C (SIGINT) as well.
TEST(Hp86peerPty, EndsWhenItsInputEndsOrAtCtrlC) {
  for (const char* key : {"K1", "K3"}) {
    for (const bool interrupt : {false, true}) {
      SCOPED_TRACE(std::string(key) + (interrupt ? ", Ctrl+C" : ", end of input"));
      e2e::TempFolder folder;
      PtyPeer peer;
      ASSERT_TRUE(startPtyPeer(folder, folder.path() / "store", {"--key", key}, peer));
      ASSERT_TRUE(peer.run->waitForOutput("ends it."));
      if (interrupt) {
        ASSERT_TRUE(peer.run->sendSignal(SIGINT));
        EXPECT_TRUE(e2e::endsWithCodeZero(*peer.run));
      } else {
        EXPECT_TRUE(endsWithItsInput(peer));
      }
    }
  }
}

}  // namespace
