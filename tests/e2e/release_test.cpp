// The release packages as a user and a packager get them: cpack makes them
// from the build folders, the tests unpack them, run what is inside and
// check them the way a distribution does. The Debian packages from the
// release build and from the two ARM builds (hardened, as they ship; the
// ARM programs run under qemu-user), the .zip from the MinGW build; each
// part is skipped when its build folder is not configured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "e2e/release_packages.h"
#include "e2e/support/program_run.h"
#include "e2e/support/program_test.h"
#include "peer/standin.h"

namespace {

using e2e::TempFolder;
using release::linesOf;
using release::quoted;
using release::runCommand;

// A build whose Debian packages are checked.
struct DebianBuild {
  const char* name;
  std::filesystem::path folder;
  const char* setting;       // the CMake setting that names the folder
  std::string architecture;  // empty: this machine's own
  // What starts the build's programs here: nothing for this machine's, or
  // qemu-user on the architecture's own libraries (multiarch).
  std::vector<std::string> emulator;
};

void PrintTo(const DebianBuild& build, std::ostream* out) { *out << build.name; }

const DebianBuild kDebianBuilds[] = {
    {"Release", HP86_RELEASE_BUILD_DIR, "HP86_RELEASE_BUILD_DIR", "", {}},
    {"Arm64",
     HP86_ARM64_BUILD_DIR,
     "HP86_ARM64_BUILD_DIR",
     "arm64",
     {"/usr/bin/qemu-aarch64", "-L", "/"}},
    {"Armhf",
     HP86_ARMHF_BUILD_DIR,
     "HP86_ARMHF_BUILD_DIR",
     "armhf",
     {"/usr/bin/qemu-arm", "-L", "/"}},
};
const std::filesystem::path kWindowsBuild = HP86_WINDOWS_BUILD_DIR;
const std::filesystem::path kSource = HP86_SOURCE_DIR;
const std::string kVersion = HP86_PROJECT_VERSION;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The licence's copyright line, as LICENSE has it.
std::string copyrightLine() {
  for (const std::string& line : linesOf(e2e::readWholeFile(kSource / "LICENSE"))) {
    if (line.rfind("Copyright ", 0) == 0) return line;
  }
  return {};
}

// The two Debian packages of a build, made into a folder of the test's own.
struct DebianPackages {
  std::filesystem::path xfer;
  std::filesystem::path peer;
};

testing::AssertionResult makeDebianPackages(const DebianBuild& build, const TempFolder& folder,
                                            DebianPackages& packages) {
  const auto out = folder.path() / "packages";
  std::filesystem::create_directories(out);
  std::vector<std::filesystem::path> made;
  if (auto result = release::makePackages(build.folder, out, ".deb", made); !result) return result;
  std::vector<std::string> names;
  for (const auto& path : made) names.push_back(path.filename().string());
  const std::string architecture = build.architecture.empty()
                                       ? trimmed(runCommand("dpkg --print-architecture").output)
                                       : build.architecture;
  const std::vector<std::string> expected = {"hp86peer_" + kVersion + "_" + architecture + ".deb",
                                             "hp86xfer_" + kVersion + "_" + architecture + ".deb"};
  if (names != expected) {
    std::string listed;
    for (const auto& name : names) listed += " " + name;
    return testing::AssertionFailure() << "cpack made" << listed;
  }
  packages.peer = made[0];
  packages.xfer = made[1];
  return testing::AssertionSuccess();
}

std::string controlField(const std::filesystem::path& deb, const std::string& field) {
  return trimmed(runCommand("dpkg-deb -f " + quoted(deb.string()) + " " + field).output);
}

class DebianRelease : public testing::TestWithParam<DebianBuild> {
 protected:
  void SetUp() override {
    if (GetParam().folder.empty())
      GTEST_SKIP() << "no " << GetParam().name << " build configured (" << GetParam().setting
                   << ")";
  }
};

TEST_P(DebianRelease, PackagesHoldTheirFilesAndTheirProgramsRunOnceInstalled) {
  const DebianBuild& build = GetParam();
  TempFolder folder;
  DebianPackages debs;
  ASSERT_TRUE(makeDebianPackages(build, folder, debs));

  // Each package is for the architecture its programs were built for.
  const std::string architecture = build.architecture.empty()
                                       ? trimmed(runCommand("dpkg --print-architecture").output)
                                       : build.architecture;
  EXPECT_EQ(controlField(debs.xfer, "Architecture"), architecture);
  EXPECT_EQ(controlField(debs.peer, "Architecture"), architecture);

  // The stand-in needs the programs; the programs need only the system's
  // libraries, at the versions the binaries were linked against.
  EXPECT_EQ(controlField(debs.xfer, "Version"), kVersion);
  EXPECT_EQ(controlField(debs.peer, "Version"), kVersion);
  const std::string xferDepends = controlField(debs.xfer, "Depends");
  EXPECT_TRUE(contains(xferDepends, "libc6 (>= 2.")) << xferDepends;
  EXPECT_TRUE(contains(xferDepends, "libstdc++6 (>= ")) << xferDepends;
  EXPECT_FALSE(contains(xferDepends, "hp86peer")) << xferDepends;
  const std::string peerDepends = controlField(debs.peer, "Depends");
  EXPECT_TRUE(contains(peerDepends, "hp86xfer (= " + kVersion + ")")) << peerDepends;
  EXPECT_TRUE(contains(peerDepends, "libc6 (>= 2.")) << peerDepends;

  // Both installed into one scratch root, as a user installs them.
  const auto root = folder.path() / "root";
  for (const auto& deb : {debs.xfer, debs.peer}) {
    const auto unpack = runCommand("dpkg -x " + quoted(deb.string()) + " " + quoted(root.string()));
    ASSERT_EQ(unpack.status, 0) << unpack.output;
  }
  EXPECT_EQ(
      release::filesUnder(root),
      (std::vector<std::string>{"usr/bin/hp86peer",
                                "usr/bin/hp86textsend",
                                "usr/bin/hp86xfer",
                                "usr/share/bash-completion/completions/hp86peer",
                                "usr/share/bash-completion/completions/hp86textsend",
                                "usr/share/bash-completion/completions/hp86xfer",
                                "usr/share/doc/hp86peer/changelog.gz",
                                "usr/share/doc/hp86peer/copyright",
                                "usr/share/doc/hp86xfer/README.md",
                                "usr/share/doc/hp86xfer/changelog.gz",
                                "usr/share/doc/hp86xfer/copyright",
                                "usr/share/doc/hp86xfer/docs/pictures/gradient-atkinson.png",
                                "usr/share/doc/hp86xfer/docs/pictures/gradient-floyd-steinberg.png",
                                "usr/share/doc/hp86xfer/docs/pictures/gradient-ordered.png",
                                "usr/share/doc/hp86xfer/docs/pictures/line-art-threshold.png",
                                "usr/share/doc/hp86xfer/docs/pictures/line-art.png",
                                "usr/share/doc/hp86xfer/docs/pictures/logo-inverted.png",
                                "usr/share/doc/hp86xfer/docs/pictures/logo-plain.png",
                                "usr/share/doc/hp86xfer/docs/pictures/logo.png",
                                "usr/share/doc/hp86xfer/docs/protocol.md",
                                "usr/share/lintian/overrides/hp86peer",
                                "usr/share/lintian/overrides/hp86xfer",
                                "usr/share/man/man1/hp86peer.1.gz",
                                "usr/share/man/man1/hp86textsend.1.gz",
                                "usr/share/man/man1/hp86xfer.1.gz"}));
  EXPECT_TRUE(e2e::readWholeFile(root / "usr/share/doc/hp86xfer/README.md") ==
              e2e::readWholeFile(kSource / "README.md"))
      << "the packaged README differs from the source's";
  for (const std::string page : {"hp86xfer", "hp86textsend", "hp86peer"}) {
    SCOPED_TRACE(page);
    const auto unpacked = runCommand(
        "gzip -dc " + quoted((root / ("usr/share/man/man1/" + page + ".1.gz")).string()));
    ASSERT_EQ(unpacked.status, 0) << unpacked.output;
    EXPECT_TRUE(unpacked.output == e2e::readWholeFile(kSource / "docs" / (page + ".1")))
        << "the packaged manual page differs from docs/" << page << ".1";
  }

  // Every file of the system the manual pages name is one the packages
  // hold (\- is roff's minus).
  const std::regex systemPath(R"((/usr/[A-Za-z0-9_./-]*[A-Za-z0-9_/]))");
  int pathsNamed = 0;
  for (const std::string page : {"hp86xfer", "hp86textsend", "hp86peer"}) {
    std::string roff = e2e::readWholeFile(kSource / "docs" / (page + ".1"));
    roff = std::regex_replace(roff, std::regex(R"(\\-)"), "-");
    for (auto it = std::sregex_iterator(roff.begin(), roff.end(), systemPath);
         it != std::sregex_iterator(); ++it) {
      ++pathsNamed;
      EXPECT_TRUE(std::filesystem::exists(root / it->str().substr(1)))
          << page << ".1 names " << it->str() << ", which no package holds";
    }
  }
  EXPECT_GT(pathsNamed, 0) << "the manual pages name no file of the system";

  // The copyright file carries the licence: its copyright line and every
  // line of its text.
  const std::string line = copyrightLine();
  ASSERT_EQ(line.rfind("Copyright (c) ", 0), 0u) << "LICENSE has no copyright line";
  for (const std::string package : {"hp86xfer", "hp86peer"}) {
    SCOPED_TRACE(package);
    const std::string copyright =
        e2e::readWholeFile(root / "usr/share/doc" / package / "copyright");
    EXPECT_TRUE(contains(
        copyright, "\nCopyright: " + line.substr(std::string("Copyright (c) ").size()) + "\n"))
        << copyright;
    EXPECT_TRUE(contains(copyright, "\nLicense: Expat\n")) << copyright;
    bool pastCopyright = false;
    for (const std::string& licenceLine : linesOf(e2e::readWholeFile(kSource / "LICENSE"))) {
      if (pastCopyright && !licenceLine.empty()) {
        EXPECT_TRUE(contains(copyright, "\n " + licenceLine + "\n")) << "missing: " << licenceLine;
      }
      pastCopyright = pastCopyright || licenceLine == line;
    }
  }

  // The installed sender against the stand-in, as a user would run it.
  const std::string text = "10 PRINT \"HELLO\"\r\n20 GOTO 10\r\n";
  folder.writeFile("hello.txt", text);
  {
    auto peer = StandIn::create();
    ASSERT_TRUE(peer) << "no pseudo-terminal for the stand-in";
    e2e::ProgramOptions options;
    const std::string sender = (root / "usr/bin/hp86textsend").string();
    options.program = sender;
    if (!build.emulator.empty()) {
      options.program = build.emulator.front();
      options.arguments.assign(build.emulator.begin() + 1, build.emulator.end());
      options.arguments.push_back(sender);
    }
    options.workingFolder = folder.path();
    options.environment = {{"HP86_COM1", peer->slavePath()}};
    auto run = e2e::startRun(options);
    ASSERT_TRUE(run);
    ASSERT_TRUE(
        run->waitForOutput("SerialPort COM1 opened with success\r\nSpeed is set to 9600\r\n"));
    ASSERT_TRUE(run->write("hello.txt\n"));
    ASSERT_TRUE(run->waitForOutput("HP86 file name             : "));
    ASSERT_TRUE(peer->start(PeerPlay::ReceiveText));
    ASSERT_TRUE(run->write("HELLO\n"));
    ASSERT_TRUE(run->waitForOutput("\r\nFile sent!\r\n\r\nENTER to quit...\r\n"));
    ASSERT_TRUE(run->write("\n"));
    EXPECT_TRUE(e2e::endsWithCodeZero(*run));
    ASSERT_TRUE(peer->waitPlayDone(e2e::kDefaultDeadline)) << "waiting for the K1 play to end";
    const PeerReceivedText got = peer->receivedText();
    EXPECT_EQ(got.hpName, "HELLO");
    EXPECT_EQ(got.lineCount, "2");
    EXPECT_EQ(got.lines, (std::vector<std::string>{"10 PRINT \"HELLO\"", "20 GOTO 10"}));
  }

  // The installed stand-in finds the installed hp86xfer beside it and plays
  // the HP-86B for its menu entry 1. (Under qemu-user the host cannot start
  // the ARM program that the ARM stand-in starts.)
  if (!build.emulator.empty()) return;
  const auto store = folder.path() / "store";
  // hp86peer sets HP86_COM1 for the program it runs; this one is never used.
  e2e::ProgramOptions options = e2e::optionsFor((root / "usr/bin/hp86peer").string(), folder.path(),
                                                folder.missingPath().string());
  options.arguments = {"--store", store.string()};
  options.console = e2e::ConsoleKind::Terminal;
  auto run = e2e::startRun(options);
  ASSERT_TRUE(run);
  ASSERT_TRUE(run->waitForOutput("Your choice : "));
  ASSERT_TRUE(run->write("1\r"));
  ASSERT_TRUE(e2e::sendTextThroughPeer(*run, folder.path() / "hello.txt", "PROG"));
  ASSERT_TRUE(
      run->waitForOutput("hp86peer: The HP-86B stand-in received PROG (2 lines), stored as " +
                         (store / "PROG.txt").string()));
  EXPECT_TRUE(e2e::endsWithCodeZero(*run));
  EXPECT_EQ(e2e::readWholeFile(store / "PROG.txt"), "10 PRINT \"HELLO\"\n20 GOTO 10\n");
}

TEST_P(DebianRelease, PackagesPassLintianWithNoErrorAndNoWarning) {
  TempFolder folder;
  DebianPackages debs;
  ASSERT_TRUE(makeDebianPackages(GetParam(), folder, debs));
  // Informational and pedantic tags, and the ones the packages override, are
  // shown for the record; errors and warnings fail the run, and lintian's
  // own status says so as well as its lines.
  const auto lintian = runCommand(
      "lintian --info --display-info --pedantic --show-overrides "
      "--fail-on error,warning " +
          quoted(debs.xfer.string()) + " " + quoted(debs.peer.string()),
      300);
  std::vector<std::string> faults;
  for (const std::string& line : linesOf(lintian.output)) {
    if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) faults.push_back(line);
  }
  EXPECT_EQ(lintian.status, 0) << lintian.output;
  EXPECT_TRUE(faults.empty()) << lintian.output;
  std::cout << lintian.output;
}

