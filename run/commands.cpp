// A command's run: the files checked before the port is opened, the port,
// then one transfer per file with its own closing line, and the exit code.
#include "run/commands.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "files/file_access.h"
#include "graph/screen_bmp.h"
#include "link/serial_link.h"
#include "picture/picture.h"
#include "run/finish_run.h"
#include "run/transfer_meter.h"
#include "text/text_transfer.h"

namespace {

// How one file's transfer ended: the next file may still go, or not.
enum class FileEnd { Done, Failed, Stopped };

// What the Ctrl+C thread needs to know of the run on the main thread.
struct RunState {
  std::mutex mutex;
  std::vector<std::string> notDone;  // the files not gone over yet, the current one first
  std::string underWay;              // the file of a transfer the HP-86B has begun, if any
  std::string verb = "sent";         // "sent" or "received", for the lines that tell
  TransferMeter* meter = nullptr;
  std::atomic<bool> interrupted = false;
};

RunState& runState() {
  static RunState state;
  return state;
}

// A name from the command line, made safe for the stream it goes to; an
// empty one (an unset variable in a script) shows as the shell writes it.
std::string shownName(std::string_view path, ConsoleStream stream = ConsoleStream::Output) {
  if (path.empty()) return "''";
  return outsideText(path, TextSource::FileName, stream);
}
std::string errorName(std::string_view path) { return shownName(path, ConsoleStream::Errors); }

// The files not gone over, named as they were given, in one line.
void printNotDone(const std::vector<std::string>& files, std::string_view verb) {
  if (files.empty()) return;
  std::string line = "Not " + std::string(verb) + ":";
  for (const std::string& file : files) {
    // A name with a space in it is quoted, as a shell would take it back.
    const bool quote = file.find(' ') != std::string::npos;
    line.push_back(' ');
    if (quote) line.push_back('\'');
    line.append(errorName(file));
    if (quote) line.push_back('\'');
  }
  printErrorLine(line);
}

// Ctrl+C: on the console's own thread, while the main thread may be in
// any step.
int interruptRun() {
  RunState& state = runState();
  state.interrupted = true;
  std::lock_guard lock(state.mutex);
  if (state.meter != nullptr) state.meter->clear();
  if (!state.underWay.empty()) {
    printErrorLine("Stopped by Ctrl+C: the HP-86B is left in the middle of the transfer of " +
                   errorName(state.underWay) +
                   ". Stop its program there (PAUSE, or RESET) before the next transfer.");
  } else {
    printErrorLine("Stopped by Ctrl+C.");
  }
  printNotDone(state.notDone, state.verb);
  finishRun();
  return kExitInterrupted;
}

// After an interrupt the Ctrl+C thread ends the process; the main thread
// says nothing more meanwhile.
void holdIfInterrupted() {
  while (runState().interrupted) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void markUnderWay(std::string_view path, TransferMeter* meter) {
  RunState& state = runState();
  std::lock_guard lock(state.mutex);
  state.underWay = std::string(path);
  state.meter = meter;
}

void markFileOver() {
  RunState& state = runState();
  std::lock_guard lock(state.mutex);
  state.underWay.clear();
  state.meter = nullptr;
  if (!state.notDone.empty()) state.notDone.erase(state.notDone.begin());
}

// Before each file's first exchange: whatever the HP-86B sent before it was
// asked (a second answer to the last line of the file before, a request too
// many for the picture before) is thrown away, so that it cannot answer
// this file's first exchange before its key is pressed.
void dropBytesNotAskedFor() {
  std::uint8_t dropped[1] = {};
  flushLinkInput(dropped);
}

// The line that tells the person at the HP-86B to start its side.
void showKeyLine(std::string_view text) {
  setConsoleColour(kBrightCyan, kGreen);
  printText(text);
  setConsoleColour(kGrey, kBlack);
  printLine({});
}

std::optional<std::chrono::seconds> waitLimit(const CommandLine& commandLine) {
  if (!commandLine.waitSeconds) return std::nullopt;
  return std::chrono::seconds(*commandLine.waitSeconds);
}

// Why a transfer that the HP-86B was to answer stopped: its first wait
// reached the --wait limit, or the link went.
void printStopped(std::string_view path, std::string_view key, const CommandLine& commandLine) {
  if (firstWaitGaveUp()) {
    // K2 and K3 begin with bytes from the HP-86B: sent before the port was
    // open, they were thrown away, and it waits as this side did.
    const std::string why =
        key == "K1" ? " was not pressed there"
                    : " was not pressed there since the port opened (what the HP-86B sent "
                      "before is thrown away): press it there again";
    printErrorLine(errorName(path) + ": no answer from the HP-86B within " +
                   decimalText(*commandLine.waitSeconds) + " s: " + std::string(key) + why);
  } else {
    printErrorLine(errorName(path) + ": " + std::string(kLinkLostLine));
  }
}

struct CommandContext {
  const CommandLine& commandLine;
  const ProgramAbout& about;
  std::span<std::uint8_t> transferBuffer;
};

// "hp86xfer: nothere.bas: No such file or directory": a file of the
// command that could not be opened, with the system's reason.
void printOpenProblem(std::string_view path, const ProgramAbout& about) {
  printErrorLine(std::string(about.name) + ": " + errorName(path) + ": " + lastOpenProblem());
}

FileEnd sendTextCommandFile(const std::string& path, const CommandContext& run) {
  OpenFilePtr file = openFileForReading(path);
  if (!file) {
    printOpenProblem(path, run.about);
    return FileEnd::Failed;
  }
  const std::optional<TextSurvey> counted = surveyTextFile(*file);
  if (!counted) {
    printErrorLine(errorName(path) + ": " + std::string(kFileTooBigLine));
    return FileEnd::Failed;
  }
  const TextSurvey& survey = *counted;
  const std::string hpName = run.commandLine.hpName.value_or(hpNameFor(path));

  // An empty text still goes: the HP-86B gets its name and no line.
  if (survey.lineCount == 0)
    printLine(shownName(path) + " is empty: the HP-86B gets the name and no line.");

  dropBytesNotAskedFor();
  showKeyLine("Press K1 to start receiving on the HP! (" + shownName(path) + " as " +
              outsideText(hpName, TextSource::FileName) + ")");
  armWaitHint("K1", run.about.name, waitLimit(run.commandLine));

  // Sizes count the text's bytes without line ends, as the menu's "Total
  // size" does, so that one file shows one figure either way.
  TransferMeter meter("Line", survey.lineCount, static_cast<std::uint64_t>(survey.totalSize));
  TextSendShow show;
  show.confirmations = false;
  show.started = [&] {
    meter.start();
    markUnderWay(path, &meter);
  };
  // The bytes sent so far hold one line feed per line.
  show.lineSent = [&meter](std::int64_t line, std::uint64_t bytes) {
    meter.update(line, bytes - static_cast<std::uint64_t>(line));
  };
  const TextSendEnd end = sendTextSequence(*file, survey, hpName, run.transferBuffer, show);
  closeFile(*file);
  holdIfInterrupted();
  meter.clear();
  markUnderWay({}, nullptr);

  switch (end) {
    case TextSendEnd::Sent:
      printLine(shownName(path) + ": sent as " + outsideText(hpName, TextSource::FileName) + ", " +
                decimalText(meter.done()) + (meter.done() == 1 ? " line, " : " lines, ") +
                sizeText(meter.bytesDone()) + " in " + durationText(meter.elapsed()));
      return FileEnd::Done;
    case TextSendEnd::LinkLost:
      printStopped(path, "K1", run.commandLine);
      return FileEnd::Stopped;
    case TextSendEnd::ChangedCut:
      printErrorLine(errorName(path) +
                     ": changed while it was sent: " + decimalText(survey.lineCount) +
                     " lines were announced and " + decimalText(meter.done()) +
                     " went. The HP-86B is left waiting for the rest: stop its program there "
                     "(PAUSE, or RESET) before the next transfer.");
      return FileEnd::Stopped;
    case TextSendEnd::ChangedComplete:
      printErrorLine(errorName(path) + ": changed while it was sent: the HP-86B has the " +
                     decimalText(survey.lineCount) +
                     " lines announced, which are not the file as it is now.");
      return FileEnd::Failed;
    case TextSendEnd::OutOfMemory:
      break;
  }
  printErrorLine(errorName(path) + ": " + std::string(textSendEndLine(end)));
  return FileEnd::Stopped;
}

std::span<const std::uint8_t> bytesOf(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// With --show, on a terminal that can draw it, the screen in braille
// cells as wide as the terminal.
void showScreen(std::span<const std::uint8_t> screenBmp, const CommandLine& commandLine) {
  if (!commandLine.show) return;
  const std::optional<std::size_t> columns = unicodeColumns();
  if (!columns) return;
  printUnicodeLines(screenBrailleLines(screenBmp, *columns));
}

FileEnd sendPictureCommandFile(const std::string& path, const CommandContext& run) {
  // A ready one-bit 400 x 240 BMP goes as it is, byte for byte; any other
  // picture is converted first, with a line that says how.
  HeaderCheckResult check = checkScreenBmpHeader(path, run.transferBuffer, CheckLines::None);
  if (check.outcome == HeaderCheck::NotOpened) {
    printOpenProblem(path, run.about);
    return FileEnd::Failed;
  }
  Conversion conversion;
  if (check.outcome == HeaderCheck::Failed) {
    check.file.reset();
    conversion = convertPictureFile(path, run.commandLine.picture);
    const std::string name = shownName(fileNamePart(path));
    if (conversion.fault != PictureFault::None) {
      printErrorLine(pictureFaultLine(errorName(fileNamePart(path)), conversion));
      return FileEnd::Failed;
    }
    if (conversion.animated) printLine(animatedLine(name));
    printLine(conversionLine(name, conversion, run.commandLine.picture));
  } else if (run.commandLine.show) {
    // A ready screen BMP goes as it is; read whole, it is its own screen.
    conversion = convertPictureFile(path, ConversionSettings{});
  }
  if (conversion.fault == PictureFault::None)
    showScreen(bytesOf(conversion.screenBmp), run.commandLine);

  dropBytesNotAskedFor();
  showKeyLine("Press K2 to start receiving on the HP! (" + shownName(path) + ")");
  armWaitHint("K2", run.about.name, waitLimit(run.commandLine));
  TransferMeter meter("Row", kScreenHeight, kGraphRowSize * kScreenHeight);
  const RowDone rowDone = [&](int row) {
    if (row == 1) {
      meter.start();
      markUnderWay(path, &meter);
    }
    meter.update(row, kGraphRowSize * static_cast<std::uint64_t>(row));
  };
  const bool sent =
      check.outcome == HeaderCheck::Passed
          ? sendScreenRows(check, run.transferBuffer, rowDone)
          : sendScreenPicture(bytesOf(conversion.screenBmp), run.transferBuffer, rowDone);
  holdIfInterrupted();
  meter.clear();
  markUnderWay({}, nullptr);
  if (!sent) {
    printStopped(path, "K2", run.commandLine);
    return FileEnd::Stopped;
  }
  printLine(shownName(path) + ": sent, " + decimalText(meter.done()) + " rows, " +
            sizeText(meter.bytesDone()) + " in " + durationText(meter.elapsed()));
  return FileEnd::Done;
}

FileEnd getPictureCommandFile(const std::string& path, const CommandContext& run) {
  OpenFilePtr file = createFileForWriting(path);
  if (!file) {
    printOpenProblem(path, run.about);
    return FileEnd::Failed;
  }

  dropBytesNotAskedFor();
  showKeyLine("Press K3 to start sending from the HP! (into " + shownName(path) + ")");
  armWaitHint("K3", run.about.name, waitLimit(run.commandLine));
  TransferMeter meter("Row", kScreenHeight, kGraphRowSize * kScreenHeight);
  const bool received = receiveScreenRows(run.transferBuffer, [&](int row) {
    if (row == 1) {
      meter.start();
      markUnderWay(path, &meter);
    }
    meter.update(row, kGraphRowSize * static_cast<std::uint64_t>(row));
  });
  holdIfInterrupted();
  meter.clear();
  markUnderWay({}, nullptr);
  if (!received) {
    printStopped(path, "K3", run.commandLine);
    return FileEnd::Stopped;
  }
  // Only a whole picture, completely written, replaces what the file held;
  // a name ending in .png gets the picture as the screen shows it.
  const auto picture = run.transferBuffer.first(kScreenBmpSize);
  const std::string png = namesPng(path) ? screenPngOf(picture) : std::string();
  const std::span<const std::uint8_t> bytes =
      namesPng(path) ? bytesOf(png) : std::span<const std::uint8_t>(picture);
  const bool written =
      !bytes.empty() && writeFileBytes(*file, bytes) == bytes.size() && commitFile(*file);
  closeFile(*file);
  if (!written) {
    printErrorLine(errorName(path) + ": Can't write file!");
    return FileEnd::Failed;
  }
  printLine(shownName(path) + ": received, " + decimalText(meter.done()) + " rows, " +
            sizeText(meter.bytesDone()) + " in " + durationText(meter.elapsed()));
  showScreen(picture, run.commandLine);
  return FileEnd::Done;
}

// A file of a format the picture conversion reads, by its first bytes.
bool isPictureFile(const std::string& path) {
  OpenFilePtr file = openFileForReading(path);
  if (!file) return false;
  std::uint8_t head[kPictureSignatureSize] = {};
  const std::size_t got = readFileBytes(*file, head);
  return hasPictureSignature(std::span<const std::uint8_t>(head, got));
}

FileEnd sendAnyCommandFile(const std::string& path, const CommandContext& run) {
  return isPictureFile(path) ? sendPictureCommandFile(path, run) : sendTextCommandFile(path, run);
}

// Whether the file is there to be read (or, to receive into, may be
// written), so that a mistyped name stops the run before the port opens.
using FileCheck = bool (*)(const std::string& path);
bool canBeRead(const std::string& path) { return openFileForReading(path) != nullptr; }
// A whole screen picture written into the new file proves the name, the
// folder, the permissions and the room on the disk before the HP-86B
// sends a row that could not be kept; the file is thrown away unnamed, so
// that the target keeps what it held.
bool canBeWritten(const std::string& path) {
  OpenFilePtr file = createFileForWriting(path);
  if (!file) return false;
  const std::vector<std::uint8_t> trial(kScreenBmpSize, 0);
  const bool taken = writeFileBytes(*file, trial) == trial.size() && flushFile(*file);
  closeFile(*file);
  return taken;
}

// Why one file of the command cannot go, found before the port opens;
// the other files still go. Nothing when it can.
using FileRefusal = std::optional<std::string> (*)(const std::string& path,
                                                   const CommandLine& commandLine);
std::optional<std::string> refuseNothing(const std::string&, const CommandLine&) {
  return std::nullopt;
}
std::optional<std::string> refuseBadHpName(const std::string& path,
                                           const CommandLine& commandLine) {
  const std::string hpName = commandLine.hpName.value_or(hpNameFor(path));
  const auto problem = hpNameProblem(hpName);
  if (!problem) return std::nullopt;
  return errorName(path) + ": " + hpNameRefusedLine(*problem);
}

// Files given alone: the HP name's rule holds for those that go as texts.
std::optional<std::string> refuseBadHpNameOfText(const std::string& path,
                                                 const CommandLine& commandLine) {
  if (isPictureFile(path)) return std::nullopt;
  return refuseBadHpName(path, commandLine);
}

using FileTransfer = FileEnd (*)(const std::string& path, const CommandContext& run);

// How one command goes over its files.
struct CommandKind {
  FileCheck fileCheck;
  FileRefusal refusal;
  FileTransfer transfer;
  std::string_view verb;
};

int runTransfers(const CommandLine& commandLine, const ProgramAbout& about,
                 const CommandKind& kind) {
  const std::string_view verb = kind.verb;
  RunState& state = runState();
  {
    std::lock_guard lock(state.mutex);
    state.notDone = commandLine.operands;
    state.verb = std::string(verb);
  }
  // The console: the streams the command was started with, and Ctrl+C; a
  // window of its own waits for Enter at the end, whichever way it goes.
  openCommandConsole(finishRun, interruptRun);
  struct ConsoleEnd {
    ~ConsoleEnd() { endCommandConsole(); }
  } consoleEnd;

  // Every file before the port: a name that is wrong stops the whole run.
  bool allThere = true;
  for (const std::string& path : commandLine.operands) {
    if (kind.fileCheck(path)) continue;
    printOpenProblem(path, about);
    allThere = false;
  }
  if (!allThere) {
    printNotDone(commandLine.operands, verb);
    return kExitFailed;
  }
  // A file that cannot go as asked is said now and left out; the others go.
  std::vector<bool> refused(commandLine.operands.size(), false);
  bool anyToGo = false;
  for (std::size_t at = 0; at < commandLine.operands.size(); ++at) {
    if (const auto line = kind.refusal(commandLine.operands[at], commandLine)) {
      printErrorLine(*line);
      refused[at] = true;
    } else {
      anyToGo = true;
    }
  }
  if (!anyToGo) {
    printNotDone(commandLine.operands, verb);
    return kExitFailed;
  }

  // The link, and whatever the HP-86B had already sent thrown away.
  const std::vector<std::string> portLines = openSerialLinkQuietly(commandLine.port);
  if (linkState() != LinkState::Open) {
    for (const std::string& line : portLines) printErrorLine(line);
    printNotDone(commandLine.operands, verb);
    finishRun();
    return kExitFailed;
  }
  std::vector<std::uint8_t> transferBuffer(kScreenBmpSize, 0);
  flushLinkInput(transferBuffer);

  // Each file in turn; one that fails its checks lets the next go, a
  // transfer that stops ends the run.
  const CommandContext run{commandLine, about, transferBuffer};
  bool allDone = true;
  std::vector<std::string> notDone;
  for (std::size_t at = 0; at < commandLine.operands.size(); ++at) {
    const std::string& path = commandLine.operands[at];
    const FileEnd end = refused[at] ? FileEnd::Failed : kind.transfer(path, run);
    markFileOver();
    if (end == FileEnd::Done) continue;
    allDone = false;
    notDone.push_back(path);
    if (end == FileEnd::Stopped) {
      notDone.insert(notDone.end(),
                     commandLine.operands.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                     commandLine.operands.end());
      break;
    }
  }

  finishRun();
  printNotDone(notDone, verb);
  return allDone ? kExitDone : kExitFailed;
}

}  // namespace

std::string hpNameFor(std::string_view path) {
  // The name of the file that is sent, which on Windows need not be the
  // name as typed: "a.bas." opens a.bas.
  std::string name = openedNamePart(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

int runSendTextCommand(const CommandLine& commandLine, const ProgramAbout& about) {
  return runTransfers(
      commandLine, about,
      {canBeRead, refuseBadHpName, sendTextCommandFile, "sent"});
}

int runSendPictureCommand(const CommandLine& commandLine, const ProgramAbout& about) {
  return runTransfers(
      commandLine, about,
      {canBeRead, refuseNothing, sendPictureCommandFile, "sent"});
}

int runSendFilesCommand(const CommandLine& commandLine, const ProgramAbout& about) {
  return runTransfers(commandLine, about,
                      {canBeRead, refuseBadHpNameOfText, sendAnyCommandFile, "sent"});
}

int runGetPictureCommand(const CommandLine& commandLine, const ProgramAbout& about) {
  return runTransfers(
      commandLine, about,
      {canBeWritten, refuseNothing, getPictureCommandFile, "received"});
}

namespace {

// What is wrong with convert's file names, if anything: OUT must say which
// of the two kinds it gets, and no output may be the input or the other
// output, however it is spelt.
std::string convertNamesProblem(const std::string& in, const std::string& out,
                                const std::optional<std::string>& preview) {
  if (!namesBmp(out) && !namesPng(out)) {
    return "convert needs OUT to end in .bmp or .png, not " + errorName(out);
  }
  if (namesSameFile(in, out))
    return "convert needs OUT to be another file than IN, not " + errorName(out);
  if (preview && (namesSameFile(*preview, in) || namesSameFile(*preview, out))) {
    return "option --preview needs a file other than IN and OUT, not " + errorName(*preview);
  }
  return {};
}

bool writeAndCommit(OpenFile& file, std::span<const std::uint8_t> bytes) {
  return !bytes.empty() && writeFileBytes(file, bytes) == bytes.size() && commitFile(file);
}

}  // namespace

int runConvertCommand(const CommandLine& commandLine, const ProgramAbout& about) {
  const std::string& in = commandLine.operands[0];
  const std::string& out = commandLine.operands[1];
  const std::string name = shownName(fileNamePart(in));
  const std::string problem = convertNamesProblem(in, out, commandLine.preview);
  if (!problem.empty()) return answerWrongUse(about, problem);

  // Every output made ready first: each keeps what it holds until it is
  // committed, so one that cannot be written stops the run before any
  // file is replaced.
  auto cannotWrite = [](const std::string& path) {
    printCommandAnswer(errorName(path) + ": Can't write file!\n", AnswerStream::Errors);
    return kExitFailed;
  };
  OpenFilePtr outFile = createFileForWriting(out);
  if (!outFile) return cannotWrite(out);
  OpenFilePtr previewFile;
  if (commandLine.preview) {
    previewFile = createFileForWriting(*commandLine.preview);
    if (!previewFile) return cannotWrite(*commandLine.preview);
  }

  // The picture, read whole and converted.
  const Conversion conversion = convertPictureFile(in, commandLine.picture);
  if (conversion.fault != PictureFault::None) {
    printCommandAnswer(pictureFaultLine(errorName(fileNamePart(in)), conversion) + "\n",
                       AnswerStream::Errors);
    return kExitFailed;
  }

  // The screen BMP (a PNG of it for a name ending in .png), then the preview.
  const auto screen = bytesOf(conversion.screenBmp);
  const std::string png = screenPngOf(screen);
  if (!writeAndCommit(*outFile, namesPng(out) ? bytesOf(png) : screen)) return cannotWrite(out);
  if (previewFile && !writeAndCommit(*previewFile, bytesOf(png))) {
    return cannotWrite(*commandLine.preview);
  }
  std::string said;
  if (conversion.animated) said.append(animatedLine(name) + "\n");
  said.append(conversionLine(name, conversion, commandLine.picture) + "\n");
  printCommandAnswer(said, AnswerStream::Output);
  showScreen(screen, commandLine);
  return kExitDone;
}
