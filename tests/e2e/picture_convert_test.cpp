// hp86xfer convert on pictures the test makes (PNG with alpha, a 4000 x 3000
// JPEG, GIF, 24-bit BMP, line art, a tall and a wide one, text on
// transparency, an animated GIF): its line, the screen BMP byte for byte
// as the library's own decode with our conversion gives it in this process,
// pixels checked by hand (black stays black, white stays lit, the bars
// dark), the preview PNG showing the same bits, and the rows the HP-86B
// stand-in gets when the BMP is sent. Each bad picture: its one line on
// standard error, exit code 1, no file made. Wrong use: exit code 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/graph_fixture.h"
#include "e2e/picture_fixture.h"

namespace {

using namespace graphtest;
using namespace picturetest;

// sentToStandIn hands this to pressKeyAfter as the text that comes before the K2 play. The menu's
// prompt names no file. The prompts of send-picture end with the file's name in brackets, so those
// tests spell out their own text.
const std::string kSendAlert = "\r\nPress K2 to start receiving on the HP!\r\n\r\n";

// A point on the 400 x 240 screen with y counted from the top, whose state was worked out by hand
// from the picture's scale and position.
struct HandPixel {
  int x;
  int y;
  bool lit;
};

struct PictureCase {
  const char* name;
  std::string fileName;
  // It gets the test's folder because the GIF case has to write PNG frames to disk for gm; the
  // other makers ignore it.
  std::function<std::string(const e2e::TempFolder&)> make;  // the file's bytes
  std::vector<std::string> options;
  // Kept in step with options by hand: the program is run with the options and the in-process
  // conversion with these settings, and the two BMPs are compared byte for byte.
  ConversionSettings settings;  // what the options ask for
  std::string line;             // on standard output
  std::vector<HandPixel> pixels;
  // Where the picture lies; every pixel outside must be dark.
  int left, top, right, bottom;
};

void PrintTo(const PictureCase& picture, std::ostream* out) { *out << picture.name; }

// The level stays at the default of ConversionSettings; the lines expected for the cases that use
// this name it as 128.
ConversionSettings threshold() {
  ConversionSettings settings;
  settings.dither = Dither::Threshold;
  return settings;
}

ConversionSettings filled() {
  ConversionSettings settings;
  settings.fitting = Fitting::Fill;
  return settings;
}

// Goes with the options --invert --threshold 128, which name no --dither: a --threshold by itself
// selects threshold dithering.
ConversionSettings invertedThreshold() {
  ConversionSettings settings = threshold();
  settings.invert = true;
  return settings;
}

// Both halves have white as their colour and differ in alpha alone. A converter that ignored alpha
// would light the right half too, so the dark pixel at column 210 shows that transparency falls on
// black: (210 - 20) / 1.2 is source column 158, past the edge at 150.
Pixels halfTransparent() {
  Pixels pixels(300, 200, 4, 0);
  pixels.rectangle(0, 0, 150, 200, 255, 255, 255, 255);
  pixels.rectangle(150, 0, 300, 200, 255, 255, 255, 0);
  return pixels;
}

// A GIF through GraphicsMagick; the PNG it came from beside it.
std::string gifOf(const e2e::TempFolder& folder, const std::vector<Pixels>& frames) {
  std::vector<std::string> argv = {"gm", "convert", "-delay", "10"};
  // The frames go on the command line in vector order, and that order becomes the order of the
  // animation. The animated GIF test depends on it, as it expects the first frame.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    argv.push_back(folder.writeFile("frame" + std::to_string(i) + ".png", asPng(frames[i])));
  }
  const std::string gif = (folder.path() / "made.gif").string();
  argv.push_back(gif);
  const e2e::CommandResult made = e2e::runCommand(argv, 60s);
  // EXPECT and not ASSERT: a fatal assertion needs a function that returns void, and this one
  // returns the file's bytes.
  EXPECT_TRUE(made.succeeded()) << e2e::describe(argv, made);
  return e2e::readWholeFile(gif);
}