// What a stripped, hardened program shows to readelf.
struct ElfCheck {
  const char* what;
  const char* readelfOptions;
  const char* mustShow;     // empty: no line needs to show
  const char* mustNotShow;  // empty: nothing is forbidden
};

const ElfCheck kElfChecks[] = {
    {"BIND_NOW", "-dW", "(FLAGS) BIND_NOW", ""},
    {"PIE", "-dW", "Flags: NOW PIE", ""},
    {"position-independent executable", "-hW", "DYN (Position-Independent Executable file)", ""},
    {"GNU_RELRO", "-lW", "GNU_RELRO", ""},
    {"no debugging information", "-SW", "", ".debug_"},
    {"no symbol table (stripped)", "-SW", "", ".symtab"},
    {"no compiler notes", "-SW", "", ".comment"},
};

TEST_P(DebianRelease, ProgramsAreStrippedAndHardened) {
  TempFolder folder;
  DebianPackages debs;
  ASSERT_TRUE(makeDebianPackages(GetParam(), folder, debs));
  const auto root = folder.path() / "root";
  for (const auto& deb : {debs.xfer, debs.peer}) {
    const auto unpack = runCommand("dpkg -x " + quoted(deb.string()) + " " + quoted(root.string()));
    ASSERT_EQ(unpack.status, 0) << unpack.output;
  }
  for (const std::string program : {"hp86xfer", "hp86textsend", "hp86peer"}) {
    const auto path = root / "usr/bin" / program;
    for (const ElfCheck& check : kElfChecks) {
      SCOPED_TRACE(program + ": " + check.what);
      const auto readelf =
          runCommand(std::string("readelf ") + check.readelfOptions + " " + quoted(path.string()));
      ASSERT_EQ(readelf.status, 0) << readelf.output;
      // Its columns are as wide as the addresses: runs of spaces count as one.
      std::string shown;
      for (const char c : readelf.output) {
        if (c != ' ' || shown.empty() || shown.back() != ' ') shown.push_back(c);
      }
      if (*check.mustShow != '\0') {
        EXPECT_TRUE(contains(shown, check.mustShow)) << readelf.output;
      }
      if (*check.mustNotShow != '\0') {
        EXPECT_FALSE(contains(readelf.output, check.mustNotShow)) << readelf.output;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DebianRelease, testing::ValuesIn(kDebianBuilds),
                         [](const testing::TestParamInfo<DebianBuild>& row) {
                           return std::string(row.param.name);
                         });

// The Windows .zip, unpacked into the test's folder.
testing::AssertionResult unpackWindowsZip(const TempFolder& folder, std::filesystem::path& zip,
                                          std::filesystem::path& unpacked) {
  const auto out = folder.path() / "packages";
  unpacked = folder.path() / "unpacked";
  std::filesystem::create_directories(out);
  if (auto result = release::makePackage(kWindowsBuild, out, ".zip", zip); !result) return result;
  const auto unzip =
      runCommand("unzip -q " + quoted(zip.string()) + " -d " + quoted(unpacked.string()));
  if (unzip.status != 0) return testing::AssertionFailure() << "unzip: " << unzip.output;
  return testing::AssertionSuccess();
}

#define SKIP_WITHOUT_WINDOWS_BUILD() \
  if (kWindowsBuild.empty()) GTEST_SKIP() << "no MinGW build configured (HP86_WINDOWS_BUILD_DIR)"

// The words of commands a Windows user has not got, each as a word of its
// own (or a path's start), for the zip's README.
const std::vector<std::string> kLinuxOnlyWords = {
    "apt",   "apt-get", "sudo",    "bash",      "sh",    "dpkg",  "man",     "ls",
    "chmod", "adduser", "usermod", "dialout",   "cmake", "cpack", "/dev/",   "/usr/",
    "~/",    "$HOME",   "$USER",   "HP86_COM1", ".deb",  "wine",  "xdg-open"};

// Words of the text: runs of letters, digits and the characters a command
// or a path is made of.
std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text + " ") {
    const bool part = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
                      c == '/' || c == '~' || c == '$' || c == '.';
    if (part) {
      word.push_back(c);
      continue;
    }
    while (!word.empty() && word.back() == '.') word.pop_back();
    if (!word.empty()) words.push_back(word);
    word.clear();
  }
  return words;
}

TEST(Release, WindowsZipHoldsOneFolderWithTheTwoProgramsTheReadmesAndTheLicence) {
  SKIP_WITHOUT_WINDOWS_BUILD();
  TempFolder folder;
  std::filesystem::path zip;
  std::filesystem::path unpacked;
  ASSERT_TRUE(unpackWindowsZip(folder, zip, unpacked));

  // One folder, named for the version: what a user unzips lands in it.
  const std::string top = "hp86xfer-" + kVersion + "/";
  const auto listing = runCommand("unzip -Z1 " + quoted(zip.string()));
  ASSERT_EQ(listing.status, 0) << listing.output;
  std::vector<std::string> names = linesOf(listing.output);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{top, top + "LICENSE.txt", top + "PROTOCOL.txt",
                                             top + "README.txt", top + "hp86textsend.exe",
                                             top + "hp86xfer.exe"}));

  // The texts with CR LF line ends, for Notepad, and otherwise their
  // sources' bytes.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"README.txt", e2e::readWholeFile(kSource / "packaging/windows/README.txt")},
      {"LICENSE.txt", e2e::readWholeFile(kSource / "LICENSE")},
      {"PROTOCOL.txt", ""}};
  for (const auto& [packed, original] : texts) {
    SCOPED_TRACE(packed);
    const std::string bytes = e2e::readWholeFile(unpacked / top / packed);
    ASSERT_FALSE(bytes.empty());
    std::size_t lineEnds = 0;
    for (std::size_t at = 0; (at = bytes.find('\n', at)) != std::string::npos; ++at, ++lineEnds) {
      ASSERT_TRUE(at > 0 && bytes[at - 1] == '\r')
          << "a line feed without a carriage return at byte " << at;
    }
    if (original.empty()) continue;
    EXPECT_EQ(lineEnds,
              static_cast<std::size_t>(std::count(original.begin(), original.end(), '\n')));
    std::string withoutCarriageReturns = bytes;
    std::erase(withoutCarriageReturns, '\r');
    EXPECT_TRUE(withoutCarriageReturns == original) << packed << " differs from its source";
  }

  // PROTOCOL.txt is docs/protocol.md as plain text for Notepad: no Markdown
  // fences, pipe tables, inline code marks or links, yet every heading,
  // table row and example line of it; its one link to the Linux README
  // points into README.txt instead.
  std::string plain = e2e::readWholeFile(unpacked / top / "PROTOCOL.txt");
  std::erase(plain, '\r');
  const std::string protocol = e2e::readWholeFile(kSource / "docs/protocol.md");
  ASSERT_NE(protocol.find("The README tells how to read a log ([The line log]"), std::string::npos)
      << "protocol.md no longer links the README's line log";
  EXPECT_NE(plain.find("README.txt tells how to read a log (\"Keeping a line log\")."),
            std::string::npos);
  for (const std::string& line : linesOf(plain)) {
    EXPECT_FALSE(line.starts_with("```")) << "a code fence: " << line;
    EXPECT_FALSE(line.starts_with("|")) << "a pipe table's row: " << line;
    EXPECT_EQ(line.find('`'), std::string::npos) << "an inline code mark: " << line;
    EXPECT_EQ(line.find("]("), std::string::npos) << "a Markdown link: " << line;
    EXPECT_FALSE(line.starts_with("#")) << "a Markdown heading: " << line;
  }
  for (const std::string& line : linesOf(protocol)) {
    if (line.starts_with("## ")) {
      const std::string heading = line.substr(3);
      EXPECT_NE(plain.find("\n" + heading + "\n" + std::string(heading.size(), '-') + "\n"),
                std::string::npos)
          << "no heading " << heading;
    } else if (line.starts_with("PC > HP  ") || line.starts_with("HP > PC  ")) {
      EXPECT_NE(plain.find("\n    " + line + "\n"), std::string::npos) << "no example line " << line;
    } else if (line.starts_with("| 9-pin DTE | 25-pin DCE |")) {
      EXPECT_NE(plain.find("  9-pin DTE    25-pin DCE"), std::string::npos)
          << "the cable table's row is not in columns";
    }
  }

  // README.txt is for Windows: at most 78 columns, and no command a
  // Windows user lacks.
  const std::string readme = e2e::readWholeFile(unpacked / top / "README.txt");
  int lineNumber = 0;
  for (std::string line : linesOf(readme)) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_LE(line.size(), 78u) << "README.txt line " << lineNumber << ": " << line;
    EXPECT_EQ(line.find('\t'), std::string::npos) << "a tab in README.txt line " << lineNumber;
  }
  for (const std::string& word : wordsOf(readme)) {
    for (const std::string& linuxOnly : kLinuxOnlyWords) {
      const bool isPath = linuxOnly.back() == '/' || linuxOnly.front() == '~';
      EXPECT_FALSE(isPath ? word.find(linuxOnly) != std::string::npos : word == linuxOnly)
          << "README.txt says " << word;
    }
  }
  // What it must tell a Windows user.
  for (const std::string part :
       {"hp86xfer.exe", "Double-click", "console window", "--port COM4", "Device Manager",
        "--list-ports", "--check-port", "--log", "PROTOCOL.txt",
        "Error, can't open the serial port: COM4", "Serial link lost, transfer stopped!",
        "send-text", "send-picture", "get-picture", "convert", "%ERRORLEVEL%",
        // The first day: unpacking, SmartScreen, the adapters' drivers,
        // PowerShell, the exit code of a windowed program, Notepad's UTF-8.
        "Extract All", "SmartScreen", "FTDI", "Prolific", "CH340", ".\\hp86xfer.exe",
        "start /wait", "Start-Process -Wait -PassThru", "ExitCode", "UTF-8", "ENTER to close..."}) {
    EXPECT_TRUE(contains(readme, part)) << "README.txt does not mention " << part;
  }
}

