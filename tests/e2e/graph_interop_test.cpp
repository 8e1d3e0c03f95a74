// Screen pictures against real outside BMP readers and writers, Debian's
// ImageMagick and GraphicsMagick: a received picture opens in both with the
// stand-in's pixels the right way up and in black and green; pictures made
// by them the ways users make them are checked, and the one-bit ones reach
// the HP-86B as the tool itself draws them, whatever their header; and a
// received picture sent back gives the HP-86B the same rows.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/graph_fixture.h"

namespace {

using namespace graphtest;

const std::string kSendAlert = "\r\nPress K2 to start receiving on the HP!\r\n\r\n";
const std::string kReceiveAlert = "\r\nPress K3 to start sending from the HP!\r\n\r\n";

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "(" << int{c.red} << "," << int{c.green} << "," << int{c.blue} << ")";
}

// A binary PPM (P6) with 8-bit samples: its size and its pixels, top row
// first. Empty pixels when the bytes are not such a file.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
};

Pixmap parsePpm(std::string_view bytes) {
  Pixmap map;
  std::size_t at = 0;
  auto number = [&]() {
    while (at < bytes.size()) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else if (std::isspace(static_cast<unsigned char>(bytes[at])) != 0) {
        ++at;
      } else {
        break;
      }
    }
    long value = 0;
    while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])) != 0) {
      value = value * 10 + (bytes[at] - '0');
      ++at;
    }
    return value;
  };
  if (bytes.substr(0, 2) != "P6") return map;
  at = 2;
  const long width = number();
  const long height = number();
  const long maximum = number();
  ++at;  // the one white-space byte before the samples
  if (maximum != 255 || width <= 0 || height <= 0) return map;
  const auto count = static_cast<std::size_t>(width * height);
  if (bytes.size() < at + 3 * count) return map;
  map.width = static_cast<int>(width);
  map.height = static_cast<int>(height);
  for (std::size_t i = 0; i < count; ++i) {
    map.pixels.push_back(
        {byteAt(bytes, at + 3 * i), byteAt(bytes, at + 3 * i + 1), byteAt(bytes, at + 3 * i + 2)});
  }
  return map;
}

// The bit of pixel (x, y) in rows of 50 bytes, top row first: the leftmost
// pixel of a byte is its most significant bit.
bool bitAt(std::string_view rows, int x, int y) {
  const auto byte =
      byteAt(rows, static_cast<std::size_t>(y) * kRowBytes + static_cast<std::size_t>(x / 8));
  return ((byte >> (7 - x % 8)) & 1) != 0;
}

// Pixels of the map that differ from the rows painted in the two colours;
// the first few are described.
testing::AssertionResult showsRows(const Pixmap& map, std::string_view rows, Rgb zero, Rgb one) {
  if (map.width != 400 || map.height != kRows) {
    return testing::AssertionFailure() << "the picture is " << map.width << " x " << map.height;
  }
  int wrong = 0;
  std::string firstWrong;
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < 400; ++x) {
      const Rgb expected = bitAt(rows, x, y) ? one : zero;
      const Rgb& seen = map.pixels[static_cast<std::size_t>(y) * 400 + static_cast<std::size_t>(x)];
      if (seen == expected) continue;
      if (++wrong <= 5) {
        std::ostringstream line;
        line << " (" << x << "," << y << ") is " << seen << ", not " << expected << ";";
        firstWrong += line.str();
      }
    }
  }
  if (wrong == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << wrong << " pixels differ:" << firstWrong;
}

bool hasTools(const std::vector<std::string>& names, std::string& missing) {
  for (const auto& name : names) {
    if (!toolInstalled(name)) {
      missing = name;
      return false;
    }
  }
  return true;
}

