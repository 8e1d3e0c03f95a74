// hp86xfer.exe's Open dialog under Wine, driven through the X display as a
// user drives it. (A new name for a file to save is taken: the receive tests
// choose one.)
#include <gtest/gtest.h>

#include <string>

#include "wine/wine_runs.h"
#include "wine/wine_session.h"

namespace {

// A name that is not there, typed into the dialog of a file to send: the
// dialog says so in a message box and stays open; closed then, the run goes
// on as cancelled, not to a failed open.
TEST(ChooserWine, MissingFileToSendKeepsTheDialogOpen) {
  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  ASSERT_TRUE(session.startProgram("hp86xfer.exe")) << session.lastError();
  ASSERT_TRUE(session.waitForText("Your choice : ")) << session.lastError();
  ASSERT_TRUE(session.typeIntoConsole("1\r")) << session.lastError();
  const auto dialog = session.waitForWindow("Text to send");
  ASSERT_TRUE(dialog) << session.lastError();
  ASSERT_TRUE(session.typeIntoWindow(*dialog, wine_runs::windowsPathOf(session, "gone.txt")))
      << session.lastError();
  ASSERT_TRUE(session.pressKeyInWindow(*dialog, "Return")) << session.lastError();

  // The message box, without a title of its own, is the program's second
  // window.
  const auto withMessage = session.waitForWindowsOf("hp86xfer.exe", 2);
  ASSERT_TRUE(withMessage) << session.lastError();
  const std::string message =
      withMessage->front() == *dialog ? withMessage->back() : withMessage->front();
  ASSERT_TRUE(session.pressKeyInWindow(message, "Return")) << session.lastError();
  const auto dialogAlone = session.waitForWindowsOf("hp86xfer.exe", 1);
  ASSERT_TRUE(dialogAlone) << session.lastError();
  EXPECT_EQ(dialogAlone->front(), *dialog) << "the dialog itself still up";

  ASSERT_TRUE(session.pressKeyInWindow(*dialog, "Escape")) << session.lastError();
  ASSERT_TRUE(session.waitForWindowGone("Text to send")) << session.lastError();
  const auto end = wine_runs::waitForEndPrompt(session);
  ASSERT_TRUE(end) << session.lastError();
  EXPECT_TRUE(end->find("Selection cancelled"));
  EXPECT_FALSE(end->find("Can't open file!"));
  ASSERT_TRUE(wine_runs::quitWithCodeZero(session));
}

}  // namespace
