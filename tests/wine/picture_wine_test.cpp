// hp86xfer.exe convert under Wine on pictures the test makes: the same
// lines (Windows line ends), exit codes and screen BMPs, byte for byte, as
// the conversion in this process gives; a bad picture's line and exit code
// 1 with no file made; and no port opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/graph_fixture.h"
#include "e2e/picture_fixture.h"
#include "e2e/support/program_run.h"
#include "peer/standin.h"
#include "wine/wine_session.h"

namespace {

using namespace std::chrono_literals;
using namespace picturetest;

// Binary mode writes the bytes as given, with no change of line ends, and trunc replaces a file
// that is already there. If the open fails the stream is in a failed state, the write does nothing
// and the result is false, so callers assert on it.
bool writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

// One row of the table. It says the same conversion twice, as options for the command line and as
// settings for convertPicture in this process. The two must agree, or the byte comparison fails
// although the program did as told.
struct WinePicture {
  std::string name;
  std::string file;
  std::vector<std::string> options;
  ConversionSettings settings;
  // Held without a line end; the test adds the CR LF that the program writes under Windows.
  std::string line;
};

TEST(WinePictures, ConvertMakesTheScreenBmpsOfTheNativeConversion) {
  const auto hp = StandIn::create();
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(hp->slavePath())) << session.lastError();

  Pixels alpha(300, 200, 4, 0);
  alpha.rectangle(0, 0, 150, 200, 255, 255, 255, 255);
  ConversionSettings inverted;
  inverted.invert = true;
  // No level is set here while the command line gives 128, so the two sides match only as long as
  // the default level of ConversionSettings converts like 128.
  inverted.dither = Dither::Threshold;
  ConversionSettings filled;
  filled.fitting = Fitting::Fill;
  filled.dither = Dither::Atkinson;
  // The sizes follow from a screen of 400x240. Fitting takes the side that limits: 4000x3000 at
  // 240 high is 320 wide, and 300x200 is 360 wide. Filling covers the screen and cuts the rest:
  // 1024x768 at 400 wide is 300 high, of which 240 stay. 400x120 has the screen's width already
  // and keeps its size.
  const WinePicture pictures[] = {
      {"photo.jpg",
       asJpeg(photoLike(4000, 3000)),
       {},
       {},
       "Converted photo.jpg: 4000x3000 fitted to 320x240, Floyd-Steinberg"},
      {"filled.jpg",
       asJpeg(photoLike(1024, 768)),
       {"--fill", "--dither", "atkinson"},
       filled,
       "Converted filled.jpg: 1024x768 filled to 400x240 (cut from 400x300), Atkinson"},
      {"alpha.png",
       asPng(alpha),
       {},
       {},
       "Converted alpha.png: 300x200 fitted to 360x240, Floyd-Steinberg"},
      {"colour.bmp",
       asBmp(photoLike(640, 480)),
       {},
       {},
       "Converted colour.bmp: 640x480 fitted to 320x240, Floyd-Steinberg"},
      {"logo.png",
       asPng(textOnTransparency()),
       {"--invert", "--threshold", "128"},
       inverted,
       "Converted logo.png: 400x120 fitted to 400x120, threshold 128, inverted"},
  };
  const std::filesystem::path folder = session.workFolder();
  // Every run writes the same screen.bmp and screen.png over those of the run before, so both are
  // compared before the next picture starts. No picture in the table may take one of these two
  // names.
  for (const WinePicture& picture : pictures) {
    SCOPED_TRACE(picture.name);
    ASSERT_TRUE(writeBytes(folder / picture.name, picture.file));
    std::vector<std::string> arguments = {"convert", picture.name, "screen.bmp", "--preview",
                                          "screen.png"};
    arguments.insert(arguments.end(), picture.options.begin(), picture.options.end());
    const auto answer = session.runForAnswer("hp86xfer.exe", arguments, 120s);
    // The exit code is an optional, so it has to be asserted before the next line reads it; a run
    // that gave none stops the test with the session's error.
    ASSERT_TRUE(answer.exitCode) << session.lastError();
    EXPECT_EQ(*answer.exitCode, 0) << answer.errors;
    EXPECT_EQ(answer.output, picture.line + "\r\n");
    EXPECT_EQ(answer.errors, "");
    // Made from the bytes in memory, not from the file in the work folder, so the expected screen
    // owes nothing to the run under Wine.
    const Conversion expected = convertPicture(bytesOf(picture.file), picture.settings);
    EXPECT_EQ(e2e::readWholeFile(folder / "screen.bmp"), expected.screenBmp);
    const std::string png = e2e::readWholeFile(folder / "screen.png");
    // The expected PNG comes from this process's BMP, not from the program's, so a wrong screen
    // can't agree with itself in both files.
    EXPECT_EQ(png, screenPngOf(bytesOf(expected.screenBmp)));
  }

