// What the Wine transfer and fault tests share: the steps a user takes in
// hp86xfer.exe and hp86textsend.exe (menu answer, the Open dialog, the HP
// file name, the end prompt). The same transfer by the native program, for
// comparing the two builds byte for byte, runs in the end-to-end fixture
// (e2e/support/program_test.h).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "e2e/support/program_run.h"
#include "e2e/support/program_test.h"
#include "peer/standin.h"
#include "wine/wine_session.h"

namespace wine_runs {

using namespace std::chrono_literals;

// A whole picture under Wine: 240 exchanges through Wine's serial layer,
// each turn of the waits a 1 ms sleep; a busy machine slows that down.
inline constexpr std::chrono::milliseconds kTransferDeadline = 120s;

// Types the path into the Open dialog of that title and presses Enter, as
// a user who knows the file's name does.
inline testing::AssertionResult chooseInDialog(wine::WineSession& session, std::string_view title,
                                               const std::string& windowsPath) {
  const auto dialog = session.waitForWindow(title);
  if (!dialog) return testing::AssertionFailure() << session.lastError();
  if (!session.typeIntoWindow(*dialog, windowsPath) ||
      !session.pressKeyInWindow(*dialog, "Return") || !session.waitForWindowGone(title)) {
    return testing::AssertionFailure() << session.lastError();
  }
  return testing::AssertionSuccess();
}

// hp86xfer.exe from its start to the chooser's path taken: the menu
// answer, then the path typed into the dialog the answer opens.
inline testing::AssertionResult startXferAndChoose(wine::WineSession& session,
                                                   std::string_view answer,
                                                   std::string_view dialogTitle,
                                                   const std::string& windowsPath) {
  if (!session.startProgram("hp86xfer.exe") || !session.waitForText("Your choice : ") ||
      !session.typeIntoConsole(std::string(answer) + "\r")) {
    return testing::AssertionFailure() << session.lastError();
  }
  return chooseInDialog(session, dialogTitle, windowsPath);
}

// The run's last screen, once it shows the end prompt.
inline std::optional<wine::ConsoleScreen> waitForEndPrompt(
    wine::WineSession& session, std::chrono::milliseconds limit = kTransferDeadline) {
  return session.waitForText("ENTER to quit...", limit);
}

// Enter at the end prompt, then the exit code 0.
inline testing::AssertionResult quitWithCodeZero(wine::WineSession& session) {
  if (!session.typeIntoConsole("\r")) return testing::AssertionFailure() << session.lastError();
  const auto code = session.waitForExit();
  if (!code) return testing::AssertionFailure() << session.lastError();
  if (*code != 0) return testing::AssertionFailure() << "the program exited with " << *code;
  return testing::AssertionSuccess();
}

// The Windows path of a file in the session's work folder.
inline std::string windowsPathOf(const wine::WineSession& session, const std::string& name) {
  return session.workFolderForWindows() + "\\" + name;
}

// Writes the bytes into a file of the session's work folder; its Windows
// path, or nothing when it could not be written.
inline std::string putInSession(const wine::WineSession& session, const std::string& name,
                                const std::string& bytes) {
  std::ofstream out(session.workFolder() + "/" + name, std::ios::binary);
  out << bytes;
  return out ? windowsPathOf(session, name) : std::string();
}

// hp86xfer.exe sends the picture through its menu to the stand-in's K2
// play, up to the end prompt with "Image sent!" on it. The program is left
// at that prompt, still holding the port, for the caller to look at the
// line before it quits.
inline testing::AssertionResult sendPictureToEndPrompt(wine::WineSession& session, StandIn& hp,
                                                       const std::string& picture) {
  const std::string windowsPath = putInSession(session, "picture.bmp", picture);
  if (windowsPath.empty()) {
    return testing::AssertionFailure() << "writing the picture into the session's folder";
  }
  if (auto chosen = startXferAndChoose(session, "2", "Image to send", windowsPath); !chosen) {
    return chosen;
  }
  if (!session.waitForText("Press K2 to start receiving on the HP!")) {
    return testing::AssertionFailure() << session.lastError();
  }
  if (!hp.start(PeerPlay::ReceivePicture)) {
    return testing::AssertionFailure() << "the stand-in's K2 play did not start";
  }
  if (!hp.waitPlayDone(kTransferDeadline)) {
    return testing::AssertionFailure()
           << "K2 play: " << hp.playProblem() << ", rows done " << hp.itemsDone();
  }
  const auto end = waitForEndPrompt(session);
  if (!end) return testing::AssertionFailure() << session.lastError();
  if (!end->find("Image sent!")) {
    return testing::AssertionFailure() << "no \"Image sent!\" on the console";
  }
  return testing::AssertionSuccess();
}

}  // namespace wine_runs
