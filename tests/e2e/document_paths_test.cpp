// Every link and path in the documents that ship, followed where each
// document is read: in the source tree (README.md, docs/protocol.md,
// bench/README.md), in the Debian package once unpacked (the README and
// protocol.md under /usr/share/doc/hp86xfer), and in the Windows zip once
// unzipped (README.txt, PROTOCOL.txt).
//
// A link [text](target) must lead to a file there, and its #anchor to a
// heading of that file. A path in backticks is about the source tree and the
// build folders: it must name a file or folder of the source tree, a build
// folder a preset or a script makes and, below that, what this build made;
// an absolute path under /usr must be in the Debian package.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/release_packages.h"
#include "e2e/support/program_run.h"

namespace {

namespace fs = std::filesystem;
using release::linesOf;
using release::quoted;
using release::runCommand;

const fs::path kSource = HP86_SOURCE_DIR;
const fs::path kReleaseBuild = HP86_RELEASE_BUILD_DIR;
const fs::path kWindowsBuild = HP86_WINDOWS_BUILD_DIR;
// This build: the folder the stand-in was built into is its peer/.
const fs::path kThisBuild = fs::path(HP86PEER_PATH).parent_path().parent_path();
// Whether this build is laid out as the test command makes it: a preset's
// folder (build/NAME of the source tree) with the Windows build beside it,
// whose programs some of the documents' benchmarks run. A plain cmake -B out
// or the quick loop's build lacks part of what the paths name.
const bool kPresetBuild = fs::weakly_canonical(kThisBuild).parent_path() ==
                              fs::weakly_canonical(kSource / "build") &&
                          !kWindowsBuild.empty();

// The anchor a Markdown renderer gives a heading: lower case, spaces to
// hyphens, everything but letters, digits, hyphens and underscores dropped.
std::string anchorOf(const std::string& heading) {
  std::string anchor;
  for (const char c : heading) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_') {
      anchor.push_back(static_cast<char>(std::tolower(u)));
    } else if (c == ' ') {
      anchor.push_back('-');
    }
  }
  return anchor;
}

// The text outside fenced code blocks: links and paths in examples of
// output are not the document's own.
std::string prose(const std::string& text) {
  std::string kept;
  bool fenced = false;
  for (const std::string& line : linesOf(text)) {
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    if (!fenced) kept += line + "\n";
  }
  return kept;
}

std::set<std::string> anchorsOf(const fs::path& file) {
  std::set<std::string> anchors;
  for (const std::string& line : linesOf(prose(e2e::readWholeFile(file)))) {
    if (line.rfind('#', 0) != 0) continue;
    const std::size_t text = line.find_first_not_of('#');
    if (text == std::string::npos || line[text] != ' ') continue;
    anchors.insert(anchorOf(line.substr(text + 1)));
  }
  return anchors;
}

// Follows every link of the document, from where it lies; the broken ones.
std::vector<std::string> brokenLinks(const fs::path& document) {
  std::vector<std::string> broken;
  const std::string text = prose(e2e::readWholeFile(document));
  const std::regex link(R"(\]\(([^)\s]*)\))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator();
       ++it) {
    const std::string target = (*it)[1].str();
    if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) continue;
    const std::size_t hash = target.find('#');
    const std::string path = target.substr(0, hash);
    const fs::path file = path.empty() ? document : document.parent_path() / path;
    if (!fs::exists(file)) {
      broken.push_back(target + ": no " + file.string());
      continue;
    }
    if (hash != std::string::npos && !anchorsOf(file).count(target.substr(hash + 1)))
      broken.push_back(target + ": no such heading in " + file.string());
  }
  return broken;
}

