// How the console's bytes are shown where the console is not the code page
// 437 console the programs were made for: on a UTF-8 terminal the bytes
// above 0x7F become the characters they stand for, and control bytes that
// came from outside the program are shown as glyphs instead of acting on the
// terminal. Pure functions, shared by the console backends and their tests.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"

// What the console output is, as far as showing bytes goes.
enum class ConsoleShows {
  Bytes,             // a pipe, a file, or a console that shows code page 437 itself
  Utf8Terminal,      // a terminal that expects UTF-8
  EightBitTerminal,  // a terminal that shows bytes in some 8-bit character set
  CodePageConsole,   // a Windows console window: it shows bytes in its code page,
                     // but acts on control bytes (and, with its terminal
                     // sequences on, on ESC sequences)
};

// A text of the program's own (fixed English, the banner's box bytes, the
// chooser's terminal sequences) as the console is to get it: on a UTF-8
// terminal a text that is not UTF-8 as it stands is read as code page 437;
// one that is (a path the user typed, say) passes unchanged.
std::string programTextShown(std::string_view text, ConsoleShows shows);

// Bytes from outside the program as the console is to get them; NUL stays
// NUL, so the text still ends there. Bytes of a file or of the HP-86B are
// code page 437 one by one; a file name keeps the rule of the program's own
// texts for its bytes above 0x7F. Either way, control bytes are shown, as
// the glyphs a code page 437 console gives them on a UTF-8 terminal and as
// '?' on an 8-bit one or a Windows console (which keeps every byte above
// 0x7F as its code page's own). The result mixed into an ASCII text of the
// program passes programTextShown unchanged.
std::string outsideTextShown(std::string_view bytes, TextSource source, ConsoleShows shows);

// True when the bytes are well-formed UTF-8 throughout.
bool isValidUtf8(std::string_view text);