const PictureCase kPictureCases[] = {
    // 300 x 200 by 1.2: 360 x 240 from column 20; its left half opaque
    // white, its right half transparent.
    {"PngWithAlpha",
     "alpha.png",
     [](const e2e::TempFolder&) { return asPng(halfTransparent()); },
     {},
     {},
     "Converted alpha.png: 300x200 fitted to 360x240, Floyd-Steinberg",
     {{30, 10, true},
      {100, 120, true},
      {190, 230, true},
      {210, 120, false},
      {370, 5, false},
      {10, 120, false},
      {390, 120, false}},
     20,
     0,
     380,
     240},
    // 4000 x 3000 by 0.08: 320 x 240 from column 40; the black card covers
    // 232-264 x 24-72, the white one 296-328 x 24-72.
    {"PhotoJpeg",
     "photo.jpg",
     [](const e2e::TempFolder&) { return asJpeg(photoLike(4000, 3000)); },
     {},
     {},
     "Converted photo.jpg: 4000x3000 fitted to 320x240, Floyd-Steinberg",
     {{240, 30, false},
      {248, 48, false},
      {256, 66, false},
      {300, 30, true},
      {312, 48, true},
      {324, 66, true},
      {20, 120, false},
      {380, 120, false}},
     40,
     0,
     360,
     240},
    // Covered at 0.1: 400 x 300 cut to its middle 240 rows; the cards at
    // 240-280 and 320-360, rows 0-60 less 30 cut off.
    {"PhotoJpegFilled",
     "photo.jpg",
     [](const e2e::TempFolder&) { return asJpeg(photoLike(4000, 3000)); },
     {"--fill"},
     filled(),
     "Converted photo.jpg: 4000x3000 filled to 400x240 (cut from 400x300), Floyd-Steinberg",
     {{250, 10, false}, {270, 20, false}, {330, 10, true}, {350, 20, true}},
     0,
     0,
     400,
     240},
    // 160 x 120 by 2: 320 x 240 from column 40.
    {"Gif",
     "colour.gif",
     [](const e2e::TempFolder& folder) { return gifOf(folder, {photoLike(160, 120)}); },
     {},
     {},
     "Converted colour.gif: 160x120 fitted to 320x240, Floyd-Steinberg",
     {{248, 48, false}, {312, 48, true}, {20, 120, false}, {380, 120, false}},
     40,
     0,
     360,
     240},
    {"Bmp24Bit",
     "colour.bmp",
     [](const e2e::TempFolder&) { return asBmp(photoLike(640, 480)); },
     {},
     {},
     "Converted colour.bmp: 640x480 fitted to 320x240, Floyd-Steinberg",
     {{248, 48, false}, {312, 48, true}, {20, 120, false}, {380, 120, false}},
     40,
     0,
     360,
     240},
    // At its own size, by threshold: the art itself, pixel for pixel (the
    // whole table of pixels is checked below).
    {"LineArt",
     "lines.png",
     [](const e2e::TempFolder&) { return asPng(lineArt()); },
     {"--dither", "threshold"},
     threshold(),
     "Converted lines.png: 400x240 in two colours, taken as the screen pixel for pixel",
     {{0, 0, true}, {399, 239, true}, {80, 0, true}, {200, 120, true}, {201, 120, false}},
     0,
     0,
     400,
     240},
    // 240 x 1200 by 0.2: 48 x 240 from column 176.
    {"Tall",
     "tall.png",
     [](const e2e::TempFolder&) { return asPng(photoLike(240, 1200)); },
     {},
     {},
     "Converted tall.png: 240x1200 fitted to 48x240, Floyd-Steinberg",
     {{100, 120, false}, {300, 120, false}},
     176,
     0,
     224,
     240},
    // 2000 x 100 by 0.2: 400 x 20 from row 110.
    {"Wide",
     "wide.png",
     [](const e2e::TempFolder&) { return asPng(photoLike(2000, 100)); },
     {},
     {},
     "Converted wide.png: 2000x100 fitted to 400x20, Floyd-Steinberg",
     {{200, 50, false}, {200, 200, false}},
     0,
     110,
     400,
     130},
    // Black text on transparency: lost on black, unless inverted.
    {"TextInverted",
     "logo.png",
     [](const e2e::TempFolder&) { return asPng(textOnTransparency()); },
     {"--invert", "--threshold", "128"},
     invertedThreshold(),
     "Converted logo.png: 400x120 fitted to 400x120, threshold 128, inverted",
     {{5, 70, false}, {395, 170, false}},
     0,
     60,
     400,
     180},
};

// Two separate runs of the program serve one case: convert runs the command to its end and
// collects its output, then sentToStandIn starts the program again with its menu to send the BMP
// the first run left in the folder.
class PictureConvert : public GraphRun, public testing::WithParamInterface<PictureCase> {
 protected:
  e2e::CommandResult convert(const std::vector<std::string>& arguments) {
    // The program never opens a port here; were it to, it would find none.
    std::vector<std::string> argv = {"env", "HP86_COM1=" + folder_.missingPath().string(),
                                     HP86XFER_PATH, "convert"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return e2e::runCommand(argv, 120s);
  }

  // Sends the screen BMP to the stand-in through menu entry 2; its rows.
  std::string sentToStandIn(const std::string& bmpName) {
    makePeer();
    startOnPeer();
    choose("2", bmpName);
    pressKeyAfter(kSendAlert, PeerPlay::ReceivePicture);
    waitForEndPrompt();
    // The play has to be over before bytesFromPc is read below, or the comparison could see a
    // picture that is still coming in.
    EXPECT_TRUE(peer_->waitPlayDone(e2e::kDefaultDeadline)) << "waiting for the K2 play to end";
    finish();
    return peer_->bytesFromPc();
  }
};

// The expected BMP comes from the same conversion code the program uses, so a mistake in that code
// would show on both sides and go unseen. The pixels set by hand and the check of the dark
// surroundings are there to catch such a mistake.
TEST_P(PictureConvert, MakesTheScreenTheConversionPromisesAndTheStandInGetsItsRows) {
  const PictureCase& test = GetParam();
  const std::string file = test.make(folder_);
  // Stops here when a maker gave nothing, so that a failed gm is not reported as a failed
  // conversion.
  ASSERT_FALSE(file.empty());
  // The program gets the full path, while the expected line holds just the file's name: the
  // messages leave the folder out.
  const std::string in = folder_.writeFile(test.fileName, file).string();
  const std::string out = pathOf("screen.bmp");
  const std::string preview = pathOf("screen.png");

  std::vector<std::string> arguments = {in, out, "--preview", preview};
  arguments.insert(arguments.end(), test.options.begin(), test.options.end());
  const e2e::CommandResult run = convert(arguments);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, test.line + "\n");
  EXPECT_EQ(run.errors, "");

  // The library's decode and our conversion, here.
  const Conversion expected = convertPicture(bytesOf(file), test.settings);
  // A fault here means the case itself is wrong, and there would be no BMP worth comparing.
  ASSERT_EQ(expected.fault, PictureFault::None);
  const std::string bmp = e2e::readWholeFile(out);
  // A row of 400 one-bit pixels is 50 bytes, padded to 52 since BMP rows end on a multiple of
  // four: 62 + 240 * 52 = 12542. Fatal, because the pixel checks below index into these bytes.
  ASSERT_EQ(bmp.size(), 12542u);
  EXPECT_EQ(bmp, expected.screenBmp);
  // The first 62 bytes are the file header (14), the info header (40) and two palette entries of 4
  // bytes each.
  EXPECT_EQ(bmp.substr(0, 62), writtenHeader());

