// Receiving a picture (menu entry 3) from the HP-86B stand-in playing K3:
// the file's exact bytes, a short row, bytes left over, and what happens to
// a file of the chosen name when the folder is missing, the port is not
// open, the link is lost or the write fails.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/graph_fixture.h"

namespace {

using namespace graphtest;

const std::string kAlert = "\r\nPress K3 to start sending from the HP!\r\n\r\n";
const std::string kReceivedTranscript = kPortOpened + kAlert + "Receiving lines...\r\n" +
                                        progressLines(240) + "\r\n\r\nImage received!\r\n" +
                                        kEndPrompt;

class GraphReceive : public GraphRun {
 protected:
  // Runs entry 3 into the named file up to the end prompt, K3 pressed after
  // the alert with the given rows.
  void receiveInto(const std::string& name, std::string_view rows, PeerBehaviour behaviour = {},
                   const std::string& wrapper = {}) {
    ASSERT_NO_FATAL_FAILURE(makePeer(std::move(behaviour)));
    ASSERT_NO_FATAL_FAILURE(startOnPeer(wrapper));
    ASSERT_NO_FATAL_FAILURE(choose("3", name));
    ASSERT_NO_FATAL_FAILURE(pressKeyAfter(kAlert, PeerPlay::SendPicture, rows));
    ASSERT_NO_FATAL_FAILURE(waitForEndPrompt());
    ASSERT_TRUE(peer_->waitPlayDone(e2e::kDefaultDeadline)) << "waiting for the K3 play to end";
  }

  void finishAndCollect() {
    ASSERT_NO_FATAL_FAILURE(finish());
    ASSERT_TRUE(peer_->waitPcClosed(e2e::kDefaultDeadline)) << "waiting for hp86xfer to close COM1";
  }

  std::string fileBytes(const std::string& name) const {
    return e2e::readWholeFile(folder_.path() / name);
  }
};

// The header is the written layout byte for byte (true sizes included), the
// first row lands at 12490 and the last at 62, every fill byte is 0, and
// bytes beyond the 240th row stay queued.
TEST_F(GraphReceive, StoresEveryRowInItsPlaceUnderTheWrittenHeader) {
  if (::geteuid() != 0) GTEST_SKIP() << kUnreadBytesNeedRoot;
  const std::string rows = distinctRows();
  PeerBehaviour behaviour;
  behaviour.bytesAfterLastItem = "EXTRA!!";
  ASSERT_NO_FATAL_FAILURE(receiveInto("pic.bmp", rows, behaviour));
  EXPECT_TRUE(unreadBytesAre(peer_->slavePath(), 7));
  ASSERT_NO_FATAL_FAILURE(finishAndCollect());

  EXPECT_EQ(e2e::visible(transcript()), e2e::visible(kReceivedTranscript));
  EXPECT_EQ(peer_->playProblem(), "");
  EXPECT_EQ(e2e::visible(peer_->bytesFromPc()), "") << "the receive sent something to the HP-86B";

  const std::string file = fileBytes("pic.bmp");
  ASSERT_EQ(file.size(), kFileSize);
  EXPECT_EQ(e2e::visible(file.substr(0, kHeaderSize)), e2e::visible(writtenHeader()));
  EXPECT_EQ(file.substr(12490, kRowBytes), rowOf(rows, 0)) << "the first row received";
  EXPECT_EQ(file.substr(62, kRowBytes), rowOf(rows, 239)) << "the last row received";
  EXPECT_EQ(e2e::visible(rowsInFile(file)), e2e::visible(rows));
  for (int r = 0; r < kRows; ++r) {
    const std::size_t fill = storedRowOffset(r) + kRowBytes;
    EXPECT_EQ(file.substr(fill, 2), std::string(2, '\0')) << "fill bytes of row " << r;
  }
}

// A longer file of the chosen name is replaced and ended at 12542 bytes; a
// name without an extension gets none.
TEST_F(GraphReceive, ReplacesALongerExistingFileWhole) {
  folder_.writeFile("shot", std::string(20000, '\x77'));
  const std::string rows = distinctRows();
  ASSERT_NO_FATAL_FAILURE(receiveInto("shot", rows));
  ASSERT_NO_FATAL_FAILURE(finishAndCollect());

  EXPECT_EQ(e2e::visible(transcript()), e2e::visible(kReceivedTranscript));
  EXPECT_EQ(fileBytes("shot"), screenFile(writtenHeader(), rows, '\0', '\0'));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"shot"});
}

