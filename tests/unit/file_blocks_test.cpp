// Block reads and writes on real files, opening and sharing, the close of
// every open file, and the name part of a path.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "files/file_access.h"
#include "tests/unit/temp_files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
// Takes only the first count bytes, so a check can compare what a read delivered and leave the
// filler behind it out. count must not exceed bytes.size(); the callers pass a count already
// checked against the read's result.
std::string textOf(const Bytes& bytes, std::size_t count) {
  return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// Every byte value, in an order that differs from one offset to the next.
std::string picture(std::size_t size) {
  // The bytes depend on the offset alone, not on size, so picture(a + b) begins with picture(a).
  // Since 7 is odd, i * 7 runs through all 256 values before repeating, and i / 251 shifts the
  // pattern by one every 251 bytes: byte 0 is 0, byte 256 is 1 and byte 4096 is 16. A block taken
  // from the wrong refill therefore doesn't match.
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Destinations are filled with this before a read, so a byte written beyond the returned count
// shows. A picture contains the value too, so it proves something only for the part past that
// count.
constexpr std::uint8_t kUntouched = 0xEE;

TEST_F(TempFiles, ReadPastTheEndHandsOutWhatThereIsAndLeavesTheRestOfThePlace) {
  const std::string content = letters(40);
  OpenFilePtr file = openFileForReading(makeFile("short.bin", content));
  ASSERT_TRUE(file);

  Bytes place(62, kUntouched);
  ASSERT_EQ(readFileBytes(*file, place), 40u);
  EXPECT_EQ(textOf(place, 40), content);
  EXPECT_EQ(Bytes(place.begin() + 40, place.end()), Bytes(22, kUntouched));

  // Offset 40 is exactly the file's size: seeking there is allowed, and the read reports 0 and
  // leaves the place alone.
  seekFile(*file, 40);
  Bytes after(62, kUntouched);
  EXPECT_EQ(readFileBytes(*file, after), 0u);
  EXPECT_EQ(after, Bytes(62, kUntouched));
}

struct BlockRead {
  std::int64_t offset;  // negative: read on from where the last read stopped
  std::size_t count;
};

TEST_F(TempFiles, SeekAndReadHandOutTheBytesAtEachOffset) {
  // The reads of a picture send: a header, then rows at chosen offsets, with
  // small and area-sized blocks, refills and reads on from the area.
  const std::string content = picture(12542);
  OpenFilePtr file = openFileForReading(makeFile("picture.bmp", content));
  ASSERT_TRUE(file);
  // The order matters, as a negative offset depends on the row before. {4090, 12} crosses offset
  // 4096 and stops at 4102, the next two rows read on to 8198 and 11198, and {100, 5000} jumps
  // back. After {1, 4095} the position is 4096, so the request for 10000 gets only the 8446 bytes
  // left. {12492, 50} and {12540, 2} end exactly at the file's end.
  const BlockRead reads[] = {{0, 62},    {-1, 50},   {12492, 50}, {62, 50},
                             {4090, 12}, {-1, 4096}, {-1, 3000},  {100, 5000},
                             {-1, 100},  {1, 4095},  {-1, 10000}, {12540, 2}};
  // The test's own idea of where the file stands, moved by seeks and by the bytes expected from
  // each read. It never passes content.size(), because the offsets lie inside the file and reads
  // are cut at its end; the unsigned subtraction below relies on that.
  std::size_t position = 0;
  for (const BlockRead& read : reads) {
    if (read.offset >= 0) {
      seekFile(*file, read.offset);
      position = static_cast<std::size_t>(read.offset);
    }
    const std::size_t expected = std::min(read.count, content.size() - position);
    Bytes place(read.count, kUntouched);
    ASSERT_EQ(readFileBytes(*file, place), expected) << "at " << position << " for " << read.count;
    EXPECT_EQ(textOf(place, expected), content.substr(position, expected)) << "at " << position;
    position += expected;
  }
}

// The names in the test's folder: a commit or a throw-away leaves no new
// file behind.
std::vector<std::string> namesIn(const std::string& anyPath) {
  std::vector<std::string> names;
  // Only the parent of the path is used, so the file itself need not exist.
  const auto folder = std::filesystem::path(anyPath).parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator promises no order; sorting lets callers compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(TempFiles, AScreenSizedWriteIsOnePlatformWriteAndCommitAddsNone) {
  const std::string path = pathOf("received.bmp");
  const Bytes content = bytesOf(picture(12542));
  OpenFilePtr file = createFileForWriting(path);
  ASSERT_TRUE(file);

  // The counter is not tied to one file, so only its growth from here is compared.
  const std::uint64_t before = platformWriteCount();
  EXPECT_EQ(writeFileBytes(*file, content), content.size());
  EXPECT_EQ(platformWriteCount() - before, 1u);
  EXPECT_TRUE(commitFile(*file));
  // The large write left nothing waiting, so the commit has no bytes of its own to send.
  EXPECT_EQ(platformWriteCount() - before, 1u);
  EXPECT_EQ(bytesOf(contentOf(path)), content);
  EXPECT_EQ(namesIn(path), std::vector<std::string>{"received.bmp"});
}

struct WriteRun {
  const char* name;
  std::vector<std::size_t> sizes;
  std::uint64_t writesBeforeCommit;  // platform writes made by the writeFileBytes calls
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes, so it must stay in the same namespace as WriteRun.
void PrintTo(const WriteRun& run, std::ostream* out) { *out << run.name; }

class FileWrites : public TempFiles, public ::testing::WithParamInterface<WriteRun> {};

TEST_P(FileWrites, SmallWritesWaitInTheAreaLargeOnesGoStraight) {
  const WriteRun& run = GetParam();
  const std::string path = pathOf("written.bin");
  OpenFilePtr file = createFileForWriting(path);
  ASSERT_TRUE(file);

  std::string expected;
  const std::uint64_t before = platformWriteCount();
  for (const std::size_t size : run.sizes) {
    // Cuts out the piece of the picture that continues at the current length. For {4000, 100, 50}
    // the second block is bytes 4000 to 4099 of the same picture, so a lost, repeated or swapped
    // block breaks the final comparison.
    const std::string block = picture(expected.size() + size).substr(expected.size());
    EXPECT_EQ(writeFileBytes(*file, bytesOf(block)), size);
    expected += block;
  }
  // Must be checked before the commit, which still has to write whatever waits in the area.
  EXPECT_EQ(platformWriteCount() - before, run.writesBeforeCommit);
  EXPECT_TRUE(commitFile(*file));
  EXPECT_EQ(contentOf(path), expected);
}

// The rows sit around the 4096-byte area: 3 + 4092 is 4095 and waits, while 3 + 4093 fills it and
// costs one write. 4000 + 100 overflows it once, and the remainder plus the last 50 bytes wait for
// the commit. The names become part of the test names, so they must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FileWrites,
    ::testing::Values(WriteRun{"Nothing", {0}, 0}, WriteRun{"FitsTheArea", {3, 4092}, 0},
                      WriteRun{"FillsTheArea", {3, 4093}, 1}, WriteRun{"OneArea", {4096}, 1},
                      WriteRun{"SmallThenLarge", {3, 12542}, 2},
                      WriteRun{"OverflowKeepsTheRest", {4000, 100, 50}, 1}),
    [](const ::testing::TestParamInfo<WriteRun>& row) { return std::string(row.param.name); });

// Until the commit the old file is as it was; a file closed without one
// (a transfer cut off, the close event) leaves it so for good. The commit
// puts the new content in its place whole, shorter than the old or not.
TEST_F(TempFiles, AnExistingFileKeepsItsContentUntilTheNewOneIsCommitted) {
  const std::string path = makeFile("old.txt", "old content, longer than the new");
  {
    OpenFilePtr file = createFileForWriting(path);
    ASSERT_TRUE(file);
    // 5000 bytes are more than the area holds, so a platform write has happened by the time the
    // old content is checked. A short write would only show that the bytes were still in memory.
    EXPECT_EQ(writeFileBytes(*file, bytesOf(picture(5000))), 5000u);
    EXPECT_EQ(contentOf(path), "old content, longer than the new") << "before closing";
    closeFile(*file);
  }
  EXPECT_EQ(contentOf(path), "old content, longer than the new") << "closed, not committed";
  EXPECT_EQ(namesIn(path), std::vector<std::string>{"old.txt"});

  OpenFilePtr file = createFileForWriting(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(writeFileBytes(*file, bytesOf("new")), 3u);
  EXPECT_EQ(contentOf(path), "old content, longer than the new") << "written, not committed";
  EXPECT_TRUE(commitFile(*file));
  EXPECT_EQ(contentOf(path), "new");
  EXPECT_EQ(namesIn(path), std::vector<std::string>{"old.txt"});
  EXPECT_FALSE(commitFile(*file)) << "a committed file is closed";
}

TEST_F(TempFiles, ANewNameExistsOnlyOnceCommitted) {
  const std::string path = pathOf("new.txt");
  {
    // No closeFile here: leaving the scope destroys the pointer, and that alone must discard the
    // new file.
    OpenFilePtr file = createFileForWriting(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(writeFileBytes(*file, bytesOf("abc")), 3u);
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "dropped without a commit";
  EXPECT_TRUE(namesIn(path).empty());

  OpenFilePtr file = createFileForWriting(path);
  ASSERT_TRUE(file);
  EXPECT_TRUE(commitFile(*file));
  // An assertion, because file_size throws when the file is missing. Nothing was written, so a
  // commit alone has to produce an empty file.
  ASSERT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST_F(TempFiles, OpenAndCreateFailWhereThereIsNoFile) {
  EXPECT_FALSE(createFileForWriting(pathOf("no such folder/new.txt")));
  EXPECT_FALSE(openFileForReading(pathOf("no such file.txt")));
  // pathOf("") is the test's folder itself, ending in a separator, so this is a path without a
  // file name.
  EXPECT_FALSE(openFileForReading(pathOf("")));
}

TEST_F(TempFiles, AFolderIsNeitherReadNorReplaced) {
  const std::string folder = pathOf("sub");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  EXPECT_FALSE(openFileForReading(folder));
  EXPECT_FALSE(createFileForWriting(folder));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(TempFiles, AFileOpenForReadingCannotBeCommittedOver) {
  OpenFilePtr reading = openFileForReading(makeFile("plain.txt", "plain"));
  ASSERT_TRUE(reading);
  // A refused commit must not close the file, unlike a successful one; the line read next depends
  // on it.
  EXPECT_FALSE(commitFile(*reading));
  EXPECT_EQ(readFileLine(*reading), "plain") << "still open for reading";
}

TEST_F(TempFiles, AWriteAfterAReadStartsWhereTheReadStopped) {
  // The read took a whole area of read-ahead; the write must not land after it.
  const std::string original = letters(5000);
  const std::string path = pathOf("mixed.bin");
  OpenFilePtr file = createFileForWriting(path);
  ASSERT_TRUE(file);
  ASSERT_EQ(writeFileBytes(*file, bytesOf(original)), original.size());
  seekFile(*file, 0);
  Bytes head(10, kUntouched);
  ASSERT_EQ(readFileBytes(*file, head), 10u);
  // The read stopped at 10, so XYZ replaces bytes 10 to 12 and the next read starts at 13. The
  // write overwrites and doesn't insert: the committed file is still 5000 bytes long.
  EXPECT_EQ(writeFileBytes(*file, bytesOf("XYZ")), 3u);
  Bytes next(4, kUntouched);
  ASSERT_EQ(readFileBytes(*file, next), 4u) << "the written bytes reach the file before a read";
  EXPECT_EQ(textOf(next, 4), original.substr(13, 4));
  EXPECT_TRUE(commitFile(*file));
  EXPECT_EQ(contentOf(path), original.substr(0, 10) + "XYZ" + original.substr(13));
}

TEST_F(TempFiles, AFileOpenForReadingCannotBeOpenedForWriting) {
  const std::string path = makeFile("shared.txt", "shared");
  OpenFilePtr reader = openFileForReading(path);
  ASSERT_TRUE(reader);
  OpenFilePtr secondReader = openFileForReading(path);
  EXPECT_TRUE(secondReader) << "others may read it too";
  EXPECT_FALSE(createFileForWriting(path)) << "none may write it while it is open";
  // Both readers are closed through closeFile while their objects live on, so it is the call that
  // releases the file, not the destructor.
  closeFile(*reader);
  closeFile(*secondReader);
  OpenFilePtr writer = createFileForWriting(path);
  EXPECT_TRUE(writer) << "once closed it can be written";
  EXPECT_FALSE(openFileForReading(path)) << "a file open for writing cannot be opened";
}

TEST_F(TempFiles, CloseThrowsAwayWhatWasNotCommittedAndLeavesFilesInert) {
  const std::string writtenPath = makeFile("picture.bmp", "the old picture");
  const std::string readPath = makeFile("read.txt", "line\n");
  OpenFilePtr written = createFileForWriting(writtenPath);
  OpenFilePtr read = openFileForReading(readPath);
  ASSERT_TRUE(written);
  ASSERT_TRUE(read);
  ASSERT_EQ(writeFileBytes(*written, bytesOf("abc")), 3u);

  closeFile(*written);
  closeFile(*read);
  EXPECT_EQ(contentOf(writtenPath), "the old picture");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(namesIn(writtenPath), (std::vector<std::string>{"picture.bmp", "read.txt"}));

  Bytes place(8, kUntouched);
  // From here on both objects are closed but still valid. Calls on them report nothing done, an
  // end of file or an empty result, and the place stays untouched.
  EXPECT_EQ(writeFileBytes(*written, bytesOf("def")), 0u);
  EXPECT_FALSE(commitFile(*written));
  EXPECT_EQ(readFileBytes(*read, place), 0u);
  EXPECT_EQ(place, Bytes(8, kUntouched));
  EXPECT_TRUE(atEndOfFile(*read));
  EXPECT_EQ(readFileLine(*read), "");
  EXPECT_EQ(tallyFileLines(*read).lineCount, 0u);
  // Seeking in a closed file, closing it twice and then destroying it have no result to check;
  // they must simply do no harm, and the old picture must survive them.
  seekFile(*read, 0);
  closeFile(*written);
  written.reset();
  EXPECT_EQ(contentOf(writtenPath), "the old picture");
  // An open reader would make this fail, so success shows that its handle is gone. The temporary
  // is destroyed uncommitted at the end of the statement, which leaves read.txt as it was.
  EXPECT_TRUE(createFileForWriting(readPath)) << "the reader's handle is really closed";
}

struct NameCase {
  const char* name;
  const char* path;
  const char* namePart;
};

// Paths make poor test names; each row is named for what it shows.
void PrintTo(const NameCase& nameCase, std::ostream* out) { *out << nameCase.name; }

class FileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNames, NamePartOfThePath) {
  EXPECT_EQ(fileNamePart(GetParam().path), GetParam().namePart) << GetParam().path;
}

// The quote rows fix an order: a leading quote is dropped, the next quote ends the text, and only
// then does the last separator count. For "C:\My Texts\a b.txt" more\x, searching for the
// separator first would give x in place of a b.txt. A path ending in a separator gives an empty
// name, and a colon separates nothing.
INSTANTIATE_TEST_SUITE_P(
    Paths, FileNames,
    ::testing::Values(NameCase{"Backslash", "C:\\Texts\\prog.txt", "prog.txt"},
                      NameCase{"Slash", "/home/user/prog.txt", "prog.txt"},
                      NameCase{"SlashThenBackslash", "C:\\Texts/sub\\pic.bmp", "pic.bmp"},
                      NameCase{"BackslashThenSlash", "C:\\Texts\\sub/pic.bmp", "pic.bmp"},
                      NameCase{"NoSeparator", "prog.txt", "prog.txt"},
                      NameCase{"ColonIsNoSeparator", "C:prog.txt", "C:prog.txt"},
                      NameCase{"EndsWithSeparator", "C:\\Texts\\", ""},
                      NameCase{"EmptyPath", "", ""},
                      NameCase{"QuotedPath", "\"C:\\Texts\\prog.txt\"", "prog.txt"},
                      NameCase{"LeadingQuoteOnly", "\"prog.txt", "prog.txt"},
                      NameCase{"LaterQuoteEndsTheName", "C:\\Texts\\prog.txt\" -x", "prog.txt"},
                      NameCase{"SeparatorAfterTheQuoteIgnored", "\"C:\\My Texts\\a b.txt\" more\\x",
                               "a b.txt"}),
    [](const ::testing::TestParamInfo<NameCase>& row) { return std::string(row.param.name); });

}  // namespace