  // A bad picture: its line, exit code 1, nothing written.
  const std::string whole = asPng(photoLike(200, 100));
  // Half the file still starts as a PNG, so it is recognised as one, but a chunk announces more
  // bytes than are left. That gives the reason in the expected line.
  ASSERT_TRUE(writeBytes(folder / "cut.png", whole.substr(0, whole.size() / 2)));
  // The loop's last run left a screen.bmp. Without this the check below would find that old file
  // even when the bad run writes nothing.
  std::filesystem::remove(folder / "screen.bmp");
  const auto bad = session.runForAnswer("hp86xfer.exe", {"convert", "cut.png", "screen.bmp"});
  ASSERT_TRUE(bad.exitCode) << session.lastError();
  EXPECT_EQ(*bad.exitCode, 1);
  EXPECT_EQ(bad.errors,
            "Can't convert cut.png: the picture is damaged or cut short (a chunk runs past the "
            "file's end)\r\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "screen.bmp"));
  EXPECT_FALSE(hp->waitPcOpened(500ms)) << "COM1 was opened";
}

// send-picture converts a picture that is not ready, and the stand-in on
// COM1 gets the rows of the native conversion.
TEST(WinePictures, SendPictureSendsTheConvertedRows) {
  const auto hp = StandIn::create();
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(hp->slavePath())) << session.lastError();
  const std::filesystem::path folder = session.workFolder();
  const std::string photo = asJpeg(photoLike(1600, 1200));
  ASSERT_TRUE(writeBytes(folder / "photo.jpg", photo));

  // Started without waiting for its end, unlike runForAnswer, because the test has to play the
  // HP's part while the program runs.
  wine::ProgramStart start("hp86xfer.exe");
  start.arguments = {"send-picture", "photo.jpg", "--dither", "ordered"};
  ASSERT_TRUE(session.startProgram(start)) << session.lastError();
  // The key only once the program asks for it: the rows' requests must
  // not reach it before it has opened the port and emptied its input.
  const std::string keyLine = "Press K2 to start receiving on the HP! (photo.jpg)";
  // The deadline bounds the polling. The loop ends on the line or on the time, so the assertion
  // after it has to tell which of the two it was.
  const auto until = std::chrono::steady_clock::now() + 120s;
  std::string log;
  while (log.find(keyLine) == std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
    log = e2e::readWholeFile(folder / "hp86xfer.exe.log");
  }
  ASSERT_NE(log.find(keyLine), std::string::npos) << "waiting for the K2 line; the log: " << log;
  // Looks in the same reading of the log that showed the key line, so it also demands that the
  // conversion was reported before the key was asked for.
  EXPECT_NE(log.find("Converted photo.jpg: 1600x1200 fitted to 320x240, ordered (Bayer 8x8)\r\n"),
            std::string::npos)
      << log;
  ASSERT_TRUE(hp->start(PeerPlay::ReceivePicture));
  ASSERT_TRUE(hp->waitPlayDone(120s)) << "waiting for the K2 play to end";
  const auto code = session.waitForExit(60s);
  ASSERT_TRUE(code) << session.lastError();
  EXPECT_EQ(*code, 0);

  // Must say the same as the --dither ordered given to the program above.
  ConversionSettings settings;
  settings.dither = Dither::Ordered;
  const std::string expected = convertPicture(bytesOf(photo), settings).screenBmp;
  const std::vector<std::uint8_t> received = hp->receivedPicture();
  // Only the rows are compared, not the whole BMP files; the received bytes become a string
  // because rowsOf takes one.
  EXPECT_EQ(rowsOf(std::string(received.begin(), received.end())), rowsOf(expected));
}

// Waits until the program's log holds text; the log.
std::string waitForLog(const std::filesystem::path& log, const std::string& text) {
  const auto until = std::chrono::steady_clock::now() + 120s;
  std::string held;
  while (held.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
    held = e2e::readWholeFile(log);
  }
  // On a timeout this is the last reading, without the text. Callers have to search it again, and
  // can show it in their message.
  return held;
}