// Row 5 comes as 30 bytes, a pause longer than the 100 ms between bytes
// that a read waits, then its other 20: row 5 keeps zeros in its last 20
// bytes, and every later row starts 20 bytes early in what was sent.
TEST_F(GraphReceive, ShortRowIsNotRealigned) {
  if (::geteuid() != 0) GTEST_SKIP() << kUnreadBytesNeedRoot;
  const std::string rows = distinctRows();
  PeerBehaviour behaviour;
  behaviour.shortRow = 5;
  behaviour.shortRowBytes = 30;
  behaviour.shortRowPause = std::chrono::milliseconds(250);
  ASSERT_NO_FATAL_FAILURE(receiveInto("pic.bmp", rows, behaviour));
  // The stream ran 20 bytes ahead of the rows: the last 20 are left over.
  EXPECT_TRUE(unreadBytesAre(peer_->slavePath(), 20));
  ASSERT_NO_FATAL_FAILURE(finishAndCollect());

  EXPECT_EQ(e2e::visible(transcript()), e2e::visible(kReceivedTranscript));
  std::string expected = rows.substr(0, 5 * kRowBytes);
  expected += rows.substr(5 * kRowBytes, 30) + std::string(20, '\0');
  expected += rows.substr(5 * kRowBytes + 30, (kRows - 6) * kRowBytes);
  ASSERT_EQ(expected.size(), kAllRowBytes);
  const std::string file = fileBytes("pic.bmp");
  ASSERT_EQ(file.size(), kFileSize);
  EXPECT_EQ(e2e::visible(rowsInFile(file)), e2e::visible(expected));
}

TEST_F(GraphReceive, MissingFolderGivesCantCreateAndNoAlert) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  ASSERT_NO_FATAL_FAILURE(startOnPeer());
  ASSERT_NO_FATAL_FAILURE(choose("3", "no-such-folder/pic.bmp"));
  ASSERT_NO_FATAL_FAILURE(waitForEndPrompt());
  ASSERT_NO_FATAL_FAILURE(finishAndCollect());

  EXPECT_EQ(e2e::visible(transcript()),
            e2e::visible(kPortOpened + "Can't create file!\r\n" + kEndPrompt));
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "no-such-folder"));
}

// The HP-86B hangs up after 100 rows: the old picture of that name is
// still there, byte for byte, and the user is told the link went.
TEST_F(GraphReceive, CutOffTransferLeavesTheExistingFileIntact) {
  const std::string old = screenFile(writtenHeader(), distinctRows()) + "old tail";
  folder_.writeFile("pic.bmp", old);
  std::string rows = distinctRows();
  for (char& byte : rows) byte = static_cast<char>(~byte);
  PeerBehaviour behaviour;
  behaviour.hangUpAfterItems = 100;
  ASSERT_NO_FATAL_FAILURE(receiveInto("pic.bmp", rows, behaviour));
  ASSERT_NO_FATAL_FAILURE(finish());

  // The hang-up may throw away rows still on their way, so the progress
  // ends at row 100 or before.
  const std::string start = kPortOpened + kAlert + "Receiving lines...\r\n";
  const std::string end = "\r\n\r\nSerial link lost, transfer stopped!\r\n" + kEndPrompt;
  const std::string seen = transcript();
  ASSERT_GE(seen.size(), start.size() + end.size()) << e2e::visible(seen);
  EXPECT_EQ(e2e::visible(seen.substr(0, start.size())), e2e::visible(start));
  EXPECT_EQ(e2e::visible(seen.substr(seen.size() - end.size())), e2e::visible(end));
  const std::string progress = seen.substr(start.size(), seen.size() - start.size() - end.size());
  int last = 0;
  while (last < 100 && progressLines(last).size() < progress.size()) ++last;
  EXPECT_EQ(e2e::visible(progress), e2e::visible(progressLines(last)));

  EXPECT_EQ(fileBytes("pic.bmp"), old) << "the old picture was touched";
}

// The program may write no more than 2 KiB to any file (ulimit -f counts
// 512-byte blocks in sh), with the signal for going over it ignored, so
// the one write of 12542 bytes comes up short.
TEST_F(GraphReceive, FailingWriteGivesCantWriteFile) {
  ASSERT_NO_FATAL_FAILURE(
      receiveInto("pic.bmp", distinctRows(), {}, "trap '' XFSZ; ulimit -f 4 && exec \"$0\""));
  ASSERT_NO_FATAL_FAILURE(finish());

  EXPECT_EQ(e2e::visible(transcript()),
            e2e::visible(kPortOpened + kAlert + "Receiving lines...\r\n" + progressLines(240) +
                         "\r\n\r\nCan't write file!\r\n" + kEndPrompt));
  EXPECT_LT(fileBytes("pic.bmp").size(), kFileSize);
}