  for (const HandPixel& pixel : test.pixels) {
    EXPECT_EQ(litIn(bmp, pixel.x, pixel.y), pixel.lit) << "pixel " << pixel.x << "," << pixel.y;
  }
  // Counted because a wholly dark screen would pass the check of the surroundings, and the tall
  // and wide cases have nothing but dark pixels set by hand.
  int litInside = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 400; ++x) {
      // Right and bottom are exclusive: with 20 to 380, column 379 still belongs to the picture
      // and column 380 must be dark.
      const bool inside = x >= test.left && x < test.right && y >= test.top && y < test.bottom;
      if (inside) {
        litInside += litIn(bmp, x, y) ? 1 : 0;
      } else {
        // Fatal so that a misplaced picture gives one message for its first wrong pixel and not
        // thousands.
        ASSERT_FALSE(litIn(bmp, x, y)) << "pixel " << x << "," << y << " lit outside the picture";
      }
    }
  }
  EXPECT_GT(litInside, 0);

  // The preview: the same bits, green on black.
  const std::string png = e2e::readWholeFile(preview);
  int width = 0;
  int height = 0;
  int channels = 0;
  // The final 3 makes stb_image deliver RGB whatever the PNG holds; channels receives the file's
  // own count and is not used. The result is null when the bytes can't be decoded.
  stbi_uc* shown = stbi_load_from_memory(bytesOf(png).data(), static_cast<int>(png.size()), &width,
                                         &height, &channels, 3);
  ASSERT_NE(shown, nullptr) << "the preview is no PNG";
  EXPECT_EQ(width, 400);
  EXPECT_EQ(height, 240);
  int differing = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 400; ++x) {
      const stbi_uc* p = shown + (y * 400 + x) * 3;
      // The match is exact, so a shade between green and black counts as differing whether the bit
      // is lit or not.
      const bool green = p[0] == 0 && p[1] == 255 && p[2] == 0;
      const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
      if (!(litIn(bmp, x, y) ? green : black)) ++differing;
    }
  }
  // The buffer belongs to the caller of stb_image. It is released before the result is checked,
  // and a null result has already ended the test above.
  stbi_image_free(shown);
  EXPECT_EQ(differing, 0);

  // On the line: the BMP's rows, top first.
  EXPECT_EQ(sentToStandIn("screen.bmp"), rowsOf(bmp));
}

// The names become part of the test names, so each must be unique and made of letters, digits or
// underscores, which GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Pictures, PictureConvert, testing::ValuesIn(kPictureCases),
                         [](const auto& row) { return std::string(row.param.name); });

// For tests without a table row. It is also the base of the fixtures for bad pictures and for the
// picture commands, which take convert and the folder from here.
class PictureConvertChecks : public GraphRun {
 protected:
  e2e::CommandResult convert(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"env", "HP86_COM1=" + folder_.missingPath().string(),
                                     HP86XFER_PATH, "convert"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return e2e::runCommand(argv, 120s);
  }
};

// Line art converted at its size by threshold is the art, every pixel.
TEST_F(PictureConvertChecks, LineArtByThresholdIsTheArtPixelForPixel) {
  Pixels art = lineArt();
  const std::string in = folder_.writeFile("lines.png", asPng(art)).string();
  const e2e::CommandResult run = convert({in, pathOf("lines.bmp"), "--dither", "threshold"});
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string bmp = e2e::readWholeFile(pathOf("lines.bmp"));
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 400; ++x) {
      // The first channel decides for the whole pixel: zero must come out dark, anything else lit.
      ASSERT_EQ(litIn(bmp, x, y), art.at(x, y)[0] != 0) << "pixel " << x << "," << y;
    }
  }

  // Black text on transparency: lost without --invert, every opaque pixel
  // lit with it (120 rows from row 60, at its own size).
  Pixels logo = textOnTransparency();
  const std::string logoIn = folder_.writeFile("logo.png", asPng(logo)).string();
  // Without options the conversion is Floyd-Steinberg. Black text laid on black has no brightness
  // and so leaves no error to spread, which is why not one pixel may light up.
  ASSERT_EQ(convert({logoIn, pathOf("plain.bmp")}).status, 0);
  // Also covers the spelling with an equals sign; the other runs give --dither and its value as
  // two arguments.
  ASSERT_EQ(convert({logoIn, pathOf("negative.bmp"), "--invert", "--dither=threshold"}).status, 0);
  const std::string plain = e2e::readWholeFile(pathOf("plain.bmp"));
  const std::string negative = e2e::readWholeFile(pathOf("negative.bmp"));
  int opaque = 0;
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 400; ++x) {
      // The alpha channel tells text from background. The inverted screen must match it exactly,
      // so transparent places stay dark: inverting changes the picture's own colours and does not
      // flip the finished screen.
      const bool drawn = logo.at(x, y)[3] != 0;
      opaque += drawn ? 1 : 0;
      // The logo is 120 rows high on a screen of 240, so its row y lies at (240 - 120) / 2 + y.
      ASSERT_FALSE(litIn(plain, x, y + 60)) << "pixel " << x << "," << y + 60;
      ASSERT_EQ(litIn(negative, x, y + 60), drawn) << "pixel " << x << "," << y + 60;
    }
  }
  // If the logo were empty, both comparisons above would pass on two dark screens and prove
  // nothing.
  EXPECT_GT(opaque, 1000);
}

TEST_F(PictureConvertChecks, AnAnimatedGifGivesItsFirstFrameWithALineThatSaysSo) {
  // 40 x 24 by 10 fills the screen exactly, so there are no dark bars to allow for. With white
  // first and black second, a converter that took the last frame would leave the sampled pixels
  // dark.
  Pixels white(40, 24, 3, 255);
  Pixels black(40, 24, 3, 0);
  const std::string in = folder_.writeFile("anim.gif", gifOf(folder_, {white, black})).string();
  const e2e::CommandResult run = convert({in, pathOf("anim.bmp"), "--dither", "ordered"});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output,
            "anim.gif is an animated GIF: its first frame is converted\n"
            "Converted anim.gif: 40x24 fitted to 400x240, ordered (Bayer 8x8)\n");
  const std::string bmp = e2e::readWholeFile(pathOf("anim.bmp"));
  // The steps 13 and 7 share no factor with 8, so the sampled points reach each of the 64
  // positions of the 8x8 Bayer matrix without a look at all 96000 pixels. White has to light up at
  // every one of them.
  for (int y = 0; y < 240; y += 13) {
    for (int x = 0; x < 400; x += 7) ASSERT_TRUE(litIn(bmp, x, y)) << "pixel " << x << "," << y;
  }
}