TEST(Release, WindowsProgramsAreStaticStrippedAndCarryTheirVersionAndIcon) {
  SKIP_WITHOUT_WINDOWS_BUILD();
  TempFolder folder;
  std::filesystem::path zip;
  std::filesystem::path unpacked;
  ASSERT_TRUE(unpackWindowsZip(folder, zip, unpacked));
  const auto programs = unpacked / ("hp86xfer-" + kVersion);

  // FILEVERSION as windres writes it: "1, 0, 0, 0" for 1.0.0.
  std::string versionRecord;
  for (const char c : kVersion + ".0") {
    if (c == '.') {
      versionRecord += ", ";
    } else {
      versionRecord.push_back(c);
    }
  }
  const std::string copyright = copyrightLine();
  ASSERT_FALSE(copyright.empty()) << "LICENSE has no copyright line";

  for (const std::string program : {"hp86xfer", "hp86textsend"}) {
    SCOPED_TRACE(program);
    const auto exe = programs / (program + ".exe");

    // Static: the only DLLs it needs are Windows' own, none of the
    // compiler's run-time DLLs (libstdc++, libgcc, libwinpthread).
    const auto imports = runCommand("x86_64-w64-mingw32-objdump -p " + quoted(exe.string()));
    ASSERT_EQ(imports.status, 0) << imports.output;
    EXPECT_TRUE(contains(imports.output, "DLL Name: KERNEL32.dll")) << imports.output;
    std::string lowered = imports.output;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_FALSE(contains(lowered, "dll name: lib")) << "needs a run-time DLL:\n" << imports.output;

    // Stripped: no debugging sections, no symbol table; the build's own
    // copy keeps them.
    const auto sections = runCommand("x86_64-w64-mingw32-objdump -h " + quoted(exe.string()));
    ASSERT_EQ(sections.status, 0) << sections.output;
    EXPECT_FALSE(contains(sections.output, ".debug_")) << sections.output;
    const auto symbols = runCommand("x86_64-w64-mingw32-objdump -t " + quoted(exe.string()));
    EXPECT_TRUE(contains(symbols.output, "no symbols")) << symbols.output.substr(0, 2000);
    const auto built = runCommand("x86_64-w64-mingw32-objdump -h " +
                                  quoted((kWindowsBuild / (program + ".exe")).string()));
    EXPECT_TRUE(contains(built.output, ".debug_"))
        << "the build's copy has no debugging sections to strip";

    // The resources, read back by the MinGW resource compiler.
    const auto resources =
        runCommand("x86_64-w64-mingw32-windres -i " + quoted(exe.string()) + " -O rc");
    ASSERT_EQ(resources.status, 0) << resources.output;
    const std::string& rc = resources.output;
    EXPECT_TRUE(contains(rc, "1 VERSIONINFO")) << "no version record";
    EXPECT_TRUE(contains(rc, "FILEVERSION " + versionRecord + "\n"))
        << "file version " << versionRecord;
    EXPECT_TRUE(contains(rc, "PRODUCTVERSION " + versionRecord + "\n"))
        << "product version " << versionRecord;
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"FileVersion", kVersion},
                                                          {"ProductVersion", kVersion},
                                                          {"ProductName", "hp86xfer"},
                                                          {"InternalName", program},
                                                          {"OriginalFilename", program + ".exe"},
                                                          {"LegalCopyright", copyright}}) {
      EXPECT_TRUE(contains(rc, "VALUE \"" + name + "\", \"" + value + "\"\n"))
          << name << " should be " << value;
    }
    EXPECT_TRUE(contains(rc, "VALUE \"FileDescription\", \"")) << "no file description";
    EXPECT_TRUE(contains(rc, "/* RT_GROUP_ICON */")) << "no icon";
    EXPECT_TRUE(contains(rc, "/* RT_MANIFEST */")) << "no manifest";
    EXPECT_TRUE(contains(rc, "Microsoft.Windows.Common-Controls"))
        << "the manifest asks for no common controls";
  }
}

}  // namespace
