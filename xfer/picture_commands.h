// hp86xfer's picture commands: the conversion options that convert and the
// picture send share, and the convert command itself (no port, no console
// window: a file in, the screen BMP out).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "picture/picture.h"

// What the picture options ask for.
struct PictureOptions {
  ConversionSettings settings;
  std::optional<std::string> preview;  // --preview FILE (convert only)
  bool ditherGiven = false;
  bool thresholdGiven = false;
};

enum class PictureOptionTake { NotOne, Taken, Wrong };

// Takes the picture option at arguments[at] ("--fill", "--dither NAME" or
// "--dither=NAME"), moving at past its value. NotOne for an argument that
// is no picture option (at unchanged); Wrong with the problem in words.
PictureOptionTake takePictureOption(std::span<const std::string_view> arguments, std::size_t& at,
                                    bool previewAllowed, PictureOptions& options,
                                    std::string& problem);

// Checks the options taken together (--threshold with another --dither).
bool pictureOptionsAgree(const PictureOptions& options, std::string& problem);

// The picture options' lines for --help, from the same table the parser
// reads; previewAllowed adds --preview.
std::string pictureOptionsHelp(bool previewAllowed);

// hp86xfer convert IN OUT [options]: the arguments after "convert". Exit
// code 0 when OUT (and the preview) were written, 1 for a picture that
// cannot be converted or a file that cannot be written (one line on
// standard error), 2 for a wrong command line.
int runConvertCommand(std::span<const std::string_view> arguments, std::string_view programName);