struct BadCase {
  const char* name;
  std::string fileName;
  std::function<std::string()> make;  // nothing made when it yields "<none>"
  std::string line;
};

void PrintTo(const BadCase& bad, std::ostream* out) { *out << bad.name; }

// Makes a picture that claims a size but holds no pixel data, so the claim has to be judged from
// the header. The checksum of the header chunk stays that of the 1 x 1 picture; the case relies on
// the size being refused before a checksum is looked at.
std::string pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  // 8 bytes of signature and 25 of the IHDR chunk: length 4, type 4, data 13, checksum 4.
  std::string png = asPng(Pixels(1, 1, 3)).substr(0, 33);  // signature and IHDR
  for (int i = 0; i < 4; ++i) {
    // Width starts at 8 + 4 + 4 = 16 and height at 20, high byte first as PNG stores them: 16000
    // is 0x3E80 and becomes 00 00 3E 80.
    png[16 + static_cast<std::size_t>(i)] = static_cast<char>(width >> (24 - 8 * i));
    png[20 + static_cast<std::size_t>(i)] = static_cast<char>(height >> (24 - 8 * i));
  }
  return png;
}

const BadCase kBadCases[] = {
    {"TruncatedPng", "cut.png",
     [] {
       const std::string png = asPng(photoLike(200, 100));
       return png.substr(0, png.size() / 2);
     },
     "Can't convert cut.png: the picture is damaged or cut short (a chunk runs past the file's "
     "end)"},
    {"TruncatedJpeg", "cut.jpg",
     [] {
       const std::string jpeg = asJpeg(photoLike(200, 100));
       return jpeg.substr(0, jpeg.size() * 2 / 3);
     },
     "Can't convert cut.jpg: the picture is damaged or cut short"},
    {"TruncatedBmp", "cut.bmp",
     [] {
       const std::string bmp = asBmp(photoLike(200, 100));
       // A row of 200 pixels with three bytes each is 600 bytes and needs no padding, so exactly
       // one row is missing.
       return bmp.substr(0, bmp.size() - 600);
     },
     "Can't convert cut.bmp: the picture is damaged or cut short (its rows end early)"},
    {"CorruptPng", "corrupt.png",
     [] {
       std::string png = asPng(photoLike(200, 100));
       // Spoils the middle at full length. Signature and IHDR end at byte 33 and the closing IEND
       // chunk takes the last 12 bytes, so both survive and the fault lies in the data between.
       // The pattern is fixed, which gives the same file on every run.
       for (std::size_t i = 60; i < png.size() - 20; ++i) png[i] = static_cast<char>(i * 7);
       return png;
     },
     "Can't convert corrupt.png: the picture is damaged or cut short"},
    {"UnknownFormat", "notes.png", [] { return std::string("10 PRINT \"HELLO\"\n20 END\n"); },
     "Can't convert notes.png: not a picture in a format read here (PNG, JPEG, GIF, BMP, PNM)"},
    // 16000 x 16000 RGB from a 33-byte file: 768,000,000 bytes.
    {"DecompressionBomb", "bomb.png", [] { return pngHeaderOnly(16000, 16000); },
     "Can't convert bomb.png: 16000x16000 would take 733 MiB decoded, more than 400 MiB"},
    {"Missing", "missing.png", [] { return std::string("<none>"); },
     "Can't convert missing.png: the file can't be opened or read"},
};

class BadPictures : public PictureConvertChecks, public testing::WithParamInterface<BadCase> {};

TEST_P(BadPictures, GiveTheirLineExitCodeOneAndNoFile) {
  const BadCase& test = GetParam();
  // The makers take no folder, so the test writes the file itself. For the marker it passes on a
  // path where nothing was written, which gives the missing file.
  const std::string bytes = test.make();
  const std::string in =
      bytes == "<none>" ? pathOf(test.fileName) : folder_.writeFile(test.fileName, bytes).string();
  // The preview is asked for as well, so that the checks below cover both files a conversion can
  // make.
  const e2e::CommandResult run = convert({in, pathOf("out.bmp"), "--preview", pathOf("out.png")});
  ASSERT_TRUE(run.finished);
  // 1 stands for a picture that failed; wrong use gives 2, so a mistake in these arguments would
  // not pass as a bad picture.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, test.line + "\n");
  EXPECT_EQ(run.output, "");
  EXPECT_FALSE(std::filesystem::exists(pathOf("out.bmp")));
  EXPECT_FALSE(std::filesystem::exists(pathOf("out.png")));
}

