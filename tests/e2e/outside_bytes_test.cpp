// Bytes from outside the program on hp86xfer's console: a picture's name
// and its identifier bytes, the serial device's name. On a terminal they are
// shown, never obeyed (an ESC [2J in a name must not clear the screen, an
// ESC c identifier must not reset the terminal), and a file's bytes show as
// code page 437 whatever is next to them; on a pipe they stay as they are.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

#include "e2e/graph_fixture.h"
#include "e2e/support/program_run.h"
#include "e2e/support/program_test.h"
#include "e2e/support/screens.h"

namespace {

using e2e::ConsoleKind;
using e2e::visible;

// A terminal turns every LF the program writes into CR LF.
std::string onTerminal(const std::string& line) { return line + "\r\r\n"; }

// A picture of the screen's layout whose first two bytes are the identifier.
std::string pictureWithIdentifier(const std::string& identifier) {
  std::string header = graphtest::writtenHeader();
  header.replace(0, 2, identifier);
  return graphtest::screenFile(header, graphtest::distinctRows());
}

struct OutsideCase {
  const char* name;
  ConsoleKind console;
  const char* locale;      // LANG on a terminal
  std::string fileName;    // of the picture to send
  std::string identifier;  // its first two bytes
  std::string nameShown;   // after "Parsing "
  std::string idShown;     // after "BMP Id  : "
};

void PrintTo(const OutsideCase& row, std::ostream* out) { *out << row.name; }

class ConsoleRun : public e2e::ProgramTest {
 protected:
  void startOn(ConsoleKind console, const std::string& locale, const std::string& port) {
    e2e::ProgramOptions options = e2e::optionsFor(e2e::Program::Xfer, folder_.path(), port);
    if (console == ConsoleKind::Terminal) e2e::onTerminal(options, locale);
    run_ = e2e::startRun(options);
    ASSERT_TRUE(run_);
  }
};

class OutsideBytes : public ConsoleRun, public testing::WithParamInterface<OutsideCase> {};

// Menu entry 2 on a picture that fails its identifier check: the name and
// the identifier come back on the console as the rule for each says, and
// the run goes on to its end.
TEST_P(OutsideBytes, NameAndIdentifierAreShownNotObeyed) {
  const OutsideCase& row = GetParam();
  folder_.writeFile(row.fileName, pictureWithIdentifier(row.identifier));
  ASSERT_NO_FATAL_FAILURE(startOn(row.console, row.locale, e2e::kMissingPort));
  std::string lineEnd = "\r\n";
  if (row.console == ConsoleKind::Terminal) {
    // The chooser lists "..", then the one picture: down to it and take it.
    lineEnd = "\r\r\n";
    ASSERT_TRUE(run_->waitForOutput("Your choice : "));
    ASSERT_TRUE(run_->write("2\r"));
    ASSERT_TRUE(run_->waitForOutput("File name: ")) << "the chooser's first screen";
    ASSERT_TRUE(run_->write("\x1b[B"));
    ASSERT_TRUE(run_->waitForOutput("\x1b[7m> " + row.nameShown)) << "the picture selected";
    ASSERT_TRUE(run_->write("\r"));
    ASSERT_TRUE(run_->waitForOutput("\x1b[?1049l")) << "the chooser closed";
  } else {
    ASSERT_TRUE(e2e::answer(*run_, e2e::Program::Xfer, "2", row.fileName));
  }
  ASSERT_TRUE(run_->waitForOutput("Parsing " + row.nameShown + lineEnd));
  ASSERT_TRUE(run_->waitForOutput("   BMP Id  : " + row.idShown + "  Unsupported!" + lineEnd));
  ASSERT_TRUE(run_->waitForOutput("Unsupported image type or format..." + lineEnd));
  ASSERT_NO_FATAL_FAILURE(quit(*run_));
}

const std::string kClearScreenName = "\x1b[2J.bmp";
// ESC c: a full reset of the terminal.
const std::string kResetIdentifier = "\033c";

INSTANTIATE_TEST_SUITE_P(
    Consoles, OutsideBytes,
    testing::Values(OutsideCase{"Utf8TerminalEscapesShownAsGlyphs", ConsoleKind::Terminal,
                                "C.UTF-8", kClearScreenName, kResetIdentifier, "\u2190[2J.bmp",
                                "\u2190c"},
                    // C9 BB is also the UTF-8 letter U+027B; as file bytes it is code
                    // page 437, the box corners, as C9 CD is.
                    OutsideCase{"Utf8TerminalIdentifierC9BB", ConsoleKind::Terminal, "C.UTF-8",
                                "box.bmp", "\xC9\xBB", "box.bmp", "\u2554\u2557"},
                    OutsideCase{"Utf8TerminalIdentifierC9CD", ConsoleKind::Terminal, "C.UTF-8",
                                "box.bmp", "\xC9\xCD", "box.bmp", "\u2554\u2550"},
                    OutsideCase{"EightBitTerminalEscapesShownAsMarks", ConsoleKind::Terminal, "C",
                                kClearScreenName, kResetIdentifier, "?[2J.bmp", "?c"},
                    OutsideCase{"PipeGetsTheBytesAsTheyAre", ConsoleKind::Pipes, "",
                                kClearScreenName, kResetIdentifier, kClearScreenName,
                                kResetIdentifier}),
    [](const testing::TestParamInfo<OutsideCase>& row) { return std::string(row.param.name); });

// The serial device comes from the environment (or --port): its name in
// the error lines is shown as any name from outside.
TEST_F(ConsoleRun, PortDeviceNameIsShownNotObeyed) {
  const std::string device = folder_.missingPath("\x1b[2J-port").string();
  const std::string shown = folder_.missingPath("\u2190[2J-port").string();
  ASSERT_NO_FATAL_FAILURE(startOn(ConsoleKind::Terminal, "C.UTF-8", device));
  ASSERT_TRUE(run_->waitForOutput("Your choice : "));
  ASSERT_TRUE(run_->write("2\r"));
  ASSERT_TRUE(run_->waitForOutput(onTerminal("Error, can't open the serial port: COM1")));
  ASSERT_TRUE(run_->waitForOutput(onTerminal("   " + shown + ": no such device")));
  ASSERT_TRUE(run_->waitForOutput("File name: ")) << "the chooser's first screen";
  ASSERT_TRUE(run_->write("\x1b"));
  ASSERT_TRUE(run_->waitForOutput(onTerminal("Selection cancelled")));
  ASSERT_NO_FATAL_FAILURE(quit(*run_));
}

}  // namespace
