// The release packages as a user gets them: cpack makes them from the
// build folders, the test unpacks them and runs what is inside. The Debian
// package from this build, and the .zip from the MinGW build when one is
// configured (its hp86xfer.exe is run under Wine by the Wine tests).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/release_packages.h"
#include "e2e/support/program_run.h"
#include "peer/standin.h"

namespace {

using e2e::TempFolder;
using e2e::visible;
using release::quoted;
using release::runCommand;

const std::filesystem::path kNativeBuild = std::filesystem::path(HP86XFER_PATH).parent_path();
const std::filesystem::path kReadme = std::filesystem::path(HP86_SOURCE_DIR) / "README.md";

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST(Release, DebianPackageInstallsIntoAScratchRootAndItsTextSenderSendsAFile) {
  TempFolder folder;
  const auto out = folder.path() / "packages";
  const auto root = folder.path() / "root";
  std::filesystem::create_directories(out);
  std::filesystem::path deb;
  ASSERT_TRUE(release::makePackage(kNativeBuild, out, ".deb", deb));

  // Its control fields name the package and this machine's architecture.
  const auto fields = runCommand("dpkg-deb -f " + quoted(deb.string()) + " Package");
  EXPECT_EQ(trimmed(fields.output), "hp86xfer");
  const auto architecture = runCommand("dpkg --print-architecture");
  EXPECT_EQ(trimmed(runCommand("dpkg-deb -f " + quoted(deb.string()) + " Architecture").output),
            trimmed(architecture.output));

  const auto unpack = runCommand("dpkg -x " + quoted(deb.string()) + " " + quoted(root.string()));
  ASSERT_EQ(unpack.status, 0) << unpack.output;
  EXPECT_EQ(release::filesUnder(root),
            (std::vector<std::string>{"usr/bin/hp86peer", "usr/bin/hp86textsend", "usr/bin/hp86xfer",
                                      "usr/share/doc/hp86xfer/README.md"}));
  EXPECT_TRUE(e2e::readWholeFile(root / "usr/share/doc/hp86xfer/README.md") == e2e::readWholeFile(kReadme))
      << "the packaged README differs from the source's";

  // The installed sender against the stand-in, as a user would run it.
  const std::string text = "10 PRINT \"HELLO\"\r\n20 GOTO 10\r\n";
  folder.writeFile("hello.txt", text);
  auto peer = StandIn::create();
  ASSERT_TRUE(peer) << "no pseudo-terminal for the stand-in";
  e2e::ProgramOptions options;
  options.program = (root / "usr/bin/hp86textsend").string();
  options.workingFolder = folder.path();
  options.environment = {{"HP86_COM1", peer->slavePath()}};
  std::string problem;
  auto run = e2e::ProgramRun::start(options, problem);
  ASSERT_TRUE(run) << problem;
  ASSERT_TRUE(run->waitForOutput("SerialPort COM1 opened with success\r\nSpeed is set to 9600\r\n"));
  ASSERT_TRUE(run->write("hello.txt\n"));
  ASSERT_TRUE(run->waitForOutput("HP86 file name             : "));
  ASSERT_TRUE(peer->start(PeerPlay::ReceiveText));
  ASSERT_TRUE(run->write("HELLO\n"));
  ASSERT_TRUE(run->waitForOutput("\r\nFile sent!\r\n\r\nENTER to quit...\r\n"));
  ASSERT_TRUE(run->write("\n"));
  e2e::ProgramEnd end;
  ASSERT_TRUE(run->waitForEnd(end));
  EXPECT_TRUE(end.exited && end.code == 0) << "the run " << end.describe();

  ASSERT_TRUE(peer->waitPlayDone(e2e::kDefaultDeadline)) << "waiting for the K1 play to end";
  const PeerReceivedText got = peer->receivedText();
  EXPECT_EQ(got.hpName, "HELLO");
  EXPECT_EQ(got.lineCount, "2");
  EXPECT_EQ(got.lines, (std::vector<std::string>{"10 PRINT \"HELLO\"", "20 GOTO 10"}));
}

TEST(Release, WindowsZipHoldsExactlyTheTwoStaticProgramsAndTheReadme) {
  const std::filesystem::path windowsBuild = HP86_WINDOWS_BUILD_DIR;
  if (windowsBuild.empty()) GTEST_SKIP() << "no MinGW build configured (HP86_WINDOWS_BUILD_DIR)";
  TempFolder folder;
  const auto out = folder.path() / "packages";
  const auto unpacked = folder.path() / "unpacked";
  std::filesystem::create_directories(out);
  std::filesystem::path zip;
  ASSERT_TRUE(release::makePackage(windowsBuild, out, ".zip", zip));

  // Flat: what a user unzips is what runs, with nothing else beside it.
  const auto listing = runCommand("unzip -Z1 " + quoted(zip.string()));
  ASSERT_EQ(listing.status, 0) << listing.output;
  std::vector<std::string> names;
  for (std::size_t at = 0; at < listing.output.size();) {
    const std::size_t end = listing.output.find('\n', at);
    names.push_back(listing.output.substr(at, end - at));
    at = end == std::string::npos ? listing.output.size() : end + 1;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"README.md", "hp86textsend.exe", "hp86xfer.exe"}));

  const auto unzip = runCommand("unzip -q " + quoted(zip.string()) + " -d " + quoted(unpacked.string()));
  ASSERT_EQ(unzip.status, 0) << unzip.output;
  for (const std::string program : {"hp86xfer.exe", "hp86textsend.exe"}) {
    SCOPED_TRACE(program);
    EXPECT_TRUE(e2e::readWholeFile(unpacked / program) == e2e::readWholeFile(windowsBuild / program))
        << "the packed program differs from the build's";
    // Static: the only DLLs it needs are Windows' own, none of the
    // compiler's run-time DLLs (libstdc++, libgcc, libwinpthread).
    const auto imports = runCommand("x86_64-w64-mingw32-objdump -p " + quoted((unpacked / program).string()));
    ASSERT_EQ(imports.status, 0) << imports.output;
    EXPECT_NE(imports.output.find("DLL Name: KERNEL32.dll"), std::string::npos) << imports.output;
    std::string lowered = imports.output;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_EQ(lowered.find("dll name: lib"), std::string::npos) << "needs a run-time DLL:\n" << imports.output;
  }
  EXPECT_TRUE(e2e::readWholeFile(unpacked / "README.md") == e2e::readWholeFile(kReadme))
      << "the packed README differs from the source's";
}

}  // namespace