INSTANTIATE_TEST_SUITE_P(Files, BadPictures, testing::ValuesIn(kBadCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PictureConvertChecks, WrongUseGivesExitCodeTwoAndPointsToTheHelp) {
  const std::string in = folder_.writeFile("a.png", asPng(Pixels(4, 4, 3))).string();
  struct Row {
    std::vector<std::string> arguments;
    std::string firstLine;
  };
  const Row rows[] = {
      {{in}, "hp86xfer: convert needs IN OUT.bmp"},
      {{in, pathOf("o.bmp"), pathOf("p.bmp")},
       "hp86xfer: convert takes IN OUT.bmp only; unexpected argument " + pathOf("p.bmp")},
      {{in, pathOf("o.bmp"), "--dither", "fancy"},
       "hp86xfer: option --dither takes floyd-steinberg, atkinson, ordered or threshold, not "
       "fancy"},
      {{in, pathOf("o.bmp"), "--threshold", "256"},
       "hp86xfer: option --threshold takes a whole number from 0 to 255, not 256"},
      {{in, pathOf("o.bmp"), "--aspect", "4x3"},
       "hp86xfer: option --aspect takes W:H, two whole numbers from 1 to 1000, not 4x3"},
      {{in, pathOf("o.bmp"), "--aspect", "0:1"},
       "hp86xfer: option --aspect takes W:H, two whole numbers from 1 to 1000, not 0:1"},
      {{in, pathOf("o.bmp"), "--dither", "atkinson", "--threshold", "90"},
       "hp86xfer: option --threshold goes with --dither threshold only"},
      {{in, pathOf("o.bmp"), "--preview"}, "hp86xfer: option --preview needs a value (FILE)"},
      {{in, pathOf("o.bmp"), "--fill=yes"}, "hp86xfer: option --fill takes no value"},
      {{in, pathOf("o.bmp"), "--gamma", "0"},
       "hp86xfer: option --gamma takes a number from 0.1 to 10 with at most two decimals, not 0"},
      {{in, pathOf("o.bmp"), "--gamma", "10.5"},
       "hp86xfer: option --gamma takes a number from 0.1 to 10 with at most two decimals, not "
       "10.5"},
      {{in, pathOf("o.bmp"), "--gamma", "1.255"},
       "hp86xfer: option --gamma takes a number from 0.1 to 10 with at most two decimals, not "
       "1.255"},
      {{in, pathOf("o.bmp"), "--gamma", "1,5"},
       "hp86xfer: option --gamma takes a number from 0.1 to 10 with at most two decimals, not 1,5"},
      {{in, pathOf("o.bmp"), "--normalize=yes"}, "hp86xfer: option --normalize takes no value"},
      {{in, pathOf("o.bmp"), "--name", "X"}, "hp86xfer: option --name goes only with send-text"},
  };
  for (const Row& row : rows) {
    const e2e::CommandResult run = convert(row.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.errors.substr(0, run.errors.find('\n')), row.firstLine);
    EXPECT_EQ(run.errors, row.firstLine + "\nTry 'hp86xfer --help'.\n");
    EXPECT_FALSE(std::filesystem::exists(pathOf("o.bmp")));
  }
}

// OUT says which kind is written and no output is the input or the other
// output, however it is spelt: else wrong use, and not one file changes.
TEST_F(PictureConvertChecks, OutputNamesThatWouldLoseAFileAreWrongUseAndNothingIsWritten) {
  const std::string photo = asJpeg(photoLike(64, 48));
  const std::string picture = asPng(photoLike(64, 48));
  folder_.writeFile("same.jpg", photo);
  folder_.writeFile("pic.png", picture);
  std::filesystem::create_directory(folder_.path() / "sub");
  std::filesystem::create_symlink(pathOf("pic.png"), pathOf("link.png"));
  std::filesystem::create_hard_link(pathOf("pic.png"), pathOf("hard.png"));
  const std::vector<std::string> before = folder_.names();
  struct Row {
    std::vector<std::string> arguments;
    std::string firstLine;
  };
  const std::string dir = folder_.path().string();
  const Row rows[] = {
      {{pathOf("same.jpg"), pathOf("same.jpg")},
       "hp86xfer: convert needs OUT to end in .bmp or .png, not " + pathOf("same.jpg")},
      {{pathOf("same.jpg"), pathOf("out.jpg")},
       "hp86xfer: convert needs OUT to end in .bmp or .png, not " + pathOf("out.jpg")},
      {{pathOf("same.jpg"), "-"}, "hp86xfer: convert needs OUT to end in .bmp or .png, not -"},
      {{pathOf("same.jpg"), pathOf("out.bmp.txt")},
       "hp86xfer: convert needs OUT to end in .bmp or .png, not " + pathOf("out.bmp.txt")},
      {{pathOf("pic.png"), pathOf("pic.png")},
       "hp86xfer: convert needs OUT to be another file than IN, not " + pathOf("pic.png")},
      {{pathOf("pic.png"), dir + "/sub/../pic.png"},
       "hp86xfer: convert needs OUT to be another file than IN, not " + dir + "/sub/../pic.png"},
      {{pathOf("pic.png"), pathOf("link.png")},
       "hp86xfer: convert needs OUT to be another file than IN, not " + pathOf("link.png")},
      {{pathOf("pic.png"), pathOf("hard.png")},
       "hp86xfer: convert needs OUT to be another file than IN, not " + pathOf("hard.png")},
      {{pathOf("pic.png"), pathOf("o.bmp"), "--preview", pathOf("pic.png")},
       "hp86xfer: option --preview needs a file other than IN and OUT, not " + pathOf("pic.png")},
      {{pathOf("pic.png"), pathOf("o.png"), "--preview", pathOf("link.png")},
       "hp86xfer: option --preview needs a file other than IN and OUT, not " + pathOf("link.png")},
      // Neither there yet: one name in one folder, however the folder is spelt.
      {{pathOf("pic.png"), pathOf("o.png"), "--preview", dir + "/sub/../o.png"},
       "hp86xfer: option --preview needs a file other than IN and OUT, not " + dir +
           "/sub/../o.png"},
  };
  for (const Row& row : rows) {
    const e2e::CommandResult run = convert(row.arguments);
    EXPECT_EQ(run.status, 2) << row.firstLine;
    EXPECT_EQ(run.errors, row.firstLine + "\nTry 'hp86xfer --help'.\n");
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(folder_.names(), before) << row.firstLine;
    EXPECT_TRUE(e2e::readWholeFile(pathOf("same.jpg")) == photo) << row.firstLine;
    EXPECT_TRUE(e2e::readWholeFile(pathOf("pic.png")) == picture) << row.firstLine;
  }

  // Names that differ only in case are two files here, and either case of
  // the ending is taken.
  const e2e::CommandResult upper =
      convert({pathOf("pic.png"), pathOf("PIC.BMP"), "--preview", pathOf("Pic.Png")});
  EXPECT_EQ(upper.status, 0) << upper.errors;
  EXPECT_EQ(e2e::readWholeFile(pathOf("PIC.BMP")).size(), 12542u);
  EXPECT_EQ(e2e::readWholeFile(pathOf("Pic.Png")).substr(0, 4), "\x89PNG");
  EXPECT_TRUE(e2e::readWholeFile(pathOf("pic.png")) == picture);
}

// Every output is checked before any is replaced: a preview that cannot be
// written leaves OUT as it was.
TEST_F(PictureConvertChecks, AnOutputThatCannotBeWrittenLeavesTheOtherAsItWas) {
  const std::string in = folder_.writeFile("in.png", asPng(photoLike(64, 48))).string();
  const std::string old = "the screen that was here";
  folder_.writeFile("out.bmp", old);
  const std::string nowhere = pathOf("no-such-folder/p.png");
  const e2e::CommandResult run = convert({in, pathOf("out.bmp"), "--preview", nowhere});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, nowhere + ": Can't write file!\n");
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(e2e::readWholeFile(pathOf("out.bmp")), old);

  // And a picture that cannot be converted leaves both as they were.
  folder_.writeFile("p.png", old);
  const std::string cut =
      folder_.writeFile("cut.png", asPng(photoLike(64, 48)).substr(0, 60)).string();
  const e2e::CommandResult bad = convert({cut, pathOf("out.bmp"), "--preview", pathOf("p.png")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(e2e::readWholeFile(pathOf("out.bmp")), old);
  EXPECT_EQ(e2e::readWholeFile(pathOf("p.png")), old);
}

}  // namespace

// The commands with pictures that are not ready ones: send-picture
// converts each first and the stand-in gets the converted rows, while a
// ready BMP in the same run goes byte for byte; get-picture writes a PNG
// when the name asks for one.
class PictureCommands : public PictureConvertChecks {
 protected:
  void startCommand(const std::vector<std::string>& arguments) {
    e2e::ProgramOptions options =
        e2e::optionsFor(e2e::Program::Xfer, folder_.path(), peer_->slavePath());
    options.arguments = arguments;
    run_ = e2e::startRun(options);
    ASSERT_TRUE(run_);
  }
  // Presses K2 on the stand-in once the program asks for it; the rows it got.
  std::string rowsReceivedAfter(const std::string& keyLine) {
    // The key comes after the prompt because the program has to be ready to send by then. Each
    // keyLine holds the file's name, so the prompt of another picture in the same run can't be
    // taken for it. These are EXPECT checks since the function returns a value.
    EXPECT_TRUE(run_->waitForOutput(keyLine, kPictureDeadline));
    EXPECT_TRUE(peer_->start(PeerPlay::ReceivePicture));
    EXPECT_TRUE(peer_->waitPlayDone(kPictureDeadline)) << "waiting for the K2 play to end";
    const std::vector<std::uint8_t> picture = peer_->receivedPicture();
    return rowsOf(std::string(picture.begin(), picture.end()));
  }
};

TEST_F(PictureCommands, SendPictureConvertsWhatIsNotReadyAndSendsAReadyOneAsItIs) {
  const std::string photo = asJpeg(photoLike(4000, 3000));
  const std::string logo = asPng(textOnTransparency());
  folder_.writeFile("photo.jpg", photo);
  folder_.writeFile("logo.png", logo);
  // A ready one-bit BMP with fill bytes no conversion would write.
  const std::string ready = screenFile(writtenHeader(), distinctRows());
  folder_.writeFile("ready.bmp", ready);
  ASSERT_NO_FATAL_FAILURE(makePeer());
  // The options hold for the whole run, yet the ready BMP must arrive as distinctRows, neither
  // inverted nor dithered.
  ASSERT_NO_FATAL_FAILURE(startCommand(
      {"send-picture", "photo.jpg", "ready.bmp", "logo.png", "--invert", "--dither", "atkinson"}));

  ConversionSettings settings;
  settings.invert = true;
  settings.dither = Dither::Atkinson;
  const std::string photoRows = rowsOf(convertPicture(bytesOf(photo), settings).screenBmp);
  const std::string logoRows = rowsOf(convertPicture(bytesOf(logo), settings).screenBmp);
  // The waits follow the program's order: a picture is converted, its prompt appears, its rows go
  // out, then comes the next. The line for logo.png is therefore awaited after the play for
  // ready.bmp.
  ASSERT_TRUE(run_->waitForOutput(
      "Converted photo.jpg: 4000x3000 fitted to 320x240, Atkinson, inverted\n"));
  EXPECT_EQ(rowsReceivedAfter("Press K2 to start receiving on the HP! (photo.jpg)"), photoRows);
  EXPECT_EQ(rowsReceivedAfter("Press K2 to start receiving on the HP! (ready.bmp)"),
            distinctRows());
  ASSERT_TRUE(
      run_->waitForOutput("Converted logo.png: 400x120 fitted to 400x120, Atkinson, inverted\n"));
  EXPECT_EQ(rowsReceivedAfter("Press K2 to start receiving on the HP! (logo.png)"), logoRows);
  e2e::ProgramEnd end;
  ASSERT_TRUE(run_->waitForEnd(end, kPictureDeadline));
  EXPECT_TRUE(end.exited && end.code == 0) << end.describe() << run_->output();
  // The menu answers a picture it refuses with this word; none of the three may have gone that
  // way.
  EXPECT_EQ(run_->output().find("Unsupported"), std::string::npos) << run_->output();
}

TEST_F(PictureCommands, SendPictureReportsAPictureItCannotConvertAndSendsTheNext) {
  const std::string png = asPng(photoLike(200, 100));
  folder_.writeFile("cut.png", png.substr(0, png.size() / 2));
  folder_.writeFile("whole.png", png);
  ASSERT_NO_FATAL_FAILURE(makePeer());
  ASSERT_NO_FATAL_FAILURE(startCommand({"send-picture", "cut.png", "whole.png"}));
  ASSERT_TRUE(run_->waitForOutput(
      "Can't convert cut.png: the picture is damaged or cut short (a chunk runs past the file's "
      "end)\n"));
  EXPECT_EQ(rowsReceivedAfter("Press K2 to start receiving on the HP! (whole.png)"),
            rowsOf(convertPicture(bytesOf(png), ConversionSettings{}).screenBmp));
  ASSERT_TRUE(run_->waitForOutput("Not sent: cut.png\n"));
  e2e::ProgramEnd end;
  ASSERT_TRUE(run_->waitForEnd(end, kPictureDeadline));
  EXPECT_TRUE(end.exited && end.code == 1) << end.describe();
}

TEST_F(PictureCommands, GetPictureIntoAPngNameWritesTheScreenGreenOnBlack) {
  ASSERT_NO_FATAL_FAILURE(makePeer());
  // The ending is in capitals on purpose of the check below: the choice of PNG must not depend on
  // the case of the letters.
  ASSERT_NO_FATAL_FAILURE(startCommand({"get-picture", "screen.PNG"}));
  const std::string rows = distinctRows();
  ASSERT_TRUE(run_->waitForOutput("Press K3 to start sending from the HP! (into screen.PNG)"));
  ASSERT_TRUE(peer_->startSendPicture(asBytes(rows)));
  e2e::ProgramEnd end;
  ASSERT_TRUE(run_->waitForEnd(end, kPictureDeadline));
  EXPECT_TRUE(end.exited && end.code == 0) << end.describe() << run_->output();

  const std::string png = e2e::readWholeFile(pathOf("screen.PNG"));
  // The eight-byte PNG signature; a BMP written under this name would fail here.
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* shown = stbi_load_from_memory(bytesOf(png).data(), static_cast<int>(png.size()), &width,
                                         &height, &channels, 3);
  ASSERT_NE(shown, nullptr);
  // Fatal, as the loop below indexes the decoded buffer by 400 x 240.
  ASSERT_EQ(width, 400);
  ASSERT_EQ(height, 240);
  int differing = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 400; ++x) {
      // A row is 400 / 8 = 50 bytes and the leftmost pixel is the highest bit: x = 13, y = 2 is
      // byte 2 * 50 + 1 = 101, mask 0x80 >> 5 = 0x04.
      const auto byte = static_cast<std::uint8_t>(
          rows[static_cast<std::size_t>(y) * 50 + static_cast<std::size_t>(x / 8)]);
      const bool lit = (byte & (0x80U >> (x % 8))) != 0;
      const stbi_uc* p = shown + (y * 400 + x) * 3;
      // Red and blue must be zero either way; green alone carries the bit, at 255 or 0 with
      // nothing between.
      if (p[0] != 0 || p[1] != (lit ? 255 : 0) || p[2] != 0) ++differing;
    }
  }
  stbi_image_free(shown);
  EXPECT_EQ(differing, 0);
}

