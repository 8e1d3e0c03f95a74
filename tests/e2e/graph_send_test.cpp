// Sending a picture (menu entry 2) to the HP-86B stand-in playing K2: which
// bytes go out, from where in the file (the header says where the rows
// start), in what order and only on request;
// what stays unread; and the lines for a port that is not open or lost.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e/graph_fixture.h"

namespace {

using namespace graphtest;

const std::string kAlert = "\r\nPress K2 to start receiving on the HP!\r\n\r\n";

class GraphSend : public GraphRun {
 protected:
  // Runs entry 2 on the file up to the end prompt, K2 pressed after the
  // alert.
  void sendFile(const std::string& file, PeerBehaviour behaviour = {}) {
    folder_.writeFile("pic.bmp", file);
    ASSERT_NO_FATAL_FAILURE(makePeer(std::move(behaviour)));
    ASSERT_NO_FATAL_FAILURE(startOnPeer());
    ASSERT_NO_FATAL_FAILURE(choose("2", "pic.bmp"));
    ASSERT_NO_FATAL_FAILURE(pressKeyAfter(kAlert, PeerPlay::ReceivePicture));
    ASSERT_NO_FATAL_FAILURE(waitForEndPrompt());
    ASSERT_TRUE(peer_->waitPlayDone(e2e::kDefaultDeadline)) << "waiting for the K2 play to end";
  }

  // Ends the run and waits until the stand-in has seen the port closed, so
  // that everything the program wrote has been taken in.
  void finishAndCollect() {
    ASSERT_NO_FATAL_FAILURE(finish());
    ASSERT_TRUE(peer_->waitPcClosed(e2e::kDefaultDeadline)) << "waiting for hp86xfer to close COM1";
  }

