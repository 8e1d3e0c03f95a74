// How texts reach a console that is not the code page 437 console the
// programs were made for: bytes from files and from the HP-86B by one rule
// (code page 437, byte by byte) whatever their neighbours; file names and
// the program's own texts by the whole-text rule; control bytes from
// outside shown, never obeyed. Run natively and under Wine.
#include "console/code_page.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct Shown {
  const char* name;
  TextSource source;
  ConsoleShows shows;
  std::string bytes;
  std::string expected;
};

void PrintTo(const Shown& row, std::ostream* out) { *out << row.name; }

class OutsideText : public testing::TestWithParam<Shown> {};

// A text of the program's own around the bytes, as the check and Parsing
// lines build them: the whole line must show the bytes as the rule says.
TEST_P(OutsideText, ShowsAsTheRuleSaysAndKeepsItsNeighbours) {
  const Shown& row = GetParam();
  EXPECT_EQ(outsideTextShown(row.bytes, row.source, row.shows), row.expected);
  const std::string line = "   BMP Id  : " + outsideTextShown(row.bytes, row.source, row.shows);
  EXPECT_EQ(programTextShown(line + "  ok", row.shows), "   BMP Id  : " + row.expected + "  ok")
      << "the program's text around it changed what the bytes show as";
}

constexpr TextSource kBytes = TextSource::FileBytes;
constexpr TextSource kName = TextSource::FileName;
constexpr ConsoleShows kUtf8 = ConsoleShows::Utf8Terminal;
constexpr ConsoleShows kEightBit = ConsoleShows::EightBitTerminal;
constexpr ConsoleShows kPipe = ConsoleShows::Bytes;

INSTANTIATE_TEST_SUITE_P(
    Rules, OutsideText,
    testing::Values(
        // File bytes on a UTF-8 terminal: each byte its code page 437 glyph,
        // C9 BB too, though the pair also reads as the UTF-8 letter U+027B.
        Shown{"FileBytesC9BBAreBoxCorners", kBytes, kUtf8, "\xC9\xBB", "\u2554\u2557"},
        Shown{"FileBytesC9CDAreBoxCorners", kBytes, kUtf8, "\xC9\xCD", "\u2554\u2550"},
        Shown{"FileBytesValidUtf8StillByteByByte", kBytes, kUtf8, "\xC3\xA9", "\u251C\u2310"},
        Shown{"FileBytesEscShownAsArrow", kBytes, kUtf8, "\033c", "\u2190c"},
        Shown{"FileBytesTabAndDeleteShown", kBytes, kUtf8, "\t\x7f", "\u25CB\u2302"},
        Shown{"FileBytesAsciiUnchanged", kBytes, kUtf8, "BM", "BM"},
        // File names keep the whole-text rule for bytes above 0x7F: UTF-8
        // as it stands, anything else as code page 437; controls shown.
        Shown{"NameInUtf8Unchanged", kName, kUtf8, "\xC3\xA9t\xC3\xA9.bmp", "\u00E9t\u00E9.bmp"},
        Shown{"NameC9BBReadAsUtf8", kName, kUtf8, "\xC9\xBB.bmp", "\u027B.bmp"},
        Shown{"NameNotUtf8ReadAsCodePage437", kName, kUtf8, "\x82t\x82.bmp", "\u00E9t\u00E9.bmp"},
        Shown{"NameEscClearScreenShown", kName, kUtf8, "\x1b[2J.bmp", "\u2190[2J.bmp"},
        Shown{"NameC1ControlShownAsMark", kName, kUtf8, "a\xC2\x9B.", "a?."},
        // An 8-bit terminal shows the upper half in its own character set;
        // controls of both halves would act on it and show as '?'.
        Shown{"EightBitFileBytesKeptAbove7F", kBytes, kEightBit, "\xC9\xBB", "\xC9\xBB"},
        Shown{"EightBitFileBytesEscMarked", kBytes, kEightBit, "\033c", "?c"},
        Shown{"EightBitNameControlsMarked", kName, kEightBit, "\x1b[2J\x9b.bmp", "?[2J?.bmp"},
        // A Windows console keeps its code page's upper half, C1 included,
        // and shows the control bytes that would act on it as '?'.
        Shown{"ConsoleNameControlsMarked", kName, ConsoleShows::CodePageConsole,
              "\x1b]0;X\x07\x9b\xC9.bmp", "?]0;X?\x9b\xC9.bmp"},
        Shown{"ConsoleFileBytesControlsMarked", kBytes, ConsoleShows::CodePageConsole,
              "\033c\t\x7f\xBB", "?c??\xBB"},
        // A pipe or a file gets the bytes as they are.
        Shown{"PipeFileBytesUnchanged", kBytes, kPipe, "\033c\xC9\xBB", "\033c\xC9\xBB"},
        Shown{"PipeNameUnchanged", kName, kPipe, "\x1b[2J.bmp", "\x1b[2J.bmp"}),
    [](const testing::TestParamInfo<Shown>& row) { return std::string(row.param.name); });

struct ProgramText {
  const char* name;
  ConsoleShows shows;
  std::string text;
  std::string expected;
};

void PrintTo(const ProgramText& row, std::ostream* out) { *out << row.name; }

class ProgramTexts : public testing::TestWithParam<ProgramText> {};

// The program's own texts: the banner's box bytes become the characters
// they stand for on a UTF-8 terminal; CR, LF, tab, backspace and the
// chooser's escape sequences keep their meaning everywhere.
TEST_P(ProgramTexts, KeepTheirRule) {
  const ProgramText& row = GetParam();
  EXPECT_EQ(programTextShown(row.text, row.shows), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ProgramTexts,
    testing::Values(
        ProgramText{"BannerBytesOnUtf8", kUtf8, "\xC9\xCD\xBB\r\n", "\u2554\u2550\u2557\r\n"},
        ProgramText{"BannerBytesOnEightBit", kEightBit, "\xC9\xCD\xBB\r\n", "\xC9\xCD\xBB\r\n"},
        ProgramText{"ControlsKeepTheirMeaning", kUtf8, "a\tb\bc\r\n\x1b[7m", "a\tb\bc\r\n\x1b[7m"},
        ProgramText{"Utf8PassesAsItIs", kUtf8, "\u00E9t\u00E9", "\u00E9t\u00E9"},
        ProgramText{"PipeGetsTheBytes", kPipe, "\xC9\xCD\xBB", "\xC9\xCD\xBB"}),
    [](const testing::TestParamInfo<ProgramText>& row) { return std::string(row.param.name); });

}  // namespace
