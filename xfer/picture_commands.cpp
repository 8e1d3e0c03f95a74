/*
 * Turns picture options and two file names into a converted screen picture on disk. One option
 * table drives both the parser, which takes one argument at a time and fills a shared options
 * record, and the help text. The convert command loops over its arguments through that parser,
 * checks the options together, then reads, converts and writes. The first problem in words ends
 * the parsing, and nothing is read or written until the whole command line has been accepted.
 */
#include "xfer/picture_commands.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <vector>

#include "console/console.h"
#include "files/file_access.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitWrongUse = 2;

// Whole numbers within [least, most], as typed, nothing after them.
std::optional<int> wholeNumber(std::string_view text, int least, int most) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars skips no spaces and takes no plus sign; empty text or a number too big for int
  // comes back as an error. The end check refuses trailing characters: "12x" stops at the x.
  if (error != std::errc{} || end != text.data() + text.size() || value < least || value > most) {
    return std::nullopt;
  }
  return value;
}

// One row per picture option: the parser and the help text both read it.
// take yields false, with the problem, for a value it cannot use.
struct PictureOptionRow {
  std::string_view name;
  // Empty for an option that takes no value; the parser then refuses even a bare "=" after the
  // name.
  std::string_view valueName;
  std::string_view help;
  // Such a row is matched and listed only when the caller allows the preview; otherwise the option
  // counts as unknown.
  bool previewOnly;
  bool (*take)(PictureOptions& into, std::string_view value, std::string& problem);
};

// The --aspect problem text spells this limit out, so the two must change together.
constexpr int kMostAspect = 1000;

constexpr PictureOptionRow kPictureOptions[] = {
    {"--preview", "FILE", "also write FILE, a PNG of what the HP-86B will show", true,
     [](PictureOptions& into, std::string_view value, std::string&) {
       into.preview = std::string(value);
       return true;
     }},
    {"--fill", "",
     "scale the picture to cover the whole screen and cut off\n"
     "what lies beyond it (without: the whole picture, fitted and\n"
     "centred on black)",
     false,
     [](PictureOptions& into, std::string_view, std::string&) {
       into.settings.fitting = Fitting::Fill;
       return true;
     }},
    {"--aspect", "W:H",
     "the shape of one HP-86B screen pixel, width to height, in\n"
     "whole numbers (without: 1:1, square)",
     false,
     [](PictureOptions& into, std::string_view value, std::string& problem) {
       // "4:3" gives 4 and 3. Without a colon the height stays empty and the value is refused;
       // "4:3:2" fails too, because "3:2" is not one whole number.
       const std::size_t colon = value.find(':');
       const auto width = wholeNumber(value.substr(0, colon), 1, kMostAspect);
       const auto height = colon == std::string_view::npos
                               ? std::nullopt
                               : wholeNumber(value.substr(colon + 1), 1, kMostAspect);
       if (!width || !height) {
         problem =
             "--aspect takes W:H, two whole numbers from 1 to 1000, not " + std::string(value);
         return false;
       }
       into.settings.aspectWidth = *width;
       into.settings.aspectHeight = *height;
       return true;
     }},
    {"--dither", "NAME",
     "how grey becomes lit and dark pixels: floyd-steinberg\n"
     "(without: for photos), atkinson (cleaner light and dark\n"
     "areas), ordered (a regular 8x8 pattern), threshold (line\n"
     "art and text)",
     false,
     [](PictureOptions& into, std::string_view value, std::string& problem) {
       static constexpr std::pair<std::string_view, Dither> kNames[] = {
           {"floyd-steinberg", Dither::FloydSteinberg},
           {"atkinson", Dither::Atkinson},
           {"ordered", Dither::Ordered},
           {"threshold", Dither::Threshold}};
       for (const auto& [name, dither] : kNames) {
         if (name == value) {
           into.settings.dither = dither;
           // Tells a typed --dither from the default, which pictureOptionsAgree needs in order to
           // judge --threshold.
           into.ditherGiven = true;
           return true;
         }
       }
       problem = "--dither takes floyd-steinberg, atkinson, ordered or threshold, not " +
                 std::string(value);
       return false;
     }},
    {"--threshold", "N",
     "the grey from 0 (black) to 255 (white) from which a pixel\n"
     "is lit, for --dither threshold, which it implies (without:\n"
     "128)",
     false,
     [](PictureOptions& into, std::string_view value, std::string& problem) {
       const auto level = wholeNumber(value, 0, 255);
       if (!level) {
         problem = "--threshold takes a whole number from 0 to 255, not " + std::string(value);
         return false;
       }
       into.settings.threshold = *level;
       // Only noted here: switching the dither at once would make the result depend on the order
       // of the options. runConvertCommand does it once all are read.
       into.thresholdGiven = true;
       return true;
     }},
    {"--invert", "",
     "the picture's negative (light for dark); transparent parts\n"
     "and the bars around it stay dark",
     false,
     [](PictureOptions& into, std::string_view, std::string&) {
       into.settings.invert = true;
       return true;
     }},
};

