// The worked examples of docs/protocol.md are real runs: hp86xfer against
// the HP-86B stand-in, one run per key (K1 text, K2 picture to the HP-86B,
// K3 picture from it), the bytes taken from the stand-in's own record of
// the line. Each run is drawn as the document draws it and must match the
// block under the example's marker; with HP86_WRITE_PROTOCOL_EXAMPLES=1 the
// test writes the blocks into the document instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/graph_fixture.h"

namespace {

using namespace graphtest;

const std::filesystem::path kProtocolDoc =
    std::filesystem::path(HP86_SOURCE_DIR) / "docs" / "protocol.md";

// One record: bytes that went one way without any going the other way in
// between, cut after `unit` bytes when the sequence has a fixed unit (a
// picture row), so that each row is a record of its own.
struct Record {
  PeerDirection direction = PeerDirection::FromPc;
  std::string bytes;
};

std::vector<Record> records(const std::vector<PeerLoggedByte>& log, std::size_t unit) {
  std::vector<Record> all;
  for (const PeerLoggedByte& logged : log) {
    if (all.empty() || all.back().direction != logged.direction ||
        (unit != 0 && all.back().bytes.size() == unit)) {
      all.push_back({logged.direction, {}});
    }
    all.back().bytes.push_back(static_cast<char>(logged.value));
  }
  return all;
}

// "PC > HP" or "HP > PC", then 16 bytes a line in hex and as text (a dot for
// a byte that is not printable ASCII).
std::string drawRecord(const Record& record) {
  std::string drawn;
  for (std::size_t at = 0; at < record.bytes.size(); at += 16) {
    std::string hex;
    std::string text;
    for (std::size_t i = at; i < at + 16 && i < record.bytes.size(); ++i) {
      const auto byte = static_cast<unsigned char>(record.bytes[i]);
      char digits[4];
      std::snprintf(digits, sizeof digits, "%02X ", byte);
      hex += digits;
      text.push_back(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.');
    }
    hex.resize(48, ' ');
    const char* who = at != 0                                     ? "       "
                      : record.direction == PeerDirection::FromPc ? "PC > HP"
                                                                  : "HP > PC";
    drawn += std::string(who) + "  " + hex + " " + text + "\n";
  }
  return drawn;
}

// The records, the middle ones left out behind one line that says so.
std::string drawRecords(const std::vector<Record>& all, std::size_t keepFirst, std::size_t keepLast,
                        const std::string& leftOut) {
  std::string drawn;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i >= keepFirst && i + keepLast < all.size()) {
      if (i == keepFirst) drawn += leftOut + "\n";
      continue;
    }
    drawn += drawRecord(all[i]);
  }
  return drawn;
}

std::string readDoc() { return e2e::readWholeFile(kProtocolDoc); }

// The text of the fenced block that follows "<!-- example NAME -->"; with
// writing on, the block is replaced by `drawn` first.
testing::AssertionResult exampleMatches(const std::string& name, const std::string& drawn) {
  std::string doc = readDoc();
  const std::string marker = "<!-- example " + name + " -->\n```text\n";
  const std::size_t start = doc.find(marker);
  if (start == std::string::npos) {
    return testing::AssertionFailure() << kProtocolDoc << " has no marker " << marker;
  }
  const std::size_t from = start + marker.size();
  const std::size_t to = doc.find("```\n", from);
  if (to == std::string::npos) {
    return testing::AssertionFailure() << "the block of example " << name << " has no end";
  }
  const char* write = std::getenv("HP86_WRITE_PROTOCOL_EXAMPLES");
  if (write != nullptr && std::string(write) == "1") {
    doc.replace(from, to - from, drawn);
    std::ofstream(kProtocolDoc, std::ios::binary) << doc;
    return testing::AssertionSuccess();
  }
  const std::string inDoc = doc.substr(from, to - from);
  if (inDoc == drawn) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "example " << name << " in " << kProtocolDoc
         << " is not what the programs do now (HP86_WRITE_PROTOCOL_EXAMPLES=1 rewrites it).\n"
         << "In the document:\n"
         << inDoc << "A run gives:\n"
         << drawn;
}

