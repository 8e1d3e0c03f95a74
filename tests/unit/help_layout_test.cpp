// The --help layout both parsers share: explanations from column 18, a
// left part that fills the column on a line of its own or beside them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "console/console.h"

namespace {

// One expected block of help text: the left part, the explanation, whose \n starts a further line,
// the choice for a left part too long for the column, and the exact text that must come out,
// newlines included.
struct LayoutRow {
  std::string_view left;
  std::string_view help;
  LongHelpLeft longLeft;
  std::string_view text;
};

// Without this overload gtest would have no readable form for a row; the left part is enough to
// tell the rows apart.
void PrintTo(const LayoutRow& row, std::ostream* out) { *out << row.left; }

class HelpLayout : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(HelpLayout, LinesAsShown) {
  // Text already present must survive, since appendHelpLines adds to the string instead of
  // replacing it.
  std::string text = "before\n";
  appendHelpLines(text, GetParam().left, GetParam().help, GetParam().longLeft);
  EXPECT_EQ(text, "before\n" + std::string(GetParam().text));
}

// Two spaces of indent plus the left part decide the layout: 2 + 14 columns for "--wait SECONDS"
// leave two spaces before column 18, while 2 + 16 for "get-picture FILE" fill it. OwnLine then
// moves the explanation down; SameLine puts it one space further on, with later lines back at
// column 18.
INSTANTIATE_TEST_SUITE_P(
    Rows, HelpLayout,
    ::testing::Values(
        LayoutRow{"0", "done", LongHelpLeft::OwnLine, "  0               done\n"},
        LayoutRow{"--port NAME", "the port\nto open", LongHelpLeft::OwnLine,
                  "  --port NAME     the port\n                  to open\n"},
        // 15 and 16 columns of left: one space is room enough.
        LayoutRow{"-V, --version", "v", LongHelpLeft::OwnLine, "  -V, --version   v\n"},
        LayoutRow{"--wait SECONDS", "w", LongHelpLeft::OwnLine, "  --wait SECONDS  w\n"},
        LayoutRow{"get-picture FILE", "get\nit", LongHelpLeft::OwnLine,
                  "  get-picture FILE\n                  get\n                  it\n"},
        LayoutRow{"--samples FOLDER", "write\nthem", LongHelpLeft::SameLine,
                  "  --samples FOLDER write\n                  them\n"},
        LayoutRow{"LC_ALL, LC_CTYPE, LANG", "locale", LongHelpLeft::SameLine,
                  "  LC_ALL, LC_CTYPE, LANG locale\n"}));

// An empty short form leaves no ", " behind, and an empty value name no trailing space.
TEST(HelpLayout, AnOptionsLeftPartNamesItsShortFormFirstAndItsValueLast) {
  EXPECT_EQ(optionHelpLeft("-h", "--help", ""), "-h, --help");
  EXPECT_EQ(optionHelpLeft("", "--port", "NAME"), "--port NAME");
  EXPECT_EQ(optionHelpLeft("", "--show", ""), "--show");
}

}  // namespace
