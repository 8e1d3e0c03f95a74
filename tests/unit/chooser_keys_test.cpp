// What a run of keys does to the terminal file chooser, from a folder of
// real files: the selection, the name field, the folder shown, the notice
// and the choice. No terminal is involved, so the table runs under Wine
// too.
#include "console/chooser_keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "temp_files.h"

namespace {

namespace fs = std::filesystem;

// A key, with the bytes typed for Key::Typed.
struct Press {
  // Rows give the key alone with an empty text, except for Key::Typed, whose bytes go to applyKey
  // in the second member.
  Key key;
  std::string typed;
};

// One press may carry several bytes: typed("sub/d.txt") hands the whole path over as a single key,
// while typed("f"), typed("1"), typed("0") are three keys that each move the selection on.
Press typed(std::string text) { return {Key::Typed, std::move(text)}; }

// One row is a run of keys on a freshly opened chooser, then the state expected after the last of
// them. The members are filled by position, so a new member has to be added to all rows at the
// same place.
struct KeysCase {
  const char* name;
  std::vector<Press> keys;
  // The page height given to applyKey. With 3, PageDown goes from entry 0 to entry 3, "b.txt";
  // with 4, PageUp from the last entry, 7, also lands on 3.
  std::size_t pageRows;
  // Decides what Enter does with a name that is not there: MayBeNew chooses it, MustExist stays
  // and sets the notice.
  ChosenFile chosenFile;
  // After the last key:
  Outcome outcome;
  std::string selected;  // the selected entry as the list shows it
  std::string field;     // the name field's text
  std::string folder;    // the folder shown, relative to the test's
  std::string notice;    // with <folder> for the test's folder
  std::string result;    // the choice, relative to the test's folder
};

void PrintTo(const KeysCase& c, std::ostream* out) { *out << c.name; }

// The rows count in the listing that the test opens: 0 "../", 1 "sub/", 2 "a.txt", 3 "b.txt", 4 to
// 6 "f1.txt" to "f3.txt", 7 "f10.txt", with the selection starting at 0. The pattern in force at
// the start hides "c.BMP". After Tab the list is "../", "sub/", "a.txt", "b.txt", "c.BMP" and so
// on, so four Downs reach it. A file added to the folder shifts these positions.
const KeysCase kCases[] = {
    {"DownTwiceSelectsTheFirstFile",
     {{Key::Down, ""}, {Key::Down, ""}},
     5,
     ChosenFile::MayBeNew,
     Outcome::Stay,
     "a.txt",
     "",
     "",
     "",
     ""},
    {"UpAtTheTopStays",
     {{Key::Up, ""}},
     5,
     ChosenFile::MayBeNew,
     Outcome::Stay,
     "../",
     "",
     "",
     "",
     ""},
    {"PageDownMovesByThePageHeight",
     {{Key::PageDown, ""}},
     3,
     ChosenFile::MayBeNew,
     Outcome::Stay,
     "b.txt",
     "",
     "",
     "",
     ""},
    {"PageDownStopsAtTheLast",
     {{Key::PageDown, ""}, {Key::PageDown, ""}, {Key::PageDown, ""}},
     3,
     ChosenFile::MayBeNew,
     Outcome::Stay,
     "f10.txt",
     "",
     "",
     "",
     ""},
    {"PageUpFromTheLast",
     {{Key::End, ""}, {Key::PageUp, ""}},
     4,
     ChosenFile::MayBeNew,
     Outcome::Stay,
     "b.txt",
     "",
     "",
     "",
     ""},
    {"EndAndHomeMoveTheListWhileNoNameIsTyped",
     {{Key::End, ""}, {Key::Home, ""}},
     5,
     ChosenFile::MayBeNew,
     Outcome::Stay,
     "../",
     "",
     "",
     "",
     ""},
    {"TypingSelectsTheFirstNameThatStartsWithIt",
     {typed("f"), typed("1"), typed("0")},
     5,
     ChosenFile::MayBeNew,
     Outcome::Stay,
     "f10.txt",
     "f10",
     "",
     "",
     ""},
    {"BackspaceFollowsTheShorterName",
     {typed("f"), typed("1"), typed("0"), {Key::Backspace, ""}},
     5,
     ChosenFile::MayBeNew,
     Outcome::Stay,
     "f1.txt",
     "f1",
     "",
     "",
     ""},
    {"HomeMovesTheCursorOnceANameIsTyped",
     {typed("b"), {Key::Home, ""}, typed("x")},
     5,
     ChosenFile::MayBeNew,
     Outcome::Stay,
     "b.txt",
     "xb",
     "",
     "",
     ""},
    {"DeleteAtTheCursor",
     {typed("ab"), {Key::Left, ""}, {Key::Delete, ""}},
     5,
     ChosenFile::MayBeNew,
     Outcome::Stay,
     "a.txt",
     "a",
     "",
     "",
     ""},
    {"ClearNameEmptiesTheField",
     {typed("b"), {Key::ClearName, ""}},
     5,
     ChosenFile::MayBeNew,
     Outcome::Stay,
     "b.txt",
     "",
     "",
     "",
     ""},
    {"TabTakesTheNextPattern",
     {{Key::Tab, ""}, {Key::Down, ""}, {Key::Down, ""}, {Key::Down, ""}, {Key::Down, ""}},
     5,
     ChosenFile::MayBeNew,
     Outcome::Stay,
     "c.BMP",
     "",
     "",
     "",
     ""},
    {"EnterOnAFolderOpensIt",
     {{Key::Down, ""}, {Key::Enter, ""}},
     5,
     ChosenFile::MayBeNew,
     Outcome::Stay,
     "../",
     "",
     "sub",
     "",
     ""},
    {"EnterOnDotDotGoesBackUp",
     {{Key::Down, ""}, {Key::Enter, ""}, {Key::Enter, ""}, {Key::Down, ""}},
     5,
     ChosenFile::MayBeNew,
     Outcome::Stay,
     "sub/",
     "",
     "",
     "",
     ""},
    {"EnterOnAFileChoosesIt",
     {{Key::Down, ""}, {Key::Down, ""}, {Key::Enter, ""}},
     5,
     ChosenFile::MustExist,
     Outcome::Chosen,
     "a.txt",
     "",
     "",
     "",
     "a.txt"},
    {"ATypedFolderNameOpensItAndClearsTheField",
     {typed("sub"), {Key::Enter, ""}},
     5,
     ChosenFile::MayBeNew,
     Outcome::Stay,
     "../",
     "",
     "sub",
     "",
     ""},
    {"ATypedPathIntoAFolder",
     {typed("sub/d.txt"), {Key::Enter, ""}},
     5,
     ChosenFile::MustExist,
     Outcome::Chosen,
     "../",
     "sub/d.txt",
     "",
     "",
     "sub/d.txt"},
    {"ANewNameIsTakenForAFileToSave",
     {typed("new.txt"), {Key::Enter, ""}},
     5,
     ChosenFile::MayBeNew,
     Outcome::Chosen,
     "../",
     "new.txt",
     "",
     "",
     "new.txt"},
    {"ANewNameIsRefusedForAFileToSend",
     {typed("new.txt"), {Key::Enter, ""}},
     5,
     ChosenFile::MustExist,
     Outcome::Stay,
     "../",
     "new.txt",
     "",
     "No such file: new.txt",
     ""},
    {"AMissingFolderIsRefused",
     {typed("nowhere/x.txt"), {Key::Enter, ""}},
     5,
     ChosenFile::MayBeNew,
     Outcome::Stay,
     "../",
     "nowhere/x.txt",
     "",
     "Folder not found: <folder>/nowhere",
     ""},
    {"TheNoticeGoesWithTheNextKey",
     {typed("new.txt"), {Key::Enter, ""}, {Key::Ignored, ""}},
     5,
     ChosenFile::MustExist,
     Outcome::Stay,
     "../",
     "new.txt",
     "",
     "",
     ""},
    {"EscapeCancels",
     {{Key::Down, ""}, {Key::Escape, ""}},
     5,
     ChosenFile::MayBeNew,
     Outcome::Cancelled,
     "sub/",
     "",
     "",
     "",
     ""},
    {"InterruptCancels",
     {{Key::Interrupt, ""}},
     5,
     ChosenFile::MayBeNew,
     Outcome::Cancelled,
     "../",
     "",
     "",
     "",
     ""},
    {"TheEndOfInputCancels",
     {{Key::InputGone, ""}},
     5,
     ChosenFile::MayBeNew,
     Outcome::Cancelled,
     "../",
     "",
     "",
     "",
     ""},
    {"RedrawAndSuspendChangeNothing",
     {{Key::Down, ""}, {Key::Redraw, ""}, {Key::Suspend, ""}},
     5,
     ChosenFile::MayBeNew,
     Outcome::Stay,
     "sub/",
     "",
     "",
     "",
     ""},
};

// The folder that both the table and the path length test work in. It stays free of parameters so
// that a plain TEST_F can use it too.
class ChooserFolder : public TempFiles {
 protected:
  void SetUp() override {
    TempFiles::SetUp();
    // "f10.txt" after "f3.txt" needs numbers ordered by value, and "c.BMP" is there to fall
    // outside the *.txt pattern.
    for (const char* name : {"a.txt", "b.txt", "c.BMP", "f1.txt", "f2.txt", "f3.txt", "f10.txt"})
      makeFile(name, "x");
    // Made before "sub/d.txt", which is written into it.
    fs::create_directory(pathOf("sub"));
    makeFile("sub/d.txt", "d");
  }

