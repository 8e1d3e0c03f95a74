// hp86xfer's file chooser on a pseudo-terminal, used as a terminal user
// uses it: keys in, the screen's bytes out. The serial port is a path where
// nothing is, so a chosen text goes as far as its "Parsing" line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/support/program_run.h"
#include "e2e/support/program_test.h"
#include "e2e/support/screens.h"

namespace {

using e2e::asTerminalShows;
using e2e::ProgramEnd;
using e2e::ProgramOptions;
using e2e::ProgramRun;
using e2e::TempFolder;
using e2e::visible;

namespace fs = std::filesystem;

const std::string kSelected = "\x1b[7m> ";

// The first child of the process, from /proc; -1 when it has none.
pid_t childOf(pid_t parent) {
  const std::string children = e2e::readWholeFile("/proc/" + std::to_string(parent) + "/task/" +
                                                  std::to_string(parent) + "/children");
  return children.empty() ? -1 : static_cast<pid_t>(std::stol(children));
}

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

class TerminalChooser : public testing::Test {
 protected:
  void SetUp() override {
    folder_.writeFile("a.txt", "a\r\n");
    folder_.writeFile("b.txt", "b\r\n");
    folder_.writeFile("c.BMP", "c");
    fs::create_directory(folder_.path() / "sub");
    folder_.writeFile("sub/d.txt", "d\r\n");
    folder_.writeFile("sub/\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9\r\n");
  }

  // hp86xfer on a terminal of the given size, in the test's folder; the
  // program may be started through a wrapper (wrapper, then its arguments,
  // then the program's path).
  void start(unsigned short rows = 24, unsigned short columns = 80,
             const std::vector<std::string>& wrapper = {}) {
    ProgramOptions options;
    options.program = wrapper.empty() ? HP86XFER_PATH : wrapper.front();
    if (!wrapper.empty()) {
      options.arguments.assign(wrapper.begin() + 1, wrapper.end());
      options.arguments.push_back(HP86XFER_PATH);
    }
    options.rows = rows;
    options.columns = columns;
    options.workingFolder = folder_.path();
    options.environment = {{"HP86_COM1", e2e::kMissingPort}};
    e2e::onTerminal(options, locale_);
    run_ = e2e::startRun(options);
    ASSERT_TRUE(run_);
  }

  // Answers the menu (checking the echo and the port's error line before
  // the chooser) and waits for the chooser's first screen; keeps the
  // terminal's modes from before for a later comparison.
  void openChooser(const std::string& answer, unsigned short rows = 24,
                   unsigned short columns = 80) {
    ASSERT_NO_FATAL_FAILURE(start(rows, columns));
    ASSERT_TRUE(run_->waitForOutput("Your choice : "));
    ASSERT_EQ(tcgetattr(run_->terminalMaster(), &modesBefore_), 0);
    ASSERT_TRUE(run_->write(answer + "\r"));
    ASSERT_TRUE(run_->waitForOutput(answer + "\r\n")) << "the answer echoed";
    ASSERT_TRUE(run_->waitForOutput(asTerminalShows(e2e::kPortError)));
    ASSERT_TRUE(run_->waitForOutput("\x1b[?1049h")) << "the chooser on the alternate screen";
    ASSERT_TRUE(run_->waitForOutput("File name: ")) << "the chooser's first screen";
  }

  // A key, then the chooser's next screen with this in it.
  void press(const std::string& key, const std::string& shown) {
    ASSERT_TRUE(run_->write(key));
    ASSERT_TRUE(run_->waitForOutput(shown)) << "after the key " << visible(key);
  }

  void expectChooserClosed() {
    ASSERT_TRUE(run_->waitForOutput("\x1b[?1049l")) << "the main screen given back";
  }

  void expectModesAsBefore() {
    termios modesAfter{};
    ASSERT_EQ(tcgetattr(run_->terminalMaster(), &modesAfter), 0);
    EXPECT_TRUE(sameModes(modesBefore_, modesAfter)) << "terminal modes changed by the chooser";
  }

  void finishAtTheEndPrompt() {
    ASSERT_TRUE(run_->waitForOutput("ENTER to quit...\r\r\n"));
    ASSERT_NO_FATAL_FAILURE(expectModesAsBefore());
    ASSERT_TRUE(run_->write("\r"));
    EXPECT_TRUE(e2e::endsWithCodeZero(*run_));
  }

