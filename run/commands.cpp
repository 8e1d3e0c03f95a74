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

std::string shownName(std::string_view path) { return outsideText(path, TextSource::FileName); }

// The files not gone over, named as they were given, in one line.
void printNotDone(const std::vector<std::string>& files, std::string_view verb) {
  if (files.empty()) return;
  std::string line = "Not " + std::string(verb) + ":";
  for (const std::string& file : files) {
    // A name with a space in it is quoted, as a shell would take it back.
    const bool quote = file.find(' ') != std::string::npos;
    line.push_back(' ');
    if (quote) line.push_back('\'');
    line.append(shownName(file));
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
                   shownName(state.underWay) +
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
    printErrorLine(shownName(path) + ": no answer from the HP-86B within " +
                   decimalText(*commandLine.waitSeconds) + " s: " + std::string(key) +
                   " was not pressed there");
  } else {
    printErrorLine(shownName(path) + ": " + std::string(kLinkLostLine));
  }
}

struct CommandContext {
  const CommandLine& commandLine;
  const ProgramAbout& about;
  std::span<std::uint8_t> transferBuffer;
};

FileEnd sendTextCommandFile(const std::string& path, const CommandContext& run) {
  OpenFilePtr file = openFileForReading(path);
  if (!file) {
    printErrorLine(shownName(path) + ": Can't open file!");
    return FileEnd::Failed;
  }
  const std::optional<TextSurvey> counted = surveyTextFile(*file);
  if (!counted) {
    printErrorLine(shownName(path) + ": " + std::string(kFileTooBigLine));
    return FileEnd::Failed;
  }
  const TextSurvey& survey = *counted;
  const std::string hpName = run.commandLine.hpName.value_or(hpNameFor(path));

  showKeyLine("Press K1 to start receiving on the HP! (" + shownName(path) + " as " +
              outsideText(hpName, TextSource::FileName) + ")");
  armWaitHint("K1", run.about.name, waitLimit(run.commandLine));

  // Every line goes with its line feed.
  const std::uint64_t wireBytes =
      static_cast<std::uint64_t>(survey.totalSize) + static_cast<std::uint64_t>(survey.lineCount);
  TransferMeter meter("Line", survey.lineCount, wireBytes);
  TextSendShow show;
  show.confirmations = false;
  show.started = [&] {
    meter.start();
    markUnderWay(path, &meter);
  };
  show.lineSent = [&meter](std::int64_t line, std::uint64_t bytes) { meter.update(line, bytes); };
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
    case TextSendEnd::OutOfMemory:
      break;
  }
  printErrorLine(shownName(path) + ": " + std::string(textSendEndLine(end)));
  return FileEnd::Stopped;
}

std::span<const std::uint8_t> bytesOf(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

FileEnd sendPictureCommandFile(const std::string& path, const CommandContext& run) {
  // A ready one-bit 400 x 240 BMP goes as it is, byte for byte; any other
  // picture is converted first, with a line that says how.
  HeaderCheckResult check = checkScreenBmpHeader(path, run.transferBuffer, CheckLines::None);
  if (check.outcome == HeaderCheck::NotOpened) {
    printErrorLine(shownName(path) + ": Can't open file!");
    return FileEnd::Failed;
  }
  Conversion conversion;
  if (check.outcome == HeaderCheck::Failed) {
    check.file.reset();
    conversion = convertPictureFile(path, run.commandLine.picture);
    const std::string name = shownName(fileNamePart(path));
    if (conversion.fault != PictureFault::None) {
      printErrorLine(pictureFaultLine(name, conversion));
      return FileEnd::Failed;
    }
    if (conversion.animated) printLine(animatedLine(name));
    printLine(conversionLine(name, conversion, run.commandLine.picture));
  }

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
    printErrorLine(shownName(path) + ": Can't create file!");
    return FileEnd::Failed;
  }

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
    printErrorLine(shownName(path) + ": Can't write file!");
    return FileEnd::Failed;
  }
  printLine(shownName(path) + ": received, " + decimalText(meter.done()) + " rows, " +
            sizeText(meter.bytesDone()) + " in " + durationText(meter.elapsed()));
  return FileEnd::Done;
}

// Whether the file is there to be read (or, to receive into, may be
// written), so that a mistyped name stops the run before the port opens.
using FileCheck = bool (*)(const std::string& path);
bool canBeRead(const std::string& path) { return openFileForReading(path) != nullptr; }
bool canBeWritten(const std::string& path) { return createFileForWriting(path) != nullptr; }

using FileTransfer = FileEnd (*)(const std::string& path, const CommandContext& run);

int runTransfers(const CommandLine& commandLine, const ProgramAbout& about, FileCheck fileCheck,
                 std::string_view failedCheckLine, FileTransfer transfer, std::string_view verb) {
  RunState& state = runState();
  {
    std::lock_guard lock(state.mutex);
    state.notDone = commandLine.operands;
    state.verb = std::string(verb);
  }
  // The console: the streams the command was started with, and Ctrl+C.
  openCommandConsole(finishRun, interruptRun);

  // Every file before the port: a name that is wrong stops the whole run.
  bool allThere = true;
  for (const std::string& path : commandLine.operands) {
    if (fileCheck(path)) continue;
    printErrorLine(shownName(path) + ": " + std::string(failedCheckLine));
    allThere = false;
  }
  if (!allThere) {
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
    const FileEnd end = transfer(path, run);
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
  std::string name = fileNamePart(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

int runSendTextCommand(const CommandLine& commandLine, const ProgramAbout& about) {
  return runTransfers(commandLine, about, canBeRead, "Can't open file!", sendTextCommandFile,
                      "sent");
}

int runSendPictureCommand(const CommandLine& commandLine, const ProgramAbout& about) {
  return runTransfers(commandLine, about, canBeRead, "Can't open file!", sendPictureCommandFile,
                      "sent");
}

int runGetPictureCommand(const CommandLine& commandLine, const ProgramAbout& about) {
  return runTransfers(commandLine, about, canBeWritten, "Can't create file!", getPictureCommandFile,
                      "received");
}

namespace {

// What is wrong with convert's file names, if anything: OUT must say which
// of the two kinds it gets, and no output may be the input or the other
// output, however it is spelt.
std::string convertNamesProblem(const std::string& in, const std::string& out,
                                const std::optional<std::string>& preview) {
  if (!namesBmp(out) && !namesPng(out)) {
    return "convert needs OUT to end in .bmp or .png, not " + shownName(out);
  }
  if (namesSameFile(in, out))
    return "convert needs OUT to be another file than IN, not " + shownName(out);
  if (preview && (namesSameFile(*preview, in) || namesSameFile(*preview, out))) {
    return "option --preview needs a file other than IN and OUT, not " + shownName(*preview);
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
    printCommandAnswer(shownName(path) + ": Can't write file!\n", AnswerStream::Errors);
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
    printCommandAnswer(pictureFaultLine(name, conversion) + "\n", AnswerStream::Errors);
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
  return kExitDone;
}