// IN, OUT and the preview are three files however they are spelt, as
// Windows takes names: without case, with either slash, with trailing
// dots; else wrong use and not one file changes.
TEST(WinePictures, OutputsThatNameTheInputOrEachOtherAreWrongUse) {
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  const std::filesystem::path folder = session.workFolder();
  const std::string picture = asPng(photoLike(64, 48));
  ASSERT_TRUE(writeBytes(folder / "pic.png", picture));
  // Four bytes that are no picture, so a conversion written over x3.bmp can't pass for the old
  // content.
  ASSERT_TRUE(writeBytes(folder / "x3.bmp", "kept"));
  struct Row {
    std::vector<std::string> arguments;
    std::string firstLine;
  };
  // x3.bmp exists and new.bmp doesn't, so the names have to be found equal with and without a file
  // behind them. Each message repeats the name as it was spelt on the command line. The last row
  // is refused for its ending alone.
  const Row rows[] = {
      {{"convert", "pic.png", "PIC.PNG"},
       "hp86xfer: convert needs OUT to be another file than IN, not PIC.PNG"},
      {{"convert", "pic.png", ".\\Pic.png"},
       "hp86xfer: convert needs OUT to be another file than IN, not .\\Pic.png"},
      {{"convert", "pic.png", "x3.bmp", "--preview", "X3.BMP"},
       "hp86xfer: option --preview needs a file other than IN and OUT, not X3.BMP"},
      {{"convert", "pic.png", "new.bmp", "--preview", "NEW.BMP"},
       "hp86xfer: option --preview needs a file other than IN and OUT, not NEW.BMP"},
      {{"convert", "pic.png", "new.png", "--preview", "./new.png."},
       "hp86xfer: option --preview needs a file other than IN and OUT, not ./new.png."},
      {{"convert", "pic.png", "out.jpg"},
       "hp86xfer: convert needs OUT to end in .bmp or .png, not out.jpg"},
  };
  for (const Row& row : rows) {
    const auto answer = session.runForAnswer("hp86xfer.exe", row.arguments, 120s);
    ASSERT_TRUE(answer.exitCode) << session.lastError();
    // Wrong use gives 2, apart from the 1 of a picture that can't be converted.
    EXPECT_EQ(*answer.exitCode, 2) << row.firstLine;
    // Only the first line is compared, up to its CR; what follows it is left open. With no CR in
    // the text, substr takes all of it.
    EXPECT_EQ(answer.errors.substr(0, answer.errors.find('\r')), row.firstLine);
    // Compared inside EXPECT_TRUE so that a failure prints the row's message and not the bytes of
    // a PNG.
    EXPECT_TRUE(e2e::readWholeFile(folder / "pic.png") == picture) << row.firstLine;
    EXPECT_EQ(e2e::readWholeFile(folder / "x3.bmp"), "kept") << row.firstLine;
    EXPECT_FALSE(std::filesystem::exists(folder / "new.bmp")) << row.firstLine;
    EXPECT_FALSE(std::filesystem::exists(folder / "new.png")) << row.firstLine;
  }
}

// A screen received into a PNG comes back as it was: convert gives its
// rows again and send-picture gives the HP-86B the rows it sent.
TEST(WinePictures, AReceivedScreenAsPngComesBackBitForBit) {
  const auto hp = StandIn::create();
  ASSERT_TRUE(hp) << "no pseudo-terminal for the stand-in";
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.pointComPortAt(hp->slavePath())) << session.lastError();
  const std::filesystem::path folder = session.workFolder();
  const std::filesystem::path log = folder / "hp86xfer.exe.log";
  const std::string rows = graphtest::distinctRows();

  wine::ProgramStart receive("hp86xfer.exe");
  receive.arguments = {"get-picture", "got.png"};
  ASSERT_TRUE(session.startProgram(receive)) << session.lastError();
  const std::string keyLine = "Press K3 to start sending from the HP! (into got.png)";
  ASSERT_NE(waitForLog(log, keyLine).find(keyLine), std::string::npos) << "waiting for the K3 line";
  // Sent only once the log asks for K3, when the program is ready to receive.
  ASSERT_TRUE(hp->startSendPicture(graphtest::asBytes(rows)));
  ASSERT_TRUE(hp->waitPlayDone(120s)) << "waiting for the K3 play to end";
  auto code = session.waitForExit(60s);
  ASSERT_TRUE(code) << session.lastError();
  // An assertion that ends the test, because both later runs read the got.png that this one makes.
  ASSERT_EQ(*code, 0);

  const auto converted =
      session.runForAnswer("hp86xfer.exe", {"convert", "got.png", "again.bmp"}, 120s);
  ASSERT_TRUE(converted.exitCode) << session.lastError();
  EXPECT_EQ(*converted.exitCode, 0) << converted.errors;
  EXPECT_EQ(converted.output,
            "Converted got.png: 400x240 in two colours, taken as the screen pixel for pixel\r\n");
  EXPECT_TRUE(rowsOf(e2e::readWholeFile(folder / "again.bmp")) == rows);

  // The send run logs under the same name. With the receive run's log gone, whatever waitForLog
  // reads belongs to the send run.
  std::filesystem::remove(log);
  wine::ProgramStart send("hp86xfer.exe");
  send.arguments = {"send-picture", "got.png"};
  ASSERT_TRUE(session.startProgram(send)) << session.lastError();
  const std::string sendLine = "Press K2 to start receiving on the HP! (got.png)";
  const std::string said = waitForLog(log, sendLine);
  ASSERT_NE(said.find(sendLine), std::string::npos) << "waiting for the K2 line; the log: " << said;
  EXPECT_NE(said.find("Converted got.png: 400x240 in two colours, taken as the screen pixel for "
                      "pixel\r\n"),
            std::string::npos)
      << said;
  ASSERT_TRUE(hp->start(PeerPlay::ReceivePicture));
  ASSERT_TRUE(hp->waitPlayDone(120s)) << "waiting for the K2 play to end";
  code = session.waitForExit(60s);
  ASSERT_TRUE(code) << session.lastError();
  EXPECT_EQ(*code, 0);
  const std::vector<std::uint8_t> received = hp->receivedPicture();
  EXPECT_TRUE(rowsOf(std::string(received.begin(), received.end())) == rows);
}