// The inline code spans of the document's prose that hold a path: a word
// with a slash in it, or a file name of the source tree's top.
std::vector<std::string> pathsIn(const fs::path& document) {
  std::vector<std::string> paths;
  const std::string text = prose(e2e::readWholeFile(document));
  const std::regex code("`([^`\n]+)`");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), code); it != std::sregex_iterator();
       ++it) {
    std::string span = (*it)[1].str();
    // A command's words: each one that looks like a path is checked.
    std::size_t at = 0;
    while (at < span.size()) {
      const std::size_t end = std::min(span.find(' ', at), span.size());
      std::string word = span.substr(at, end - at);
      at = end + 1;
      while (!word.empty() && (word.back() == ',' || word.back() == ')' || word.back() == ';'))
        word.pop_back();
      if (word.find('/') == std::string::npos || word.find("://") != std::string::npos) continue;
      if (word.find_first_of("<>[]{}$=|") != std::string::npos) continue;
      paths.push_back(word);
    }
  }
  return paths;
}

// The build folders' names a preset or a script makes: the configure
// presets, and every build/NAME the scripts (and the real-driver tests'
// guest build) name.
std::set<std::string> buildFolderNames() {
  std::set<std::string> names;
  const std::string presets = e2e::readWholeFile(kSource / "CMakePresets.json");
  const std::regex preset(R"re("name": "([a-z0-9-]+)")re");
  for (auto it = std::sregex_iterator(presets.begin(), presets.end(), preset);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[1].str());
  const std::regex made(R"(build/([a-z0-9-]+))");
  for (const fs::path& folder : {kSource / "scripts", kSource / "tests" / "vm"}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() != ".sh" && entry.path().filename() != "CMakeLists.txt")
        continue;
      const std::string script = e2e::readWholeFile(entry.path());
      for (auto it = std::sregex_iterator(script.begin(), script.end(), made);
           it != std::sregex_iterator(); ++it)
        names.insert((*it)[1].str());
    }
  }
  return names;
}

// Where a path of a source-tree document leads, or why it leads nowhere.
std::string problemWith(const std::string& path, const std::set<std::string>& buildFolders) {
  if (path.front() == '/' || path.front() == '~') return {};  // the system's, not ours
  std::string relative = path;
  while (relative.rfind("./", 0) == 0) relative.erase(0, 2);
  const std::string top = relative.substr(0, relative.find('/'));
  if (top == "build") {
    const std::string rest = relative.substr(6);
    const std::string folder = rest.substr(0, rest.find('/'));
    if (!buildFolders.count(folder)) return "no preset or script makes build/" + folder;
    const std::string inside =
        rest.find('/') == std::string::npos ? "" : rest.substr(rest.find('/') + 1);
    if (inside.empty()) return {};
    // What lies below build/NAME is the full preset builds' layout, looked
    // into only from such a build.
    if (!kPresetBuild) return {};
    // Packages are made by cpack, on request: their names carry the version.
    if (inside.rfind("packages/", 0) == 0) {
      return inside.find(HP86_PROJECT_VERSION) == std::string::npos ? "a package of another version"
                                                                    : "";
    }
    // Every preset lays its build out alike: the folder named, once made,
    // this build, the release build or the MinGW build holds what the path
    // names below its folder. (The sanitizer build makes no Wine benchmark;
    // the linux build beside it, which the README's path names, does.)
    for (const fs::path& built :
         {kSource / "build" / folder, kThisBuild, kReleaseBuild, kWindowsBuild}) {
      if (!built.empty() && fs::exists(built / inside)) return {};
    }
    return "no build made " + inside;
  }
  if (!fs::exists(kSource / top)) return {};  // not a path of ours (a device, a URL's part)
  if (relative.find('*') != std::string::npos) {
    const fs::path pattern = kSource / relative;
    std::string asRegex =
        std::regex_replace(pattern.filename().string(), std::regex(R"(\.)"), "\\.");
    asRegex = std::regex_replace(asRegex, std::regex(R"(\*)"), ".*");
    for (const auto& entry : fs::directory_iterator(pattern.parent_path())) {
      if (std::regex_match(entry.path().filename().string(), std::regex(asRegex))) return {};
    }
    return "nothing matches it";
  }
  return fs::exists(kSource / relative) ? "" : "not in the source tree";
}

const std::vector<fs::path> kSourceDocuments = {kSource / "README.md", kSource / "docs/protocol.md",
                                                kSource / "bench/README.md"};