// A screen that comes back from the HP-86B, saved as a PNG or a BMP, is
// the screen it was: convert and send-picture take it pixel for pixel
// (green is no grey of 0.715 to be dithered again).
TEST_F(PictureCommands, AReceivedScreenComesBackBitForBitAsPngAndAsBmp) {
  const std::string rows = distinctRows();
  ASSERT_NO_FATAL_FAILURE(makePeer());
  for (const std::string name : {"got.png", "got.bmp"}) {
    ASSERT_NO_FATAL_FAILURE(startCommand({"get-picture", name}));
    ASSERT_TRUE(run_->waitForOutput("Press K3 to start sending from the HP! (into " + name + ")"));
    ASSERT_TRUE(peer_->startSendPicture(asBytes(rows)));
    e2e::ProgramEnd end;
    ASSERT_TRUE(run_->waitForEnd(end, kPictureDeadline));
    ASSERT_TRUE(end.exited && end.code == 0) << end.describe() << run_->output();

    const e2e::CommandResult converted = convert({pathOf(name), pathOf("again.bmp")});
    ASSERT_EQ(converted.status, 0) << converted.errors;
    EXPECT_EQ(
        converted.output,
        "Converted " + name + ": 400x240 in two colours, taken as the screen pixel for pixel\n");
    EXPECT_TRUE(rowsOf(e2e::readWholeFile(pathOf("again.bmp"))) == rows) << name;
  }

  // Sent back as the PNG: the HP-86B gets the rows it sent.
  ASSERT_NO_FATAL_FAILURE(startCommand({"send-picture", "got.png"}));
  ASSERT_TRUE(run_->waitForOutput(
      "Converted got.png: 400x240 in two colours, taken as the screen pixel for pixel\n"));
  EXPECT_TRUE(rowsReceivedAfter("Press K2 to start receiving on the HP! (got.png)") == rows);
  e2e::ProgramEnd end;
  ASSERT_TRUE(run_->waitForEnd(end, kPictureDeadline));
  EXPECT_TRUE(end.exited && end.code == 0) << end.describe() << run_->output();
}

