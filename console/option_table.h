// The parser of a program's option table, for hp86xfer, hp86textsend and
// hp86peer alike: the same option forms and the same problem lines in all
// three. The table is the program's own; each of its rows names
//   name       "--port"
//   valueName  "NAME"; empty when the option takes no value
//   shortName  "-h", the same option in one letter; may be empty
//   valueRule  what take wants, for the problem line
//   take       bool(Into&, std::string_view value): false when the value
//              is not one the option can use
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

// Whether "--" ends the options: the words after it are no options even
// when they look like one.
enum class DoubleDash { EndsOptions, IsAnOption };

// What the options left: the rows given, in order (a row given twice is
// there twice), the other words, and the words after "--".
template <typename Row>
struct OptionScan {
  std::vector<const Row*> given;
  std::vector<std::string_view> words;
  std::vector<std::string_view> afterEnd;
  bool ended = false;  // "--" was given
};

// A word of the command line in a problem line, which goes to the error
// stream: made safe there as every text from outside is.
inline std::string shownWord(std::string_view word) {
  return outsideText(word, TextSource::FileName, ConsoleStream::Errors);
}

// The problem line for a word where the program takes none.
inline std::string unexpectedArgument(std::string_view word) {
  return "unexpected argument " + shownWord(word);
}

// Reads arguments against rows into into. "--port=NAME" and "--port NAME"
// are the same; a word that does not start with "-", and "-" alone, is no
// option. Nothing, and the problem in words in problem, for an unknown
// option, a value given to an option that takes none, an option without
// its value (the next word is never taken as one when it starts with "--"),
// or a value take refuses.
template <typename Row, typename Into>
std::optional<OptionScan<Row>> readOptions(std::span<const std::string_view> arguments,
                                           std::span<const Row> rows, Into& into,
                                           DoubleDash doubleDash, std::string& problem) {
  OptionScan<Row> scan;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    if (scan.ended) {
      scan.afterEnd.push_back(argument);
      continue;
    }
    if (!argument.starts_with("-") || argument == "-") {
      scan.words.push_back(argument);
      continue;
    }
    if (argument == "--" && doubleDash == DoubleDash::EndsOptions) {
      scan.ended = true;
      continue;
    }
    const std::size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    const Row* row = nullptr;
    for (const Row& each : rows) {
      if (each.name == name || (!each.shortName.empty() && each.shortName == name)) row = &each;
    }
    if (row == nullptr) {
      problem = "unknown option " + shownWord(name);
      return std::nullopt;
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
      if (row->valueName.empty()) {
        problem = "option " + shownWord(name) + " takes no value";
        return std::nullopt;
      }
    } else if (!row->valueName.empty() && at + 1 < arguments.size() &&
               !arguments[at + 1].starts_with("--")) {
      value = arguments[++at];
    }
    // An option that wants a value never takes the next option as one.
    if (!row->valueName.empty() && value.empty()) {
      problem =
          "option " + std::string(name) + " needs a value (" + std::string(row->valueName) + ")";
      return std::nullopt;
    }
    if (!row->take(into, value)) {
      problem = "option " + shownWord(name) + " takes " + std::string(row->valueRule) + ", not " +
                shownWord(value);
      return std::nullopt;
    }
    scan.given.push_back(row);
  }
  return scan;
}