// The column where the options' explanations start, as in --help's others.
constexpr std::size_t kHelpColumn = 18;

bool writeWholeFile(std::string_view path, std::string_view bytes) {
  OpenFilePtr file = createFileForWriting(path);
  if (!file) return false;
  const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           bytes.size());
  // A short write skips the commit and counts as failure; the file is closed either way.
  const bool written = writeFileBytes(*file, span) == span.size() && commitFile(*file);
  closeFile(*file);
  return written;
}

std::string shownName(std::string_view path) {
  return outsideText(fileNamePart(path), TextSource::FileName);
}

void sayError(const std::string& line) { printCommandAnswer(line + "\n", AnswerStream::Errors); }

}  // namespace

// Moves at only when it yields Taken. After Wrong it still points at the refused option, so a
// caller must stop on the problem rather than go round again.
PictureOptionTake takePictureOption(std::span<const std::string_view> arguments, std::size_t& at,
                                    bool previewAllowed, PictureOptions& options,
                                    std::string& problem) {
  const std::string_view argument = arguments[at];
  // Splits at the first "=" only, so "--preview=a=b.png" gives the value "a=b.png". With no "=",
  // substr up to npos keeps the whole argument as the name.
  const std::size_t equals = argument.find('=');
  const std::string_view name = argument.substr(0, equals);
  const PictureOptionRow* row = nullptr;
  for (const PictureOptionRow& candidate : kPictureOptions) {
    if (candidate.name == name && (previewAllowed || !candidate.previewOnly)) row = &candidate;
  }
  if (row == nullptr) return PictureOptionTake::NotOne;

  std::string_view value;
  std::size_t next = at + 1;
  if (equals != std::string_view::npos) {
    if (row->valueName.empty()) {
      problem = "option " + std::string(name) + " takes no value";
      return PictureOptionTake::Wrong;
    }
    value = argument.substr(equals + 1);
  } else if (!row->valueName.empty() && next < arguments.size() &&
             !arguments[next].starts_with("--")) {
    // The next argument serves as the value unless it starts with "--", so "--dither --fill" is a
    // missing value, not a dither called "--fill". A value that does start that way has to be
    // joined with "=".
    value = arguments[next++];
  }
  // Catches a missing value, an empty one after "=" and an empty argument alike, before the row's
  // own check sees it.
  if (!row->valueName.empty() && value.empty()) {
    problem =
        "option " + std::string(name) + " needs a value (" + std::string(row->valueName) + ")";
    return PictureOptionTake::Wrong;
  }
  if (!row->take(options, value, problem)) return PictureOptionTake::Wrong;
  at = next;
  return PictureOptionTake::Taken;
}

// Meant to run after all options are taken, so their order does not matter. --threshold alone
// passes whatever the default dither is; with "--dither atkinson" it is refused.
bool pictureOptionsAgree(const PictureOptions& options, std::string& problem) {
  if (options.thresholdGiven && options.ditherGiven &&
      options.settings.dither != Dither::Threshold) {
    problem = "--threshold goes with --dither threshold only";
    return false;
  }
  return true;
}