class GraphInterop : public GraphRun {
 protected:
  // Entry 3 into the named file with the stand-in sending the rows.
  void receive(const std::string& name, std::string_view rows) {
    ASSERT_NO_FATAL_FAILURE(makePeer());
    ASSERT_NO_FATAL_FAILURE(startOnPeer());
    ASSERT_NO_FATAL_FAILURE(choose("3", name));
    ASSERT_NO_FATAL_FAILURE(pressKeyAfter(kReceiveAlert, PeerPlay::SendPicture, rows));
    ASSERT_NO_FATAL_FAILURE(waitForEndPrompt());
    ASSERT_NO_FATAL_FAILURE(finish());
    EXPECT_EQ(e2e::visible(transcript()),
              e2e::visible(kPortOpened + kReceiveAlert + "Receiving lines...\r\n" +
                           progressLines(240) + "\r\n\r\nImage received!\r\n" + kEndPrompt));
  }

  // Entry 2 on the named file, on a new stand-in playing K2; yields the
  // bytes that reached it.
  std::string send(const std::string& name) {
    peer_.reset();
    makePeer();
    if (HasFatalFailure()) return {};
    startOnPeer();
    if (HasFatalFailure()) return {};
    choose("2", name);
    if (HasFatalFailure()) return {};
    pressKeyAfter(kSendAlert, PeerPlay::ReceivePicture);
    if (HasFatalFailure()) return {};
    waitForEndPrompt();
    if (HasFatalFailure()) return {};
    finish();
    EXPECT_TRUE(peer_->waitPcClosed(e2e::kDefaultDeadline)) << "waiting for hp86xfer to close COM1";
    EXPECT_EQ(e2e::visible(transcript()),
              e2e::visible(kPortOpened + "\r\nParsing " + name + "\r\n\r\n" + kAllPass +
                           kSendAlert + "Sending lines...\r\n" + progressLines(240) +
                           "\r\n\r\nImage sent!\r\n" + kEndPrompt));
    return peer_->bytesFromPc();
  }

  std::string inFolder(const std::string& name) const { return "'" + pathOf(name) + "'"; }
};

struct Reader {
  const char* name;
  std::vector<std::string> tools;  // must be installed
  std::string identify;            // prints "%w %h" of the file that follows
  std::string toPpm;               // converts the file that follows to the PPM after it
};

void PrintTo(const Reader& reader, std::ostream* out) { *out << reader.name; }

class GraphReader : public GraphInterop, public testing::WithParamInterface<Reader> {};