  // Taken from the path of a file in the folder; parent_path works on the text alone, so this does
  // not touch the disk.
  fs::path root() const { return fs::path(pathOf("a.txt")).parent_path(); }
};

class ChooserKeys : public ChooserFolder, public testing::WithParamInterface<KeysCase> {};

TEST_P(ChooserKeys, LeaveTheChooserAsTheRowSays) {
  const KeysCase& c = GetParam();
  const fs::path folder = root();
  Chooser chooser;
  chooser.chosenFile = c.chosenFile;
  // Set before openFolder, because the listing is filtered as it is read: the first entry, *.txt,
  // is in force until a Tab.
  chooser.patterns = patternEntries("Text (*.txt)|*.txt|All files (*.*)|*.*");
  // Seven files less "c.BMP" make six, and "../" and "sub/" bring the listing to eight. If that
  // count is off, the positions in the rows mean nothing, so the test stops here.
  ASSERT_TRUE(openFolder(chooser, folder));
  // ".." "sub/" "a.txt" "b.txt" "f1.txt" "f2.txt" "f3.txt" "f10.txt"
  ASSERT_EQ(chooser.listing.size(), 8u);

  std::string result;
  // Starts as Stay so that the check in the loop passes for the first key.
  Outcome outcome = Outcome::Stay;
  for (const Press& press : c.keys) {
    // A row may end the chooser with its last key but not before: Escape followed by Down would
    // stop the test at Down.
    ASSERT_EQ(outcome, Outcome::Stay) << "a key after the chooser ended";
    outcome = applyKey(chooser, press.key, press.typed, c.pageRows, result);
  }

  EXPECT_EQ(outcome, c.outcome);
  // An assertion that stops the test, since the next line indexes the listing with this value.
  ASSERT_LT(chooser.selected, chooser.listing.size());
  EXPECT_EQ(listedName(chooser.listing[chooser.selected]), c.selected);
  EXPECT_EQ(chooser.typedName.text, c.field);
  // An empty folder is kept apart because joining an empty path would add a trailing separator,
  // and a path with one does not equal the same path without.
  const fs::path shown = c.folder.empty() ? folder : folder / c.folder;
  EXPECT_EQ(chooser.folder.lexically_normal(), shown.lexically_normal());
  std::string notice = c.notice;
  // 8 is the length of "<folder>". The folder differs from run to run, so the row holds the mark
  // and the real path goes in here; notices without the mark stay as they are.
  if (const auto at = notice.find("<folder>"); at != std::string::npos)
    notice.replace(at, 8, folder.lexically_normal().string());
  // Compared as paths, so that on Windows '/' and '\' count as the same separator.
  EXPECT_EQ(fs::path(chooser.notice), fs::path(notice));
  // With no choice expected the text itself must be empty; joined to the folder, an empty result
  // would name the folder instead.
  if (c.result.empty()) {
    EXPECT_EQ(result, "");
  } else {
    EXPECT_EQ(fs::path(result), (folder / c.result).lexically_normal());
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, ChooserKeys, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<KeysCase>& param) {
                           // gtest takes letters, digits and underscores here and needs the names
                           // to differ, which binds the name given to a new row.
                           return std::string(param.param.name);
                         });

// A typed path that would not fit the programs' 260-byte path buffer is
// refused with the count, and the chooser stays.
TEST_F(ChooserFolder, APathTooLongIsRefused) {
  const fs::path folder = root();
  Chooser chooser;
  ASSERT_TRUE(openFolder(chooser, folder));
  // The folder's bytes and one for the separator. With a folder of 20 bytes this is 21, so 239
  // letters are typed and the whole path comes to 260.
  const std::size_t folderBytes = folder.string().size() + 1;
  std::string result;
  EXPECT_EQ(applyKey(chooser, Key::Typed, std::string(260 - folderBytes, 'n'), 5, result),
            Outcome::Stay);
  // The refusal leaves the typed name in the field, which is what lets the Backspace below shorten
  // it by one byte to 259.
  EXPECT_EQ(applyKey(chooser, Key::Enter, "", 5, result), Outcome::Stay);
  EXPECT_EQ(chooser.notice, "Path too long: 260 bytes, at most 259");
  EXPECT_EQ(applyKey(chooser, Key::Backspace, "", 5, result), Outcome::Stay);
  EXPECT_EQ(applyKey(chooser, Key::Enter, "", 5, result), Outcome::Chosen) << "259 bytes fit";
  // The count covers folder, separator and name, so the result is the full path and not just the
  // field's text.
  EXPECT_EQ(result.size(), 259u);
}

}  // namespace
