// hp86xfer: one transfer between this computer and the HP-86B, picked from
// a three-entry menu.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "graph/screen_bmp.h"
#include "link/serial_link.h"
#include "text/text_transfer.h"
#include "version.h"
#include "xfer/command_line.h"
#include "xfer/finish_run.h"

namespace {

constexpr int kGrey = 7;
constexpr int kBrightWhite = 15;
constexpr int kBlack = 0;

constexpr std::string_view kTextPattern = "Text (*.txt)|*.txt|All files (*.*)|*.*";
constexpr std::string_view kPicturePattern = "BMP (*.BMP)|*.BMP|All files (*.*)|*.*";

// The boxed banner, drawn with code page 437 box and shade bytes: a double
// box 29 columns wide with a light shadow right of it and below it.
std::string boxLine(char left, std::string_view inside, std::string_view right) {
  std::string line(1, left);
  line.append(inside);
  line.append(right);
  return line;
}

void printBanner() {
  constexpr std::size_t kInnerWidth = 27;
  const std::string blank(kInnerWidth, ' ');
  const std::string rule(kInnerWidth, '\xCD');
  printLine({});
  setConsoleColour(kBrightWhite, kBlack);
  printLine(boxLine('\xC9', rule, "\xBB"));
  printLine(boxLine('\xBA', blank, "\xBA\xB0"));
  printLine(boxLine('\xBA', "  Send files to the HP86B  ", "\xBA\xB0"));
  printLine(boxLine('\xBA', blank, "\xBA\xB0"));
  printLine(boxLine('\xC8', rule, "\xBC\xB0"));
  printLine(boxLine(' ', std::string(kInnerWidth + 2, '\xB0'), ""));
  setConsoleColour(kGrey, kBlack);
  printLine({});
  printLine(kAttributionLine);
  printLine({});
}

void printMenu() {
  constexpr std::string_view kEntries[] = {
      "SEND TEXT file",
      "Send GRAPH file (BMP monochrom)",
      "Get GRAPH",
  };
  std::int32_t number = 1;
  for (std::string_view entry : kEntries) {
    setConsoleColour(kBrightWhite, kBlack);
    std::string label = " ";
    label.append(decimalText(number));
    label.append(": ");
    printText(label);
    setConsoleColour(kGrey, kBlack);
    printLine(entry);
    ++number;
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  prepareProcess();
  // --help, --version or a wrong command line: answered before any window
  // or port is touched.
  CommandLine commandLine;
  const ProgramAbout about{"hp86xfer", kProgramVersion,
                           "Sends text files and monochrome screen pictures (BMP) to an HP-86B\n"
                           "over RS-232 and receives its screen pictures: one transfer per run,\n"
                           "picked from a menu."};
  if (const auto exitCode = answerCommandLine(argc, argv, about, commandLine)) return *exitCode;

  // Console, title, banner and menu.
  openConsole(finishRun);
  setConsoleTitle("HP86 files");
  printBanner();
  printMenu();

  // The answer, kept exactly as typed.
  printLine({});
  printText("Your choice : ");
  const std::string answer = readLine();

  // The work area of the run, big enough for one whole screen picture.
  std::vector<std::uint8_t> transferBuffer(kScreenBmpSize, 0);

  // The link, and whatever the HP-86B had already sent thrown away.
  openSerialLink(commandLine.port);
  flushLinkInput(transferBuffer);

  // The chooser's title and pattern follow the answer; any other answer
  // opens it plain.
  std::optional<std::string_view> title;
  std::optional<std::string_view> pattern;
  ChosenFile chosenFile = ChosenFile::MayBeNew;
  if (answer == "1") {
    title = "Text to send";
    pattern = kTextPattern;
    chosenFile = ChosenFile::MustExist;
  } else if (answer == "2") {
    title = "Image to send";
    pattern = kPicturePattern;
    chosenFile = ChosenFile::MustExist;
  } else if (answer == "3") {
    title = "Save image as...";
    pattern = kPicturePattern;
  }
  const std::string path = chooseFile(title, pattern, chosenFile);

  // The transfer the answer asked for.
  if (path.empty()) {
    printLine("Selection cancelled");
  } else if (answer == "1") {
    sendTextFile(path, transferBuffer);
  } else if (answer == "2") {
    sendGraphFile(path, transferBuffer);
  } else if (answer == "3") {
    receiveGraphFile(path, transferBuffer);
  }

  // The end prompt, then the clean-up.
  printLine({});
  printLine("ENTER to quit...");
  readLine();
  finishRun();
  return 0;
}