// The file is judged before the link, as in the two sends: without a port
// a name in a missing folder is still reported as such.
TEST_F(GraphReceive, NoPortAndAMissingFolderGivesCantCreate) {
  ASSERT_NO_FATAL_FAILURE(startXfer(e2e::kMissingPort));
  ASSERT_NO_FATAL_FAILURE(choose("3", "no-such-folder/pic.bmp"));
  ASSERT_NO_FATAL_FAILURE(waitForEndPrompt());
  ASSERT_NO_FATAL_FAILURE(finish());

  EXPECT_EQ(e2e::visible(transcript()),
            e2e::visible(kPortError + "Can't create file!\r\n" + kEndPrompt));
  EXPECT_EQ(folder_.names(), std::vector<std::string>{});
}

TEST_F(GraphReceive, NoPortLeavesTheExistingFileUntouched) {
  const std::string old = "an old picture, not a real one";
  folder_.writeFile("pic.bmp", old);
  ASSERT_NO_FATAL_FAILURE(startXfer(e2e::kMissingPort));
  ASSERT_NO_FATAL_FAILURE(choose("3", "pic.bmp"));
  ASSERT_NO_FATAL_FAILURE(waitForEndPrompt());
  ASSERT_NO_FATAL_FAILURE(finish());

  EXPECT_EQ(e2e::visible(transcript()),
            e2e::visible(kPortError + "Serial port not open, nothing received!\r\n" + kEndPrompt));
  EXPECT_EQ(fileBytes("pic.bmp"), old);
}

// --------------------------------------------- what the new picture replaces

const std::string kCutOffEnd = "\r\n\r\nSerial link lost, transfer stopped!\r\n" + kEndPrompt;

// Received by root into a picture of another user's, with the set-user-ID,
// set-group-ID and sticky bits on: the new picture keeps the owner and the
// group, and its permissions without those three bits.
TEST_F(GraphReceive, KeepsTheOwnerAndDropsTheSetIdBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  const passwd* nobody = ::getpwnam("nobody");
  const group* nogroup = ::getgrnam("nogroup");
  ASSERT_TRUE(nobody != nullptr && nogroup != nullptr) << "no user nobody or group nogroup";
  const std::string path = folder_.writeFile("pic.bmp", "an old picture").string();
  ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
  ASSERT_EQ(::chmod(path.c_str(), 07777), 0);
  const std::string rows = distinctRows();
  ASSERT_NO_FATAL_FAILURE(receiveInto("pic.bmp", rows));
  ASSERT_NO_FATAL_FAILURE(finishAndCollect());

  EXPECT_EQ(e2e::visible(transcript()), e2e::visible(kReceivedTranscript));
  EXPECT_EQ(fileBytes("pic.bmp"), screenFile(writtenHeader(), rows, '\0', '\0'));
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, nobody->pw_uid) << "owner";
  EXPECT_EQ(status.st_gid, nogroup->gr_gid) << "group";
  EXPECT_EQ(status.st_mode & 07777, 0777u) << "permissions";
}

// A name of 254 bytes, a UTF-8 character across the place where the new
// file's name is cut, in a folder whose path is /mnt (in a mount namespace
// of the run's own), so that the chooser's 259-byte limit still takes it:
// the picture is received under it, and nothing else is left.
TEST_F(GraphReceive, ANameNearTheLongestIsReceivedInto) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the run mounts in a namespace of its own";
  std::string name(239, 'p');
  name += "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x.bmp";
  ASSERT_EQ(name.size(), 254u);
  folder_.writeFile(name, "an old picture");
  const std::string rows = distinctRows();
  ASSERT_NO_FATAL_FAILURE(receiveInto(
      name, rows, {},
      "exec unshare -m sh -c 'mount --bind \"$1\" /mnt && cd /mnt && exec \"$0\"' \"$0\" " +
          e2e::shellQuoted(folder_.path().string())));
  ASSERT_NO_FATAL_FAILURE(finishAndCollect());

  EXPECT_EQ(e2e::visible(transcript()), e2e::visible(kReceivedTranscript));
  EXPECT_EQ(fileBytes(name), screenFile(writtenHeader(), rows, '\0', '\0'));
  EXPECT_EQ(folder_.names(), std::vector<std::string>{name});
}

// Where no new file can go beside the target, or one would leave its other
// names the old picture, the picture is written into the target itself
// once all 240 rows are in; a receive cut off before keeps the old one.
enum class Replacement {
  FolderClosed,  // pic.bmp 0666 in a folder 0555, the run made as nobody
  HardLinked,    // pic.bmp is also other.bmp
  DanglingLink,  // pic.bmp is a symbolic link to made.bmp, not there yet
};

