// The platform half of the console output: one backend file per OS
// implements it. The shared layer above has already cut texts at their NUL
// and checked colour numbers.
#pragma once

#include <string_view>

#include "console/code_page.h"

// One write of the bytes to the console output (on a terminal after
// programTextShown); a failure loses the text.
void writeConsoleText(std::string_view text);
// The same on the error stream.
void writeConsoleErrorText(std::string_view text);
// What a line ends with: CR LF, except "\n" on POSIX for a command.
std::string_view consoleLineEnd();
// Foreground and background, each 0-15, on the stream.
void applyConsoleColour(int foreground, int background, ConsoleStream stream);
// The colours the stream's console had before the program's first colour,
// put back.
void restoreStartColours(ConsoleStream stream);
void applyConsoleTitle(std::string_view title);
// What the stream shows bytes as; the same for the whole run.
ConsoleShows consoleShows(ConsoleStream stream = ConsoleStream::Output);