// Any dark and any light colour at the screen's size: the light one lit,
// every pixel; with --invert the dark one; a third colour is a picture to
// dither. A screen all one colour is lit only when that colour is light.
TEST_F(PictureConvertChecks, ATwoColourPictureAtTheScreensSizeIsTakenPixelForPixel) {
  struct Colour {
    std::uint8_t red, green, blue;
  };
  struct Row {
    const char* name;
    Colour dark, light;
  };
  const Row rows[] = {
      {"GreenOnBlack", {0, 0, 0}, {0, 255, 0}},
      {"WhiteOnBlack", {0, 0, 0}, {255, 255, 255}},
      {"BlackOnWhite", {255, 255, 255}, {0, 0, 0}},  // the page is the light colour here
      {"BlueOnNavy", {0, 0, 60}, {90, 90, 255}},
  };
  for (const Row& row : rows) {
    // A pattern of the two colours: the light one where lineArt draws.
    Pixels art = lineArt();
    Pixels picture(400, 240, 3);
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 400; ++x) {
        const bool drawn = art.at(x, y)[0] != 0;
        const Colour c = drawn ? row.light : row.dark;
        picture.set(x, y, c.red, c.green, c.blue);
      }
    }
    // Which of the two is lighter decides what is lit.
    const bool drawnIsLit = row.light.green + row.light.red + row.light.blue >
                            row.dark.green + row.dark.red + row.dark.blue;
    const std::string in =
        folder_.writeFile(std::string(row.name) + ".png", asPng(picture)).string();
    for (const bool invert : {false, true}) {
      std::vector<std::string> arguments = {in, pathOf("out.bmp")};
      if (invert) arguments.push_back("--invert");
      const e2e::CommandResult run = convert(arguments);
      ASSERT_EQ(run.status, 0) << run.errors;
      EXPECT_EQ(run.output,
                "Converted " + std::string(row.name) +
                    ".png: 400x240 in two colours, taken as the screen pixel for pixel" +
                    (invert ? ", inverted" : "") + "\n");
      const std::string bmp = e2e::readWholeFile(pathOf("out.bmp"));
      int wrong = 0;
      for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 400; ++x) {
          const bool drawn = art.at(x, y)[0] != 0;
          if (litIn(bmp, x, y) != (drawn == (drawnIsLit != invert))) ++wrong;
        }
      }
      EXPECT_EQ(wrong, 0) << row.name << (invert ? " inverted" : "");
    }
  }

  // One colour alone: black is a dark screen, green a lit one.
  const std::string black = folder_.writeFile("black.png", asPng(Pixels(400, 240, 3, 0))).string();
  Pixels green(400, 240, 3);
  green.rectangle(0, 0, 400, 240, 0, 255, 0);
  const std::string lit = folder_.writeFile("green.png", asPng(green)).string();
  ASSERT_EQ(convert({black, pathOf("black.bmp")}).status, 0);
  ASSERT_EQ(convert({lit, pathOf("green.bmp")}).status, 0);
  EXPECT_EQ(rowsOf(e2e::readWholeFile(pathOf("black.bmp"))), std::string(12000, '\0'));
  EXPECT_EQ(rowsOf(e2e::readWholeFile(pathOf("green.bmp"))), std::string(12000, '\xFF'));

  // A third colour makes it a picture: dithered as before.
  Pixels three = lineArt();
  three.rectangle(100, 100, 140, 140, 128, 128, 128);
  const std::string threeIn = folder_.writeFile("three.png", asPng(three)).string();
  const e2e::CommandResult dithered = convert({threeIn, pathOf("three.bmp")});
  EXPECT_EQ(dithered.output, "Converted three.png: 400x240 fitted to 400x240, Floyd-Steinberg\n");
}

