// The picture commands of hp86xfer: send-picture, get-picture, the files
// given alone (pictures and texts), and convert.
#include "run/picture_commands.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/stop_request.h"
#include "files/file_access.h"
#include "graph/screen_bmp.h"
#include "link/first_wait.h"
#include "link/serial_link.h"
#include "picture/picture.h"
#include "run/command_files.h"
#include "run/transfer_meter.h"

namespace {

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
  HeaderCheckResult check = checkScreenBmpHeader(path, run.transferBuffer);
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
  printAlertLine("Press K2 to start receiving on the HP! (" + shownName(path, personStream()) + ")",
                 personStream());
  armFirstWait(firstWaitOf("K2", run));
  TransferMeter meter("Row", kScreenHeight, kGraphRowSize * kScreenHeight);
  const RowDone rowDone = [&](int row) {
    if (row == 1) {
      meter.start();
      markUnderWay(path);
    }
    meter.update(row, kGraphRowSize * static_cast<std::uint64_t>(row));
  };
  const bool sent =
      check.outcome == HeaderCheck::Passed
          ? sendScreenRows(check, run.transferBuffer, rowDone)
          : sendScreenPicture(bytesOf(conversion.screenBmp), run.transferBuffer, rowDone);
  meter.clear();
  if (!sent) {
    if (stopRequested() != StopReason::None) return FileEnd::Stopped;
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
  printAlertLine(
      "Press K3 to start sending from the HP! (into " + shownName(path, personStream()) + ")",
      personStream());
  armFirstWait(firstWaitOf("K3", run));
  TransferMeter meter("Row", kScreenHeight, kGraphRowSize * kScreenHeight);
  const bool received = receiveScreenRows(run.transferBuffer, [&](int row) {
    if (row == 1) {
      meter.start();
      markUnderWay(path);
    }
    meter.update(row, kGraphRowSize * static_cast<std::uint64_t>(row));
  });
  meter.clear();
  if (!received) {
    if (stopRequested() != StopReason::None) return FileEnd::Stopped;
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

// Files given alone: the HP name's rule holds for those that go as texts.
std::optional<std::string> refuseBadHpNameOfText(const std::string& path,
                                                 const CommandLine& commandLine) {
  if (isPictureFile(path)) return std::nullopt;
  return refuseBadHpName(path, commandLine);
}

}  // namespace

int runSendPictureCommand(const CommandLine& commandLine, const ProgramAbout& about) {
  return runTransfers(commandLine, about,
                      {canBeRead, refuseNothing, sendPictureCommandFile, "sent", kScreenBmpSize});
}

int runSendFilesCommand(const CommandLine& commandLine, const ProgramAbout& about) {
  return runTransfers(
      commandLine, about,
      {canBeRead, refuseBadHpNameOfText, sendAnyCommandFile, "sent", kScreenBmpSize});
}

int runGetPictureCommand(const CommandLine& commandLine, const ProgramAbout& about) {
  return runTransfers(
      commandLine, about,
      {canBeWritten, refuseNothing, getPictureCommandFile, "received", kScreenBmpSize});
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
  // The drawing goes with the answer: on Windows a command's answer has
  // the console only while it is written.
  UnicodeDrawing drawing;
  if (commandLine.show) {
    drawing = [screen](std::size_t columns) { return screenBrailleLines(screen, columns); };
  }
  printCommandAnswer(said, AnswerStream::Output, drawing);
  return kExitDone;
}
