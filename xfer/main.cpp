// hp86xfer: one transfer between this computer and the HP-86B, picked from
// a three-entry menu.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"
#include "graph/screen_bmp.h"
#include "link/line_log.h"
#include "link/serial_link.h"
#include "run/command_line.h"
#include "run/commands.h"
#include "run/finish_run.h"
#include "run/picture_commands.h"
#include "run/port_report.h"
#include "text/text_transfer.h"
#include "version.h"

namespace {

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

// The menu: what is typed, what the menu says, how the chooser opens and
// the transfer it leads to. The menu and the dispatch both read it.
struct MenuEntry {
  std::string_view answer;
  std::string_view label;
  std::string_view chooserTitle;
  std::string_view pattern;
  ChosenFile chosenFile;
  void (*transfer)(std::string_view path, std::span<std::uint8_t> transferBuffer);
};

constexpr MenuEntry kMenu[] = {
    {"1", "SEND TEXT file", "Text to send", kTextFilePattern, ChosenFile::MustExist, sendTextFile},
    {"2", "Send GRAPH file (BMP monochrom)", "Image to send", kPicturePattern,
     ChosenFile::MustExist, sendGraphFile},
    {"3", "Get GRAPH", "Save image as...", kPicturePattern, ChosenFile::MayBeNew, receiveGraphFile},
};

void printMenu() {
  for (const MenuEntry& entry : kMenu) {
    setConsoleColour(kBrightWhite, kBlack);
    std::string label = " ";
    label.append(entry.answer);
    label.append(": ");
    printText(label);
    setConsoleColour(kGrey, kBlack);
    printLine(entry.label);
  }
}

// The entry whose answer is exactly what was typed, if any.
const MenuEntry* menuEntryFor(std::string_view answer) {
  for (const MenuEntry& entry : kMenu) {
    if (entry.answer == answer) return &entry;
  }
  return nullptr;
}

// The command-only options each command takes.
constexpr CommandOption kSendTextOptions[] = {CommandOption::Name, CommandOption::Wait};
constexpr CommandOption kSendPictureOptions[] = {
    CommandOption::Wait,   CommandOption::Show,   CommandOption::Fill,
    CommandOption::Aspect, CommandOption::Dither, CommandOption::Threshold,
    CommandOption::Invert, CommandOption::Gamma,  CommandOption::Normalize};
constexpr CommandOption kGetPictureOptions[] = {CommandOption::Wait, CommandOption::Show};
constexpr CommandOption kConvertOptions[] = {
    CommandOption::Preview, CommandOption::Show,   CommandOption::Fill,
    CommandOption::Aspect,  CommandOption::Dither, CommandOption::Threshold,
    CommandOption::Invert,  CommandOption::Gamma,  CommandOption::Normalize};
constexpr CommandOption kSendFilesOptions[] = {CommandOption::Wait,      CommandOption::Fill,
                                               CommandOption::Aspect,    CommandOption::Dither,
                                               CommandOption::Threshold, CommandOption::Invert};

// The commands: the parser, the usage text and the dispatch read this
// table; a new command is one more row.
constexpr CommandRow kCommands[] = {
    {"send-text", "FILE...", 1, kAnyNumber, kSendTextOptions,
     "send each text file in turn, as menu entry 1 does, under\n"
     "--name or its name without the last extension",
     runSendTextCommand},
    {"send-picture", "FILE...", 1, kAnyNumber, kSendPictureOptions,
     "send each picture in turn: a ready one-bit 400x240 BMP as\n"
     "menu entry 2 does, any other picture (PNG, JPEG, GIF, BMP,\n"
     "PNM) converted to the screen first",
     runSendPictureCommand},
    {"get-picture", "FILE", 1, 1, kGetPictureOptions,
     "receive one screen picture from the HP-86B into FILE, as\n"
     "menu entry 3 does; as a PNG, green on black, when FILE\n"
     "ends in .png",
     runGetPictureCommand},
    {"convert", "IN OUT.bmp", 2, 2, kConvertOptions,
     "convert the picture IN to the screen BMP OUT.bmp (a PNG of\n"
     "the screen when OUT ends in .png), with no port",
     runConvertCommand},
    // Files dropped on the program come as its first words.
    {"", "FILE...", 1, kAnyNumber, kSendFilesOptions,
     "with no command word, when the first FILE is there: each\n"
     "file in turn, a picture (PNG, JPEG, GIF, BMP, PNM, by its\n"
     "first bytes) as send-picture sends it, any other as a text",
     runSendFilesCommand, true},
};

// What the console shows, beside HP86_COM1.
constexpr std::pair<std::string_view, std::string_view> kEnvironment[] = {
    {"NO_COLOR", "any text but the empty one: no colours"},
    {"TERM", "on Linux, dumb or unset: neither colours nor a title"},
    {"LC_ALL, LC_CTYPE, LANG",
     "on Linux, the first of them that is set: when it names\n"
     "UTF-8, the banner's box characters are written as UTF-8"},
};

}  // namespace

