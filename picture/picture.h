// PICTURE: any picture file to the HP-86B's screen and the screen back to a
// picture people share. Decoding, scaling and PNG writing are Debian's stb
// headers; the grey, the fitting and the dithering are ours. The steps are
// public so that tables can reach each one; convertPicture runs them all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/screen_bmp.h"

// A picture whose pixels would take more than this once decoded is refused
// before it is decoded: a small file can claim a huge picture. It takes a
// camera's 50 megapixels even at 16 bits a sample with alpha (8 bytes a
// pixel), and refuses the claims of a few bytes that no camera makes.
inline constexpr std::uint64_t kDecodedSizeLimit = std::uint64_t{400} << 20;
// No file of our formats bigger than this decodes within the limit above,
// so a bigger one is refused before it is read.
inline constexpr std::uint64_t kPictureFileLimit = 2 * kDecodedSizeLimit;

enum class Dither { FloydSteinberg, Atkinson, Ordered, Threshold };
enum class Fitting { Fit, Fill };

struct ConversionSettings {
  Fitting fitting = Fitting::Fit;
  Dither dither = Dither::FloydSteinberg;
  // Threshold: a pixel is lit when its grey, 0 (black) to 255 (white) as a
  // picture viewer shows it, is at least this.
  int threshold = 128;
  bool invert = false;  // the picture as its negative; transparency and bars stay dark
  // The shape of one HP-86B screen pixel, width to height.
  int aspectWidth = 1;
  int aspectHeight = 1;
  // Tones before the dither: the light stretched to the picture's own
  // darkest and lightest (normalize), then raised to 1 / gamma, so that a
  // gamma above 1 lightens the mid-tones and 1 leaves them.
  bool normalize = false;
  double gamma = 1.0;
};

// What was wrong with a picture file; None when it converted.
enum class PictureFault {
  None,
  NotOpened,      // the file could not be opened or read
  FileTooBig,     // more than kPictureFileLimit bytes
  UnknownFormat,  // not PNG, JPEG, GIF, BMP or binary PNM
  UnreadKind,     // a valid kind of a known format that is not read here (reason names it)
  Damaged,        // a known format, but truncated or corrupt
  TooManyPixels,  // its header claims more than kDecodedSizeLimit decoded
  OutOfMemory,    // within the limit, but the memory the system gives ran out
};

// Grey in linear light, 0 black to 1 white, row after row from the top.
struct GreyPicture {
  int width = 0;
  int height = 0;
  std::vector<float> light;
};

// One byte per pixel, 1 lit and 0 dark, row after row from the top.
struct OneBitPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> lit;
};

// The picture's size as its header gives it, read without decoding.
struct PictureProbe {
  PictureFault fault = PictureFault::None;
  int width = 0;
  int height = 0;
  std::uint64_t decodedBytes = 0;  // what decoding would allocate for the pixels
  std::string reason;              // what our own checks found damaged, if they name it
};
PictureProbe probePicture(std::span<const std::uint8_t> file);

// The kind of a valid picture of our formats that the decoder does not
// read (arithmetic-coded, lossless, hierarchical or 12-bit JPEG,
// run-length BMP, one-bit or plain PNM), with what to do instead, as one
// text; empty for any other file.
std::string unreadKindOf(std::span<const std::uint8_t> file);

// Whether a JPEG holds a Huffman table of more than 256 codes, which
// Debian's stb (2.27) would write past its tables for; the file is read as
// stb's reader reads it (fill bytes before any marker, the start's too, and
// a scan's coded data to its first marker). probePicture refuses such a
// file before stb sees it.
bool jpegHuffmanTableTooLong(std::span<const std::uint8_t> file);

// Whether a JPEG has a scan that decodes with a Huffman or quantization
// table not defined before it (by the same walk): stb would read the
// table's uninitialised memory, a Huffman table's as far as an index made
// of it reaches. probePicture refuses such a file as damaged; every valid
// JPEG defines its tables before their scan.
bool jpegScanUsesUndefinedTable(std::span<const std::uint8_t> file);

// The scans of a JPEG, counted by the same walk. stb's work grows with
// scans times pixels, and a few bytes make a scan: a JPEG of more scans
// than this is not read (ordinary progressive files have about ten).
inline constexpr std::size_t kMostJpegScans = 1000;
std::size_t jpegScanCount(std::span<const std::uint8_t> file);

// Whether the first bytes of a file are those of a format read here (PNG,
// JPEG, GIF, BMP, binary PNM): the file is a picture to convert, whatever
// else it may turn out to be. The first kPictureSignatureSize bytes are
// enough.
inline constexpr std::size_t kPictureSignatureSize = 8;
bool hasPictureSignature(std::span<const std::uint8_t> head);

struct DecodedPicture {
  PictureFault fault = PictureFault::None;
  std::string reason;     // the decoder's word for a Damaged file
  bool animated = false;  // a GIF with more than one frame: grey is the first
  int width = 0;          // the picture's own size
  int height = 0;
  int box = 1;       // grey's pixels are averages of box x box of the picture's
  GreyPicture grey;  // transparency composited on black
};
// Probes first, then decodes and turns the pixels to grey; with invert, each
// colour is turned to its negative before it is composited. With a box of
// more than one (at most the picture's smaller side), each grey pixel is
// the average of that many pixels across and down, the rows and columns
// past the last whole box left out: a picture far larger than the screen
// is scaled from a far smaller grey.
DecodedPicture decodePicture(std::span<const std::uint8_t> file, bool invert, int box = 1);