  void chooseAndSeeParsing(const std::string& name) {
    ASSERT_TRUE(run_->write("\r"));
    ASSERT_NO_FATAL_FAILURE(expectChooserClosed());
    ASSERT_TRUE(run_->waitForOutput("Parsing " + name + "\r\r\n"));
  }

  std::string locale_ = "C.UTF-8";
  TempFolder folder_;
  std::unique_ptr<ProgramRun> run_;
  termios modesBefore_{};
};

// ------------------------------------------------------- keys and names

TEST_F(TerminalChooser, ArrowKeysPickAFileOfThePattern) {
  ASSERT_NO_FATAL_FAILURE(openChooser("1"));
  // The title, the current folder, the pattern entries with the first one
  // taken, and ".." first and selected.
  const std::string firstScreen = run_->output();
  EXPECT_NE(firstScreen.find("Text to send"), std::string::npos);
  EXPECT_NE(firstScreen.find("Folder: " + folder_.path().string()), std::string::npos);
  EXPECT_NE(firstScreen.find("Type: [Text (*.txt)]  All files (*.*) "), std::string::npos);
  EXPECT_NE(firstScreen.find(kSelected + "../"), std::string::npos);
  EXPECT_EQ(firstScreen.find("c.BMP"), std::string::npos) << "*.txt shows no BMP file";

  ASSERT_NO_FATAL_FAILURE(press("\x1b[B", kSelected + "sub/"));
  ASSERT_NO_FATAL_FAILURE(press("\x1b[B", kSelected + "a.txt"));
  ASSERT_NO_FATAL_FAILURE(press("\x1b[B", kSelected + "b.txt"));
  ASSERT_NO_FATAL_FAILURE(press("\x1b[B", kSelected + "b.txt")) << "b.txt is the last entry";
  ASSERT_NO_FATAL_FAILURE(press("\x1b[A", kSelected + "a.txt"));
  ASSERT_TRUE(run_->write("\r"));
  ASSERT_NO_FATAL_FAILURE(expectChooserClosed());
  ASSERT_TRUE(run_->waitForOutput("Parsing a.txt\r\r\n"));
}

TEST_F(TerminalChooser, TabSwitchesPatternAndFoldersOpen) {
  ASSERT_NO_FATAL_FAILURE(openChooser("1"));
  ASSERT_NO_FATAL_FAILURE(press("\t", "Type:  Text (*.txt)  [All files (*.*)]"));
  ASSERT_NO_FATAL_FAILURE(press("\x1b[F", kSelected + "c.BMP"));
  ASSERT_NO_FATAL_FAILURE(press("\x1b[H", kSelected + "../"));
  ASSERT_NO_FATAL_FAILURE(press("\x1b[B", kSelected + "sub/"));
  ASSERT_NO_FATAL_FAILURE(press("\r", "Folder: " + (folder_.path() / "sub").string()));
  ASSERT_TRUE(run_->waitForOutput("  \xC3\xA9t\xC3\xA9.txt")) << "a UTF-8 name shown as it is";
  ASSERT_NO_FATAL_FAILURE(press("\x1b[B", kSelected + "d.txt"));
  ASSERT_TRUE(run_->write("\r"));
  ASSERT_NO_FATAL_FAILURE(expectChooserClosed());
  ASSERT_TRUE(run_->waitForOutput("Parsing d.txt\r\r\n"));
}

TEST_F(TerminalChooser, TypedNamePicksAFileEvenANewOne) {
  ASSERT_NO_FATAL_FAILURE(openChooser("4"));
  EXPECT_NE(run_->output().find("Open"), std::string::npos) << "the default caption";
  EXPECT_EQ(run_->output().find("Type:"), std::string::npos) << "no pattern entries";
  ASSERT_NO_FATAL_FAILURE(press("sub/nex", "File name: sub/nex"));
  ASSERT_NO_FATAL_FAILURE(press("\x7f", "File name: sub/ne\x1b"));
  ASSERT_NO_FATAL_FAILURE(press("w.txt", "File name: sub/new.txt"));
  ASSERT_TRUE(run_->write("\r"));
  ASSERT_NO_FATAL_FAILURE(expectChooserClosed());
  // Chosen, not cancelled: answer 4 does nothing with it.
  ASSERT_TRUE(run_->waitForOutput("\r\r\nENTER to quit...\r\r\n"));
  EXPECT_EQ(run_->outputAfterLastMatch().find("Selection cancelled"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_.path() / "sub" / "new.txt"));
  ASSERT_NO_FATAL_FAILURE(expectModesAsBefore());
  ASSERT_TRUE(run_->write("\r"));
  EXPECT_TRUE(e2e::endsWithCodeZero(*run_));
}

TEST_F(TerminalChooser, TypedNameOfAnExistingFilePicksIt) {
  ASSERT_NO_FATAL_FAILURE(openChooser("1"));
  const std::string absolute = (folder_.path() / "sub" / "d.txt").string();
  ASSERT_NO_FATAL_FAILURE(press(absolute, "File name: " + absolute));
  ASSERT_TRUE(run_->write("\r"));
  ASSERT_NO_FATAL_FAILURE(expectChooserClosed());
  ASSERT_TRUE(run_->waitForOutput("Parsing d.txt\r\r\n"));
}

TEST_F(TerminalChooser, MissingFolderShowsANoticeAndStays) {
  ASSERT_NO_FATAL_FAILURE(openChooser("1"));
  ASSERT_NO_FATAL_FAILURE(press("nowhere/x.txt", "File name: nowhere/x.txt"));
  ASSERT_NO_FATAL_FAILURE(
      press("\r", "Folder not found: " + (folder_.path() / "nowhere").string()));
  ASSERT_TRUE(run_->waitForOutput("File name: nowhere/x.txt")) << "the chooser still up";
  ASSERT_TRUE(run_->write("\x1b"));
  ASSERT_NO_FATAL_FAILURE(expectChooserClosed());
  ASSERT_TRUE(run_->waitForOutput("Selection cancelled\r\r\n"));
  ASSERT_NO_FATAL_FAILURE(finishAtTheEndPrompt());
}

TEST_F(TerminalChooser, EscCancelsAndTheTerminalIsAsBefore) {
  ASSERT_NO_FATAL_FAILURE(openChooser("2"));
  EXPECT_NE(run_->output().find("Image to send"), std::string::npos);
  EXPECT_NE(run_->output().find(kSelected + "../"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(press("\x1b[B", kSelected + "sub/"));
  ASSERT_TRUE(run_->write("\x1b"));
  ASSERT_NO_FATAL_FAILURE(expectChooserClosed());
  ASSERT_TRUE(
      run_->waitForOutput(asTerminalShows("Selection cancelled\r\n\r\nENTER to quit...\r\n")));
  ASSERT_NO_FATAL_FAILURE(expectModesAsBefore());
  ASSERT_TRUE(run_->write("\r"));
  EXPECT_TRUE(e2e::endsWithCodeZero(*run_));
}

TEST_F(TerminalChooser, CtrlCRestoresTheTerminalAndEndsAsInterrupted) {
  ASSERT_NO_FATAL_FAILURE(openChooser("3"));
  ASSERT_TRUE(run_->write("\x03"));
  ASSERT_NO_FATAL_FAILURE(expectChooserClosed());
  ASSERT_TRUE(e2e::endsBySignal(*run_, SIGINT));
  ASSERT_NO_FATAL_FAILURE(expectModesAsBefore());
}

// ------------------------------------------------------- a file to send

// A name that is not there keeps the chooser of a file to send open; the
// chooser of a file to save takes it.
TEST_F(TerminalChooser, MissingFileToSendKeepsTheChooserOpen) {
  for (const char* answer : {"1", "2"}) {
    SCOPED_TRACE(std::string("answer ") + answer);
    ASSERT_NO_FATAL_FAILURE(openChooser(answer));
    ASSERT_NO_FATAL_FAILURE(press("gone.txt", "File name: gone.txt"));
    ASSERT_NO_FATAL_FAILURE(press("\r", "No such file: gone.txt"));
    ASSERT_TRUE(run_->waitForOutput("File name: gone.txt")) << "the chooser still up";
    EXPECT_EQ(run_->outputAfterLastMatch().find("\x1b[?1049l"), std::string::npos);
    // The notice goes with the next key; the name can be put right.
    const std::size_t before = run_->output().size();
    ASSERT_NO_FATAL_FAILURE(press("\x15", "File name: \x1b"));
    EXPECT_EQ(run_->output().find("No such file", before), std::string::npos);
    ASSERT_TRUE(run_->write("\x1b"));
    ASSERT_NO_FATAL_FAILURE(expectChooserClosed());
    ASSERT_TRUE(run_->waitForOutput("Selection cancelled\r\r\n"));
  }
  ASSERT_NO_FATAL_FAILURE(openChooser("3"));
  ASSERT_NO_FATAL_FAILURE(press("new.bmp\r", "\x1b[?1049l"));
  EXPECT_EQ(run_->outputAfterLastMatch().find("No such file"), std::string::npos);
}

// ---------------------------------------------------------- the name field

TEST_F(TerminalChooser, NameFieldEditsAndTheListFollowsTheTyping) {
  ASSERT_NO_FATAL_FAILURE(openChooser("1"));
  // Typing moves the list to the first entry that starts with the name.
  ASSERT_NO_FATAL_FAILURE(press("s", kSelected + "sub/"));
  ASSERT_NO_FATAL_FAILURE(press("\x7f", "File name: \x1b"));
  ASSERT_NO_FATAL_FAILURE(press("B.t", kSelected + "b.txt"));
  ASSERT_TRUE(run_->waitForOutput("File name: B.t\x1b"));
  // The cursor sits after "File name: " and the characters before it: row
  // 22 is the field's in a 24-row window.
  ASSERT_NO_FATAL_FAILURE(press("\x1b[D", "\x1b[22;14H"));
  ASSERT_NO_FATAL_FAILURE(press("x", "File name: B.xt\x1b"));
  ASSERT_TRUE(run_->waitForOutput("\x1b[22;15H")) << "the cursor after the x";
  ASSERT_NO_FATAL_FAILURE(press("\x1b[H", "\x1b[22;12H"));
  ASSERT_NO_FATAL_FAILURE(press("\x1b[3~", "File name: .xt\x1b"));
  ASSERT_NO_FATAL_FAILURE(press("a", "File name: a.xt\x1b"));
  ASSERT_NO_FATAL_FAILURE(press("\x1b[C", "\x1b[22;14H"));
  ASSERT_NO_FATAL_FAILURE(press("\x1b[3~", kSelected + "a.txt"));
  ASSERT_TRUE(run_->waitForOutput("File name: a.t\x1b"));
  ASSERT_NO_FATAL_FAILURE(press("\x1b[F", "\x1b[22;15H"));
  ASSERT_NO_FATAL_FAILURE(press("xt", "File name: a.txt\x1b"));
  ASSERT_NO_FATAL_FAILURE(chooseAndSeeParsing("a.txt"));
}

// With nothing typed, Home and End still go to the list's ends.
TEST_F(TerminalChooser, HomeAndEndMoveTheListWhenNothingIsTyped) {
  ASSERT_NO_FATAL_FAILURE(openChooser("1"));
  ASSERT_NO_FATAL_FAILURE(press("\x1b[F", kSelected + "b.txt"));
  ASSERT_NO_FATAL_FAILURE(press("\x1b[H", kSelected + "../"));
}

// ---------------------------------------------------------------- the list

// The rows of the list in the order the screen shows them.
std::vector<std::string> listedInOrder(const std::string& screen,
                                       const std::vector<std::string>& names) {
  std::vector<std::pair<std::size_t, std::string>> found;
  for (const std::string& name : names) {
    const std::size_t at = screen.find("  " + name + "\x1b[0m");
    if (at != std::string::npos) found.emplace_back(at, name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> order;
  order.reserve(found.size());
  for (const auto& [at, name] : found) order.push_back(name);
  return order;
}

TEST_F(TerminalChooser, FoldersFirstAndNamesInNaturalOrder) {
  for (const char* name : {"dir_10", "dir_2", "Dir_1"}) fs::create_directory(folder_.path() / name);
  for (const char* name : {"file10.txt", "file2.txt", "File1.txt", "zz.txt"}) {
    folder_.writeFile(name, "x");
  }
  ASSERT_NO_FATAL_FAILURE(openChooser("1"));
  EXPECT_EQ(listedInOrder(run_->output(), {"Dir_1/", "dir_2/", "dir_10/", "sub/", "a.txt", "b.txt",
                                           "File1.txt", "file2.txt", "file10.txt", "zz.txt"}),
            (std::vector<std::string>{"Dir_1/", "dir_2/", "dir_10/", "sub/", "a.txt", "b.txt",
                                      "File1.txt", "file2.txt", "file10.txt", "zz.txt"}));
}

TEST_F(TerminalChooser, LongNamesAreCutWithAnEllipsis) {
  const std::string longName = std::string(100, 'n') + ".txt";
  folder_.writeFile(longName, "x");
  ASSERT_NO_FATAL_FAILURE(openChooser("1"));
  // 80 columns: the last one stays free, two go to the selection mark.
  EXPECT_NE(run_->output().find("  " + std::string(76, 'n') + "\u2026\x1b[0m"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(press("\x1b[F", kSelected + std::string(76, 'n') + "\u2026\x1b[0m"));
  ASSERT_NO_FATAL_FAILURE(chooseAndSeeParsing(longName));
}

// A list longer than the window says which part of it shows.
TEST_F(TerminalChooser, ListThatDoesNotFitShowsItsPosition) {
  for (int i = 1; i <= 30; ++i) folder_.writeFile("t" + std::to_string(i) + ".txt", "x");
  // "..", "sub", a.txt, b.txt and 30 more: 34 entries, 16 rows of list.
  ASSERT_NO_FATAL_FAILURE(openChooser("1"));
  EXPECT_NE(run_->output().find("  1-16 of 34\x1b[0m"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(press("\x1b[6~", "  2-17 of 34\x1b[0m"));
  EXPECT_NE(run_->output().rfind(kSelected + "t13.txt"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(press("\x1b[F", "  19-34 of 34\x1b[0m"));
  ASSERT_NO_FATAL_FAILURE(press("\t", "Type:  Text (*.txt)  [All files (*.*)]"));
  ASSERT_TRUE(run_->waitForOutput("  1-16 of 35\x1b[0m")) << "c.BMP counts too";
}

TEST_F(TerminalChooser, ShortListShowsNoPosition) {
  ASSERT_NO_FATAL_FAILURE(openChooser("1"));
  EXPECT_EQ(run_->output().find(" of "), std::string::npos) << visible(run_->output());
}

// A window resize redraws the chooser at once, for the new size.
TEST_F(TerminalChooser, ResizeRedrawsForTheNewSize) {
  for (int i = 1; i <= 30; ++i) folder_.writeFile("t" + std::to_string(i) + ".txt", "x");
  ASSERT_NO_FATAL_FAILURE(openChooser("1"));
  EXPECT_NE(run_->output().find("  1-16 of 34\x1b[0m"), std::string::npos);
  winsize bigger{};
  bigger.ws_row = 30;
  bigger.ws_col = 100;
  ASSERT_EQ(ioctl(run_->terminalMaster(), TIOCSWINSZ, &bigger), 0);
  ASSERT_TRUE(run_->waitForOutput("  1-22 of 34\x1b[0m")) << "the redraw for 30 rows";
  ASSERT_TRUE(run_->waitForOutput("\x1b[28;12H")) << "the cursor in the name field, row 28";
  winsize tiny{};
  tiny.ws_row = 5;
  tiny.ws_col = 60;
  ASSERT_EQ(ioctl(run_->terminalMaster(), TIOCSWINSZ, &tiny), 0);
  ASSERT_TRUE(run_->waitForOutput("\x1b[1;1HFile name: ")) << "the one-line chooser";
  ASSERT_TRUE(run_->waitForOutput("  > ../\x1b[0m"));
}

// A window too small for the list: the name field and the selected entry
// on one line, and every key still works.
TEST_F(TerminalChooser, OneLineInAWindowTooSmallForTheList) {
  ASSERT_NO_FATAL_FAILURE(openChooser("1", 6, 40));
  const std::string line = "\x1b[1;1HFile name: ";
  ASSERT_NO_FATAL_FAILURE(press("\x1b[B", line + "  > sub/\x1b[0m"));
  ASSERT_NO_FATAL_FAILURE(press("\x1b[B", line + "  > a.txt\x1b[0m"));
  ASSERT_NO_FATAL_FAILURE(press("b", line + "b  > b.txt\x1b[0m"));
  ASSERT_NO_FATAL_FAILURE(press("x\r", line + "bx  No such file: bx\x1b[0m"));
  ASSERT_NO_FATAL_FAILURE(press("\x7f", line + "b  > b.txt\x1b[0m"));
  ASSERT_NO_FATAL_FAILURE(press(".txt", line + "b.txt  > b.txt\x1b[0m"));
  ASSERT_NO_FATAL_FAILURE(chooseAndSeeParsing("b.txt"));
}

// An unreadable folder says so instead of showing as empty. The program
// runs as an unprivileged user, for whom permissions count.
TEST_F(TerminalChooser, UnreadableFolderSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the run is made as nobody";
  fs::create_directory(folder_.path() / "locked");
  folder_.writeFile("locked/hidden.txt", "x");
  ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((folder_.path() / "locked").c_str(), 0), 0);
  if (const std::string closed = e2e::folderClosedToOthers(HP86XFER_PATH); !closed.empty())
    GTEST_SKIP() << "the run is made as nobody, who may not pass through " << closed;
  ASSERT_NO_FATAL_FAILURE(
      start(24, 80, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}));
  ASSERT_TRUE(run_->waitForOutput("Your choice : "));
  ASSERT_TRUE(run_->write("1\r"));
  ASSERT_TRUE(run_->waitForOutput("File name: "));
  ASSERT_NO_FATAL_FAILURE(
      press("locked\r", "Can't read the folder " + (folder_.path() / "locked").string()));
  ASSERT_TRUE(run_->waitForOutput("File name: locked")) << "still in the folder before";
  EXPECT_EQ(run_->output().find("Folder: " + (folder_.path() / "locked").string()),
            std::string::npos);
  ASSERT_NO_FATAL_FAILURE(press("\x15\r", "Can't read the folder")) << "chosen in the list";
  ASSERT_TRUE(run_->write("\x1b"));
  ASSERT_NO_FATAL_FAILURE(expectChooserClosed());
  chmod((folder_.path() / "locked").c_str(), 0755);
}

// A name's control bytes show as marks instead of steering the terminal:
// the code page 437 glyphs on a UTF-8 terminal, '?' on any other.
TEST_F(TerminalChooser, ControlBytesInNamesShowAsMarks) {
  folder_.writeFile("a\x1b[2Jb\x07.txt", "x");
  for (const auto& [locale, shown] :
       {std::pair<std::string, std::string>{"C.UTF-8", "a\u2190[2Jb\u2022.txt"},
        {"C", "a?[2Jb?.txt"}}) {
    SCOPED_TRACE(locale);
    locale_ = locale;
    ASSERT_NO_FATAL_FAILURE(openChooser("1"));
    EXPECT_NE(run_->output().find("  " + shown + "\x1b[0m"), std::string::npos)
        << visible(run_->output());
    EXPECT_EQ(run_->output().find("\x1b[2J"), std::string::npos) << "the name's own bytes";
    ASSERT_NO_FATAL_FAILURE(press("\x1b[B\x1b[B", kSelected + shown));
    ASSERT_NO_FATAL_FAILURE(chooseAndSeeParsing(shown));
  }
}

// ------------------------------------------------------------ long paths

TEST_F(TerminalChooser, PathTooLongIsRefusedWithANotice) {
  ASSERT_NO_FATAL_FAILURE(openChooser("3"));
  const std::size_t folderBytes = folder_.path().string().size() + 1;
  const std::string tooLong(260 - folderBytes, 'n');
  ASSERT_NO_FATAL_FAILURE(press(tooLong + "\r", "Path too long: 260 bytes, at most 259"));
  ASSERT_NO_FATAL_FAILURE(press("\x7f\r", "\x1b[?1049l")) << "259 bytes are taken";
  EXPECT_EQ(run_->outputAfterLastMatch().find("Selection cancelled"), std::string::npos);
}

// ---------------------------------------------------------------- signals

// A signal that ends the program while the chooser is up gives the main
// screen and the terminal's modes back first, then ends it its usual way
// (SIGHUP through the close clean-up).
class ChooserSignal : public TerminalChooser, public testing::WithParamInterface<int> {};

TEST_P(ChooserSignal, GivesTheTerminalBackThenEndsTheRun) {
  ASSERT_NO_FATAL_FAILURE(openChooser("1"));
  ASSERT_TRUE(run_->sendSignal(GetParam()));
  ASSERT_NO_FATAL_FAILURE(expectChooserClosed());
  ASSERT_TRUE(e2e::endsBySignal(*run_, GetParam()));
  ASSERT_NO_FATAL_FAILURE(expectModesAsBefore());
}

INSTANTIATE_TEST_SUITE_P(Signals, ChooserSignal, testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const testing::TestParamInfo<int>& param) {
                           return std::string(sigabbrev_np(param.param));
                         });

// Stopped (kill -TSTP, as a shell's job control stops it) while the chooser
// is up, the program gives the terminal back as it found it, cooked and on
// the main screen; continued (fg), it takes it again and draws the chooser
// afresh, and the keys work as before. The program runs as a job of a
// shell with job control, since a stop reaches only a process group that
// a shell watches: the shell says when it saw the stop, waits for a line
// typed at the terminal (which only a cooked terminal ends), then puts the
// job in the foreground again.
TEST_F(TerminalChooser, StopGivesTheTerminalBackAndContinueRedrawsTheChooser) {
  ASSERT_NO_FATAL_FAILURE(
      start(24, 80,
            {"/bin/sh", "-c", "set -m; \"$0\"; echo \"[job stopped]\"; read line; fg >/dev/null"}));
  ASSERT_TRUE(run_->waitForOutput("Your choice : "));
  ASSERT_EQ(tcgetattr(run_->terminalMaster(), &modesBefore_), 0);
  ASSERT_TRUE(run_->write("1\r"));
  ASSERT_TRUE(run_->waitForOutput("\x1b[?1049h")) << "the chooser on the alternate screen";
  ASSERT_TRUE(run_->waitForOutput("File name: ")) << "the chooser's first screen";
  ASSERT_NO_FATAL_FAILURE(press("\x1b[B", kSelected + "sub/"));

  const pid_t program = childOf(run_->pid());
  ASSERT_GT(program, 0) << "no program under the shell";
  ASSERT_EQ(::kill(program, SIGTSTP), 0);
  ASSERT_TRUE(run_->waitForOutput("\x1b[?1049l")) << "the main screen given back";
  ASSERT_TRUE(run_->waitForOutput("[job stopped]")) << "the shell saw the stop";
  ASSERT_NO_FATAL_FAILURE(expectModesAsBefore());

  ASSERT_TRUE(run_->write("\r")) << "the line the shell waits for";
  ASSERT_TRUE(run_->waitForOutput("\x1b[?1049h")) << "the alternate screen again";
  ASSERT_TRUE(run_->waitForOutput("Folder: " + folder_.path().string())) << "drawn afresh";
  ASSERT_TRUE(run_->waitForOutput(kSelected + "sub/")) << "with the selection it had";
  termios modesNow{};
  ASSERT_EQ(tcgetattr(run_->terminalMaster(), &modesNow), 0);
  EXPECT_EQ(modesNow.c_lflag & (ICANON | ECHO), 0u) << "raw again for the keys";

  ASSERT_NO_FATAL_FAILURE(press("\x1b[B", kSelected + "a.txt"));
  ASSERT_NO_FATAL_FAILURE(chooseAndSeeParsing("a.txt"));
}

// -------------------------------------------- input at a terminal, output not

// The output goes to a file: the prompt for the path goes to the terminal,
// and the run's lines to the file.
TEST_F(TerminalChooser, PromptOnTheTerminalWhenOutputGoesElsewhere) {
  const fs::path transcript = folder_.path() / "out.log";
  ASSERT_NO_FATAL_FAILURE(
      start(24, 80, {"/bin/sh", "-c", "exec \"$1\" >\"$0\"", transcript.string()}));
  ASSERT_TRUE(run_->write("1\r"));
  ASSERT_TRUE(run_->waitForOutput("Text to send - file name: "));
  const std::string tooLong(260 - folder_.path().string().size() - 1, 'n');
  ASSERT_TRUE(run_->write(tooLong + "\r"));
  ASSERT_TRUE(run_->waitForOutput("Path too long: 260 bytes, at most 259\r\r\n"));
  ASSERT_TRUE(run_->waitForOutput("Text to send - file name: ")) << "asked again";
  ASSERT_TRUE(run_->write("a.txt\r"));
  ASSERT_TRUE(run_->waitForOutput("a.txt\r\n")) << "the echo";
  ASSERT_TRUE(run_->write("\r\r"));
  ProgramEnd end;
  ASSERT_TRUE(run_->waitForEnd(end));
  const std::string written = e2e::readWholeFile(transcript);
  EXPECT_NE(written.find("Parsing a.txt\r\n"), std::string::npos) << visible(written);
  EXPECT_EQ(written.find("file name:"), std::string::npos) << "the prompt not in the output";
}

}  // namespace