// The example picture: the top row's leftmost pixel lit, the second row's
// rightmost pixel lit, the bottom row all lit, the rest dark; it shows the
// row order and the bit order.
std::vector<std::uint8_t> examplePictureRows() {
  std::vector<std::uint8_t> rows(kAllRowBytes, 0x00);
  rows[0] = 0x80;
  rows[2 * kRowBytes - 1] = 0x01;
  std::fill(rows.end() - kRowBytes, rows.end(), std::uint8_t{0xFF});
  return rows;
}

class ProtocolExample : public GraphRun {};

// The README's first example: a two-line program sent as PROG.
TEST_F(ProtocolExample, K1TextReceive) {
  folder_.writeFile("prog.txt", "10 PRINT \"HELLO\"\r\n20 END\r\n");
  ASSERT_NO_FATAL_FAILURE(makePeer());
  ASSERT_NO_FATAL_FAILURE(startOnPeer());
  ASSERT_NO_FATAL_FAILURE(choose("1", "prog.txt"));
  ASSERT_NO_FATAL_FAILURE(
      pressKeyAfter("\r\nPress K1 to start receiving on the HP!\r\n", PeerPlay::ReceiveText));
  ASSERT_TRUE(run_->waitForOutput("HP86 file name               : "));
  ASSERT_TRUE(run_->write("PROG\n"));
  ASSERT_TRUE(run_->waitForOutput("File sent!\r\n")) << e2e::visible(run_->output());
  ASSERT_NO_FATAL_FAILURE(finish());
  ASSERT_TRUE(peer_->waitPlayDone(e2e::kDefaultDeadline)) << "waiting for the K1 play to end";
  ASSERT_EQ(peer_->playProblem(), "");

  const auto all = records(peer_->byteLog(), 0);
  // Name, blocks, lines and two program lines, each acknowledged.
  ASSERT_EQ(all.size(), 10u);
  EXPECT_TRUE(exampleMatches("k1", drawRecords(all, all.size(), 0, {})));
}

TEST_F(ProtocolExample, K2PictureReceive) {
  const auto bmp = peerBmpFromRows(examplePictureRows());
  folder_.writeFile("picture.bmp", std::string(bmp.begin(), bmp.end()));
  ASSERT_NO_FATAL_FAILURE(makePeer());
  ASSERT_NO_FATAL_FAILURE(startOnPeer());
  ASSERT_NO_FATAL_FAILURE(choose("2", "picture.bmp"));
  ASSERT_NO_FATAL_FAILURE(
      pressKeyAfter("\r\nPress K2 to start receiving on the HP!\r\n", PeerPlay::ReceivePicture));
  ASSERT_NO_FATAL_FAILURE(waitForEndPrompt());
  ASSERT_NO_FATAL_FAILURE(finish());
  ASSERT_TRUE(peer_->waitPlayDone(e2e::kDefaultDeadline)) << "waiting for the K2 play to end";
  ASSERT_EQ(peer_->playProblem(), "");

  const auto all = records(peer_->byteLog(), kRowBytes);
  ASSERT_EQ(all.size(), 480u);  // a request and a row, 240 times
  EXPECT_TRUE(exampleMatches(
      "k2", drawRecords(all, 4, 2, "        ... rows 3 to 239: a request, then the row ...")));
}

TEST_F(ProtocolExample, K3PictureSend) {
  const auto rows = examplePictureRows();
  ASSERT_NO_FATAL_FAILURE(makePeer());
  ASSERT_NO_FATAL_FAILURE(startOnPeer());
  ASSERT_NO_FATAL_FAILURE(choose("3", "got.bmp"));
  ASSERT_NO_FATAL_FAILURE(
      pressKeyAfter("\r\nPress K3 to start sending from the HP!\r\n", PeerPlay::SendPicture,
                    std::string_view(reinterpret_cast<const char*>(rows.data()), rows.size())));
  ASSERT_NO_FATAL_FAILURE(waitForEndPrompt());
  ASSERT_NO_FATAL_FAILURE(finish());
  ASSERT_TRUE(peer_->waitPlayDone(e2e::kDefaultDeadline)) << "waiting for the K3 play to end";
  ASSERT_EQ(peer_->playProblem(), "");

  const auto all = records(peer_->byteLog(), kRowBytes);
  ASSERT_EQ(all.size(), 240u);  // the rows and nothing from the PC
  EXPECT_TRUE(exampleMatches(
      "k3", drawRecords(all, 2, 1, "        ... rows 3 to 239, one after another ...")));
}

}  // namespace
