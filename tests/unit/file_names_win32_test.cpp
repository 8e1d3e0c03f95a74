// The open file's Win32 half with the names Windows treats its own way:
// names judged as Windows opens them, the new file of a replacement made
// in the target's own folder with a name that fits wherever the target's
// does, and a target that the final rename could not replace refused
// before anything is written.
// windows.h declares a function OpenFile, the name of the open file here:
// it is declared under another name, which nothing uses.
#define OpenFile WindowsOpenFile
#include <windows.h>
#undef OpenFile

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "files/file_access.h"
#include "temp_files.h"

namespace {

struct OpenedName {
  const char* path;
  const char* name;
};

void PrintTo(const OpenedName& row, std::ostream* out) { *out << '"' << row.path << '"'; }

class OpenedNames : public testing::TestWithParam<OpenedName> {};

TEST_P(OpenedNames, AreTheNamesWindowsOpens) {
  EXPECT_EQ(openedNamePart(GetParam().path), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenedNames,
    testing::Values(OpenedName{"a.bas.", "a.bas"}, OpenedName{"a.bas . .", "a.bas"},
                    OpenedName{"up2.png.", "up2.png"},
                    OpenedName{"C:\\pictures\\up2.png  ", "up2.png"},
                    OpenedName{"C:\\pictures.\\b. .", "b"}, OpenedName{"prog.txt", "prog.txt"},
                    OpenedName{".hidden", ".hidden"},
                    // A reserved name is the device in any folder.
                    OpenedName{"COM9.bmp", "COM9"}, OpenedName{"pictures\\lpt3.png", "lpt3"}));

// Every name in the folder, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class WindowsReplacement : public TempFiles {
 protected:
  // The new content written and committed over path; whether all of it went.
  static bool replaceWith(const std::string& path, const std::string& content) {
    OpenFilePtr file = createFileForWriting(path);
    if (!file) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
    return writeFileBytes(*file, {bytes, content.size()}) == content.size() && commitFile(*file);
  }
};

// A path of exactly the longest length the plain form takes (259
// characters), its folder near it: the new file's path must be no longer.
struct LongPath {
  const char* name;
  std::size_t nameLength;
  bool oldFile;
};

void PrintTo(const LongPath& row, std::ostream* out) { *out << row.name; }

class LongTargets : public WindowsReplacement, public testing::WithParamInterface<LongPath> {};

TEST_P(LongTargets, AreReplacedWhereverTheTargetFits) {
  const LongPath& row = GetParam();
  const std::string base = pathOf("");
  constexpr std::size_t kLongest = MAX_PATH - 1;
  // base ends in a separator; the folder inside it takes what the name leaves.
  const std::size_t folderLength = kLongest - base.size() - 1 - row.nameLength;
  ASSERT_GT(folderLength, 0u) << "the temporary folder's path is too long for the test";
  const std::string folder = base + std::string(folderLength, 'f');
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << folder;
  const std::string target = folder + "\\" + std::string(row.nameLength - 4, 'n') + ".bmp";
  ASSERT_EQ(target.size(), kLongest);
  if (row.oldFile) {
    const std::string old = "old picture";
    ASSERT_TRUE(replaceWith(target, old));
  }

  ASSERT_TRUE(replaceWith(target, "new picture")) << "the new file did not fit beside " << target;
  EXPECT_EQ(contentOf(target), "new picture");
  EXPECT_EQ(namesIn(folder).size(), 1u) << "something besides the target was left";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongTargets,
    testing::Values(LongPath{"LongNameNewFile", 40, false}, LongPath{"LongNameOldFile", 40, true},
                    LongPath{"ShortNameNewFile", 6, false}, LongPath{"ShortNameOldFile", 6, true},
                    LongPath{"OneLetterNewFile", 5, false}),
    [](const testing::TestParamInfo<LongPath>& row) { return std::string(row.param.name); });

TEST_F(WindowsReplacement, ATrailingDotReplacesTheFileWindowsOpens) {
  const std::string target = pathOf("up2.png");
  ASSERT_TRUE(replaceWith(target + ". ", "new"));
  EXPECT_EQ(contentOf(target), "new");
  EXPECT_EQ(namesIn(pathOf("")), std::vector<std::string>{"up2.png"});
}

// Another program holds the target open, sharing reading and writing but
// not its deletion: the rename at the end could not replace it, so the
// target is refused at once, before any transfer.
TEST_F(WindowsReplacement, ATargetHeldWithoutDeleteSharingIsRefusedAtOnce) {
  const std::string target = makeFile("held.bmp", "old");
  const HANDLE other = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(createFileForWriting(target)) << "a target the rename cannot replace was taken";
  CloseHandle(other);
  EXPECT_EQ(namesIn(pathOf("")), std::vector<std::string>{"held.bmp"});
  EXPECT_EQ(contentOf(target), "old");
  // Shared with its deletion too, it is taken.
  const HANDLE sharing = CreateFileA(target.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(sharing, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(createFileForWriting(target));
  CloseHandle(sharing);
}

// A drive-relative path (Z:rel.bmp) names a file in that drive's current
// folder (the "=Z:" variable); the new file goes there beside it, not into
// the current folder of the current drive.
TEST_F(WindowsReplacement, ADriveRelativeTargetGetsItsNewFileInItsOwnFolder) {
  char current[MAX_PATH] = {};
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, current), 0u);
  const std::string here = pathOf("");
  ASSERT_NE(std::toupper(static_cast<unsigned char>(here[0])), 'Z')
      << "the test needs its temporary folder off drive Z:";
  const std::string there = "Z:\\tmp\\hp86_rel_" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryA(there.c_str(), nullptr)) << there;
  ASSERT_TRUE(SetEnvironmentVariableA("=Z:", there.c_str()));
  ASSERT_TRUE(SetCurrentDirectoryA(here.c_str()));
  {
    OpenFilePtr file = createFileForWriting("Z:rel.bmp");
    EXPECT_TRUE(file);
    if (file) {
      EXPECT_EQ(namesIn(here), std::vector<std::string>{})
          << "the new file went into the current folder of the current drive";
      EXPECT_EQ(namesIn(there).size(), 1u) << "no new file beside the target";
      const std::string content = "new";
      writeFileBytes(*file,
                     {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
      EXPECT_TRUE(commitFile(*file));
    }
  }
  SetCurrentDirectoryA(current);
  SetEnvironmentVariableA("=Z:", nullptr);
  EXPECT_EQ(contentOf(there + "\\rel.bmp"), "new");
  EXPECT_EQ(namesIn(there), std::vector<std::string>{"rel.bmp"});
  std::error_code ignored;
  std::filesystem::remove_all(there, ignored);
}

}  // namespace