// The linear light of an sRGB value 0-255, and the grey of one pixel.
float linearLight(std::uint8_t srgb);
float greyOfPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha,
                  bool invert);

// Where a picture of width x height goes on the screen: the size it is
// scaled to, where its top left corner lands, and the part of the source
// that shows (0 to 1 on each axis; less than all of it with Fill).
struct Placement {
  int width = 0;
  int height = 0;
  int left = 0;
  int top = 0;
  float sourceLeft = 0.0F;
  float sourceTop = 0.0F;
  float sourceRight = 1.0F;
  float sourceBottom = 1.0F;
  int coverWidth = 0;  // Fill: the size the whole picture was scaled to
  int coverHeight = 0;
};
Placement placePicture(int width, int height, const ConversionSettings& settings);

// The shown part of the picture scaled to the placement's size, in linear
// light. Empty when the scaler failed.
GreyPicture scaleForScreen(const GreyPicture& picture, const Placement& placement);

// The box decodePicture may average over for a picture of width x height
// (as stored) shown by the placement (in the stored picture's terms): the
// largest that leaves the scaler kScalerPixelsPerScreenPixel of them, or
// more, for each screen pixel on either axis; 1 when the picture is not
// that much larger. Averaging first takes the scaler's work and the grey's
// memory down by the box's area and changes what is seen by less than
// the scaler's own filter does.
inline constexpr int kScalerPixelsPerScreenPixel = 4;
int averagingBox(int width, int height, const Placement& stored);
// The placement on the averaged grey of such a picture: the shown part in
// the grey's terms (its boxes cover box times their count of the
// picture's columns and rows, a little less than all of them).
Placement placementOnBoxes(const Placement& stored, const DecodedPicture& decoded);

// The EXIF orientation of a JPEG, 1 (shown as stored) to 8: the tag of its
// first Exif APP1 segment, read within that segment's bounds; 1 when there
// is none or it is damaged.
int exifOrientation(std::span<const std::uint8_t> file);
// Whether an orientation turns the picture a quarter (width and height
// change places).
bool swapsAxes(int orientation);
// The placement of the upright picture as it applies to the stored one:
// the size before the turn, the shown part in the stored picture's terms.
Placement storedPlacement(const Placement& upright, int orientation);
// The stored picture turned and mirrored as the orientation says, upright.
GreyPicture turnUpright(const GreyPicture& picture, int orientation);

// A picture that is already a screen (400 x 240 in at most two greys, as a
// received screen saved as a PNG or BMP is): its pixels as they are, the
// lighter grey lit (one grey alone is lit when it is light). Nothing for
// any other picture.
std::optional<OneBitPicture> screenAsItIs(const GreyPicture& picture);

// The settings' tones applied to the light of a picture (normalize, then
// gamma); with neither, it stays as it is.
void adjustTones(GreyPicture& picture, const ConversionSettings& settings);

// The picture to one bit by the settings' dither.
OneBitPicture ditherPicture(const GreyPicture& picture, const ConversionSettings& settings);

// The screen BMP (kScreenBmpSize bytes, graph's layout) with the picture at
// (left, top) and every other pixel dark.
std::string screenBmpOf(const OneBitPicture& picture, int left, int top);

// A screen BMP in graph's layout (a received one, or one made here) as a
// PNG that shows it as the HP-86B does: green on black. Empty when the
// bytes are too few or the writer failed.
std::string screenPngOf(std::span<const std::uint8_t> screenBmp);

struct Conversion {
  PictureFault fault = PictureFault::None;
  std::string reason;
  int sourceWidth = 0;
  int sourceHeight = 0;
  std::uint64_t decodedBytes = 0;
  bool animated = false;
  int orientation = 1;    // its EXIF orientation; not 1 means it was turned upright
  bool asScreen = false;  // taken pixel for pixel (screenAsItIs)
  Placement placement;
  std::string screenBmp;  // kScreenBmpSize bytes when fault is None
};
// Every step, from the file's bytes to the screen BMP.
Conversion convertPicture(std::span<const std::uint8_t> file, const ConversionSettings& settings);

// Reads the whole file at path into bytes; NotOpened or FileTooBig when it
// cannot.
PictureFault readPictureFile(std::string_view path, std::string& bytes);

// readPictureFile, then convertPicture.
Conversion convertPictureFile(std::string_view path, const ConversionSettings& settings);

// The lines a flow prints about a conversion of the file called name:
// "Converted photo.jpg: 1024x768 fitted to 320x240, Floyd-Steinberg", the
// line of a fault, and the line for an animated GIF.
std::string conversionLine(std::string_view name, const Conversion& conversion,
                           const ConversionSettings& settings);
std::string pictureFaultLine(std::string_view name, const Conversion& conversion);
std::string animatedLine(std::string_view name);

// The screen BMP drawn as lines of Unicode braille cells (UTF-8), two dots
// across and four down to a cell, at most `columns` cells to a line: a dot
// per screen pixel at 200 columns and more, each dot standing for a box of
// pixels below that (lit when half of them are), the screen's shape kept.
// Nothing for no columns.
std::vector<std::string> screenBrailleLines(std::span<const std::uint8_t> screenBmp,
                                            std::size_t columns);

// Whether a name ends in .png (.bmp), whatever the case of its letters, as
// the system will open it (openedNamePart).
bool namesPng(std::string_view path);
bool namesBmp(std::string_view path);