std::string pictureOptionsHelp(bool previewAllowed) {
  std::string text;
  for (const PictureOptionRow& row : kPictureOptions) {
    if (row.previewOnly && !previewAllowed) continue;
    std::string left = "  ";
    left.append(row.name);
    if (!row.valueName.empty()) {
      left.push_back(' ');
      left.append(row.valueName);
    }
    std::string_view help = row.help;
    // Runs at least once, so an option with empty help would still get its line.
    for (bool first = true; first || !help.empty(); first = false) {
      const std::size_t end = help.find('\n');
      const std::string_view line = help.substr(0, end);
      help = end == std::string_view::npos ? std::string_view{} : help.substr(end + 1);
      std::string start = first ? left : std::string();
      // Pads to the help column but keeps at least one space. "  --aspect W:H" is 14 characters
      // and gets 4 spaces; a continuation line starts empty and gets 18.
      start.resize(std::max(start.size() + 1, kHelpColumn), ' ');
      text.append(start);
      text.append(line);
      text.push_back('\n');
    }
  }
  return text;
}

int runConvertCommand(std::span<const std::string_view> arguments, std::string_view programName) {
  // The command line: two names and the picture options, in any order.
  PictureOptions options;
  std::vector<std::string_view> names;
  std::string problem;
  // Each pass must advance at or set problem, or the loop would not end: Taken and a file name
  // advance, Wrong and an unknown option set the problem.
  for (std::size_t at = 0; at < arguments.size() && problem.empty();) {
    const PictureOptionTake take = takePictureOption(arguments, at, true, options, problem);
    if (take == PictureOptionTake::Taken) continue;
    if (take == PictureOptionTake::NotOne) {
      // A lone "-" counts as a name; anything else with a leading dash that the table does not
      // know is refused.
      if (arguments[at].starts_with("-") && arguments[at] != "-") {
        problem = "unknown option for convert: " + std::string(arguments[at]);
      } else {
        names.push_back(arguments[at++]);
      }
    }
  }
  if (problem.empty() && names.size() != 2) {
    problem = "convert takes a picture and the BMP to make: convert IN OUT.bmp";
  }
  // The result can be ignored because a disagreement also fills problem, which is tested next.
  if (problem.empty()) pictureOptionsAgree(options, problem);
  if (!problem.empty()) {
    std::string text(programName);
    text.append(": " + problem + "\n\nUsage: " + std::string(programName) +
                " convert IN OUT.bmp [OPTION]...\n");
    text.append(pictureOptionsHelp(true));
    printCommandAnswer(text, AnswerStream::Errors);
    return kExitWrongUse;
  }
  // Comes after the agreement check, so it can replace only the default dither, never another one
  // that was typed.
  if (options.thresholdGiven) options.settings.dither = Dither::Threshold;
  const std::string_view in = names[0];
  const std::string_view out = names[1];

  // The picture, read whole and converted.
  Conversion conversion;
  std::string bytes;
  // A reading fault goes into the same record as a conversion fault, so one test and one message
  // line below serve both.
  conversion.fault = readPictureFile(in, bytes);
  if (conversion.fault == PictureFault::None) {
    conversion =
        convertPicture(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                       options.settings);
  }
  if (conversion.fault != PictureFault::None) {
    sayError(pictureFaultLine(shownName(in), conversion));
    return kExitFailed;
  }

  // The screen BMP (a PNG of it for a name ending in .png), then the preview.
  const auto screen = std::span(reinterpret_cast<const std::uint8_t*>(conversion.screenBmp.data()),
                                conversion.screenBmp.size());
  const std::string outBytes = namesPng(out) ? screenPngOf(screen) : conversion.screenBmp;
  // An empty result means there is no picture to write; testing it first keeps the output file
  // from being created for nothing.
  if (outBytes.empty() || !writeWholeFile(out, outBytes)) {
    sayError("Can't write " + shownName(out) + "!");
    return kExitFailed;
  }
  // OUT is already written by now, so a failing preview gives exit code 1 but leaves OUT in place.
  if (options.preview) {
    const std::string png = screenPngOf(screen);
    if (png.empty() || !writeWholeFile(*options.preview, png)) {
      sayError("Can't write " + shownName(*options.preview) + "!");
      return kExitFailed;
    }
  }
  // Success is reported only once every requested file is written.
  std::string said;
  if (conversion.animated) said.append(animatedLine(shownName(in)) + "\n");
  said.append(conversionLine(shownName(in), conversion, options.settings) + "\n");
  printCommandAnswer(said, AnswerStream::Output);
  return 0;
}