  static std::string sentTranscript() {
    return kPortOpened + "\r\nParsing pic.bmp\r\n\r\n" + kAllPass + kAlert +
           "Sending lines...\r\n" + progressLines(240) + "\r\n\r\nImage sent!\r\n" + kEndPrompt;
  }
};

TEST_F(GraphSend, SendsEveryRowTopFirstOnItsOwnRequestAndLeavesExtraRequestsUnread) {
  if (::geteuid() != 0) GTEST_SKIP() << kUnreadBytesNeedRoot;
  const std::string rows = distinctRows();
  const std::string file = screenFile(writtenHeader(), rows);
  PeerBehaviour behaviour;
  behaviour.bytesAfterLastItem = "\x3F\x3F\x3F\x3F\x3F";  // five requests too many
  ASSERT_NO_FATAL_FAILURE(sendFile(file, behaviour));

  // The program is waiting at its end prompt: the five extra requests are
  // still queued, so exactly 240 were taken.
  EXPECT_TRUE(unreadBytesAre(peer_->slavePath(), 5));
  ASSERT_NO_FATAL_FAILURE(finishAndCollect());

  EXPECT_EQ(e2e::visible(transcript()), e2e::visible(sentTranscript()));
  EXPECT_EQ(peer_->playProblem(), "");
  EXPECT_EQ(peer_->bytesToPc().size(), 240u + 5u);

  // 240 rows of 50 bytes and nothing else: no fill byte, no row for an
  // extra request. The first is the top row, stored at 12490; the last the
  // bottom row, stored at 62.
  const std::string sent = peer_->bytesFromPc();
  ASSERT_EQ(sent.size(), kAllRowBytes);
  EXPECT_EQ(e2e::visible(sent), e2e::visible(rows));
  EXPECT_EQ(sent.substr(0, kRowBytes), file.substr(12490, kRowBytes));
  EXPECT_EQ(sent.substr(kAllRowBytes - kRowBytes), file.substr(62, kRowBytes));

  // No row byte reached the stand-in before the request for its row had
  // been written.
  std::vector<PeerClock::time_point> requests;
  std::size_t rowBytes = 0;
  for (const PeerLoggedByte& logged : peer_->byteLog()) {
    if (logged.direction == PeerDirection::ToPc) {
      requests.push_back(logged.at);
      continue;
    }
    const std::size_t row = rowBytes / kRowBytes;
    ASSERT_LT(row, requests.size())
        << "byte " << rowBytes << " of the rows came before request " << row + 1;
    EXPECT_GE(logged.at, requests[row]) << "byte " << rowBytes;
    ++rowBytes;
  }
}

// Files whose rows are found or turned otherwise than in the plain screen
// file: each is sent whole, with the same transcript, and the stand-in gets
// the rows the case says.
struct FileCase {
  const char* name;
  // The file made from the 240 rows.
  std::string (*file)(const std::string& rows);
  // What the HP-86B must get for them.
  std::string (*sent)(const std::string& rows);
};

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

std::string rowsAsTheyAre(const std::string& rows) { return rows; }

const FileCase kFileCases[] = {
    // Bytes after the rows are not sent.
    {"LongerFileSendsOnlyTheRowPlaces",
     [](const std::string& rows) {
       return screenFile(writtenHeader(), rows) + std::string(5000, '\xEE');
     },
     rowsAsTheyAre},
    // A header that puts the rows further on (a larger info header, a
    // palette of 256 colours): the rows are taken from there, 52 bytes
    // apart, and the bytes between header and rows, made to look like rows,
    // are not sent.
    {"RowsComeFromTheOffsetTheHeaderGives",
     [](const std::string& rows) {
       std::string header = writtenHeader();
       putLittleEndian(header, 10, 1078, 4);
       header += std::string(1078 - kHeaderSize, '\0');
       for (std::size_t i = kHeaderSize; i < header.size(); ++i) header[i] = rows[i % kAllRowBytes];
       return header + screenFile(writtenHeader(), rows).substr(kHeaderSize);
     },
     rowsAsTheyAre},
    // A palette with white as colour 0 (as ImageMagick often writes one):
    // the white parts light the HP-86B's pixels, so every bit goes out
    // inverted.
    {"LighterColourFirstSendsTheRowsInverted",
     [](const std::string& rows) {
       std::string header = writtenHeader();
       putLittleEndian(header, 54, 0x00FFFFFF, 4);
       putLittleEndian(header, 58, 0x00000000, 4);
       return screenFile(header, rows);
     },
     [](const std::string& rows) {
       std::string inverted = rows;
       for (char& byte : inverted) byte = static_cast<char>(~byte);
       return inverted;
     }},
};

class GraphSendFile : public GraphSend, public testing::WithParamInterface<FileCase> {};

TEST_P(GraphSendFile, SendsTheRowsTheCaseSays) {
  const FileCase& c = GetParam();
  const std::string rows = distinctRows();
  ASSERT_NO_FATAL_FAILURE(sendFile(c.file(rows)));
  ASSERT_NO_FATAL_FAILURE(finishAndCollect());

  EXPECT_EQ(e2e::visible(transcript()), e2e::visible(sentTranscript()));
  EXPECT_EQ(e2e::visible(peer_->bytesFromPc()), e2e::visible(c.sent(rows)));
}

INSTANTIATE_TEST_SUITE_P(Files, GraphSendFile, testing::ValuesIn(kFileCases),
                         [](const testing::TestParamInfo<FileCase>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(GraphSend, PortNotOpenSendsNothingAfterTheChecks) {
  folder_.writeFile("pic.bmp", screenFile(writtenHeader(), distinctRows()));
  ASSERT_NO_FATAL_FAILURE(startXfer(e2e::kMissingPort));
  ASSERT_NO_FATAL_FAILURE(choose("2", "pic.bmp"));
  ASSERT_NO_FATAL_FAILURE(waitForEndPrompt());
  ASSERT_NO_FATAL_FAILURE(finish());

  EXPECT_EQ(e2e::visible(transcript()),
            e2e::visible(kPortError + "\r\nParsing pic.bmp\r\n\r\n" + kAllPass +
                         "Serial port not open, nothing sent!\r\n" + kEndPrompt));
}

// The HP-86B hangs up once it has 100 rows: the send stops there, says so,
// and sends nothing more.
TEST_F(GraphSend, LinkLostDuringTheRowsStopsTheSend) {
  const std::string rows = distinctRows();
  PeerBehaviour behaviour;
  behaviour.hangUpAfterItems = 100;
  ASSERT_NO_FATAL_FAILURE(sendFile(screenFile(writtenHeader(), rows), behaviour));
  ASSERT_NO_FATAL_FAILURE(finish());

  EXPECT_EQ(e2e::visible(transcript()),
            e2e::visible(kPortOpened + "\r\nParsing pic.bmp\r\n\r\n" + kAllPass + kAlert +
                         "Sending lines...\r\n" + progressLines(100) +
                         "\r\n\r\nSerial link lost, transfer stopped!\r\n" + kEndPrompt));
  EXPECT_EQ(e2e::visible(peer_->bytesFromPc()), e2e::visible(rows.substr(0, 100 * kRowBytes)));
}

}  // namespace