int main(int argc, char* argv[]) {
  prepareProcess();
  // --help, --version, --list-ports or a wrong command line: answered
  // before any window or port is touched.
  CommandLine commandLine;
  const ProgramAbout about{"hp86xfer",
                           kProgramVersion,
                           "Sends text files and monochrome screen pictures (BMP) to an HP-86B\n"
                           "over RS-232 and receives its screen pictures. With no command: one\n"
                           "transfer per run, picked from a menu; with a command: each file\n"
                           "given, with no menu and no questions.",
                           kCommands,
                           "Commands (no menu, no file chooser, nothing read from the input)",
                           "one or more did not (the port, a file, its checks or\n"
                           "its conversion, the link lost, the --wait limit); the\n"
                           "files not sent are named in one line",
                           "The menu run ends with 0.",
                           kEnvironment};
  if (const auto exitCode = answerCommandLine(argc, argv, about, commandLine)) return *exitCode;
  // The line log, when asked for, then --check-port's answer.
  if (const auto exitCode = openAskedLineLog(commandLine, about)) return *exitCode;
  if (const auto exitCode = answerPortCheck(commandLine)) return *exitCode;
  // A command runs in place of the menu.
  if (commandLine.command) {
    const int exitCode = kCommands[*commandLine.command].run(commandLine, about);
    return stopAsked() ? endAfterStop() : exitCode;
  }

  // Console, title, banner and menu.
  openConsole();
  setConsoleTitle("HP86 files");
  printBanner();
  printMenu();

  // The answer, kept exactly as typed.
  printLine({});
  printText("Your choice : ");
  const std::string answer = readLine();
  // A stop at any step ends the run there, its files closed on the way.
  if (stopAsked()) return endAfterStop();

  // The work area of the run, big enough for one whole screen picture.
  std::vector<std::uint8_t> transferBuffer(kScreenBmpSize, 0);

  // The link, and whatever the HP-86B had already sent thrown away.
  printPortReport(openSerialLink(commandLine.port));
  flushLinkInput(transferBuffer);

  // The chooser's title and pattern follow the answer; any other answer
  // opens it plain and leads to no transfer.
  const MenuEntry* entry = menuEntryFor(answer);
  const std::string path = entry != nullptr
                               ? chooseFile(entry->chooserTitle, entry->pattern, entry->chosenFile)
                               : chooseFile(std::nullopt, std::nullopt, ChosenFile::MayBeNew);
  if (stopAsked()) return endAfterStop();

  // The line log may not be the file of the transfer: it would empty it.
  if (!settleLineLog(path)) return endWithLogRefused(path);

  // The transfer the answer asked for.
  if (path.empty()) {
    printLine("Selection cancelled");
  } else if (entry != nullptr) {
    entry->transfer(path, transferBuffer);
  }
  if (stopAsked()) return endAfterStop();

  // The end prompt, then the clean-up.
  waitForEnterToQuit();
  if (stopAsked()) return endAfterStop();
  finishRun();
  return 0;
}
