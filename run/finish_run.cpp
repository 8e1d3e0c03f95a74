/*
 * Gathers the ways a run ends: the refused log and the stop both pass through finishRun, which
 * restores the console's colours before closing link and log.
 */
#include "run/finish_run.h"

#include "console/console.h"
#include "console/stop_request.h"
#include "files/file_access.h"
#include "link/line_log.h"
#include "link/serial_link.h"

void finishRun() {
  restoreConsoleColours();
  closeSerialLink();
  closeLineLog();
}

void waitForEnterToQuit() {
  printLine({});
  printLine("ENTER to quit...");
  readLine();
}

int endWithLogRefused(std::string_view path) {
  constexpr int kExitLogIsTheFile = 1;
  printLine("Can't use " + outsideText(fileNamePart(path), TextSource::FileName) +
            ": it is the line log (--log). Nothing sent or received.");
  waitForEnterToQuit();
  // A stop may arrive during the wait for Enter; it then decides the exit instead of code 1, and
  // endAfterStop cleans up itself.
  if (stopAsked()) return endAfterStop();
  finishRun();
  return kExitLogIsTheFile;
}

bool stopAsked() { return stopRequested() != StopReason::None; }

int endAfterStop() {
  finishRun();
  return endStoppedRun(stopRequested());
}