// Camera sizes convert: a 24-megapixel JPEG, as a 6000 x 4000 camera
// writes it. A picture within the limit that does not fit in the memory
// the system gives ends with one line and exit code 1, whether the
// library's allocation fails (RGB, in the decoder) or ours (grey, in the
// picture of light).
// Why an address-space cap would not be the program's own here, if so.
const char* whyNoMemoryCap() {
#if defined(__SANITIZE_ADDRESS__)
  return "the address sanitizer reserves far more address space than the cap allows";
#else
  if (HP86_PROGRAMS_EMULATED)
    return "under qemu-user the cap would be the emulator's, which maps the program's memory in "
           "space it reserved beforehand";
  return nullptr;
#endif
}

TEST_F(PictureConvertChecks, CameraSizesConvert) {
  const std::string camera =
      folder_.writeFile("camera.jpg", asJpeg(photoLike(6000, 4000), 80)).string();
  const e2e::CommandResult converted = convert({camera, pathOf("camera.bmp")});
  EXPECT_EQ(converted.status, 0) << converted.errors;
  EXPECT_EQ(converted.output,
            "Converted camera.jpg: 6000x4000 fitted to 360x240, Floyd-Steinberg\n");
}

TEST_F(PictureConvertChecks, APictureBeyondTheMemoryGivenIsOneLine) {
  if (const char* why = whyNoMemoryCap()) GTEST_SKIP() << why;
  // A flat picture compresses fast and small.
  stbi_write_png_compression_level = 1;
  // The grey picture's decode takes about twice its 64 MiB (stb's inflated
  // rows, then its pixels): it does not fit in 100 MB.
  struct Row {
    const char* name;
    int channels;
    const char* limit;
    std::string line;
  };
  const Row rows[] = {
      {"grey.png", 1, "--as=100000000",
       "Can't convert grey.png: 8192x8192 takes 64 MiB decoded, and more than the memory the "
       "system gives was needed"},
      {"colour.png", 3, "--as=300000000",
       "Can't convert colour.png: 8192x8192 takes 192 MiB decoded, and more than the memory the "
       "system gives was needed"},
  };
  for (const Row& row : rows) {
    const std::string in =
        folder_.writeFile(row.name, asPng(Pixels(8192, 8192, row.channels, 90))).string();
    const std::vector<std::string> argv = {
        "prlimit",     row.limit, "env", "HP86_COM1=" + folder_.missingPath().string(),
        HP86XFER_PATH, "convert", in,    pathOf("big.bmp")};
    const e2e::CommandResult run = e2e::runCommand(argv, 120s);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, 1) << row.name << ": " << run.errors;
    EXPECT_EQ(run.errors, row.line + "\n");
    EXPECT_EQ(run.output, "");
    EXPECT_FALSE(std::filesystem::exists(pathOf("big.bmp")));
  }
  stbi_write_png_compression_level = 8;
}

// send-picture too: a picture within the limit that does not fit in the
// memory the system gives is its one line, "Not sent" and exit code 1, with
// the port open and the HP-86B never asked for a thing (no uncaught
// allocation failure, no abort).
TEST_F(PictureCommands, APictureBeyondTheMemoryGivenIsOneLineInSendPicture) {
  if (const char* why = whyNoMemoryCap()) GTEST_SKIP() << why;
  stbi_write_png_compression_level = 1;
  folder_.writeFile("big.png", asPng(Pixels(8192, 8192, 3, 90)));
  stbi_write_png_compression_level = 8;
  ASSERT_NO_FATAL_FAILURE(makePeer());
  ASSERT_NO_FATAL_FAILURE(startOnPeer("exec prlimit --as=300000000 \"$0\" send-picture big.png"));
  e2e::ProgramEnd end;
  ASSERT_TRUE(run_->waitForEnd(end, kPictureDeadline)) << run_->output();
  EXPECT_TRUE(end.exited && end.code == 1) << end.describe() << run_->output();
  EXPECT_EQ(run_->output(),
            "Can't convert big.png: 8192x8192 takes 192 MiB decoded, and more than the memory the "
            "system gives was needed\n"
            "Not sent: big.png\n");
  EXPECT_TRUE(peer_->bytesFromPc().empty());
}
