// The Windows .zip as a user gets it: made by cpack from the MinGW build,
// unzipped into a folder of its own, and its hp86xfer.exe started from the
// folder the archive makes, under Wine, with nothing of the build folder
// beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/release_packages.h"
#include "e2e/support/program_run.h"
#include "wine/wine_session.h"

namespace {

using namespace std::chrono_literals;
using release::quoted;

TEST(ReleaseZipWine, UnzippedXferReachesItsMenu) {
  e2e::TempFolder folder;
  const auto out = folder.path() / "packages";
  const auto unpacked = folder.path() / "unpacked";
  std::filesystem::create_directories(out);
  std::filesystem::path zip;
  ASSERT_TRUE(release::makePackage(HP86_WINDOWS_BUILD_DIR, out, ".zip", zip));
  const auto unzip =
      release::runCommand("unzip -q " + quoted(zip.string()) + " -d " + quoted(unpacked.string()));
  ASSERT_EQ(unzip.status, 0) << unzip.output;

  wine::WineSession session;
  ASSERT_TRUE(session.ready()) << session.lastError();
  wine::ProgramStart unpackedXfer("hp86xfer.exe");
  unpackedXfer.folder = (unpacked / ("hp86xfer-" HP86_PROJECT_VERSION)).string();
  ASSERT_TRUE(session.startProgram(unpackedXfer)) << session.lastError();
  const auto screen = session.waitForText("Your choice : ");
  ASSERT_TRUE(screen) << session.lastError();
  const auto title = session.readTitle();
  ASSERT_TRUE(title) << session.lastError();
  EXPECT_EQ(*title, "HP86 files");
  EXPECT_TRUE(screen->find("\xBA  Send files to the HP86B  \xBA\xB0")) << "the banner";
  EXPECT_TRUE(screen->find(" 1: SEND TEXT file")) << "the menu";
  EXPECT_TRUE(screen->find(" 3: Get GRAPH")) << "the menu";

  // Ctrl+C at the menu ends it before the port is ever opened.
  ASSERT_TRUE(session.pressCtrlC()) << session.lastError();
  EXPECT_TRUE(session.waitForExit())
      << "waiting for hp86xfer.exe to end after Ctrl+C: " << session.lastError();
}

}  // namespace
