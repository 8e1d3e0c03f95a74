// The five header checks of a picture to send (menu entry 2), as the user
// sees them on a console on pipes: the exact lines, and whether anything
// goes to the HP-86B afterwards.
#include <gtest/gtest.h>

#include <string>

#include "e2e/graph_fixture.h"

namespace {

using namespace graphtest;

// A file built from the written header with some of its bytes changed.
std::string headerVariant(std::size_t offset, std::uint32_t value, std::size_t size) {
  std::string header = writtenHeader();
  putLittleEndian(header, offset, value, size);
  return screenFile(header, distinctRows());
}

// A whole written file cut to its first `size` bytes.
std::string cutTo(std::size_t size) {
  return screenFile(writtenHeader(), distinctRows()).substr(0, size);
}

// The five passing lines, then the line of a file that holds only `rows`
// of the 240 rows.
std::string tooShort(const std::string& rows) {
  return kAllPass + "   Rows    : " + rows + " of 240  File too short!\r\n";
}

struct CheckCase {
  const char* name;
  std::string file;  // the chosen file's bytes; absent when !exists
  bool exists = true;
  std::string lines;    // what follows the "Parsing" notice (or replaces it)
  bool passes = false;  // then the picture is sent
};

void PrintTo(const CheckCase& checkCase, std::ostream* out) { *out << checkCase.name; }

class GraphHeaderCheck : public GraphRun, public testing::WithParamInterface<CheckCase> {};

TEST_P(GraphHeaderCheck, LinesAreExactAndOnlyAPassingFileIsSent) {
  const CheckCase& c = GetParam();
  if (c.exists) folder_.writeFile("pic.bmp", c.file);
  ASSERT_NO_FATAL_FAILURE(makePeer());
  ASSERT_NO_FATAL_FAILURE(startOnPeer());
  ASSERT_NO_FATAL_FAILURE(choose("2", "pic.bmp"));

  std::string expected = kPortOpened;
  if (c.exists) expected += "\r\nParsing pic.bmp\r\n\r\n";
  expected += c.lines;
  if (c.passes) {
    ASSERT_NO_FATAL_FAILURE(
        pressKeyAfter("\r\nPress K2 to start receiving on the HP!\r\n", PeerPlay::ReceivePicture));
    expected += "\r\nPress K2 to start receiving on the HP!\r\n\r\nSending lines...\r\n" +
                progressLines(240) + "\r\n\r\nImage sent!\r\n";
  } else if (c.exists) {
    expected += "\r\nUnsupported image type or format...\r\n";
  }
  expected += kEndPrompt;

  ASSERT_NO_FATAL_FAILURE(waitForEndPrompt());
  ASSERT_NO_FATAL_FAILURE(finish());
  EXPECT_EQ(e2e::visible(transcript()), e2e::visible(expected));

  ASSERT_TRUE(peer_->waitPcClosed(e2e::kDefaultDeadline)) << "waiting for hp86xfer to close COM1";
  if (c.passes) {
    ASSERT_TRUE(peer_->waitPlayDone(e2e::kDefaultDeadline)) << "waiting for the K2 play to end";
    EXPECT_EQ(peer_->playProblem(), "");
    EXPECT_EQ(e2e::visible(peer_->bytesFromPc()), e2e::visible(rowsInFile(c.file)));
  } else {
    EXPECT_EQ(e2e::visible(peer_->bytesFromPc()), "") << "a file that failed its checks was sent";
  }
  if (c.exists) {
    EXPECT_EQ(e2e::readWholeFile(folder_.path() / "pic.bmp"), c.file)
        << "the check changed the file";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, GraphHeaderCheck,
    testing::Values(
        CheckCase{"WrittenLayout", screenFile(writtenHeader(), distinctRows()), true, kAllPass,
                  true},
        // The fourth check shows planes times bits per pixel.
        CheckCase{"EightBitsPerPixel", headerVariant(28, 8, 2), true,
                  "   BMP Id  : BM  ok\r\n"
                  "   Width   : 400  ok\r\n"
                  "   Height  : 240  ok\r\n"
                  "   Planes  : 8  Unsupported number of colors!\r\n"
                  "   Compress: 0  uncompressed, ok\r\n"},
        CheckCase{"TwoPlanesOfOneBit", headerVariant(26, 2, 2), true,
                  "   BMP Id  : BM  ok\r\n"
                  "   Width   : 400  ok\r\n"
                  "   Height  : 240  ok\r\n"
                  "   Planes  : 2  Unsupported number of colors!\r\n"
                  "   Compress: 0  uncompressed, ok\r\n"},
        // Rows declared further on than this file reaches: the 220 stored
        // rows (bottom first) from 1078 fit, the top 20 do not.
        CheckCase{"RowsDeclaredAt1078", headerVariant(10, 1078, 4), true, tooShort("220")},
        // The top row's two fill bytes may be missing, not one pixel byte.
        CheckCase{"FillOfTopRowMissing", cutTo(12540), true, kAllPass, true},
        CheckCase{"LastPixelByteMissing", cutTo(12539), true, tooShort("239")},
        CheckCase{"HeaderOnly", writtenHeader(), true, tooShort("0")},
        CheckCase{"LowerCaseBm", headerVariant(0, 'b' | ('m' << 8), 2), true,
                  "   BMP Id  : bm  Unsupported!\r\n"
                  "   Width   : 400  ok\r\n"
                  "   Height  : 240  ok\r\n"
                  "   Planes  : 1  monochrom ok\r\n"
                  "   Compress: 0  uncompressed, ok\r\n"},
        CheckCase{"ZeroFirstByte", headerVariant(0, 'M' << 8, 2), true,
                  "   BMP Id  :   Unsupported!\r\n"
                  "   Width   : 400  ok\r\n"
                  "   Height  : 240  ok\r\n"
                  "   Planes  : 1  monochrom ok\r\n"
                  "   Compress: 0  uncompressed, ok\r\n"},
        CheckCase{"ZeroSecondByte", headerVariant(0, 'B', 2), true,
                  "   BMP Id  : B  Unsupported!\r\n"
                  "   Width   : 400  ok\r\n"
                  "   Height  : 240  ok\r\n"
                  "   Planes  : 1  monochrom ok\r\n"
                  "   Compress: 0  uncompressed, ok\r\n"},
        CheckCase{"TopRowFirst", headerVariant(22, static_cast<std::uint32_t>(-240), 4), true,
                  "   BMP Id  : BM  ok\r\n"
                  "   Width   : 400  ok\r\n"
                  "   Height  : -240  Unsupported!\r\n"
                  "   Planes  : 1  monochrom ok\r\n"
                  "   Compress: 0  uncompressed, ok\r\n"},
        CheckCase{"RunLengthCompressed", headerVariant(30, 1, 4), true,
                  "   BMP Id  : BM  ok\r\n"
                  "   Width   : 400  ok\r\n"
                  "   Height  : 240  ok\r\n"
                  "   Planes  : 1  monochrom ok\r\n"
                  "   Compress: 1  Unsupported compression!\r\n"},
        // Planes is a signed 16-bit field: 0xFFFF is -1.
        CheckCase{"PlanesAllOnes", headerVariant(26, 0xFFFF, 2), true,
                  "   BMP Id  : BM  ok\r\n"
                  "   Width   : 400  ok\r\n"
                  "   Height  : 240  ok\r\n"
                  "   Planes  : -1  Unsupported number of colors!\r\n"
                  "   Compress: 0  uncompressed, ok\r\n"},
        // Every check is made and printed after the first one fails.
        CheckCase{"AllFail",
                  [] {
                    std::string header = writtenHeader();
                    putLittleEndian(header, 0, 'B' | ('A' << 8), 2);
                    putLittleEndian(header, 18, 640, 4);
                    putLittleEndian(header, 22, 480, 4);
                    putLittleEndian(header, 26, 3, 2);
                    putLittleEndian(header, 30, 0x80000000u, 4);
                    return screenFile(header, distinctRows());
                  }(),
                  true,
                  "   BMP Id  : BA  Unsupported!\r\n"
                  "   Width   : 640  Unsupported!\r\n"
                  "   Height  : 480  Unsupported!\r\n"
                  "   Planes  : 3  Unsupported number of colors!\r\n"
                  "   Compress: -2147483648  Unsupported compression!\r\n"},
        // Nothing to read: the header area keeps the zeros it started with.
        CheckCase{"EmptyFile", "", true,
                  "   BMP Id  :   Unsupported!\r\n"
                  "   Width   : 0  Unsupported!\r\n"
                  "   Height  : 0  Unsupported!\r\n"
                  "   Planes  : 0  Unsupported number of colors!\r\n"
                  "   Compress: 0  uncompressed, ok\r\n"},
        CheckCase{"MissingFile", "", false, "Can't open file!\r\n"}),
    [](const testing::TestParamInfo<CheckCase>& param) { return std::string(param.param.name); });

}  // namespace