TEST_P(GraphReader, ReceivedPictureShowsTheRowsInGreenOnBlackTopRowAtTheTop) {
  const Reader& reader = GetParam();
  std::string missing;
  if (!hasTools(reader.tools, missing)) {
    GTEST_SKIP() << missing << " is not installed; scripts/setup.sh installs " << reader.name;
  }
  const std::string rows = distinctRows();
  ASSERT_NO_FATAL_FAILURE(receive("got.bmp", rows));

  const ToolRun size = runTool(reader.identify + " " + inFolder("got.bmp"));
  ASSERT_EQ(size.status, 0) << reader.identify << " refused the picture: " << size.output;
  std::string shown = size.output;
  while (!shown.empty() && std::isspace(static_cast<unsigned char>(shown.back())) != 0)
    shown.pop_back();
  EXPECT_EQ(shown, "400 240");

  const ToolRun converted =
      runTool(reader.toPpm + " " + inFolder("got.bmp") + " ppm:" + inFolder("got.ppm"));
  ASSERT_EQ(converted.status, 0) << reader.toPpm << " refused the picture: " << converted.output;
  const Pixmap map = parsePpm(e2e::readWholeFile(folder_.path() / "got.ppm"));
  EXPECT_TRUE(showsRows(map, rows, Rgb{0, 0, 0}, Rgb{0, 255, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Readers, GraphReader,
    testing::Values(
        Reader{
            "ImageMagick", {"identify", "convert"}, "identify -format '%w %h'", "convert -depth 8"},
        Reader{"GraphicsMagick", {"gm"}, "gm identify -format '%w %h'", "gm convert -depth 8"}),
    [](const testing::TestParamInfo<Reader>& param) { return std::string(param.param.name); });

// A dithered gradient with a white box near the top left: every row
// differs, and upside down or mirrored it would not match.
TEST_F(GraphInterop, ImageMagickBmp3IsSentAsStoredTopRowFirst) {
  std::string missing;
  if (!hasTools({"convert"}, missing)) {
    GTEST_SKIP() << missing << " is not installed; scripts/setup.sh installs ImageMagick";
  }
  const ToolRun made = runTool(
      "convert -size 400x240 gradient: -fill white -draw 'rectangle 20,20 120,60' -monochrome "
      "-colors 2 BMP3:" +
      inFolder("im.bmp"));
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string file = e2e::readWholeFile(folder_.path() / "im.bmp");
  // Rows right after a 62-byte header, 52 bytes each: the screen layout.
  ASSERT_EQ(file.size(), kFileSize) << "ImageMagick wrote another layout";
  ASSERT_EQ(byteAt(file, 10), 62) << "ImageMagick's rows do not start at 62";
  ASSERT_EQ(byteAt(file, 28), 1) << "ImageMagick wrote more than one bit per pixel";

  const std::string sent = send("im.bmp");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(e2e::visible(sent), e2e::visible(rowsInFile(file)));

  // The same rows, as ImageMagick itself draws the file: the first row sent
  // is the one it shows at the top. Its palette gives the colours.
  const ToolRun converted =
      runTool("convert -depth 8 " + inFolder("im.bmp") + " ppm:" + inFolder("im.ppm"));
  ASSERT_EQ(converted.status, 0) << converted.output;
  const Rgb zero{byteAt(file, 56), byteAt(file, 55), byteAt(file, 54)};
  const Rgb one{byteAt(file, 60), byteAt(file, 59), byteAt(file, 58)};
  ASSERT_NE(zero, one) << "ImageMagick wrote a palette of one colour";
  EXPECT_TRUE(showsRows(parsePpm(e2e::readWholeFile(folder_.path() / "im.ppm")), sent, zero, one));
}

// A picture made by an outside tool as a user makes it; `finish`, when
// given, then changes the file as another program or a cut download would.
struct ToolPicture {
  const char* name;
  std::string tool;     // must be installed
  std::string command;  // makes the picture at the path put right after it
  std::string toPpm;    // the same tool drawing the file that follows as the PPM after it
  std::string (*finish)(std::string) = nullptr;
  std::string lines;    // what follows the "Parsing" notice
  bool passes = false;  // then the rows must show the picture as the tool draws it
};

void PrintTo(const ToolPicture& picture, std::ostream* out) { *out << picture.name; }

// The same drawing throughout, a filled circle and a box near the top left,
// so that a shifted, mirrored or upside-down send shows.
const std::string kDrawing =
    "-size 400x240 xc:black -fill white -draw 'circle 200,120 200,40' "
    "-draw 'rectangle 20,20 120,60' -monochrome ";
const std::string kColourDrawing =
    "-size 400x240 gradient:yellow-navy -fill red -draw 'circle 200,120 200,40' ";
const std::string kImageMagickPpm = "convert -depth 8";
const std::string kGraphicsMagickPpm = "gm convert -depth 8";

// The stored rows in the other order and the height negated: the same
// picture stored top row first, as some programs write it.
std::string topRowFirst(std::string file) {
  const std::string rows = file.substr(kHeaderSize, kStride * kRows);
  for (int r = 0; r < kRows; ++r) {
    file.replace(kHeaderSize + kStride * static_cast<std::size_t>(r), kStride,
                 rows.substr(kStride * static_cast<std::size_t>(kRows - 1 - r), kStride));
  }
  putLittleEndian(file, 22, static_cast<std::uint32_t>(-kRows), 4);
  return file;
}

// A download cut off after 8000 bytes: 152 stored rows, the bottom ones.
std::string cutShort(std::string file) { return file.substr(0, 8000); }

std::string checkLines(const std::string& planes, const std::string& compression = "0") {
  return "   BMP Id  : BM  ok\r\n"
         "   Width   : 400  ok\r\n"
         "   Height  : 240  ok\r\n"
         "   Planes  : " +
         planes +
         "  Unsupported number of colors!\r\n"
         "   Compress: " +
         compression +
         (compression == "0" ? "  uncompressed, ok\r\n" : "  Unsupported compression!\r\n");
}

class GraphToolPicture : public GraphInterop, public testing::WithParamInterface<ToolPicture> {};

TEST_P(GraphToolPicture, ChecksTellAndOneBitPicturesArriveAsTheToolDrawsThem) {
  const ToolPicture& c = GetParam();
  std::string missing;
  if (!hasTools({c.tool}, missing)) {
    GTEST_SKIP() << missing << " is not installed; scripts/setup.sh installs it";
  }
  const ToolRun made = runTool(c.command + inFolder("made.bmp"));
  ASSERT_EQ(made.status, 0) << c.command << ": " << made.output;
  std::string file = e2e::readWholeFile(folder_.path() / "made.bmp");
  if (c.finish != nullptr) file = c.finish(file);
  folder_.writeFile("pic.bmp", file);

  ASSERT_NO_FATAL_FAILURE(makePeer());
  ASSERT_NO_FATAL_FAILURE(startOnPeer());
  ASSERT_NO_FATAL_FAILURE(choose("2", "pic.bmp"));
  std::string expected = kPortOpened + "\r\nParsing pic.bmp\r\n\r\n" + c.lines;
  if (c.passes) {
    ASSERT_NO_FATAL_FAILURE(pressKeyAfter(kSendAlert, PeerPlay::ReceivePicture));
    expected +=
        kSendAlert + "Sending lines...\r\n" + progressLines(240) + "\r\n\r\nImage sent!\r\n";
  } else {
    expected += "\r\nUnsupported image type or format...\r\n";
  }
  expected += kEndPrompt;
  ASSERT_NO_FATAL_FAILURE(waitForEndPrompt());
  ASSERT_NO_FATAL_FAILURE(finish());
  ASSERT_TRUE(peer_->waitPcClosed(e2e::kDefaultDeadline)) << "waiting for hp86xfer to close COM1";
  EXPECT_EQ(e2e::visible(transcript()), e2e::visible(expected));

  const std::string sent = peer_->bytesFromPc();
  if (!c.passes) {
    EXPECT_EQ(e2e::visible(sent), "") << "a picture that failed its checks was sent";
    return;
  }
  ASSERT_EQ(sent.size(), kAllRowBytes);
  // The tool's own drawing of its file, in the colours of its palette,
  // which follows the info header whatever that header's size.
  const ToolRun drawn =
      runTool(c.toPpm + " " + inFolder("pic.bmp") + " ppm:" + inFolder("pic.ppm"));
  ASSERT_EQ(drawn.status, 0) << drawn.output;
  const std::size_t palette = 14 + byteAt(file, 14) + 256u * byteAt(file, 15);
  ASSERT_LT(palette + 8, file.size());
  Rgb dark{byteAt(file, palette + 2), byteAt(file, palette + 1), byteAt(file, palette)};
  Rgb light{byteAt(file, palette + 6), byteAt(file, palette + 5), byteAt(file, palette + 4)};
  ASSERT_NE(dark, light) << "the tool wrote a palette of one colour";
  // A lit pixel of the HP-86B (a 1 bit) is where the tool draws the lighter
  // colour, whichever palette entry that is.
  auto sum = [](const Rgb& colour) { return colour.red + colour.green + colour.blue; };
  if (sum(dark) > sum(light)) std::swap(dark, light);
  EXPECT_TRUE(
      showsRows(parsePpm(e2e::readWholeFile(folder_.path() / "pic.ppm")), sent, dark, light));
}

INSTANTIATE_TEST_SUITE_P(
    Made, GraphToolPicture,
    testing::Values(
        ToolPicture{"ImageMagickBmp3OneBit", "convert",
                    "convert " + kDrawing + "BMP3:", kImageMagickPpm, nullptr, kAllPass, true},
        // Without BMP3: a longer info header and the rows further on.
        ToolPicture{"ImageMagickDefaultOneBit", "convert",
                    "convert " + kDrawing + "BMP:", kImageMagickPpm, nullptr, kAllPass, true},
        // The README's recipe, keeping the proportions of a square picture
        // in grey, dithered to a palette of black and white.
        ToolPicture{"ReadmeRecipe", "convert",
                    "convert -size 300x300 radial-gradient:white-black -fill black "
                    "-draw 'rectangle 40,40 120,260' -colorspace gray -resize 400x240 "
                    "-background black -gravity center -extent 400x240 -dither FloydSteinberg "
                    "\\( xc:black xc:white +append -write mpr:bw +delete \\) -remap mpr:bw "
                    "-type bilevel BMP3:",
                    kImageMagickPpm, nullptr, kAllPass, true},
        ToolPicture{"GraphicsMagickOneBit", "gm",
                    "gm convert " + kDrawing + "BMP:", kGraphicsMagickPpm, nullptr, kAllPass, true},
        ToolPicture{"ImageMagick24Bit", "convert", "convert " + kColourDrawing + "BMP3:",
                    kImageMagickPpm, nullptr, checkLines("24")},
        ToolPicture{"ImageMagick8Bit", "convert",
                    "convert " + kColourDrawing + "-colors 200 -type palette -compress none BMP3:",
                    kImageMagickPpm, nullptr, checkLines("8")},
        // GraphicsMagick packs 8-bit rows by run length unless told not to.
        ToolPicture{"GraphicsMagick8Bit", "gm", "gm convert " + kColourDrawing + "-colors 200 BMP:",
                    kGraphicsMagickPpm, nullptr, checkLines("8", "1")},
        ToolPicture{"ImageMagick4Bit", "convert",
                    "convert " + kColourDrawing + "-colors 16 -type palette BMP3:", kImageMagickPpm,
                    nullptr, checkLines("4")},
        ToolPicture{"GraphicsMagick4Bit", "gm", "gm convert " + kColourDrawing + "-colors 16 BMP:",
                    kGraphicsMagickPpm, nullptr, checkLines("4")},
        ToolPicture{"TopRowFirst", "convert", "convert " + kDrawing + "BMP3:", kImageMagickPpm,
                    topRowFirst,
                    "   BMP Id  : BM  ok\r\n"
                    "   Width   : 400  ok\r\n"
                    "   Height  : -240  Unsupported!\r\n"
                    "   Planes  : 1  monochrom ok\r\n"
                    "   Compress: 0  uncompressed, ok\r\n"},
        ToolPicture{"CutShort", "convert", "convert " + kDrawing + "BMP3:", kImageMagickPpm,
                    cutShort, kAllPass + "   Rows    : 152 of 240  File too short!\r\n"}),
    [](const testing::TestParamInfo<ToolPicture>& param) { return std::string(param.param.name); });

// A received picture passes the checks with BM, 400, 240, 1 and 0 (send()
// spells the lines out) and goes back as the same rows in the same order.
TEST_F(GraphInterop, ReceiveThenSendGivesTheSameRowsBack) {
  const std::string rows = distinctRows();
  ASSERT_NO_FATAL_FAILURE(receive("round.bmp", rows));
  const std::string sent = send("round.bmp");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(e2e::visible(sent), e2e::visible(rows));
}

}  // namespace
