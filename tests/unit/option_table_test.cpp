// The option parser all three programs read their tables with: the forms
// of an option and its value, "--" ending the options, and the problem
// lines, on a small table of its own.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/option_table.h"

namespace {

// What the table's options left behind, spelled out in one line.
struct Taken {
  // Each taken option appends to it, so it shows the order of the calls and any repeats:
  // "port(A)port(B)".
  std::string text;
};

// The row type readOptions is used with here. An empty valueName marks an option that takes no
// value, valueRule is the wording for a refused value, and an empty shortName means there is no
// short form, which is why "-p" is unknown though "--port" exists.
struct TestRow {
  std::string_view name;
  std::string_view valueName;
  // A plain function pointer, so the lambdas below can capture nothing and must leave their result
  // in into. Returning false refuses the value.
  bool (*take)(Taken& into, std::string_view value);
  std::string_view valueRule = {};
  std::string_view shortName = {};
};

// The scan's list of given options points at rows of a table, so the table has to outlive the
// result; at namespace scope it does.
constexpr TestRow kRows[] = {
    {"--port", "NAME",
     [](Taken& into, std::string_view value) {
       into.text += "port(" + std::string(value) + ")";
       return true;
     }},
    {"--level", "N",
     [](Taken& into, std::string_view value) {
       // Checked before anything is appended. For "3" the false here becomes "option --level takes
       // 1 or 2, not 3", its middle part taken from the row's valueRule.
       if (value != "1" && value != "2") return false;
       into.text += "level(" + std::string(value) + ")";
       return true;
     },
     "1 or 2"},
    {"--pace", "",
     [](Taken& into, std::string_view) {
       into.text += "pace";
       return true;
     }},
    {"--help", "",
     [](Taken& into, std::string_view) {
       into.text += "help";
       return true;
     },
     {}, "-h"},
};

// One command line and the single string its reading must give; comparing one string checks
// values, options, words and the rest after "--" together.
struct ScanCase {
  std::string_view name;
  std::vector<std::string_view> arguments;
  DoubleDash doubleDash;
  // "taken|words|after --" or "refused: PROBLEM".
  std::string_view outcome;
};

void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }

// Brackets keep the word boundaries visible: "a" and "-" give [a][-], which one word "a-" could
// not, and an empty word would still show as [].
std::string joined(const std::vector<std::string_view>& words) {
  std::string text;
  for (const std::string_view word : words) text += "[" + std::string(word) + "]";
  return text;
}

// Runs one case and flattens the result to "taken|given|words|after --", or to the problem line
// alone.
std::string outcomeOf(const ScanCase& c) {
  Taken taken;
  std::string problem;
  const auto scan = readOptions(std::span<const std::string_view>(c.arguments),
                                std::span<const TestRow>(kRows), taken, c.doubleDash, problem);
  // A refusal has no scan to look into, so this must come before scan is used. Text from options
  // taken earlier is left out: "--pace" followed by a bare "--port" shows only the problem.
  if (!scan) return "refused: " + problem;
  std::string given;
  // Prints the row's long name whatever form was typed, so "-h" shows as <--help>.
  for (const TestRow* row : scan->given) given += "<" + std::string(row->name) + ">";
  // The ended flag keeps a closing "--" with nothing after it apart from no "--" at all: "a", "--"
  // gives "||[a]|--", while "a" alone would end in an empty last part.
  return taken.text + "|" + given + "|" + joined(scan->words) + "|" +
         (scan->ended ? "--" + joined(scan->afterEnd) : "");
}

class OptionTable : public ::testing::TestWithParam<ScanCase> {};

TEST_P(OptionTable, ReadsAsShown) { EXPECT_EQ(outcomeOf(GetParam()), GetParam().outcome); }

// Short names for the two readings of "--", to keep the rows below narrow.
constexpr DoubleDash kEnds = DoubleDash::EndsOptions;
constexpr DoubleDash kOption = DoubleDash::IsAnOption;

// In "-- ends the options", --pace is taken and listed, the words part stays empty, and --port, -h
// and a come out unread after the "--". With kOption the same "--" is looked up like any other
// option and refused, as no row has that name.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionTable,
    ::testing::Values(
        ScanCase{"nothing", {}, kEnds, "|||"},
        ScanCase{"value apart", {"--port", "COM2"}, kEnds, "port(COM2)|<--port>||"},
        ScanCase{"value joined", {"--port=COM2"}, kEnds, "port(COM2)|<--port>||"},
        ScanCase{"only the first = splits", {"--port=a=b"}, kEnds, "port(a=b)|<--port>||"},
        ScanCase{"a value may start with one dash", {"--port", "-x"}, kEnds,
                 "port(-x)|<--port>||"},
        ScanCase{"joined, a value may start with two", {"--port=--x"}, kEnds,
                 "port(--x)|<--port>||"},
        ScanCase{"the next option is no value", {"--port", "--pace"}, kEnds,
                 "refused: option --port needs a value (NAME)"},
        ScanCase{"nor is -- ", {"--port", "--", "a"}, kEnds,
                 "refused: option --port needs a value (NAME)"},
        ScanCase{"value missing at the end", {"--pace", "--port"}, kEnds,
                 "refused: option --port needs a value (NAME)"},
        ScanCase{"empty joined value", {"--port="}, kEnds,
                 "refused: option --port needs a value (NAME)"},
        ScanCase{"empty value apart", {"--port", ""}, kEnds,
                 "refused: option --port needs a value (NAME)"},
        ScanCase{"value to an option without one", {"--pace=yes"}, kEnds,
                 "refused: option --pace takes no value"},
        ScanCase{"value to a short option", {"-h=1"}, kEnds,
                 "refused: option -h takes no value"},
        ScanCase{"a value refused", {"--level", "3"}, kEnds,
                 "refused: option --level takes 1 or 2, not 3"},
        ScanCase{"unknown", {"--baud", "9600"}, kEnds, "refused: unknown option --baud"},
        ScanCase{"unknown, its value left out", {"--baud=9600"}, kEnds,
                 "refused: unknown option --baud"},
        ScanCase{"no prefix matching", {"--por", "COM2"}, kEnds, "refused: unknown option --por"},
        ScanCase{"short form", {"-h"}, kEnds, "help|<--help>||"},
        ScanCase{"no joined letters", {"-hh"}, kEnds, "refused: unknown option -hh"},
        ScanCase{"an option has no short form unless named", {"-p"}, kEnds,
                 "refused: unknown option -p"},
        ScanCase{"the first unknown stops the reading", {"--pace", "--x", "--y"}, kEnds,
                 "refused: unknown option --x"},
        ScanCase{"words and options mixed", {"a", "--pace", "-", "b"}, kEnds,
                 "pace|<--pace>|[a][-][b]|"},
        ScanCase{"given twice, there twice", {"--port", "A", "--port=B"}, kEnds,
                 "port(A)port(B)|<--port><--port>||"},
        ScanCase{"-- ends the options", {"--pace", "--", "--port", "-h", "a"}, kEnds,
                 "pace|<--pace>||--[--port][-h][a]"},
        ScanCase{"-- alone", {"a", "--"}, kEnds, "||[a]|--"},
        ScanCase{"a second -- is a word after the first", {"--", "--"}, kEnds, "|||--[--]"},
        ScanCase{"-- as an option where it ends nothing", {"a", "--"}, kOption,
                 "refused: unknown option --"}));

}  // namespace