struct InPlaceCase {
  const char* name;
  Replacement replacement;
  bool cutOff;  // the HP-86B hangs up after 100 rows
};

void PrintTo(const InPlaceCase& each, std::ostream* out) { *out << each.name; }

class GraphReceiveInPlace : public GraphReceive, public testing::WithParamInterface<InPlaceCase> {};

TEST_P(GraphReceiveInPlace, TheTargetGetsTheWholePictureOrKeepsTheOld) {
  const InPlaceCase& each = GetParam();
  const std::string old = screenFile(writtenHeader(), distinctRows()) + "old tail";
  std::string wrapper;
  std::vector<std::string> names;
  switch (each.replacement) {
    case Replacement::FolderClosed: {
      if (::geteuid() != 0) GTEST_SKIP() << "the run is made as nobody, which only root may do";
      if (const std::string closed = e2e::folderClosedToOthers(HP86XFER_PATH); !closed.empty())
        GTEST_SKIP() << "the run is made as nobody, who may not pass through " << closed;
      const std::string path = folder_.writeFile("pic.bmp", old).string();
      ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
      ASSERT_EQ(::chmod(folder_.path().c_str(), 0555), 0);
      wrapper = "exec setpriv --reuid=nobody --regid=nogroup --clear-groups -- \"$0\"";
      names = {"pic.bmp"};
      break;
    }
    case Replacement::HardLinked:
      folder_.writeFile("pic.bmp", old);
      ASSERT_EQ(
          ::link((folder_.path() / "pic.bmp").c_str(), (folder_.path() / "other.bmp").c_str()), 0);
      names = {"other.bmp", "pic.bmp"};
      break;
    case Replacement::DanglingLink:
      ASSERT_EQ(::symlink("made.bmp", (folder_.path() / "pic.bmp").c_str()), 0);
      names = each.cutOff ? std::vector<std::string>{"pic.bmp"}
                          : std::vector<std::string>{"made.bmp", "pic.bmp"};
      break;
  }
  std::string rows = distinctRows();
  for (char& byte : rows) byte = static_cast<char>(~byte);
  PeerBehaviour behaviour;
  if (each.cutOff) behaviour.hangUpAfterItems = 100;
  ASSERT_NO_FATAL_FAILURE(makePeer(behaviour));
  // The run made as nobody must still reach the stand-in's end.
  ASSERT_EQ(::chmod(peer_->slavePath().c_str(), 0666), 0);
  ASSERT_NO_FATAL_FAILURE(startOnPeer(wrapper));
  ASSERT_NO_FATAL_FAILURE(choose("3", "pic.bmp"));
  ASSERT_NO_FATAL_FAILURE(pressKeyAfter(kAlert, PeerPlay::SendPicture, rows));
  ASSERT_NO_FATAL_FAILURE(waitForEndPrompt());
  ASSERT_NO_FATAL_FAILURE(finish());
  ::chmod(folder_.path().c_str(), 0755);

  const std::string seen = transcript();
  if (each.cutOff) {
    EXPECT_TRUE(seen.ends_with(kCutOffEnd)) << e2e::visible(seen);
  } else {
    EXPECT_EQ(e2e::visible(seen), e2e::visible(kReceivedTranscript));
  }
  const std::string expected = each.cutOff ? old : screenFile(writtenHeader(), rows, '\0', '\0');
  EXPECT_EQ(folder_.names(), names);
  switch (each.replacement) {
    case Replacement::FolderClosed:
      EXPECT_TRUE(fileBytes("pic.bmp") == expected);
      break;
    case Replacement::HardLinked:
      EXPECT_TRUE(fileBytes("pic.bmp") == expected);
      EXPECT_TRUE(fileBytes("other.bmp") == expected) << "the other name of the file";
      break;
    case Replacement::DanglingLink:
      EXPECT_TRUE(std::filesystem::is_symlink(folder_.path() / "pic.bmp"))
          << "the link was replaced";
      if (!each.cutOff) {
        EXPECT_TRUE(fileBytes("made.bmp") == expected);
      }
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GraphReceiveInPlace,
    testing::Values(InPlaceCase{"FolderClosed", Replacement::FolderClosed, false},
                    InPlaceCase{"FolderClosedCutOff", Replacement::FolderClosed, true},
                    InPlaceCase{"HardLinked", Replacement::HardLinked, false},
                    InPlaceCase{"HardLinkedCutOff", Replacement::HardLinked, true},
                    InPlaceCase{"DanglingLink", Replacement::DanglingLink, false},
                    InPlaceCase{"DanglingLinkCutOff", Replacement::DanglingLink, true}),
    [](const testing::TestParamInfo<InPlaceCase>& each) { return std::string(each.param.name); });

}  // namespace