// --show in a console of its own draws the screen in braille cells under
// the conversion's line, as wide as the console; with the output in a file
// nothing is drawn.
TEST(WinePictures, ShowDrawsTheScreenInItsConsoleAndNothingIntoAFile) {
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  const std::filesystem::path folder = session.workFolder();
  // A ready screen BMP passes convert as it is: the screen is its rows.
  const std::string ready =
      graphtest::screenFile(graphtest::writtenHeader(), graphtest::distinctRows());
  ASSERT_TRUE(writeBytes(folder / "ready.bmp", ready));
  const std::string line =
      "Converted ready.bmp: 400x240 in two colours, taken as the screen pixel for pixel";

  wine::ProgramStart own("hp86xfer.exe");
  own.arguments = {"convert", "ready.bmp", "out.bmp", "--show"};
  // Keeps the output in the program's own console, where --show draws; by default it goes to the
  // log file.
  own.outputToLog = false;
  ASSERT_TRUE(session.startProgram(own)) << session.lastError();
  // The prompt comes after the drawing, so once it shows the drawing is complete, and the program
  // still waits with its screen in place.
  const auto screen = session.waitForText("ENTER to close...", 120s);
  ASSERT_TRUE(screen) << session.lastError();
  ASSERT_EQ(screen->rowText(0), line);
  const std::vector<std::string> drawing =
      screenBrailleLines(bytesOf(ready), static_cast<std::size_t>(screen->columns));
  ASSERT_FALSE(drawing.empty());
  // The loop below reads characters[row + 1]; this keeps its last index inside the screen.
  ASSERT_GE(screen->characters.size(), drawing.size() + 1);
  // Each row of the drawing on the console row after the one before it,
  // the rest of the row blank.
  for (std::size_t row = 0; row < drawing.size(); ++row) {
    const std::string& cells = screen->characters[row + 1];
    // The sizes count bytes of the strings, not console cells, so the place where the blank rest
    // starts comes from the drawing's own row.
    EXPECT_EQ(cells.substr(0, drawing[row].size()), drawing[row]) << "console row " << row + 1;
    EXPECT_EQ(cells.find_first_not_of(' ', drawing[row].size()), std::string::npos)
        << "console row " << row + 1;
  }
  // The line is on row 0, a drawing of n rows on 1 to n, then one row lies between it and the
  // prompt: 10 rows would put the prompt on row 12.
  EXPECT_EQ(screen->find("ENTER to close...")->row, static_cast<int>(drawing.size()) + 2);
  // The program ends only after this Enter; without it the wait below would run out.
  ASSERT_TRUE(session.typeIntoConsole("\r")) << session.lastError();
  auto code = session.waitForExit(20s);
  ASSERT_TRUE(code) << session.lastError();
  EXPECT_EQ(*code, 0);

  // The same run with its output in a file: the line alone.
  wine::ProgramStart logged("hp86xfer.exe");
  logged.arguments = {"convert", "ready.bmp", "again.bmp", "--show"};
  ASSERT_TRUE(session.startProgram(logged)) << session.lastError();
  code = session.waitForExit(120s);
  ASSERT_TRUE(code) << session.lastError();
  EXPECT_EQ(*code, 0);
  // Equality with the whole log rules out a prompt as well as a drawing. Nobody presses Enter in
  // this run, and it still has to end by itself.
  EXPECT_EQ(e2e::readWholeFile(folder / "hp86xfer.exe.log"), line + "\r\n");
}

}  // namespace