TEST(DocumentPaths, LinksLeadToFilesAndHeadingsInTheSourceTree) {
  for (const fs::path& document : kSourceDocuments) {
    SCOPED_TRACE(document.string());
    EXPECT_EQ(brokenLinks(document), std::vector<std::string>{});
  }
}

TEST(DocumentPaths, PathsNameWhatTheSourceTreeAndTheBuildsHold) {
  const std::set<std::string> buildFolders = buildFolderNames();
  for (const fs::path& document : kSourceDocuments) {
    SCOPED_TRACE(document.string());
    std::vector<std::string> problems;
    for (const std::string& path : pathsIn(document)) {
      const std::string problem = problemWith(path, buildFolders);
      if (problem.empty()) continue;
      problems.push_back(path + ": ");
      problems.back().append(problem);
    }
    EXPECT_EQ(problems, std::vector<std::string>{});
  }
}

// The paths under /usr the README names are what the packages install.
TEST(DocumentPaths, InTheDebianPackageLinksHoldAndItsPathsAreInstalled) {
  if (kReleaseBuild.empty()) GTEST_SKIP() << "no release build configured (HP86_RELEASE_BUILD_DIR)";
  e2e::TempFolder folder;
  const auto out = folder.path() / "packages";
  fs::create_directories(out);
  std::vector<fs::path> debs;
  ASSERT_TRUE(release::makePackages(kReleaseBuild, out, ".deb", debs));
  const auto root = folder.path() / "root";
  for (const auto& deb : debs) {
    const auto unpack = runCommand("dpkg -x " + quoted(deb.string()) + " " + quoted(root.string()));
    ASSERT_EQ(unpack.status, 0) << unpack.output;
  }
  const fs::path docs = root / "usr/share/doc/hp86xfer";
  for (const fs::path& document : {docs / "README.md", docs / "docs/protocol.md"}) {
    SCOPED_TRACE(document.string());
    ASSERT_TRUE(fs::exists(document));
    EXPECT_EQ(brokenLinks(document), std::vector<std::string>{});
  }
  std::vector<std::string> missing;
  for (const std::string& path : pathsIn(docs / "README.md")) {
    if (path.rfind("/usr/", 0) == 0 && !fs::exists(root / path.substr(1))) missing.push_back(path);
  }
  EXPECT_EQ(missing, std::vector<std::string>{});
}

// In the zip, the file names the two texts give are the zip's files, and
// no link of Markdown is left in them.
TEST(DocumentPaths, InTheWindowsZipNamedFilesAreThereAndNoLinkIsLeft) {
  if (kWindowsBuild.empty()) GTEST_SKIP() << "no MinGW build configured (HP86_WINDOWS_BUILD_DIR)";
  e2e::TempFolder folder;
  const auto out = folder.path() / "packages";
  fs::create_directories(out);
  fs::path zip;
  ASSERT_TRUE(release::makePackage(kWindowsBuild, out, ".zip", zip));
  const auto unpacked = folder.path() / "unpacked";
  const auto unzip =
      runCommand("unzip -q " + quoted(zip.string()) + " -d " + quoted(unpacked.string()));
  ASSERT_EQ(unzip.status, 0) << unzip.output;
  const fs::path top = unpacked / ("hp86xfer-" HP86_PROJECT_VERSION);
  const std::regex ours(R"(\b([A-Za-z0-9_-]+\.(txt|exe|TXT|EXE))\b)");
  for (const std::string name : {"README.txt", "PROTOCOL.txt"}) {
    SCOPED_TRACE(name);
    const std::string text = e2e::readWholeFile(top / name);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(brokenLinks(top / name), std::vector<std::string>{});
    std::vector<std::string> missing;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), ours);
         it != std::sregex_iterator(); ++it) {
      const std::string file = (*it)[1].str();
      // protocol.md's examples name files of a user's (prog.txt): only the
      // names of what the zip ships are checked.
      if (file.rfind("hp86", 0) != 0 && file != "README.txt" && file != "PROTOCOL.txt" &&
          file != "LICENSE.txt")
        continue;
      if (!fs::exists(top / file)) missing.push_back(file);
    }
    EXPECT_EQ(missing, std::vector<std::string>{});
  }
}

}  // namespace
