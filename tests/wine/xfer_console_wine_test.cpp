// hp86xfer.exe under Wine: its own console window, read cell by cell, and
// the Open dialog, driven through the X display like a user would.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "peer/standin.h"
#include "wine/wine_session.h"

namespace {

using namespace std::chrono_literals;

constexpr char kBrightWhite = '\x0F';
constexpr char kGrey = '\x07';

std::string cells(std::size_t count, char value) { return std::string(count, value); }

// The row's colours over the first `length` cells.
std::string coloursOf(const wine::ConsoleScreen& screen, int row, std::size_t length) {
  return screen.colours.at(static_cast<std::size_t>(row)).substr(0, length);
}

std::vector<std::uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(XferConsoleWine, BannerAndMenuInTheirColoursThenChooserCancelled) {
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.startProgram("hp86xfer.exe")) << session.lastError();

  const auto screen = session.waitForText("Your choice : ");
  ASSERT_TRUE(screen) << session.lastError();
  const auto title = session.readTitle();
  ASSERT_TRUE(title) << session.lastError();
  EXPECT_EQ(*title, "HP86 files");

  // The box in code page 437 bytes, and its shadow one column right and
  // one row down.
  const std::string rule = cells(27, '\xCD');
  const std::string blank = cells(27, ' ');
  const std::string banner[] = {
      "\xC9" + rule + "\xBB",
      "\xBA" + blank + "\xBA\xB0",
      "\xBA  Send files to the HP86B  \xBA\xB0",
      "\xBA" + blank + "\xBA\xB0",
      "\xC8" + rule + "\xBC\xB0",
      " " + cells(29, '\xB0'),
  };
  EXPECT_EQ(screen->rowText(0), "");
  for (int i = 0; i < 6; ++i) {
    const int row = i + 1;
    const std::string& line = banner[i];
    EXPECT_EQ(screen->rowText(row), line) << "banner row " << row;
    EXPECT_EQ(coloursOf(*screen, row, line.size()), cells(line.size(), kBrightWhite))
        << "banner row " << row;
  }
  EXPECT_EQ(screen->rowText(7), "");
  const std::string attribution = screen->rowText(8);
  EXPECT_FALSE(attribution.empty()) << "the attribution line";
  EXPECT_EQ(coloursOf(*screen, 8, attribution.size()), cells(attribution.size(), kGrey));
  EXPECT_EQ(screen->rowText(9), "");

  // Each entry: its number part in bright white, its text in grey.
  const std::string entries[] = {"SEND TEXT file", "Send GRAPH file (BMP monochrom)", "Get GRAPH"};
  const std::string numbers[] = {" 1: ", " 2: ", " 3: "};
  for (int i = 0; i < 3; ++i) {
    const int row = 10 + i;
    EXPECT_EQ(screen->rowText(row), numbers[i] + entries[i]) << "menu row " << row;
    EXPECT_EQ(coloursOf(*screen, row, 4 + entries[i].size()),
              cells(4, kBrightWhite) + cells(entries[i].size(), kGrey))
        << "menu row " << row;
  }
  EXPECT_EQ(screen->rowText(13), "");
  EXPECT_EQ(screen->text.at(14).substr(0, 14), "Your choice : ");
  EXPECT_EQ(screen->cursorRow, 14);
  EXPECT_EQ(screen->cursorColumn, 14);

  // Answer 1: the Open dialog for a text, cancelled.
  ASSERT_TRUE(session.typeIntoConsole("1\r")) << session.lastError();
  const auto dialog = session.waitForWindow("Text to send");
  ASSERT_TRUE(dialog) << session.lastError();
  ASSERT_TRUE(session.pressKeyInWindow(*dialog, "Escape")) << session.lastError();
  ASSERT_TRUE(session.waitForWindowGone("Text to send")) << session.lastError();

  const auto end = session.waitForText("ENTER to quit...");
  ASSERT_TRUE(end) << session.lastError();
  const auto cancelled = end->find("Selection cancelled");
  const auto prompt = end->find("ENTER to quit...");
  ASSERT_TRUE(cancelled) << "no \"Selection cancelled\" line";
  ASSERT_TRUE(prompt);
  EXPECT_EQ(cancelled->column, 0);
  EXPECT_EQ(end->rowText(cancelled->row), "Selection cancelled");
  EXPECT_EQ(end->rowText(cancelled->row + 1), "");
  EXPECT_EQ(prompt->row, cancelled->row + 2);
  EXPECT_EQ(end->rowText(prompt->row), "ENTER to quit...");
  EXPECT_EQ(end->text.at(14).substr(0, 15), "Your choice : 1") << "the answer echoed";

  // The last Enter ends the run.
  ASSERT_TRUE(session.typeIntoConsole("\r")) << session.lastError();
  const auto exitCode = session.waitForExit();
  ASSERT_TRUE(exitCode) << session.lastError();
  EXPECT_EQ(*exitCode, 0);
}

TEST(XferConsoleWine, GetGraphSavesUnderANewNameTypedInTheOpenDialog) {
  const auto hp = StandIn::create();
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(hp->slavePath())) << session.lastError();
  ASSERT_TRUE(session.startProgram("hp86xfer.exe")) << session.lastError();
  ASSERT_TRUE(session.waitForText("Your choice : ")) << session.lastError();

  // Answer 3: the same Open dialog, under its own title, takes a name that
  // does not exist yet in a folder that does.
  ASSERT_TRUE(session.typeIntoConsole("3\r")) << session.lastError();
  const auto dialog = session.waitForWindow("Save image as...");
  ASSERT_TRUE(dialog) << session.lastError();
  const std::string windowsPath = session.workFolderForWindows() + "\\picture.bmp";
  ASSERT_TRUE(session.typeIntoWindow(*dialog, windowsPath)) << session.lastError();
  ASSERT_TRUE(session.pressKeyInWindow(*dialog, "Return")) << session.lastError();
  ASSERT_TRUE(session.waitForWindowGone("Save image as...")) << session.lastError();

  // The path went to the receiving entry: it asks for K3, and the rows the
  // HP-86B sends end up in that file.
  ASSERT_TRUE(session.waitForText("Press K3 to start sending from the HP!")) << session.lastError();
  const std::vector<std::uint8_t> rows = peerTestPictureRows();
  ASSERT_TRUE(hp->startSendPicture(rows));
  ASSERT_TRUE(hp->waitPlayDone(120s))
      << "the stand-in's K3 play did not end: " << hp->playProblem();
  const auto end = session.waitForText("ENTER to quit...", 60s);
  ASSERT_TRUE(end) << session.lastError();
  EXPECT_FALSE(end->find("Selection cancelled")) << "the typed name was not taken";
  EXPECT_TRUE(end->find("Image received!"));
  EXPECT_EQ(fileBytes(session.workFolder() + "/picture.bmp"), peerBmpFromRows(rows));

  ASSERT_TRUE(session.typeIntoConsole("\r")) << session.lastError();
  const auto exitCode = session.waitForExit();
  ASSERT_TRUE(exitCode) << session.lastError();
  EXPECT_EQ(*exitCode, 0);
}

}  // namespace
